// qorXCMBench.cpp (bench)
// Load and save of an XCM document of 200 colorations x 8 items through the coloration set,
// against NXML doing the document work the set does with the same text: load it, take each
// child of the root out as a document of its own, and put them back into a new document that
// is saved. The set does that and, in between, reads every element into its objects and writes
// them back; that is what the ratio weighs. A plain load and save would not: a loaded document
// saves its elements as they were read, which no set that rebuilds its elements can. "ratio" is
// the set's time over NXML's, both in the same run; "ms" is one load and save of the set.

#include "NColorations.h"
#include "NDataContainerArray.h"
#include "NXML.h"

#include "QorTakeTurns.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

std::string item(int channel)
{
    const std::string c = std::to_string(channel);
    return "<ColorationItem ChannelName=\"Channel " + c + "\" ChannelNo=\"" + c +
           "\" Opacity=\"200\"><Gradient Alias=\"@sRGB\" MaxIndex=\"255.00\" "
           "ProfileName=\"sRGB IEC61966-2.1\" Space=\"RGB\" UseProfile=\"Y\">" +
           std::to_string(channel * 30) + ",20,40@0.00;255,255,255@255.00</Gradient>"
           "<sRGBGradient Alias=\"@sRGB\" MaxIndex=\"255.00\" ProfileName=\"sRGB IEC61966-2.1\" "
           "Space=\"RGB\" UseProfile=\"Y\">" + std::to_string(channel * 30) +
           ",20,40@0.00;255,255,255@255.00</sRGBGradient>"
           "<ColorLibData>[Name|19|Colour " + c + "]</ColorLibData>"
           "<InkLevels><Head ID=\"1\" Level=\"" + c + "\"/><Head ID=\"2\" Level=\"9\"/></InkLevels>"
           "</ColorationItem>";
}

std::string document()
{
    std::string text = "<Colorations Name=\"Bench\">";
    for (int c = 0; c < 200; ++c) {
        text += "<Coloration Name=\"Way " + std::to_string(c) + "\">";
        for (int i = 0; i < 8; ++i)
            text += item(i);
        text += "<IData>[Customer|19|Mill]</IData><InkSettings Name=\"Four\"/></Coloration>";
    }
    return text + "</Colorations>";
}

void BM_XCMLoadSaveAgainstNXML(benchmark::State& state)
{
    const std::string text = document();
    const auto ours = [&] {
        const Clock::time_point t0 = Clock::now();
        NColorations set(text.c_str(), unsigned(text.size()), -1, nullptr, nullptr, 0);
        if (set.Size() != 200)
            std::abort();
        std::unique_ptr<NXML> saved(set.Data(-1));
        std::ostringstream out;
        saved->SaveToStream(out, 0);
        benchmark::DoNotOptimize(out.str().size());
        return std::chrono::duration<double>(Clock::now() - t0).count();
    };
    const auto plain = [&] {
        const Clock::time_point t0 = Clock::now();
        NXML xml;
        std::istringstream in(text);
        xml.LoadFromStream(in);
        const std::string root = xml.GetMainKey();
        NDataContainerArray children;
        if (!xml.GetObjectsForKey(root, children) || children.size() != 200)
            std::abort();
        NXML rebuilt;
        rebuilt.Create(root);
        if (auto* attributes = xml.GetMainAttributesPtr())
            rebuilt.SetAttributesForKey(root, *attributes);
        rebuilt.InsertObjectsIntoKey(root, children);
        std::ostringstream out;
        rebuilt.SaveToStream(out, 0);
        benchmark::DoNotOptimize(out.str().size());
        return std::chrono::duration<double>(Clock::now() - t0).count();
    };
    // One untimed run of each first: the first load of a run pays for memory both would reuse.
    ours();
    plain();
    const auto [oursTime, plainTime] = takeTurns(state, ours, plain);
    state.counters["ratio"] = oursTime / std::max(plainTime, 1e-12);
    state.counters["ms"] = 1000.0 * oursTime / static_cast<double>(state.iterations());
}

}   // namespace

BENCHMARK(BM_XCMLoadSaveAgainstNXML)->Unit(benchmark::kMillisecond)->Iterations(4);
