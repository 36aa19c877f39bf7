// NRColorations.cpp (qorRipEngine)

#include "NRColorations.h"

#include "NChecksum.h"
#include "NDataContainerArray.h"
#include "NFile.h"
#include "NLogMessage.h"
#include "NRipBaseObject.h"
#include "NRipJob.h"
#include "NRipUtils.h"
#include "NRipSource.h"
#include "NRipSourceUtils.h"
#include "NXML.h"
#include "QorRipEngineExceptions.h"
#include "qorCMM.h"
#include "qorColor.h"
#include "qorColorationGlue.h"

#include <vips/vips.h>
#include <vips/vips7compat.h>

#include <cstring>

// Opens a set of colorations from embedded text, a coloration file or an image, and answers from
// it with prepared colour filters, data values and profile files to copy. LoadColorations fills
// the one set handle that the index lookups, the filter cache and the export read; those do not
// load it themselves, while DataProvider does. A second, older layer keeps its own handles, one
// per image-data path, built from the same text or file. Notifications passes new text to SetData,
// which replaces the set and then renews the cached filters. _release drops the set, the filters
// and the older layer's handles together.
QOR_IMPLEMENT_CREATABLE_CLASS(NRColorations, NRUrl)

// What the operations take from the job above the source; all null or 0 without a job.
struct NRColorations::TJobContext
{
    // Also handed to the colour library beside the resolver, as the context of its calls.
    NBaseObject* job = nullptr;
    NameResolver resolver = nullptr;
    ColorSubstitutionCallback substitution = nullptr;
    void* substitutionData = nullptr;
    int engine = 0;
};

namespace {

// Buffer sizes the colour library and the module are asked with.
constexpr unsigned long kDigitalCapacity = 25;
constexpr long kProfilePathCapacity = 1024;
constexpr int kProfilePathItem = 10;

// The job above `parent`: the parent itself, or the first job up its element chain.
NBaseObject* jobAbove(NBaseObject* parent)
{
    if (!parent)
        return nullptr;
    if (parent->IsKindOf(NRipJob::GetThisClass()))
        return parent;
    // The parent may be an object that is no rip element; the cast then gives null and the search
    // ends without a job.
    auto* element = dynamic_cast<NRipBaseObject*>(parent);
    return element ? element->ParentKindOf(NRipJob::GetThisClass()) : nullptr;
}

// The library wants the address of the handle, so the deleter passes the address of its own
// parameter; the shared pointer's copy is not touched.
void deleteFilter(void* filter)
{
    qorColor_DeleteFilter(&filter);
}

// A new filter prepared for `coloration`; null when preparing fails.
QorColorFilterPtr preparedFilter(void* coloration, const TColorFilter& record)
{
    // Owned before it is prepared, so a filter whose preparation fails is deleted on return.
    QorColorFilterPtr filter(qorColor_CreateFilter(), deleteFilter);
    if (!filter)
        return nullptr;
    const int prepared = qorColor_PrepareFilter(filter.get(), coloration, record.inkScheme,
                                                record.space, record.depth, record.mode,
                                                record.stages);
    return prepared == 0 ? filter : nullptr;
}

// The set's "Profiles" sub-object as UTF-8 text; empty when the set has none.
std::string profilesText(void* set)
{
    // The library is asked twice: without a buffer it reports the size needed, then it fills a
    // string of that size. A failure or a size of 0 in the first call counts as no profiles.
    unsigned long capacity = 0;
    if (qorColor_GetColorationsXMLObject(set, "Profiles", nullptr, &capacity) != 0 || !capacity)
        return std::string();
    std::string text(capacity, '\0');
    if (qorColor_GetColorationsXMLObject(set, "Profiles", &text[0], &capacity) != 0)
        return std::string();
    // The reported size can include the zero byte; cutting at the first one keeps it out of the
    // text that the parser gets.
    text.resize(std::strlen(text.c_str()));
    // The library hands texts out in Mac OS Roman; the parser reads UTF-8.
    return NString(text, 0).Data(4);
}

// The file of a profile that the colour library resolves; empty when none is found.
std::string resolvedProfileFile(const std::string& alias, const std::string& name,
                                NameResolver resolver, void* context)
{
    void* profile = qorColor_ResolveProfile(alias.c_str(), name.c_str(), resolver, context, 0);
    if (!profile)
        return std::string();
    // Zeroed beforehand, so a query that writes nothing leaves an empty path, which the caller
    // treats as not found. The profile is needed only for this query and is closed before
    // returning.
    char path[kProfilePathCapacity] = {};
    qorCMM_GetProfileInformation(profile, kProfilePathItem, path, kProfilePathCapacity);
    qorCMM_CloseProfile(&profile);
    return path;
}

} // namespace

NRColorations::NRColorations()
{
    AddObservers();
}

NRColorations::~NRColorations()
{
    // The set is a raw handle that no member destructor would free, so it has to be released by
    // hand.
    _release();
    RemoveObservers();
}

void NRColorations::UpdateChecksum()
{
    // New embedded text must change the checksum although the file name stays the same.
    if (!embedded) {
        NRUrl::UpdateChecksum();
        return;
    }
    NChecksum sum;
    sum.Update(embeddedText);
    checksum = sum.Checksum();
}

int NRColorations::Close()
{
    _release();
    return 0;
}

bool NRColorations::IsOpen()
{
    return colorations != nullptr;
}

NRColorations& NRColorations::operator=(NRColorations& source)
{
    // The qualified name calls this class's Clone without virtual dispatch, so a derived object
    // gets only this part copied.
    if (&source != this)
        NRColorations::Clone(source);
    return *this;
}

void NRColorations::Clone(NRColorations& source)
{
    NRUrl::Clone(source);
    // The old set and filters belong to the previous text or file. The raw set handle has a single
    // owner, so it is not taken from the source; the copy loads its own when first asked.
    _release();
    embeddedText = source.embeddedText;
    embedded = source.embedded;
    samplerPath = source.samplerPath;
}

int NRColorations::Load(NRipBasePtrArray*)
{
    return LoadColorations();
}

NRColorations::TJobContext NRColorations::_jobContext() const
{
    TJobContext context;
    context.job = jobAbove(parent);
    if (auto* element = dynamic_cast<NRipBaseObject*>(context.job))
        context.engine = element->WorkingCMM();
    // Profiles the colour library cannot open are looked for by the job's resolver.
    if (auto* job = dynamic_cast<NRipJob*>(context.job)) {
        context.resolver = &NRipJob::ResolveSource;
        context.substitution = job->GetColorSustitutionFn();
        context.substitutionData = job->GetColorSustitutionFnUserData();
    }
    return context;
}

int NRColorations::LoadColorations()
{
    // A loaded set is kept as it is, so repeated calls cost nothing but also do not notice a
    // changed file. Whoever wants a reload must delete the set first, as SetData does.
    if (colorations)
        return 0;
    try {
        const TJobContext context = _jobContext();
        const int loaded = _loadSet(context);
        if (loaded != 0)
            return loaded;
        // _loadSet returns 0 for text and coloration files even when the library gave no set, so
        // the handle itself has to be checked.
        if (!colorations)
            return -2;
        const int propagated = qorColor_PropagateWorkingProfiles(colorations);
        if (propagated != 0)
            return propagated;
        if (context.substitution)
            return qorColor_ColorationsColorSubstitution(colorations, context.substitution,
                                                         context.substitutionData);
        return 0;
    }
    catch (int code) {
        // Integer codes thrown on the way become the result; any other exception becomes -1.
        return code;
    }
    catch (...) {
        return -1;
    }
}

int NRColorations::_loadSet(const TJobContext& context)
{
    // Embedded text wins over the file name, which may still be set.
    if (embedded) {
        colorations = qorColor_LoadColorationsFromStream(embeddedText.data(),
                                                         embeddedText.size(), -1,
                                                         context.resolver, context.job,
                                                         context.engine);
        return 0;
    }
    const std::string path = fileName.Data(4);
    // A file for which libvips finds a loader, such as a TIFF, is asked for the colorations it
    // carries; any other file is read as a coloration file. A probe that finds no loader leaves
    // its message in libvips' error buffer, so the buffer is cleared to keep that message out of
    // later reports.
    const bool image = vips_format_for_file(path.c_str()) != nullptr;
    vips_error_clear();
    if (image)
        return static_cast<int>(NRipUtils::_getColorationsHndl(fileName, &colorations,
                                                                context.engine));
    colorations = qorColor_LoadColorationsFromFile(path.c_str(), -1, context.resolver,
                                                   context.job, context.engine);
    return 0;
}

int NRColorations::LoadColorsampler(const NPath& path)
{
    try {
        samplerPath = path;
        for (const auto& loaded : samplers)
            if (loaded.second == path)
                return 0;
        const TJobContext context = _jobContext();
        // Owned from the start, so a failed load or an exception ends the module handle; only a
        // successful load moves it into the list.
        std::shared_ptr<void> holder(qor_InitColorations(),
                                     [](void* h) { qor_EndColorations(h); });
        if (!holder)
            throw QorInvalidDLLException("Can't initialize coloration lib module",
                                         QorInvalidDLLException::eCode);
        // Local copies give the layer writable, zero-terminated buffers. For an empty path,
        // &data[0] points at the terminating zero byte, which is a valid empty text.
        std::string data = path.Data(4);
        int result = 0;
        if (embedded) {
            std::string text = embeddedText;
            result = qor_LoadColorationsFromStream(holder.get(), &text[0],
                                                   static_cast<unsigned int>(text.size()),
                                                   &data[0], 0, -1, context.substitution,
                                                   context.substitutionData, context.resolver,
                                                   context.job);
        }
        else {
            std::string file = fileName.Data(4);
            result = qor_LoadColorations(holder.get(), &file[0], &data[0], 0, -1,
                                         context.substitution, context.substitutionData,
                                         context.resolver, context.job);
        }
        // Only successful loads are remembered, so a path that failed is tried again on the next
        // call.
        if (result == 0)
            samplers.emplace_back(std::move(holder), path);
        return result;
    }
    catch (...) {
        return -1;
    }
}

void* NRColorations::GetColoration(const NPath& path, int index)
{
    std::shared_ptr<void> holder = ColorsamplerHolder(path);
    // The coloration lives as long as the entry in the list, not as long as the local holder,
    // which ends here.
    return holder ? qor_GetColorations(holder.get(), index) : nullptr;
}

std::shared_ptr<void> NRColorations::ColorsamplerHolder(const NPath& path) const
{
    for (const auto& loaded : samplers)
        if (loaded.second == path)
            return loaded.first;
    return nullptr;
}

void* NRColorations::GetColoration(int index)
{
    return qorColor_GetColorationAddr(colorations, index);
}

QorColorFilterPtr NRColorations::GetColorFilter(int index, void* inkScheme, unsigned int space,
                                                unsigned short depth, int mode,
                                                unsigned int stages)
{
    void* coloration = qorColor_GetColorationAddr(colorations, index);
    if (!coloration)
        return nullptr;
    const uint32_t sum = qorColor_ChecksumColoration(coloration);
    // The cache key is the index, and the checksum tells whether the record is still current. If
    // coloration 2 was prepared at depth 8, a request for it at depth 16 still gets the first
    // filter; once its checksum differs, the record is dropped and a new filter is prepared with
    // the arguments of that request.
    for (auto it = filters.begin(); it != filters.end(); ++it) {
        if (it->index != index)
            continue;
        if (it->checksum == sum && it->filter)
            return it->filter;
        if (it->checksum != sum) {
            // Erasing invalidates the iterator, so the loop must end here. Nothing is missed,
            // since the cache holds at most one record per index.
            filters.erase(it);
            break;
        }
    }
    TColorFilter record;
    record.index = index;
    record.checksum = sum;
    // The arguments are stored because _prepareAgain has to rebuild the filter later without a
    // caller to supply them.
    record.inkScheme = inkScheme;
    record.space = space;
    record.depth = depth;
    record.mode = mode;
    record.stages = stages;
    record.filter = preparedFilter(coloration, record);
    // A failed preparation is not cached, so no record holds a null filter and the next request
    // tries again.
    if (!record.filter)
        return nullptr;
    filters.push_back(record);
    return record.filter;
}

int NRColorations::SetData(const char* text)
{
    if (!text) {
        embeddedText.clear();
        embedded = false;
        UpdateChecksum();
        return 0;
    }
    embeddedText = text;
    embedded = true;
    // Must come before the load, which returns at once while a set is present. The cached filters
    // stay until the new set is there.
    qorColor_DeleteColorations(&colorations);
    const int loaded = LoadColorations();
    // When the text does not load, the embedded state is cleared and the second call's code is
    // returned. A result of 0 therefore does not prove that the text was taken; IsEmbed tells.
    if (loaded != 0) {
        embeddedText.clear();
        embedded = false;
        return LoadColorations();
    }
    _prepareAgain();
    UpdateChecksum();
    return 0;
}

// Each cached record gets a new filter for the coloration now at its index; holders of the
// old filter keep theirs. The stored checksums stay, so a changed coloration is replaced again
// on its next request.
void NRColorations::_prepareAgain()
{
    // Suppose records exist for colorations 0, 1 and 3 and the new set has only two: 0 and 1 get
    // new filters, while 3 finds no coloration and is erased. Erase returns the next record, so
    // the iterator advances only in the other branch.
    for (auto it = filters.begin(); it != filters.end();) {
        void* coloration = qorColor_GetColorationAddr(colorations, it->index);
        QorColorFilterPtr filter = coloration ? preparedFilter(coloration, *it) : nullptr;
        if (filter) {
            it->filter = filter;
            ++it;
        }
        else {
            it = filters.erase(it);
        }
    }
}

int NRColorations::DataProvider(const char* key, char* buffer, unsigned long* length)
{
    if (LoadColorations() == 0 && colorations && key && buffer && length) {
        // Works on a copy, so a failed query leaves the caller's buffer size intact for the base
        // class. A value of four characters comes back as 5 and is answered as 4.
        unsigned long capacity = *length;
        // The library reports the size with its zero byte; the query answers the text's length.
        if (qorColor_GetColorationsData(colorations, key, buffer, &capacity) == 0 && capacity) {
            *length = capacity - 1;
            return 0;
        }
    }
    return NRUrl::DataProvider(key, buffer, length);
}

int NRColorations::Export(NPath& folder, NString& name, unsigned long flags,
                          NRipBasePtrArray* scope)
{
    // Export does not load the set: a source that is not open has nothing to copy, which counts as
    // success.
    if (!colorations)
        return 0;
    try {
        return _exportProfiles(folder, name, flags, scope);
    }
    catch (int code) {
        return code;
    }
    catch (...) {
        return -1;
    }
}

int NRColorations::_exportProfiles(NPath& folder, NString& name, unsigned long flags,
                                   NRipBasePtrArray* scope)
{
    const std::string text = profilesText(colorations);
    if (text.empty())
        return 0;
    NXML xml;
    // Profile text that cannot be parsed, or that has no profile list, ends the export with 0,
    // like a set without profiles.
    if (!xml.SetAsString(text))
        return 0;
    NDataContainerArray elements;
    if (!xml.GetObjectsForKey("Profiles", elements))
        return 0;
    const TJobContext context = _jobContext();
    for (NDataContainer* element : elements) {
        const std::string kind = element->GetMainKey();
        if (kind != "ProfileInfo" && kind != "ProofingInfo")
            continue;
        std::string alias;
        std::string profileName;
        element->GetMainAttributeByName("Alias", alias);
        element->GetMainAttributeByName("ProfileName", profileName);
        if (alias.empty() && profileName.empty())
            continue;
        std::string file;
        // An alias that is itself the path of an existing file is used directly; otherwise the
        // library resolves alias and name with the job's resolver.
        if (!alias.empty() && NFile(alias, 4).Exists())
            file = alias;
        else
            file = resolvedProfileFile(alias, profileName, context.resolver, context.job);
        // A profile that cannot be found is logged and skipped, so the others are still copied and
        // the export can return 0 without it.
        if (file.empty()) {
            NLogMessage line(__FILE__, __LINE__, "Export", "FATAL");
            line.messageSave("Coloration profile '%s' not found.",
                             alias.empty() ? profileName.c_str() : alias.c_str());
            continue;
        }
        // The empty path has already left the loop above, so there is a first character to read.
        if (file[0] == '@')
            continue;
        NPath path(file, 4);
        NString noId;
        const int copied =
            NRipSourceUtils::ExportFile(folder, name, noId, path, path, flags, scope);
        // The first failing copy ends the export with its code; files copied before it stay in the
        // folder.
        if (copied != 0)
            return copied;
    }
    return 0;
}

void NRColorations::Notifications(std::string const&, void* object, NBaseObject* sender)
{
    const auto* message = static_cast<const TColorationsMessage*>(object);
    if (!message)
        return;
    // The Source element keeps the new text as its own contents, stored before SetData tries to
    // load it. The kind check is what permits the static_cast.
    if (message->text && sender && sender->IsKindOf(NRipSource::GetThisClass())) {
        NString type("XCM", 4);
        NString contents(message->text, 4);
        static_cast<NRipSource*>(sender)->SetDataContents(type, contents);
    }
    SetData(message->text);
    // Asked after SetData, so the answer describes the set as it is after the update.
    if (sender && _hasDigitalColoration()) {
        if (auto* element = dynamic_cast<NRipBaseObject*>(sender))
            element->Unrefactor(1);
    }
}

bool NRColorations::_hasDigitalColoration()
{
    if (!colorations)
        return false;
    // The walk needs no count: indices run from 0 until the set has no coloration, and the first
    // digital one ends it early.
    for (int index = 0;; ++index) {
        void* coloration = qorColor_GetColorationAddr(colorations, index);
        if (!coloration)
            return false;
        char digital[kDigitalCapacity] = {};
        // Set anew for each coloration, because the call takes it by address and may change it.
        // Only the exact texts "Y" and "y" count; "Yes" does not.
        unsigned long capacity = kDigitalCapacity;
        if (qorColor_GetColorationXMLObjectAttr(coloration, colorations, "Coloration", "Digital",
                                                digital, &capacity) == 0 &&
            (std::strcmp(digital, "Y") == 0 || std::strcmp(digital, "y") == 0))
            return true;
    }
}

void NRColorations::_release()
{
    // Samplers and filters lose only the cache's reference, so other holders keep theirs usable.
    // The set has no such count: pointers obtained from GetColorations or GetColoration(index)
    // must not be used after this.
    samplers.clear();
    filters.clear();
    qorColor_DeleteColorations(&colorations);
}
