// qorJobFuzz.cpp (fuzz)
// Outside text loaded as a job (or, for a "PrintScheme" root, as a ticket merged into a job's
// print scheme): saved and loaded again (the job must take its own save), its output refactored
// and every resolved setting asked, its sources checked and resolved by name, then a copy run
// through the job's refactor pass. A child named in another case stays beside the member that
// loaded it, so saves are not compared. The process runs in a temporary folder of its own, which
// holds the engine's private folder (the default font of text is copied there) and goes with it.

#include "NDataContainerArray.h"
#include "NErrorHandler.h"
#include "NRipJob.h"
#include "NXML.h"
#include "QorFuzzFolder.h"
#include "QuietHandler.h"

#include <cstdint>
#include <cstdlib>
#include <list>
#include <memory>
#include <string>
#include <strings.h>

namespace {

std::string saved(NRipJob& job, int which)
{
    std::unique_ptr<NDataContainer> data(job.GetData(which));
    return data ? data->GetAsString(0) : std::string();
}

void askSettings(NRipJob& job)
{
    double y = 0, x = 0;
    int space = 0, bits = 0, channels = 0, compression = 0, tileW = 0, tileH = 0;
    bool antialiasing = false;
    NString profile, settings, params, path, name, format, type, order, engine, extra, photo;
    std::list<NString> names;
    std::list<_DisplayInfo> colors;
    job.OutputOptions(y, x, space, profile, bits, settings, params, path, name, format, names,
                      colors, channels, type, compression, order, tileW, tileH, antialiasing,
                      engine, extra, photo);
    NDataContainerArray inks;
    job.OutputInkSet(inks);
    job.OutputProfileEngine();
    job.OutputCopies();
    job.OutputCollateCopies();
    job.WorkingRGBProfile();
}

void askSources(NRipJob& job)
{
    for (auto it = job.SourcesAddr()->Begin(); it != job.SourcesAddr()->End(); ++it) {
        (*it)->NRipBaseObject::Refactor(0, nullptr);
        NString id;
        (*it)->AttributeForKey("Id", id, 1);
        job.ValidSourcebyID(id);
        NString url;
        if ((*it)->AttributeForKey("URL", url, 1)) {
            char* result = nullptr;
            NRipJob::ResolveSource(url.CStr(), url.CStr(), &result, &job);
            free(result);
        }
    }
}

// The whole refactor pass, twice around an unrefactor. The sources go first: files named by
// outside text are not opened.
void refactorPass(NRipJob& job)
{
    NRipSources none;
    job.SetSources(none);
    if (job.Refactor(0, nullptr) == 0) {
        askSettings(job);
        job.GetChachedItems();
        NString name("Job.name", 4);
        NString value;
        job.ReplaceValue(name, value, 1, 0);
    }
    job.Unrefactor(1);
    job.Refactor(0, nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool scratch = useProcessTempFolder("qorJobFuzz");
    if (!scratch)
        return 0;
    static QuietHandler handler;
    NErrorHandler::set(&handler);
    NXML xml;
    if (!xml.SetAsString(std::string(reinterpret_cast<const char*>(data), size)))
        return 0;
    NPath none;
    NRipJob job(none, nullptr, nullptr, nullptr);
    if (strcasecmp(xml.GetMainKey().c_str(), "PrintScheme") == 0)
        job.PrintSchemeAddr()->SetData(&xml);
    else if (job.SetData(&xml) != 0)
        return 0;

    const std::string first = saved(job, 0);
    NXML again;
    if (!first.empty()) {
        if (!again.SetAsString(first))
            abort();
        NRipJob reloaded(none, nullptr, nullptr, nullptr);
        if (reloaded.SetData(&again) != 0)
            abort();
        saved(reloaded, 0);
    }

    NString value;
    for (const char* key : {"Space", "Output.Space", "Job.version", "OutputProfile.CMM"})
        job.ChildAttributeForKey(key, value, 0);
    job.ParentValueForKey("Copies", value, 0);
    job.OutputAddr()->Refactor(0, nullptr);
    askSettings(job);
    askSources(job);
    NRipJob copy(job, nullptr);
    saved(copy, 0);
    refactorPass(copy);
    return 0;
}
