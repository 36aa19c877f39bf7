// qorNestedJobBench.cpp (benchmarks)
// The image of a 20-page nested job (load, refactor, page composition and stacking, every pixel
// computed) against stacking the same 20 page images with plain vips_insert calls.

#include "QorBenchSupport.h"

#include "NPath.h"
#include "NRJob.h"
#include "QorCodecs.h"
#include "QorPackage.h"
#include "QorVImage.h"

#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

// Names the program to libvips and also selects the scratch folder shared by the page images and
// the job file.
const char* const kProgram = "qorNestedJobBench";
const int kPages = 20;
const int kWidth = 1024;                // points at 72 dpi: pixels
const int kHeight = 256;

// The system's own loaders and operations, as the engine has them.
void startImageLayer()
{
    // The static initialiser runs once, however often the function is called. A plug-in that fails
    // to load ends the process here, before anything is measured.
    static const bool started = [] {
        startVips(kProgram, {qor_codecs_install, qor_codecs_register});
        if (!qor_load_plugin("ondrel"))
            vips_error_exit("operations");
        return true;
    }();
    (void) started;
}

std::vector<std::string> pageFiles()
{
    std::vector<std::string> files;
    // The pages share one pattern and differ only in file name.
    for (int i = 0; i < kPages; ++i)
        files.push_back(writtenOnce(
            scratchFolder(kProgram) + "/page" + std::to_string(i) + ".tif",
            [] { return pattern(kWidth, kHeight); },
            [](VipsImage* image, const char* path) {
                // libvips takes resolution in pixels per millimetre, so 72 / 25.4 = 2.83 stands
                // for 72 dpi. That matches the resolution written into the job, where one point is
                // then one pixel. The trailing nullptr ends the option list.
                return vips_tiffsave(image, path, "xres", 72 / 25.4, "yres", 72 / 25.4,
                                     nullptr);
            }));
    return files;
}

// A job of one page per file, each page filled by one object showing its file.
std::string jobFile(const std::vector<std::string>& files)
{
    const std::string w = std::to_string(kWidth);
    const std::string h = std::to_string(kHeight);
    std::string sources;
    std::string pages;
    // Ids start at 1, and a page shares its number with its source: the first file becomes Source
    // 1, shown by the one object of Page 1.
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string id = std::to_string(i + 1);
        sources += "<Source Id=\"" + id + "\" URL=\"" + files[i] + "\"/>";
        pages += "<Page Id=\"" + id + "\" width=\"" + w + "\" height=\"" + h +
                 "\"><Objects><Object Id=\"1\" SourceID=\"" + id + "\" left=\"0\" top=\"0\" " +
                 "width=\"" + w + "\" height=\"" + h + "\"/></Objects></Page>";
    }
    const std::string path = scratchFolder(kProgram) + "/nested.xml";
    // The stream is a temporary that is destroyed at the end of this statement, which flushes and
    // closes the file before its path is returned.
    std::ofstream(path) << "<Job><Output><ResolutionX>72</ResolutionX><ResolutionY>72"
                           "</ResolutionY><Space>RGB</Space></Output><Sources>"
                        << sources << "</Sources><Layout>" << pages << "</Layout></Job>";
    return path;
}

void BM_NestedJobImage(benchmark::State& state)
{
    startImageLayer();
    const std::vector<std::string> files = pageFiles();
    const std::string job = jobFile(files);
    int rows = 0;
    compare(
        state,
        [&] {
            // A new job is built in each run, so loading and refactoring are measured again every
            // time. It stays in scope until the pixels have been read.
            NRJob source;
            NPath folder(scratchFolder(kProgram) + "/");
            source.SetParentURL(folder);
            source.SetFileName(NPath(job, 4));
            QorVImage* image = source.GetImage(nullptr);
            if (!image || !image->isValid())
                vips_error_exit("nested job image");
            rows = image->Ysize();
            // libvips computes pixels on demand, so without reading the whole image most of the
            // work would not take place.
            readWhole(image->image());
        },
        [&] {
            VipsImage* stack = nullptr;
            // A black canvas of 1,024 by 20 * 256 = 5,120 pixels, which the "rows" counter can be
            // compared with.
            if (vips_black(&stack, kWidth, kHeight * kPages, "bands", 3, nullptr))
                vips_error_exit("canvas");
            for (int i = 0; i < kPages; ++i) {
                VipsImage* page = vips_image_new_from_file(files[i].c_str(), nullptr);
                VipsImage* out = nullptr;
                // Returns non-zero on failure. Page i goes to row i * 256, so page 3 starts at row
                // 768.
                if (!page || vips_insert(stack, page, &out, 0, i * kHeight, nullptr))
                    vips_error_exit("insert");
                // The new image holds its own references to its inputs, so both can be dropped
                // here. Only the newest stack is then left to release after the loop.
                g_object_unref(page);
                g_object_unref(stack);
                stack = out;
            }
            readWhole(stack);
            g_object_unref(stack);
        });
    state.counters["rows"] = double(rows);
}
BENCHMARK(BM_NestedJobImage)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
