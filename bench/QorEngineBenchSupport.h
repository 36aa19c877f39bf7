// QorEngineBenchSupport.h (benchmarks)
// What the benchmarks of the engine's calls share: the library started once with work files in
// the scratch folder, a one-page job over a source file, and a pattern at 72 dpi.

#pragma once

#include "QorBenchSupport.h"

#include "qorRipEngine.h"

#include <cstdlib>
#include <string>

// The engine's library started once; work files go to the program's scratch folder.
inline void startEngine(const char* program)
{
    static const bool started = [program] {
        setenv("TMPDIR", scratchFolder(program).c_str(), 1);
        startVips(program);
        return qorRE_InitLibrary(nullptr, nullptr, nullptr) == 0;
    }();
    if (!started)
        vips_error_exit("qorRE_InitLibrary");
}

// A job at 72 dpi with one page of width x height pixels that the source fills; `object`
// adds attributes to the object, such as a repeat.
inline CRipEngineData* jobOf(const std::string& source, int width, int height,
                             const std::string& object = "")
{
    const std::string w = std::to_string(width), h = std::to_string(height);
    const std::string text =
        "<Job><Output><ResolutionX>72</ResolutionX><ResolutionY>72</ResolutionY>"
        "<Space>RGB</Space></Output><Sources><Source Id=\"1\" URL=\"" + source +
        "\"/></Sources><Layout><Page Id=\"1\" width=\"" + w + "\" height=\"" + h +
        "\"><Objects><Object Id=\"1\" SourceID=\"1\" left=\"0\" top=\"0\" width=\"" + w +
        "\" height=\"" + h + "\"" + object + "/></Objects></Page></Layout></Job>";
    CRipEngineData* handle =
        qorRE_CreateJob(text.c_str(), nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr);
    if (!handle)
        vips_error_exit("qorRE_CreateJob");
    return handle;
}

// A job at 72 dpi with one square page that shows the source file whole.
inline CRipEngineData* jobOf(const std::string& source, int side)
{
    return jobOf(source, side, side);
}

// The square pattern at 72 dpi.
inline VipsImage* patternAt72(int side)
{
    VipsImage* image = pattern(side, side);
    image->Xres = image->Yres = 72 / 25.4;
    return image;
}
