// NRipObjectNested.cpp (qorRipEngine)
// The placed object's registration of a job file as a temporary nested-job source.

#include "NRipObject.h"

#include "NRJob.h"
#include "NRipCache.h"
#include "NRipJob.h"
#include "NRipSource.h"
#include "NRipSources.h"

#include "NErrorHandler.h"
#include "NException.h"
#include "NXML.h"

#include <memory>
#include <string>

namespace
{

const int kUtf8 = 4;

// A "Source" element marked temporary, naming `file` under `id`.
bool temporarySource(NXML& xml, const NString& id, const NPath& file)
{
    if (xml.Create("Source") != 0)
        return false;
    const std::pair<const char*, std::string> attributes[] = {
        {"Id", id.Data(kUtf8)},
        {"URL", file.Data(kUtf8)},
        {"Temporay", "true"},
    };
    // Stops at the first attribute that is refused, so the caller gives up before a source is
    // built from a partial element.
    for (const auto& attribute : attributes)
        if (!xml.SetAttributeForKey("Source", attribute.first, attribute.second))
            return false;
    return true;
}

} // namespace

// Registers `file` twice under one new Id: as a source in the job's list, then as a nested job in
// its cache. Returns 0, or -1 on failure; `id` is written only once the source has joined the
// list.
int NRipObject::_createLyt2Job(NString* id, NPath& file)
{
    try {
        auto* job = dynamic_cast<NRipJob*>(ParentKindOf(NRipJob::GetThisClass()));
        if (!job || !id)
            return -1;
        NRipSources* sources = job->SourcesAddr();
        NString newId = sources->NewSourceId();
        NXML xml;
        if (!temporarySource(xml, newId, file))
            return -1;
        NPath folder = job->ParentURL();
        // Held here until its refactor succeeds, so that a failed one is freed on return and never
        // joins the list.
        auto source = std::make_unique<NRipSource>(&xml, folder, sources,
                                                   job->GetSourceHandlerFn(),
                                                   job->GetSourceHandlerUserData());
        if (source->Refactor(0, nullptr) != 0)
            return -1;
        // Taken before release() empties the owner, because the cache entry below still needs the
        // source.
        NRipSource* added = source.get();
        sources->PushBack(source.release());
        *id = newId;

        NRipCache* cache = job->CacheAddr();
        auto nested = std::make_unique<NRJob>();
        nested->SetParent(cache);
        nested->AddObservers();
        nested->SetFileName(file.Absolute());
        NPath cacheFolder = cache->ParentURL();
        nested->SetParentURL(cacheFolder);
        cache->PushBack(nested.release(), newId, added, false);
        return 0;
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (...) {
    }
    // Reached after an exception: an NException has been reported by then, anything else ends in
    // the same -1 silently.
    return -1;
}
