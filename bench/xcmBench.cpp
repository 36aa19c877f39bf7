// xcmBench.cpp (benchmarks)
// Loading an XCM file of 50 colorations of 12 items, every gradient naming a listed profile,
// against NXML::LoadFromFile of the same file, after one untimed round of each. "ratio" is ours
// over the plain parse's time.

#include "CColorations.h"
#include "CNewDataController.h"
#include "CStPrefColorSettings.h"
#include "CStProfileList.h"
#include "NXML.h"
#include "TProfileDesc.h"
#include "UXcmColoration.h"

#include "QorTakeTurns.h"

#include <benchmark/benchmark.h>

#include <lcms2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

template <class Work> double timed(Work work)
{
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(work());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string makeSet()
{
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Colorations Name=\"Bench\">"
                       "<WorkingProfiles><Profile Space=\"RGB\" Name=\"Bench RGB\"/>"
                       "</WorkingProfiles>";
    for (int c = 0; c < 50; ++c) {
        text += "<Coloration Name=\"Colourway " + std::to_string(c) + "\">"
                "<ProfileInfo ProfileName=\"Bench RGB\" Space=\"RGB\" Intent=\"Relative\"/>";
        for (int i = 0; i < 12; ++i) {
            text += "<ColorationItem ID=\"" + std::to_string(i) + "\" ChannelNo=\""
                    + std::to_string(i) + "\" ChannelName=\"Channel " + std::to_string(i)
                    + "\" Method=\"Multiply\"><Gradient Space=\"RGB\" ProfileName=\"Bench RGB\" "
                      "UseProfile=\"Y\">" + std::to_string(i * 20) + ",30,40@0;200,"
                    + std::to_string(i * 10) + ",90@255</Gradient><sRGBGradient>1,2,3@0;"
                      "200,100,50@255</sRGBGradient></ColorationItem>";
        }
        text += "</Coloration>";
    }
    return text + "</Colorations>";
}

void BM_XcmLoadOverParse(benchmark::State& state)
{
    CStPrefColorSettings preferences;
    CStProfileList lists{false};
    char pattern[] = "/tmp/xcmBench-XXXXXX";
    const std::filesystem::path folder = mkdtemp(pattern) ? pattern : "/tmp";
    const std::string profile = (folder / "bench.icc").string();
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsSaveProfileToFile(srgb, profile.c_str());
    cmsCloseProfile(srgb);
    TProfileDesc listed;
    std::strcpy(listed.name, "Bench RGB");
    std::strcpy(listed.path, profile.c_str());
    CStProfileList::AddProfileDescriptor(listed, true);
    const std::string file = (folder / "bench.xcm").string();
    std::ofstream(file) << makeSet();

    CNewDataController controller;
    auto ours = [&] {
        return timed([&] {
            CColorations list(&controller, nullptr);
            UXcmColoration::LoadColorations(&list, file, "", -1, nullptr, nullptr);
            return list.CountItems();
        });
    };
    auto plain = [&] {
        return timed([&] {
            NXML document;
            return document.LoadFromFile(file, false);
        });
    };
    // One untimed round first: the process's one-time costs (the heap's first growth, the XML
    // parser's and the colour module's first use) would otherwise all fall on the side that
    // runs first, which is ours.
    ours();
    plain();
    const auto totals = takeTurns(state, ours, plain);
    state.counters["ratio"] = totals.first / std::max(totals.second, 1e-12);
    std::filesystem::remove_all(folder);
}

} // namespace

BENCHMARK(BM_XcmLoadOverParse)->Unit(benchmark::kMillisecond)->Iterations(10);
