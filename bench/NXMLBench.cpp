// NXMLBench.cpp (benchmarks)
// Dotted-key access to NXML documents against a plain direct-child loop over a POCO DOM of
// the same text, run in the same process: key resolution and SetValueForKey on a job of
// 5 000 objects, and the growth of removal by names with the number of children. Loading
// documents with one huge attribute value or comment, against plain expat given the same bytes
// in one call: the ratio must stay flat as the size grows (linear load time).

#include "NXML.h"

#include <Poco/AutoPtr.h>
#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/Document.h>
#include <Poco/DOM/Element.h>
#include <Poco/DOM/Text.h>
#include <benchmark/benchmark.h>
#include <expat.h>

#include <chrono>
#include <list>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;
using Poco::AutoPtr;
using Poco::XML::Document;
using Poco::XML::Element;
using Poco::XML::Node;

const int kObjects = 5000;
const char kKey[] = "Job.Output.Resolution";

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// A job whose output settings come after its objects, so that every lookup passes them all.
std::string jobText(int objects)
{
    std::string text = "<Job><Layout/>";
    for (int i = 0; i < objects; ++i) {
        text += "<Object id='" + std::to_string(i) + "'><Size>10 mm</Size>"
                "<Position x='1' y='2'/></Object>";
    }
    text += "<Output><Mode>fast</Mode><Resolution unit='dpi'>300</Resolution></Output></Job>";
    return text;
}

// The baseline: the named child found by a loop over the direct children, exact names.
Node* child(Node* parent, const std::string& name)
{
    for (Node* node = parent->firstChild(); node; node = node->nextSibling()) {
        if (node->nodeType() == Node::ELEMENT_NODE && node->nodeName() == name)
            return node;
    }
    return nullptr;
}

Element* baselineResolution(Document* document)
{
    Node* output = child(child(document, "Job"), "Output");
    return static_cast<Element*>(child(output, "Resolution"));
}

struct Pair
{
    NXML ours;
    AutoPtr<Document> plain;

    bool load(const std::string& text)
    {
        Poco::XML::DOMParser parser;
        plain = parser.parseString(text);
        return ours.SetAsString(text) && baselineResolution(plain) != nullptr;
    }
};

// Resolving the key, then setting one attribute on the element found.
void BM_KeyResolution(benchmark::State& state)
{
    Pair pair;
    if (!pair.load(jobText(kObjects))) {
        state.SkipWithError("job not parsed");
        return;
    }
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        Clock::time_point t0 = Clock::now();
        bool done = pair.ours.SetAttributeForKey(kKey, "unit", "dpi");
        benchmark::DoNotOptimize(done);
        Clock::time_point t1 = Clock::now();
        baselineResolution(pair.plain)->setAttribute("unit", "dpi");
        Clock::time_point t2 = Clock::now();
        ours += seconds(t1 - t0);
        theirs += seconds(t2 - t1);
    }
    state.counters["ratio_vs_dom_loop"] = ours / theirs;     // target: at most 1.5
}
BENCHMARK(BM_KeyResolution)->Unit(benchmark::kMicrosecond);

// Replacing the element at the key by one holding a new text.
void BM_SetValueForKey(benchmark::State& state)
{
    Pair pair;
    if (!pair.load(jobText(kObjects))) {
        state.SkipWithError("job not parsed");
        return;
    }
    const std::string value = "600";
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        Clock::time_point t0 = Clock::now();
        bool done = pair.ours.SetValueForKey(kKey, value);
        benchmark::DoNotOptimize(done);
        Clock::time_point t1 = Clock::now();
        Element* old = baselineResolution(pair.plain);
        AutoPtr<Element> element = pair.plain->createElement("Resolution");
        AutoPtr<Poco::XML::Text> text = pair.plain->createTextNode(value);
        element->appendChild(text);
        old->parentNode()->replaceChild(element, old);
        pair.plain->collectGarbage();
        Clock::time_point t2 = Clock::now();
        ours += seconds(t1 - t0);
        theirs += seconds(t2 - t1);
    }
    state.counters["ratio_vs_dom_loop"] = ours / theirs;     // target: at most 1.5
}
BENCHMARK(BM_SetValueForKey)->Unit(benchmark::kMicrosecond);

// Removing every other child of n by name: the time per child must stay flat as n grows.
void BM_RemoveObjectsByName(benchmark::State& state)
{
    const int children = static_cast<int>(state.range(0));
    std::string text = "<Job><Layout>";
    for (int i = 0; i < children; ++i)
        text += (i % 2) ? "<Mark/>" : "<Page/>";
    text += "</Layout></Job>";
    const std::list<std::string> names{"Page"};
    for (auto _ : state) {
        state.PauseTiming();
        NXML xml;
        bool loaded = xml.SetAsString(text);
        state.ResumeTiming();
        bool done = loaded && xml.RemoveObjectForKey("Job.Layout", names);
        benchmark::DoNotOptimize(done);
    }
    state.SetComplexityN(children);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * children);
}
BENCHMARK(BM_RemoveObjectsByName)
    ->RangeMultiplier(4)->Range(1000, 64000)->Complexity(benchmark::oN)
    ->Unit(benchmark::kMicrosecond);

// The baseline: expat with the handlers a DOM needs, given the whole text in one call.
void plainElement(void*, const XML_Char*, const XML_Char**) {}
void plainEnd(void*, const XML_Char*) {}
void plainText(void*, const XML_Char*, int) {}
void plainComment(void*, const XML_Char*) {}

bool plainExpat(const std::string& text)
{
    XML_Parser parser = XML_ParserCreateNS(nullptr, '\t');
    XML_SetReturnNSTriplet(parser, 1);
    XML_SetElementHandler(parser, plainElement, plainEnd);
    XML_SetCharacterDataHandler(parser, plainText);
    XML_SetCommentHandler(parser, plainComment);
    const bool parsed = XML_Parse(parser, text.data(), static_cast<int>(text.size()), 1) ==
                        XML_STATUS_OK;
    XML_ParserFree(parser);
    return parsed;
}

// Loading a job whose one attribute value (or comment) holds n MiB.
void loadHuge(benchmark::State& state, bool comment)
{
    const size_t size = static_cast<size_t>(state.range(0)) << 20;
    const std::string filler(size, 'x');
    const std::string text = comment ? "<Job><!--" + filler + "--><Output/></Job>"
                                     : "<Job note='" + filler + "'><Output/></Job>";
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        Clock::time_point t0 = Clock::now();
        NXML xml;
        bool loaded = xml.SetAsString(text);
        Clock::time_point t1 = Clock::now();
        bool plain = plainExpat(text);
        Clock::time_point t2 = Clock::now();
        if (!loaded || !plain) {
            state.SkipWithError("not parsed");
            return;
        }
        ours += seconds(t1 - t0);
        theirs += seconds(t2 - t1);
    }
    state.counters["ratio_vs_expat"] = ours / theirs;        // flat in n: linear load time
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(text.size()));
    state.SetComplexityN(state.range(0));
}

void BM_LoadHugeAttribute(benchmark::State& state)
{
    loadHuge(state, false);
}
BENCHMARK(BM_LoadHugeAttribute)
    ->RangeMultiplier(4)->Range(1, 64)->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

void BM_LoadHugeComment(benchmark::State& state)
{
    loadHuge(state, true);
}
BENCHMARK(BM_LoadHugeComment)
    ->RangeMultiplier(4)->Range(1, 64)->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

} // namespace
