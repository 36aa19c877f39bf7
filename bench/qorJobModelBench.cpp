// qorJobModelBench.cpp (benchmarks)
// Variable replacement of the job model on a 1 MiB working copy holding 10 000 references,
// against a plain find/replace loop over std::string run in the same process on the same text.

#include "NRipBaseObject.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Times variable replacement through a provider object against repeated find and replace. One
// table of names and values feeds the generated text, the provider and the baseline, so a change
// to it reaches all three. Both ways run once on the same text before the timing, and the
// benchmark reports an error unless the results are identical.
const int kReferences = 10000;
const size_t kTextSize = 1 << 20;

// No value contains a reference itself, so the order in which names are replaced cannot change the
// result.
const std::vector<std::pair<std::string, std::string>> kValues = {
    {"width", "125mm"}, {"height", "3.5 in"}, {"SourcesFolder", "/Volumes/Jobs/sources"},
    {"page", "12"},     {"copies", "1"},      {"profile", "/Library/Profiles/press.icc"},
};

// Provides the table's values.
class TableProvider : public NRipBaseObject
{
public:
    TableProvider() : NRipBaseObject("Provider", nullptr)
    {
        for (const auto& v : kValues)
            values.emplace(v.first, v.second);
    }

    // This override is where the provider's values come from: 0 means the value was filled in, 1
    // means the name is unknown and the value is left untouched.
    int ReplaceValue(NString& name, NString& value, int, unsigned long) override
    {
        auto found = values.find(name.Data());
        if (found == values.end())
            return 1;
        value.Assign(found->second, 4);
        return 0;
    }

private:
    std::unordered_map<std::string, std::string> values;
};

// A working copy of about 1 MiB: objects whose attributes hold the references.
std::string workingCopy()
{
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Layout>\n";
    // 1048576 / 10000 gives 104, and taking off 40 for the markup and name leaves 64 filler
    // characters. An object then takes about 98 bytes, and the text ends slightly below 1 MiB.
    const size_t filler = kTextSize / kReferences - 40;
    for (int i = 0; i < kReferences; ++i) {
        const std::string& name = kValues[i % kValues.size()].first;
        text += "\t<Object a=\"${" + name + "}\">" + std::string(filler, 'x') + "</Object>\n";
    }
    return text + "</Layout>\n";
}

// The baseline: every name's token found and replaced in turn.
void naiveReplace(std::string& text)
{
    for (const auto& v : kValues) {
        const std::string token = "${" + v.first + "}";
        // The search resumes after the inserted value, so replaced text is not scanned again for
        // the same name. Each replacement of another length moves the rest of the text: "${page}"
        // becoming "12" pulls it back by 5 characters.
        for (size_t at = text.find(token); at != std::string::npos;
             at = text.find(token, at + v.second.size()))
            text.replace(at, token.size(), v.second);
    }
}

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

void BM_ReplaceStringVariables(benchmark::State& state)
{
    const std::string source = workingCopy();
    TableProvider provider;
    std::string check = source;
    naiveReplace(check);
    std::string ours = source;
    if (provider.ReplaceStringVariables(&ours, -1, 0) != 0 || ours != check)
        state.SkipWithError("results differ from the baseline");

    double oursTime = 0;
    double theirsTime = 0;
    for (auto _ : state) {
        // Replacement works in place, so each side needs a fresh copy every iteration, made before
        // its clock starts.
        std::string a = source;
        Clock::time_point start = Clock::now();
        provider.ReplaceStringVariables(&a, -1, 0);
        oursTime += seconds(Clock::now() - start);
        benchmark::DoNotOptimize(a.data());

        std::string b = source;
        start = Clock::now();
        naiveReplace(b);
        theirsTime += seconds(Clock::now() - start);
        benchmark::DoNotOptimize(b.data());
    }
    state.counters["ratio_vs_find_replace"] = oursTime / theirsTime;     // target: at most 2
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(source.size()));
}
BENCHMARK(BM_ReplaceStringVariables)->Unit(benchmark::kMillisecond);

} // namespace
