// NRipJobRefactor.cpp (qorRipEngine)
// The job's refactor, unrefactor and export passes, its variable provider, reloading and the
// notification handlers that change the output and restart the source cache.

#include "NRipJob.h"

#include "NErrorHandler.h"
#include "NException.h"
#include "NFile.h"
#include "NRImage.h"
#include "NRJob.h"
#include "NRipBasePtr.h"
#include "NRipBasePtrArray.h"
#include "NRipCacheTransform.h"
#include "NRipInkset.h"
#include "NRipObject.h"
#include "NRipOutputMaplut.h"
#include "NRipPage.h"
#include "NRipSettings.h"
#include "NRipSystem.h"
#include "NRipTransformManager.h"
#include "NRipUtils.h"
#include "NRipVantel.h"
#include "NRipVariables.h"
#include "NRipWorkingPaths.h"
#include "NRipWorkingProfiles.h"
#include "NXML.h"
#include "QorRipEngineExceptions.h"
#include "QorVips.h"
#include "TProfile.h"
#include "VError.h"

#include <vips/vips.h>

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Prepares a loaded job for rendering, drops that preparation again and exports the job with its
// parts. Refactor runs the parts in a fixed order, because each step feeds the next: print schemes
// supply variables, sources feed the cache, and the cache supplies the output's defaults before
// the layout is resolved. A growing list of providers carries the variables along that path. Steps
// report 0 for success, and exceptions inside the main passes are turned into -1. The handlers at
// the end act on a live job and let their exceptions reach the notifier.
const unsigned long kExportNested = 0x1000000;
// A job exported with this flag neither moves its copy to the target folder nor writes an XML
// description. Export sets it for the parts it calls.
const unsigned long kExportInPlace = 0x2000000;

// Engine exceptions are reported; anything else ends the pass unreported.
template <class Body>
int guarded(int failure, Body body)
{
    // Runs body and returns its status, or failure when it throws. Callers therefore see one
    // integer whether a step refused or threw.
    try {
        return body();
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (const vips::VError& e) {
        // The image library gathers its messages in one global buffer. Emptying it here keeps this
        // error's text from turning up in a later one; the exception holds its own copy for the
        // report.
        vips_error_clear();
        NErrorHandler::handle(QorVipsException(e.what(), QorVipsException::eCode));
    }
    catch (...) {
    }
    return failure;
}

bool equalsNoCase(const std::string& a, const char* b)
{
    return strcasecmp(a.c_str(), b) == 0;
}

// The working colour-management numbers by the "CMM" names; any other name is "lcms".
struct CMMRow
{
    const char* name;
    int number;
};
const CMMRow kCMMs[] = {{"lcms", 0}, {"adobe", 1}, {"native", 2}};

int cmmNumber(const NString& name)
{
    for (const CMMRow& row : kCMMs)
        if (equalsNoCase(name.Data(4), row.name))
            return row.number;
    return 0;
}

// The print scheme's variables and working paths, when their working copies hold anything.
void appendSchemeProviders(NRipPrintScheme& scheme, NRipBasePtrArray& list)
{
    NRipBaseObject* providers[] = {scheme.VariablesAddr(), scheme.WorkingPathsAddr()};
    for (NRipBaseObject* provider : providers)
        if (!provider->Empty(1))
            list.push_back(new NRipBaseDirectPtr(provider));
}

// Mutable C strings for the image library's set-up; an empty text goes as null.
std::vector<char> buffer(const std::string& text)
{
    std::vector<char> out(text.begin(), text.end());
    out.push_back('\0');
    return out;
}

// The pointer leads into the vector, so the vector must stay alive and unchanged while the pointer
// is in use.
char* orNull(std::vector<char>& buffer)
{
    // The terminator is always stored, so an empty text has size 1 and gives null, while "a" has
    // size 2 and gives a pointer.
    return buffer.size() > 1 ? buffer.data() : nullptr;
}

// The depths the output accepts; any other would fail every later refactor of the job.
const int kOutputDepths[] = {1, 2, 8, 16};

bool isOutputDepth(int bits)
{
    return std::find(std::begin(kOutputDepths), std::end(kOutputDepths), bits) !=
           std::end(kOutputDepths);
}

// Runs a handler's body when the observer is a job; anything else is left alone.
template <class Data, class Body>
int32_t onJob(void* observer, Data* data, Body body)
{
    // The observer must have been registered as an NBaseObject pointer, because the cast from
    // void* cannot check it. Null data is passed on, so each body tests its own pointer.
    // Exceptions from the body are not caught here.
    auto* object = static_cast<NBaseObject*>(observer);
    if (!object || !object->IsKindOf(NRipJob::GetThisClass()))
        return 0;
    body(*static_cast<NRipJob*>(object), data);
    return 0;
}

} // namespace

// ---- Refactor --------------------------------------------------------------------------------

int NRipJob::Refactor(unsigned long flags, NRipBasePtrArray* scope)
{
    // An existing working copy means the pass has already run, so a repeated call succeeds at once
    // and its flags and scope are not looked at. Call Unrefactor first to force a new pass.
    if (containers[1])
        return 0;
    const int base = NRipBaseObject::Refactor(flags, scope);
    if (base != 0)
        return base;
    // On failure only the job's own copy is dropped, through the base class by name; the job's
    // Unrefactor would also go up to the parent element.
    const int result = guarded(-1, [&] { return _refactor(flags, scope); });
    // A failed pass drops the working copy, so that the next call runs the pass again.
    if (result != 0)
        NRipBaseObject::Unrefactor(0);
    return result;
}

int NRipJob::_refactor(unsigned long flags, NRipBasePtrArray* scope)
{
    // The schemes go first and see only the caller's scope, since their variables and paths are
    // needed to resolve everything after them.
    if (int result = printScheme.Refactor(flags, scope))
        return result;
    if (int result = outputPrintScheme.Refactor(flags, scope))
        return result;
    NRipBasePtrArray own;
    // The job is itself a provider; _provider shows which keys it answers.
    own.push_back(new NRipBaseDirectPtr(this));
    if (scope)
        own.CopyFrom(*scope);
    appendSchemeProviders(printScheme, own);
    // The system object is created here and has no other owner, hence the shared holder instead of
    // the direct one used for objects that live elsewhere.
    own.push_back(new NRipBaseSharedPtr(new NRipSystem));
    if (int result = sources.Refactor(flags, &own))
        return result;
    // Must come before the output's own pass: the replaced parts and the changed space are then
    // resolved with the rest of the output.
    _carryOutputPrintScheme();
    if (int result = output.Refactor(flags, &own))
        return result;
    // Needs the refactored output, and has to precede the next two calls, which both use the
    // number.
    workingCMM = _workingCMMNumber();
    _initColorManagement();
    if (int result = cache.Start(&sources, workingCMM, flags, &own))
        return result;
    // The sources become a provider only after the cache has started, so the layout sees them but
    // the cache does not.
    own.push_back(new NRipBaseDirectPtr(&sources));
    // Has to follow the cache start, because the open values are derived from the largest
    // resolution, space and channel count the cache reports.
    _fillOutputDefaults();
    if (int result = layout.Refactor(flags, &own))
        return result;
    // The memory limit is set once by the outermost job; a job nested in another would otherwise
    // overwrite it with its own share.
    if (!ParentKindOf(NRipJob::GetThisClass())) {
        const int items = GetChachedItems();
        // Each cached item gets an equal part of 60 percent of the global memory: with 1000 units
        // and 4 items the limit is 150. The item count can come out as zero or less, and is then
        // taken as 1.
        const double budget = static_cast<double>(QorVips::GetGlobalMemory()) * 0.6;
        QorVips::SetMaxMemory(static_cast<unsigned long>(budget / (items > 0 ? items : 1)));
    }
    return 0;
}

// The output print scheme's non-empty parts replace the output's; a vantel element or colour
// engine turns the loaded output space into multichannel.
void NRipJob::_carryOutputPrintScheme()
{
    // Emptiness is tested on the scheme's working copy, so outputPrintScheme must have been
    // refactored before this runs.
    if (!outputPrintScheme.InksetAddr()->Empty(1))
        output.SetInkset(*outputPrintScheme.InksetAddr());
    if (!outputPrintScheme.VantelAddr()->Empty(1)) {
        output.SetVantel(*outputPrintScheme.VantelAddr());
        // Written to copy 0, the loaded one, because the output's working copy is only prepared
        // after this call.
        output.SetValueForKey("Space", "MULTICHANNEL", 0);
    }
    if (!outputPrintScheme.VantelCMMAddr()->Empty(1)) {
        output.SetVantelCMM(*outputPrintScheme.VantelCMMAddr());
        output.SetValueForKey("Space", "MULTICHANNEL", 0);
    }
    if (!outputPrintScheme.OutputProfileAddr()->Empty(1))
        output.SetOutputProfile(*outputPrintScheme.OutputProfileAddr());
    if (!outputPrintScheme.OutputMaplutAddr()->Empty(1))
        output.SetOutputMaplut(*outputPrintScheme.OutputMaplutAddr());
}

int NRipJob::_workingCMMNumber()
{
    NRipWorkingProfiles* profiles = output.WorkingProfilesAddr();
    NString name;
    if (!profiles->AttributeForKey("CMM", name, 1)) {
        // The default is written back, so that the working copy names the same engine as the
        // number returned.
        profiles->SetAttributeAsSpelled("CMM", "lcms", 1);
        return 0;
    }
    return cmmNumber(name);
}

// Resolution units, resolution, space, bits and channel count the job leaves open.
void NRipJob::_fillOutputDefaults()
{
    // Everything is written to the working copy, never to the loaded one, so dropping the working
    // copy also drops these derived values.
    NString text;
    if (!output.ValueForKey("ResolutionUnits", text, 1))
        output.SetValueForKey("ResolutionUnits", "dpi", 1);

    // A missing value and a written 0 are treated alike, and one open axis is enough for both to
    // be written again.
    double x = output.ValueForKey("ResolutionX", text, 1) ? text.DoubleValue() : 0.0;
    double y = output.ValueForKey("ResolutionY", text, 1) ? text.DoubleValue() : 0.0;
    // A job that gives both keeps them as written.
    if (x == 0.0 || y == 0.0) {
        // With no resolution known from the sources both axes get 72, the same value the getters
        // fall back to.
        if (!cache.MaxResolution(&x, &y)) {
            x = 72.0;
            y = 72.0;
        }
        output.SetValueForKey("ResolutionX", x, 1);
        output.SetValueForKey("ResolutionY", y, 1);
    }

    // Used when the cache reports no space; NRipJobOutput.cpp lists 6 as RGB.
    int space = 6;
    if (!output.ValueForKey("Space", text, 1)) {
        int fromSources = 0;
        if (cache.MaxSpace(&fromSources))
            space = fromSources;
        NString name = NRipUtils::_translateFromSpaceInt(space);
        output.SetValueForKey("Space", name, 1);
    }
    else {
        // A name in any case counts as the page's space counts it: a "Gray" page has one band,
        // so it needs its count of one as much as a "GRAY" page does.
        space = NRipUtils::_translateFromSpaceStr(text);
        // The name is tried as written first and in upper case only if that fails. The lambda
        // takes an unsigned char because toupper is undefined for negative char values.
        if (space == -1) {
            std::string upper = text.Data(4);
            std::transform(upper.begin(), upper.end(), upper.begin(),
                           [](unsigned char c) { return char(std::toupper(c)); });
            space = NRipUtils::_translateFromSpaceStr(NString(upper.c_str(), 4));
        }
    }

    if (!output.ValueForKey("BitsPerComponent", text, 1))
        output.SetValueForKey("BitsPerComponent", 8, 1);

    NRipInkset* inkset = output.InksetAddr();
    // A count given by the job or its print scheme is kept, whatever the space would suggest.
    if (!inkset->AttributeForKey("NumChannels", text, 1)) {
        int channels = 0;
        // Multichannel has no count of its own, so the sources decide, with 1 as the last resort.
        // Other spaces have a fixed number of bands.
        if (space == 0) {
            if (!cache.MaxChannels(&channels))
                channels = 1;
        }
        else {
            channels = NRipUtils::_bandsBySpaceInt(space);
        }
        // A count below 1 is not stored; OutputChannels then works from the space instead of
        // reading a useless number.
        if (channels >= 1)
            inkset->SetAttributeAsSpelled("NumChannels", std::to_string(channels).c_str(), 1);
    }
}

// Collects the working profiles and the settings folder from the refactored output and hands them
// to the image library together with workingCMM, which must be set by then. Anything not found
// stays an empty text and reaches the library as null.
void NRipJob::_initColorManagement()
{
    const std::string outputProfile = NPath(OutputProfileFilename()).Data(4);
    std::string rgb;
    std::string cmyk;
    NRipWorkingProfiles* profiles = output.WorkingProfilesAddr();
    NString text;
    if (NRipProfile* profile = profiles->ProfileBySpace("RGB", 1))
        if (profile->AttributeForKey("Filename", text, 1))
            rgb = text.Data(4);
    if (NRipProfile* profile = profiles->ProfileBySpace("CMYK", 1))
        if (profile->AttributeForKey("Filename", text, 1))
            cmyk = text.Data(4);
    NPath folder;
    if (output.RipSettingsAddr()->AttributeForKey("Foldername", text, 1)) {
        folder = NPath(text);
        // The folder is created here, before its path is handed on.
        folder.MakeDirectory();
    }

    PrepareFile(NPath(outputProfile));
    PrepareFile(NPath(rgb));
    PrepareFile(NPath(cmyk));
    PrepareFile(folder);

    // Named vectors, not temporaries, because the library receives pointers into them and they
    // must last through the call.
    std::vector<char> rgbFile = buffer(rgb);
    std::vector<char> cmykFile = buffer(cmyk);
    std::vector<char> folderText = buffer(folder.Data(4));
    // The image library answers nothing here: the set-up counts as done.
    QorVips::InitWorkingProfiles(nullptr, orNull(rgbFile), nullptr, orNull(cmykFile),
                                 orNull(folderText), workingCMM);
}

// ---- Unrefactor ------------------------------------------------------------------------------

void NRipJob::Unrefactor(unsigned long flags)
{
    // Nothing to drop. This also ends the walk when a call comes back to a job already being
    // dropped.
    if (!containers[1])
        return;
    // The job's own copy goes first, so any call that returns here from a part or the parent stops
    // at the test above.
    NRipBaseObject::Unrefactor(0);
    // Only bit 0 of the flags reaches the parts. Without it they keep their working copies and
    // just the job's own is dropped.
    if (flags & 1) {
        NRipBaseObject* parts[] = {&sources, &layout, &output, &printScheme, &outputPrintScheme};
        for (NRipBaseObject* part : parts)
            part->Unrefactor(flags);
    }
    // The parent element is dropped in either case, with the same flags.
    if (NRipBaseObject* up = _parentElement())
        up->Unrefactor(flags);
}

// ---- Export ----------------------------------------------------------------------------------

int NRipJob::Export(NPath& folder, NString& name, unsigned long flags, NRipBasePtrArray* scope)
{
    // All changes are made to a copy, so moving it to the folder and merging the scheme's output
    // leave this job as it was.
    return guarded(-1, [&] {
        NRipJob copy(*this, nullptr);
        if (!(flags & kExportInPlace))
            copy.SetParentURL(folder);

        // Declared after the copy and therefore destroyed before it, which matters because it
        // refers to elements inside the copy.
        NRipBasePtrArray list;
        if (scope)
            for (NRipBasePtr* holder : *scope) {
                // Null holders and empty ones are skipped, and so are caches from the caller's
                // scope: the only cache in the list is this job's, added below.
                NBaseObject* object = holder ? holder->Ptr() : nullptr;
                if (object && !object->IsKindOf(NRipCache::GetThisClass()))
                    list.push_back(new NRipBaseDirectPtr(object));
            }
        appendSchemeProviders(copy.printScheme, list);
        list.push_back(new NRipBaseDirectPtr(&cache));

        const unsigned long partFlags = flags | kExportNested | kExportInPlace;
        if (int result = copy.sources.Export(folder, name, partFlags, &list))
            return result;
        if (int result = copy.layout.Export(folder, name, partFlags, &list))
            return result;
        // The print scheme's output settings must be merged before the output is exported, or the
        // exported output would lack them.
        copy.output.Merge(*copy.printScheme.OutputAddr());
        if (int result = copy.output.Export(folder, name, partFlags, &list))
            return result;
        if (int result = copy.printScheme.Export(folder, name, partFlags, &list))
            return result;

        // Written last, so the description shows the copy as the part exports left it.
        if (!(flags & kExportInPlace))
            copy._saveDescription(folder, name);
        return 0;
    });
}

void NRipJob::_saveDescription(NPath& folder, NString& name)
{
    // _save hands over a container that this method must release; the unique_ptr takes it, also
    // for the case where saving throws.
    NDataContainer* saved = nullptr;
    if (_save(&saved, 0) != 0 || !saved)
        throw QorRuntimeException("Export xml job error", 0);
    std::unique_ptr<NDataContainer> description(saved);
    // Export named "flyer" writes "flyer.xml" in the folder. A failure throws, and the guard in
    // Export turns that into -1.
    const std::string file = name.Data(4) + ".xml";
    NPath path(folder, file, 4);
    if (!description->SaveToFile(path.Data(4)))
        throw QorRuntimeException("Export xml job error", 0);
}

// ---- Variable provider -----------------------------------------------------------------------

int NRipJob::ReplaceValue(NString& key, NString& value, int, unsigned long flags)
{
    // A key that belongs to another provider and an unknown "Job" key both end in -1, but only the
    // second is raised as an exception.
    return guarded(-1, [&] { return _provider(key, value, flags); });
}

int NRipJob::_provider(NString& key, NString& value, unsigned long flags)
{
    NString head(std::string(), 4);
    NString rest(std::string(), 4);
    DecomposeKey(key, head, rest, nullptr);
    if (!equalsNoCase(head.Data(4), "Job"))
        return -1;
    if (equalsNoCase(rest.Data(4), "name")) {
        value = fileName.Empty() ? NString(std::string(), 4) : fileName.GetBaseName();
        return 0;
    }
    // Non-zero flags override the job's own mode completely: flags of 2 make an unknown key throw
    // even if ReplaceMode has bit 0 set. With bit 0 in effect, the key becomes an empty text and
    // counts as replaced.
    const unsigned long mode = flags ? flags : static_cast<unsigned long>(ReplaceMode());
    if (mode & 1) {
        value = NString(std::string(), 4);
        return 0;
    }
    throw QorRuntimeException("NRipJob::_provider of var '" + key.Data(4) + "' not found", 0);
}

// ---- Loading ---------------------------------------------------------------------------------

int NRipJob::Load(const NFile& file, NPath& folder, NBaseObject*, NRipSourceHandlerFn fn,
                  void* userData)
{
    // The old content goes before the file is read, so a failed load leaves a cleared job, not the
    // previous one.
    Clear();
    _init(folder, fn, userData);
    NXML document;
    if (!document.LoadFromFile(file.Path().Data(4), true))
        return -1;
    // Set only once the document has parsed; the "Job.name" variable is taken from it.
    fileName = file.Path();
    return _load(&document);
}

int NRipJob::Load(const NString& text, NPath& folder, NBaseObject*, NRipSourceHandlerFn fn,
                  void* userData)
{
    // Same sequence as for a file, but fileName is not set here. Exceptions while parsing become
    // -1; those from _load are not caught.
    Clear();
    _init(folder, fn, userData);
    NXML document;
    try {
        std::istringstream stream(text.Data(4));
        if (!document.LoadFromStream(stream))
            return -1;
    }
    catch (...) {
        return -1;
    }
    return _load(&document);
}

// ---- Cached items ----------------------------------------------------------------------------

int NRipJob::GetChachedItems()
{
    // Estimates how many items share the memory: images minus nested jobs, plus the largest count
    // of cache transforms on one page. With 5 images, 2 nested jobs and pages of 1 and 3 the
    // result is 5 - 2 + 3 = 6. The layout must be refactored, as its objects are read from the
    // working copy.
    int images = 0;
    int nested = 0;
    if (NRipCache* center = CacheCenter())
        for (unsigned int i = 0; i < center->Size(); ++i) {
            NRObject* item = (*center)[i];
            if (!item)
                continue;
            // The two tests are independent, so an item of both kinds raises both counters and
            // cancels out.
            if (item->IsKindOf(NRImage::GetThisClass()))
                ++images;
            if (item->IsKindOf(NRJob::GetThisClass()))
                ++nested;
        }
    // One counter per page.
    std::vector<int> perPage;
    for (auto page = layout.Begin(); page != layout.End(); ++page) {
        std::vector<NRipObject*> objects;
        int count = 0;
        if (*page && (*page)->ObjectsAddr(&objects, 1) == 0)
            for (NRipObject* object : objects) {
                NRipTransformManager* manager = object->GetTransformationManager();
                if (manager && manager->Find(NRipCacheTransform::GetThisClass()))
                    ++count;
            }
        // A missing page or one whose objects cannot be read still adds its 0.
        perPage.push_back(count);
    }
    // max_element on an empty list returns the end, which must not be read, hence the test.
    const int largest = perPage.empty() ? 0 : *std::max_element(perPage.begin(), perPage.end());
    return (images - nested) + largest;
}

// ---- Notification handlers -------------------------------------------------------------------

int32_t NRipJob::OnInitCache(void* observer, void* data)
{
    // Restarts the cache on the same sources, with the colour engine number of the last refactor.
    // It is stopped first so that the new start does not run into the old one, and the providers
    // are just the print scheme's.
    return onJob(observer, data, [](NRipJob& job, void*) {
        NRipBasePtrArray list;
        appendSchemeProviders(job.printScheme, list);
        job.cache.Stop();
        job.cache.Start(&job.sources, job.workingCMM, 0, &list);
    });
}

int32_t NRipJob::OnOutputProfile(void* observer, void* data)
{
    return onJob(observer, static_cast<TProfile*>(data), [](NRipJob& job, TProfile* profile) {
        if (!profile)
            return;
        // A refusal by the output is raised as an exception, since the handler's return value is 0
        // in any case.
        if (!job.output.SetOutputProfile(profile->fileName, profile->cmm, profile->space,
                                         profile->intent, profile->blackPoint,
                                         profile->whiteProof, profile->blackProof,
                                         profile->hiResPreCalc, profile->loResPreCalc,
                                         profile->quality, profile->gamutCheck))
            throw QorRuntimeException("OnOutputProfile runtime exception.", 0);
    });
}

int32_t NRipJob::OnOutputDuvEVE(void* observer, void* data)
{
    // Without data the output is left unchanged.
    return onJob(observer, static_cast<TDuvEVEInfo*>(data), [](NRipJob& job, TDuvEVEInfo* info) {
        if (info)
            job.output.SetOutputDuvEVE(info->engine, info->fileName, info->curve, info->flags);
    });
}

int32_t NRipJob::OnOutputBPC(void* observer, void* data)
{
    // A depth of 16 is passed on, while 12 is not in the list and throws.
    return onJob(observer, static_cast<int*>(data), [](NRipJob& job, int* bits) {
        if (!bits)
            return;
        // Refused before the output changes, so the job keeps rendering at its depth.
        if (!isOutputDepth(*bits))
            throw QorInvalidOutputBitsPerComponentException(
                std::to_string(*bits), QorInvalidOutputBitsPerComponentException::eCode);
        job.output.SetOutputBPC(*bits);
    });
}
