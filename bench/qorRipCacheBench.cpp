// qorRipCacheBench.cpp (benchmarks)
// Starting a source cache over 200 sources that name 20 TIFF files against opening the 20 files
// plainly with libvips and reading their headers.

#include "QorBenchSupport.h"

#include "NPath.h"
#include "NRImage.h"
#include "NRipCache.h"
#include "NRipSource.h"
#include "NRipSources.h"
#include "NXML.h"
#include "QorCodecs.h"

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

const char* const kProgram = "qorRipCacheBench";
const int kFiles = 20;
// Sources take the files in turn, so each file is named by ten of them: ids 1, 21, 41 and so on up
// to 181 all point at f0.tif.
const int kSources = 200;

// Returns the paths in index order, kFiles of them; sourcesOver relies on that count when it
// indexes with i % kFiles.
std::vector<std::string> tiffFiles()
{
    std::vector<std::string> files;
    for (int i = 0; i < kFiles; ++i)
        files.push_back(writtenOnce(
            scratchFolder(kProgram) + "/f" + std::to_string(i) + ".tif",
            [] { return pattern(512, 512); },
            [](VipsImage* image, const char* path) {
                return vips_tiffsave(image, path, nullptr);
            }));
    return files;
}

// The sources with their working copies, as the refactor pass leaves them.
std::unique_ptr<NRipSources> sourcesOver(const std::vector<std::string>& files)
{
    std::string text = "<Sources>";
    // The paths go into the attribute text as they are, so the scratch folder's name must hold no
    // character that XML reserves.
    for (int i = 0; i < kSources; ++i)
        text += "<Source Id=\"" + std::to_string(i + 1) + "\" URL=\"" + files[i % kFiles] + "\"/>";
    text += "</Sources>";
    NXML data;
    if (!data.SetAsString(text))
        vips_error_exit("sources text");
    NPath base(scratchFolder(kProgram) + "/");
    auto sources = std::make_unique<NRipSources>(&data, base, nullptr, nullptr, nullptr);
    // Naming NRipBaseObject turns off virtual dispatch: the base class's Refactor runs, first on
    // the list and then on each source, whatever the derived classes override.
    sources->NRipBaseObject::Refactor(0, nullptr);
    for (auto it = sources->Begin(); it != sources->End(); ++it)
        (*it)->NRipBaseObject::Refactor(0, nullptr);
    return sources;
}

void BM_CacheStart(benchmark::State& state)
{
    startVips(kProgram, {qor_codecs_install, qor_codecs_register});
    const std::vector<std::string> files = tiffFiles();
    std::unique_ptr<NRipSources> sources = sourcesOver(files);
    size_t objects = 0;
    compare(
        state,
        [&] {
            // Built inside the body so that every turn starts from a new cache; its destruction
            // falls within the turn as well. The sources outlive it and are reused.
            NRipCache cache;
            if (cache.Start(sources.get(), 0, 0, nullptr) != 0)
                vips_error_exit("cache start");
            // Entries that share an object collapse to one pointer here, so the size counts
            // objects, not sources.
            std::set<NRObject*> distinct;
            for (auto it = cache.Begin(); it != cache.End(); ++it)
                distinct.insert(it->Object());
            objects = distinct.size();
        },
        [&] {
            // Opening reads only the header; libvips decodes no pixels until they are asked for.
            for (const std::string& file : files) {
                VipsImage* image = vips_image_new_from_file(file.c_str(), nullptr);
                if (!image)
                    vips_error_exit("open");
                benchmark::DoNotOptimize(vips_image_get_width(image));
                g_object_unref(image);
            }
        });
    // Each file is held by one object.
    state.counters["objects"] = double(objects);
}
BENCHMARK(BM_CacheStart)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
