// qorJobDocumentBench.cpp (benchmarks)
// Load and save of a generated job of 5 000 placed objects through the element tree (layout,
// pages, objects, conditionals, repetitions), against plain NXML load and save of the same file
// run in the same process.

#include "NDataContainerArray.h"
#include "NRipLayout.h"
#include "NXML.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

const int kPages = 10;
// Per page: plain objects, then a conditional and a repetition holding kGroup objects each.
const int kPlain = 400;
const int kGroup = 50;

std::string object(int id)
{
    std::string text = "<Object Id=\"" + std::to_string(id) + "\" SourceID=\"" +
                       std::to_string(id % 7 + 1) + "\" left=\"" + std::to_string(id % 90) +
                       "mm\" top=\"" + std::to_string(id % 40) +
                       " points\" width=\"20mm\" height=\"15mm\" rotation=\"90\" "
                       "blendMode=\"multiply\" alpha=\"80\" label=\"object " +
                       std::to_string(id) + "\">";
    if (id % 5 == 0)
        text += "<Transformations><Flip direction=\"horizontal\"/></Transformations>";
    return text + "<SourceSize h=\"200\" v=\"150\"/></Object>";
}

// The job as text: the layout is the root's last child, so that both ways write the same file.
std::string generatedJob()
{
    std::string text = "<Job version=\"2.3.46\"><Sources>";
    for (int s = 1; s <= 7; ++s)
        text += "<Source Id=\"" + std::to_string(s) + "\" URL=\"/data/s" + std::to_string(s) +
                ".tif\"/>";
    text += "</Sources><Output ResolutionX=\"300\" ResolutionY=\"300\"/><Layout>";
    int id = 1;
    for (int p = 1; p <= kPages; ++p) {
        text += "<Page Id=\"" + std::to_string(p) + "\" width=\"500mm\" height=\"400mm\"><Objects>";
        for (int i = 0; i < kPlain; ++i)
            text += object(id++);
        text += "<Conditional condition=\"${show}\">";
        for (int i = 0; i < kGroup; ++i)
            text += object(id++);
        text += "</Conditional><Repetition Count=\"3\" List=\"Colors\" Item=\"c\">";
        for (int i = 0; i < kGroup; ++i)
            text += object(id++);
        text += "</Repetition></Objects>"
                "<Transformations><Flip direction=\"vertical\"/></Transformations></Page>";
    }
    return text + "</Layout></Job>";
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool plainLoadSave(const std::string& from, const std::string& to)
{
    NXML document;
    return document.LoadFromFile(from, true) && document.SaveToFile(to);
}

// The layout is taken out of the document, loaded into its elements (which take their parts out
// of it) and written back from them, as the job's load and save do.
bool treeLoadSave(const std::string& from, const std::string& to)
{
    NXML document;
    auto layoutData = std::make_unique<NXML>();
    if (!document.LoadFromFile(from, true) ||
        !document.TakeObjectForKey("Job.Layout", *layoutData, -1))
        return false;
    NRipLayout layout;
    if (layout._adopt(layoutData.release()) != 0)
        return false;
    NDataContainerArray items;
    items.push_back(layout.GetData(0));
    return items.back() && document.AdoptObjectsIntoKey("Job", items) &&
           document.SaveToFile(to);
}

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

void BM_JobDocumentLoadSave(benchmark::State& state)
{
    char folder[] = "/tmp/qorJobDocumentBench.XXXXXX";
    if (!mkdtemp(folder)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string source = std::string(folder) + "/job.xml";
    const std::string plainOut = std::string(folder) + "/plain.xml";
    const std::string treeOut = std::string(folder) + "/tree.xml";
    std::ofstream(source, std::ios::binary) << generatedJob();

    if (!plainLoadSave(source, plainOut) || !treeLoadSave(source, treeOut) ||
        readFile(plainOut) != readFile(treeOut))
        state.SkipWithError("the element tree does not write what plain XML writes");

    double treeTime = 0;
    double plainTime = 0;
    for (auto _ : state) {
        Clock::time_point start = Clock::now();
        benchmark::DoNotOptimize(treeLoadSave(source, treeOut));
        treeTime += seconds(Clock::now() - start);

        start = Clock::now();
        benchmark::DoNotOptimize(plainLoadSave(source, plainOut));
        plainTime += seconds(Clock::now() - start);
    }
    state.counters["objects"] = kPages * (kPlain + 2 * kGroup);
    state.counters["ratio_vs_plain_xml"] = treeTime / plainTime;      // target: at most 2

    for (const std::string& path : {source, plainOut, treeOut})
        std::remove(path.c_str());
    rmdir(folder);
}
BENCHMARK(BM_JobDocumentLoadSave)->Unit(benchmark::kMillisecond);

} // namespace
