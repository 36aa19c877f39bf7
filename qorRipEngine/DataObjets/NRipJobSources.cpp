// NRipJobSources.cpp (qorRipEngine)
// The job's side of source references: the host's named providers, the cached objects by Id
// and by file, the validity of a source Id, and the resolver of a file named inside a source.

#include "NRipJob.h"

#include "NErrorHandler.h"
#include "NException.h"
#include "NFile.h"
#include "NLogMessage.h"
#include "NRImage.h"
#include "NRUrl.h"
#include "NRipSource.h"
#include "NRipVariables.h"
#include "QorRipEngineExceptions.h"
#include "QorRipEngineMessages.h"
#include "QorVImage.h"
#include "VError.h"

#include <vips/vips.h>

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int kWorking = 1;

bool equalsNoCase(const std::string& a, const std::string& b)
{
    return strcasecmp(a.c_str(), b.c_str()) == 0;
}

// The resolver's walk of the job folder, in the order of a sorted directory walk: each folder's
// entries by the bytes of their names, files and folders together, to any depth. Folder links
// are not entered; a link to a file counts under its own name. Only the subfolders and the files
// whose name matches are kept and sorted, and only those files reach the match callback, so a
// folder of many files costs one listing. A folder entered once is not entered again. A
// subfolder that is gone by the time it is opened (removed or replaced meanwhile) is skipped.
// 1 when the callback took a file, -1 when a folder cannot be listed (the walk ends there),
// else 0.
struct SourceSearch
{
    int (*match)(const NFile&, void*);
    NString* sought;
    std::string name;
    std::set<std::pair<dev_t, ino_t>> visited;

    int walk(const std::string& folder, bool top = true)
    {
        // A subfolder that cannot be listed (no right to, a path past the system's limit, gone
        // meanwhile) is passed over: the file may lie further on.
        DIR* dir = ::opendir(folder.c_str());
        if (!dir)
            return top ? -1 : 0;
        struct stat st;
        if (::fstat(dirfd(dir), &st) == 0 && !visited.insert({st.st_dev, st.st_ino}).second) {
            ::closedir(dir);
            return 0;
        }
        const std::string prefix = folder.back() == '/' ? folder : folder + "/";
        std::vector<std::pair<std::string, bool>> kept; // name, is a folder
        while (const dirent* entry = ::readdir(dir)) {
            const char* entryName = entry->d_name;
            if (entryName[0] == '.' &&
                (entryName[1] == 0 || (entryName[1] == '.' && entryName[2] == 0)))
                continue;
            const bool named = strcasecmp(entryName, name.c_str()) == 0;
            unsigned char type = entry->d_type;
            if (type == DT_UNKNOWN) {
                struct stat entryStat;
                if (::lstat((prefix + entryName).c_str(), &entryStat) != 0)
                    continue;
                type = S_ISLNK(entryStat.st_mode)   ? DT_LNK
                       : S_ISDIR(entryStat.st_mode) ? DT_DIR
                       : S_ISREG(entryStat.st_mode) ? DT_REG
                                                    : DT_UNKNOWN;
            }
            if (type == DT_DIR)
                kept.emplace_back(entryName, true);
            else if (named && type == DT_REG)
                kept.emplace_back(entryName, false);
            else if (named && type == DT_LNK) {
                struct stat target;
                if (::stat((prefix + entryName).c_str(), &target) == 0 && S_ISREG(target.st_mode))
                    kept.emplace_back(entryName, false);
            }
        }
        ::closedir(dir);
        // std::string compares as unsigned bytes.
        std::sort(kept.begin(), kept.end());
        for (const auto& [entryName, isFolder] : kept) {
            const int result = isFolder ? walk(prefix + entryName, false)
                                        : match(NFile(prefix + entryName, 4), sought);
            if (result != 0)
                return result;
        }
        return 0;
    }
};

// The image look-ups pass no exception on: each is reported and logged under the look-up's
// name, and the look-up answers false.
template <class Body>
bool imageLookup(const char* function, Body body)
{
    std::string text = "Unknown";
    try {
        return body();
    }
    catch (const vips::VError& e) {
        vips_error_clear();
        text = e.what();
        NErrorHandler::handle(QorVipsException(text, QorVipsException::eCode));
    }
    catch (const NException& e) {
        text = e.message();
        NErrorHandler::handle(e);
    }
    catch (const std::exception& e) {
        text = e.what();
        NErrorHandler::handle(QorVipsException(text, QorVipsException::eCode));
    }
    catch (...) {
    }
    NLogMessage(__FILE__, __LINE__, function, "ERROR").messageSave("%s", text.c_str());
    return false;
}

// A malloc'ed copy of `text` in a block of its length + 5 bytes; the block's size.
int mallocCopy(const std::string& text, char** result)
{
    const size_t size = text.size() + 5;
    char* block = static_cast<char*>(std::malloc(size));
    if (!block)
        throw std::bad_alloc();
    std::memset(block, 0, size);
    std::memcpy(block, text.data(), text.size());
    *result = block;
    return static_cast<int>(size);
}

NString attribute(NRipBaseObject& element, const char* key)
{
    NString text(std::string(), 4);
    element.AttributeForKey(key, text, kWorking);
    return text;
}

} // namespace

// ---- Providers -----------------------------------------------------------------------------

void NRipJob::SetWarningFn(void (*fn)(const char* text, void* userData), void* userData)
{
    warningFn = fn;
    warningData = userData;
}

void NRipJob::Warn(const std::string& message)
{
    // One warning is one line, whatever the paths in it hold.
    const std::string text = QorReportText(message);
    if (!warningFn) {
        if (auto* above = dynamic_cast<NRipJob*>(ParentKindOf(NRipJob::GetThisClass())))
            above->Warn(text);
        else
            NLogMessage(__FILE__, __LINE__, "Warn", "WARNING").messageSave("%s", text.c_str());
        return;
    }
    if (!warned.insert(text).second)
        return;
    NLogMessage(__FILE__, __LINE__, "Warn", "WARNING").messageSave("%s", text.c_str());
    warningFn(text.c_str(), warningData);
}

void NRipJob::AddSourceProvider(NString& name, NRImageProviderFn fn, void* userData)
{
    NJobSourceProvider_data data;
    data.fn = fn;
    data.userData = userData;
    providers.SetObjectForKey(name.Data(4), data);
}

bool NRipJob::GetSourceProvider(NString& name, NRImageProviderFn& fn, void** userData)
{
    NJobSourceProvider_data data;
    if (!providers.ObjectForKey(name.Data(4), data))
        return false;
    fn = data.fn;
    if (userData)
        *userData = data.userData;
    return true;
}

// ---- Cached objects ------------------------------------------------------------------------

NRObject* NRipJob::GetSourceObjectByID(const NString& id)
{
    for (auto it = cache.Begin(); it != cache.End(); ++it)
        if (equalsNoCase(it->key.Data(4), id.Data(4)))
            return it->Object();
    return nullptr;
}

NRObject* NRipJob::GetSourceObjectByURL(NPath path)
{
    const std::string wanted = path.Data(4);
    for (auto it = cache.Begin(); it != cache.End(); ++it) {
        auto* file = dynamic_cast<NRUrl*>(it->Object());
        if (file && file->GetFileName().Data(4) == wanted)
            return file;
    }
    return nullptr;
}

bool NRipJob::GetSourceURLbyID(const NString& id, NPath& path)
{
    auto* file = dynamic_cast<NRUrl*>(GetSourceObjectByID(id));
    if (!file)
        return false;
    path = file->GetFileName();
    return true;
}

NString NRipJob::GetSourceIDbyURL(const NPath& path)
{
    const std::string wanted = path.Data(4);
    for (auto it = cache.Begin(); it != cache.End(); ++it) {
        auto* file = dynamic_cast<NRUrl*>(it->Object());
        if (file && file->GetFileName().Data(4) == wanted)
            return it->key;
    }
    return NString(std::string(), 4);
}

bool NRipJob::GetSourceImagebyID(const NString& id, QorVImage& image)
{
    return imageLookup("GetSourceImagebyID", [&] {
        auto* source = dynamic_cast<NRImage*>(GetSourceObjectByID(id));
        QorVImage* found = source ? source->GetImage(nullptr) : nullptr;
        if (!found)
            return false;
        image = *found;
        return true;
    });
}

bool NRipJob::GetSourceImagebyURL(const NPath& path, QorVImage& image)
{
    return imageLookup("GetSourceImagebyURL", [&] {
        auto* source = dynamic_cast<NRImage*>(GetSourceObjectByURL(path));
        if (!source)
            return false;
        if (QorVImage* found = source->GetImage(nullptr))
            image = *found;
        return true;
    });
}

bool NRipJob::SourceImagebyID(const NString& id, QorVImage& image, NRipBasePtrArray* scope)
{
    return imageLookup("SourceImagebyID", [&] {
        auto* source = dynamic_cast<NRImage*>(cache.ObjectCacheByID(id));
        QorVImage* found = source ? source->GetImage(scope) : nullptr;
        if (!found)
            return false;
        image = *found;
        return true;
    });
}

// No source carries its data inline: the answers say so.
NString NRipJob::GetSourceDataEncodingById(const NString&)
{
    return NString(std::string(), 4);
}

int NRipJob::GetSourceDataById(const NString&, NString&)
{
    return -1;
}

const NRuntimeClass* NRipJob::GetSourceTypeById(const NString&)
{
    return NRUrl::GetThisClass();
}

// ---- Validity ------------------------------------------------------------------------------

bool NRipJob::ValidSourcebyID(const NString& id)
{
    const std::string wanted = id.Data(4);
    for (auto it = sources.Begin(); it != sources.End(); ++it) {
        NRipSource* source = *it;
        if (!source || !equalsNoCase(attribute(*source, "Id").Data(4), wanted))
            continue;
        if (attribute(*source, "URL").Empty())
            return false;
        NString setId;
        if (!source->AttributeForKey("SetID", setId, kWorking))
            return true;
        NRipVariables* variables = printScheme.VariablesAddr();
        for (auto set = variables->BeginSet(); set != variables->EndSet(); ++set)
            if (*set && equalsNoCase(attribute(**set, "Id").Data(4), setId.Data(4)))
                return true;
        return false;
    }
    return true;
}

// ---- Resolver ------------------------------------------------------------------------------

int NRipJob::ResolveSource(const char* path, const char* second, char** result, void* job)
{
    (void)second;
    auto* self = static_cast<NRipJob*>(job);
    if (!self || !path || !result)
        return -1;
    try {
        return _resolveSource(*self, path, result);
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (...) {
    }
    return -1;
}

int NRipJob::_resolveSource(NRipJob& job, const char* path, char** result)
{
    const std::string name = NPath(path, 4).GetFileName().Data(4);
    for (auto it = job.sources.Begin(); it != job.sources.End(); ++it) {
        NRipSource* source = *it;
        NString id;
        if (!source || !source->AttributeForKey("Id", id, kWorking))
            throw QorRuntimeException("Source ID not found", 0);
        const NString url = attribute(*source, "URL");
        if (!url.Empty() && NPath(url).GetFileName().Data(4) == name)
            return mallocCopy(url.Data(4), result);
    }
    // A job built from text has no folder: the process's current folder is not searched.
    if (!name.empty() && !job.parentURL.Data(4).empty()) {
        NString sought(name, 4);
        SourceSearch search{&NRipJob::_searchSourceFile_fn, &sought, name, {}};
        const NFile top(job.parentURL);
        int found = 0;
        try {
            found = search.walk(top.Path().Data(4));
        }
        catch (...) {
            found = -1;
        }
        if (found == 1)
            return mallocCopy(sought.Data(4), result);
    }
    if (!job.sourceHandler)
        return -1;
    char* answer = nullptr;
    const int handled = job.sourceHandler(name.c_str(), path, &answer, job.sourceHandlerData);
    if (handled < 0) {
        std::free(answer);
        throw QorNotFoundFileException(path, QorNotFoundFileException::eCode);
    }
    if (!answer)
        return -1;
    *result = answer;
    return static_cast<int>(std::strlen(answer));
}

int NRipJob::_searchSourceFile_fn(const NFile& file, void* data)
{
    auto* sought = static_cast<NString*>(data);
    // The walk hands out plain file paths: the name is what follows the last separator.
    const std::string& path = file.Path().Data(4);
    const size_t slash = path.rfind('/');
    const char* name = path.c_str() + (slash == std::string::npos ? 0 : slash + 1);
    if (strcasecmp(name, sought->Data(4).c_str()) != 0)
        return 0;
    *sought = NString(path, 4);
    return 1;
}
