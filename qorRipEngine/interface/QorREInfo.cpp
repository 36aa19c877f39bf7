// QorREInfo.cpp (qorRipEngine)
// The qorRE_ calls that answer the job and page information documents and a page's coverage:
// texts returned by the length-plus-one convention.

#include "qorRipEngine.h"

#include "CRipEngineData.h"
#include "NRipEngine.h"
#include "NRipJob.h"
#include "NRipUtils.h"
#include "QorREFrame.h"
#include "QorRipEngineExceptions.h"

#include "NDataContainer.h"
#include "NPath.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace {

constexpr uint64_t kStaleMark = 0x8000;

// Host options and the document flags they become.
struct OptionBit
{
    unsigned long option;
    uint64_t flag;
};
const OptionBit kInfoOptions[] = {
    {0x2, 0x100},         // the output profile
    {0x4000000, 0x400},   // the coverage (job information only)
};
constexpr unsigned long kRebuild = 0x4000000;

uint64_t documentFlags(unsigned long options)
{
    uint64_t flags = 0;
    for (const OptionBit& bit : kInfoOptions)
        if (options & bit.option)
            flags |= bit.flag;
    return flags;
}

// A stored file answers unless the host asks for a new document or the pages changed.
bool storedFileAnswers(const CRipEngineData& h, const NPath& file, unsigned long options)
{
    return !file.Empty() && !(options & kRebuild) && !(h.flags & kStaleMark);
}

// The whole file as text; a file that cannot be read is an engine failure.
std::string fileText(const NPath& path)
{
    std::ifstream in(path.Data(4), std::ios::binary);
    std::ostringstream text;
    if (!in || !(text << in.rdbuf()))
        throw QorNotFoundFileException(path.Data(4), QorNotFoundFileException::eCode);
    return text.str();
}

// Failures past a report, or with nothing to report, throw -1: the bracket gives -1 for them
// without a further report.
std::string documentText(NDataContainer* document)
{
    std::unique_ptr<NDataContainer> owned(document);
    if (!owned)
        throw -1;
    std::ostringstream text;
    if (!owned->SaveToStream(text, 1))
        throw -1;
    return text.str();
}

void preprocessWhenNeeded(CRipEngineData& h)
{
    if (!h.preprocessed && h.Preprocess() != 0)
        throw -1;
}

// Length plus one; the text and its zero go into a buffer that holds both.
long deliver(const std::string& text, char* buffer, unsigned long size)
{
    const unsigned long needed = text.size() + 1;
    if (buffer && size >= needed)
        std::memcpy(buffer, text.c_str(), needed);
    return long(needed);
}

} // namespace

QOR_RE_API long qorRE_GetJobInfo(CRipEngineData* h, char* buffer, unsigned long size,
                                 unsigned long options)
{
    using namespace QorREFrame;
    return Call(h, kVipsErrors | kReport, [&]() -> long {
        const NPath stored = h->job->InfoFile();
        if (storedFileAnswers(*h, stored, options))
            return deliver(fileText(stored), buffer, size);
        preprocessWhenNeeded(*h);
        return deliver(documentText(h->job->GetJobInfo(documentFlags(options))), buffer, size);
    });
}

QOR_RE_API long qorRE_PageInfo(CRipEngineData* h, char* buffer, unsigned long size, int page,
                               unsigned long options)
{
    using namespace QorREFrame;
    return Call(h, kVipsErrors | kReport, [&]() -> long {
        const NPath stored = h->job->PageInfoFile(page);
        if (storedFileAnswers(*h, stored, options))
            return deliver(fileText(stored), buffer, size);
        if (!h->preprocessed && h->Preprocess() != 0)
            throw QorPreprocessFailedException(0);
        return deliver(documentText(h->job->GetPageInfo(page, documentFlags(options))), buffer,
                       size);
    });
}

QOR_RE_API long qorRE_PageHistogram(CRipEngineData* h, char* buffer, unsigned long size,
                                    int page)
{
    using namespace QorREFrame;
    return Call(h, kFilter | kPreprocess | kVipsErrors, [&]() -> long {
        unsigned long length = 0;
        void* raw = nullptr;
        if (NRipUtils::_getImageCoverage(h->engine->GetFromCollection(page), &length, &raw) != 0) {
            std::free(raw);
            return -1;
        }
        std::unique_ptr<char, decltype(&std::free)> text(static_cast<char*>(raw), &std::free);
        if (buffer) {
            if (length > size)
                throw QorInvalidBufferException("Buffer size error",
                                                QorInvalidBufferException::eCode);
            std::memcpy(buffer, text.get(), length);
        }
        return long(length);
    });
}
