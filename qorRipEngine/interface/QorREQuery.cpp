// QorREQuery.cpp (qorRipEngine)
// The query calls on a job (output file name, output profile, refactored job) and the image-file
// utilities that take no handle (image information, image resources, texture point, compare).

#include "CRipEngineData.h"
#include "NRipEngine.h"
#include "NRipJob.h"
#include "NRipUtils.h"
#include "QorREFrame.h"
#include "QorRipEngineExceptions.h"

#include "NDataContainer.h"
#include "NErrorHandler.h"
#include "NPath.h"
#include "NString.h"
#include "QorVImage.h"
#include "VError.h"
#include "qorCMM.h"

#include <vips/vips.h>

#include <strings.h>

#include <cstring>
#include <exception>
#include <fstream>
#include <list>
#include <memory>
#include <string>

namespace {

// The old name call has no buffer sizes: it writes at most this much per buffer.
const unsigned long kOldNameCapacity = 4096;
const int kUtf8 = 4;
const char* const kChecksumItem = "qor-icc-checksum";

// A file named by the host: its bytes as they are, read as UTF-8 unless a byte-order mark says
// otherwise, so that a name in any encoding names the file it names on disk.
NPath hostFile(const char* file)
{
    if (!file)
        return NPath(std::string(), kUtf8);
    return NString::DetectBOMEncoding(file) != 0 ? NPath(file) : NPath(file, kUtf8);
}

// The boundary of a handle-less call: failures reach the installed handler (libvips failures
// as 120) and give `failure`.
template <class Result, class Body>
Result guarded(Result failure, Body body)
{
    try {
        return body();
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (const vips::VError& e) {
        NErrorHandler::handle(QorVipsException(QorREFrame::VipsText(e), QorVipsException::eCode));
    }
    catch (const std::exception& e) {
        NErrorHandler::handle(e);
    }
    catch (...) {
        NErrorHandler::handle();
    }
    return failure;
}

// The output options this file reads.
struct OutputTexts
{
    NString profile, path, fileName, format;
};

OutputTexts outputTexts(NRipJob& job)
{
    double resolutionY = 0, resolutionX = 0;
    int space = 0, bits = 0, channels = 0, compressionValue = 0, tileWidth = 0, tileHeight = 0;
    bool antialiasing = false;
    NString engineSettings, engineParams, compression, byteOrder, ripEngine, extraParams,
        photometric;
    std::list<NString> inkNames;
    std::list<_DisplayInfo> inkColors;
    OutputTexts out;
    job.OutputOptions(resolutionY, resolutionX, space, out.profile, bits, engineSettings,
                      engineParams, out.path, out.fileName, out.format, inkNames, inkColors,
                      channels, compression, compressionValue, byteOrder, tileWidth, tileHeight,
                      antialiasing, ripEngine, extraParams, photometric);
    return out;
}

// The output file name, path and format, each in UTF-8 behind the byte-order mark.
struct OutputNames
{
    std::string name, path, format;
};

OutputNames outputNames(NRipJob& job)
{
    const OutputTexts texts = outputTexts(job);
    return {texts.fileName.DataBOM(kUtf8), texts.path.DataBOM(kUtf8),
            texts.format.DataBOM(kUtf8)};
}

// The longest start of text, at most `limit` bytes, that ends on a UTF-8 character boundary.
size_t utf8Prefix(const std::string& text, size_t limit)
{
    if (text.size() <= limit)
        return text.size();
    size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return end;
}

void copyText(char* buffer, const std::string& text, size_t length)
{
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
}

// The profile file's size, its bytes copied when the buffer holds them; -1 when unreadable.
long profileFileSize(const std::string& file, void* buffer, unsigned long size)
{
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    if (!in)
        return -1;
    const std::streamoff length = in.tellg();
    if (length < 0)
        return -1;
    if (buffer && static_cast<unsigned long long>(length) <= size) {
        in.seekg(0);
        if (!in.read(static_cast<char*>(buffer), length))
            return -1;
    }
    return long(length);
}

// The size of the profile cached for the page image's checksum, its bytes copied when the
// buffer holds them; 0 without a checksum or a cached profile.
long cachedProfileSize(const QorVImage& page, void* buffer, unsigned long size)
{
    VipsImage* image = page.image();
    int checksum = 0;
    if (!image || !vips_image_get_typeof(image, kChecksumItem) ||
        vips_image_get_int(image, kChecksumItem, &checksum) != 0) {
        vips_error_clear();
        return 0;
    }
    qorCMMProfile profile = qorCMM_GetProfileFromCache(uint32_t(checksum));
    if (!profile)
        return 0;
    const void* data = nullptr;
    int64_t length = 0;
    long result = 0;
    if (qorCMM_GetProfileInformation(profile, 3, &data, sizeof data) == 0 &&
        qorCMM_GetProfileInformation(profile, 2, &length, sizeof length) == 0 && data &&
        length > 0) {
        if (buffer && static_cast<uint64_t>(length) <= size)
            std::memcpy(buffer, data, size_t(length));
        result = long(length);
    }
    qorCMM_CloseProfile(&profile);
    return result;
}

// Resource names: "Colorations" (any case) is id 0 for all of them and 1 for one; any other
// name is the virtual-vision block.
int resourceId(const char* name, short index)
{
    if (name && strcasecmp(name, "Colorations") == 0)
        return index == -1 ? 0 : 1;
    return 7;
}

const int kVirtualVisionId = 7;

} // namespace

QOR_RE_API int qorRE_GetJobOutputFileNameEx(CRipEngineData* h, char* name,
                                            unsigned long nameSize, char* path,
                                            unsigned long pathSize, char* format,
                                            unsigned long formatSize)
{
    return QorREFrame::Call(h, QorREFrame::kPreprocess, [&] {
        const OutputNames names = outputNames(*h->job);
        const struct
        {
            char* buffer;
            unsigned long capacity;
            const std::string& text;
        } targets[] = {{name, nameSize, names.name},
                       {path, pathSize, names.path},
                       {format, formatSize, names.format}};
        // Every text must fit before any is written.
        for (const auto& t : targets)
            if (t.buffer && t.text.size() + 1 > t.capacity)
                return -1;
        for (const auto& t : targets)
            if (t.buffer)
                copyText(t.buffer, t.text, t.text.size());
        return 0;
    });
}

QOR_RE_API int qorRE_GetJobOutputFileName(CRipEngineData* h, char* name, char* path,
                                          char* format)
{
    return QorREFrame::Call(h, QorREFrame::kPreprocess, [&] {
        const OutputNames names = outputNames(*h->job);
        const std::pair<char*, const std::string*> targets[] = {
            {name, &names.name}, {path, &names.path}, {format, &names.format}};
        for (const auto& t : targets)
            if (t.first)
                copyText(t.first, *t.second, utf8Prefix(*t.second, kOldNameCapacity - 1));
        return 0;
    });
}

QOR_RE_API long qorRE_GetJobProfile(CRipEngineData* h, void* buffer, unsigned long size,
                                    int page)
{
    return QorREFrame::Call(h, QorREFrame::kFilter, [&]() -> long {
        // The output options are read from the refactored job.
        if (h->job->Refactor(0, nullptr) != 0)
            return -1;
        const NString file = outputTexts(*h->job).profile;
        if (!file.Empty())
            return profileFileSize(file.Data(kUtf8), buffer, size);
        if (!h->preprocessed && h->Preprocess() != 0)
            return -1;
        if (!h->engine)
            return -1;
        return cachedProfileSize(h->engine->GetFromCollection(page), buffer, size);
    });
}

QOR_RE_API int qorRE_SaveRefactoredJob(CRipEngineData* h, const char* path)
{
    return QorREFrame::Call(h, QorREFrame::kPreprocess, [&] {
        if (!path)
            return -1;
        std::unique_ptr<NDataContainer> refactored(h->job->GetData(1));
        if (!refactored)
            return -1;
        return refactored->SaveToFile(path) ? 0 : -1;
    });
}

QOR_RE_API long qorRE_GetImageInformation(const char* file, unsigned long flags, char* buffer,
                                          int size, qorRE_ErrorFn onError, int* palette)
{
    // The callback's own record under a key of this call; the user data is the file argument.
    std::unique_ptr<char> key(new char);
    if (QorREFrame::Register(key.get(), onError, const_cast<char*>(file), false) != 0)
        return -1;
    long result = -1;
    {
        QorREFrame::HandlerScope scope(key.get());
        result = guarded(-1L, [&]() -> long {
            NString text;
            const int colors = palette ? palette[0] : 0;
            const int depth = palette ? palette[1] : 0;
            if (NRipUtils::getImageInfo(hostFile(file), flags, text, colors, depth) != 0)
                return -1;
            const std::string& utf8 = text.Data();
            if (buffer) {
                if (size < 0 || static_cast<unsigned long>(size) < utf8.size() + 1)
                    throw QorInvalidBufferException("Size error",
                                                    QorInvalidBufferException::eCode);
                copyText(buffer, utf8, utf8.size());
            }
            return long(utf8.size() + 1);
        });
    }
    QorREFrame::Unregister(key.get());
    return result;
}

QOR_RE_API long qorRE_GetImageInfo(const char* file, unsigned char flags, char* buffer,
                                   int size)
{
    return qorRE_GetImageInformation(file, flags, buffer, size, nullptr, nullptr);
}

QOR_RE_API long qorRE_GetImageInfoEx(const char* file, unsigned char flags, char* buffer,
                                     int size, qorRE_ErrorFn onError)
{
    return qorRE_GetImageInformation(file, flags, buffer, size, onError, nullptr);
}

QOR_RE_API long qorRE_GetImageResourceEx(const char* file, int id, short index, void* buffer,
                                         long size)
{
    QorREFrame::HandlerScope scope;
    return guarded(-1L, [&]() -> long {
        void* target = buffer;
        // A negative capacity holds nothing.
        unsigned long capacity = size > 0 ? static_cast<unsigned long>(size) : 0;
        if (NRipUtils::getImageResource(hostFile(file), id, index, &target, &capacity) != 0)
            return -1;
        return long(capacity);
    });
}

QOR_RE_API long qorRE_GetImageResource(const char* file, const char* name, short index,
                                       void* buffer, int size)
{
    return qorRE_GetImageResourceEx(file, resourceId(name, index), index, buffer, size);
}

QOR_RE_API long qorRE_UpdateImageResourceEx(const char* file, int id, short index,
                                            void* buffer, long size)
{
    long updated = -1;
    {
        QorREFrame::HandlerScope scope;
        updated = guarded(-1L, [&]() -> long {
            if (NRipUtils::updateImageResource(hostFile(file), id, index) != 0)
                throw QorException("Update resource failed", QorException::eCode);
            return 0;
        });
    }
    if (updated != 0)
        return -1;
    if (!buffer || size == 0)
        return 0;
    return qorRE_GetImageResourceEx(file, id, index, buffer, size);
}

QOR_RE_API long qorRE_UpdateImageResource(const char* file, const char* /*name*/, short index,
                                          void* buffer, int size)
{
    return qorRE_UpdateImageResourceEx(file, kVirtualVisionId, index, buffer, size);
}

QOR_RE_API int qorRE_CalculateVirtualTexturePt(const char* file, int panel, long x, long y,
                                               long* tx, long* ty)
{
    QorREFrame::HandlerScope scope;
    return guarded(-1, [&] {
        if (NRipUtils::_getCalculateVirtualTexturePt(hostFile(file), panel, x, y, tx, ty) != 0)
            throw QorException("Texture is not valid", QorException::eCode);
        return 0;
    });
}

QOR_RE_API int qorRE_ImageCompare(const char* fileA, const char* fileB)
{
    QorREFrame::HandlerScope scope;
    return guarded(0, [&] {
        QorVImage a(fileA ? fileA : "", "r");
        QorVImage b(fileB ? fileB : "", "r");
        return a.qorCompare(b);
    });
}

QOR_RE_API int qorRE_ImageCompareEx(const char* fileA, const char* fileB, char* output)
{
    QorREFrame::HandlerScope scope;
    return guarded(0, [&] {
        QorVImage a(fileA ? fileA : "", "r");
        QorVImage b(fileB ? fileB : "", "r");
        return a.qorCompareEx(b, output);
    });
}
