// qorMatchFilesBench.cpp (bench)
// The measurement application's colour files and profiles against the plain work beneath:
// reading a 10,000-row semicolon file into colour records against a split-and-strtod loop over
// the same text, and 100,000 single colours matched through a profile's cached world against
// the same Little CMS transform called directly. "ratio" is ours over the baseline.

#include "ColorFileImport.h"
#include "Logger.h"
#include "ParsingExtensions.h"
#include "Profile.h"
#include "QorTakeTurns.h"
#include "qorCMM.h"

#include <lcms2.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

class QuietLogger : public Logger
{
public:
    void log(const std::string&) override {}
};

double seconds(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Writes a header and then one line per row. The fractions are appended as text, so they move
// negative numbers away from zero: row 100 reads "100;Colour 100;50.25;-35.5;10.75".
std::string csvText(int rows)
{
    std::string text = "ORDER;NAME;L;a;b\n";
    for (int i = 0; i < rows; ++i)
        text += std::to_string(i) + ";Colour " + std::to_string(i) + ";"
                + std::to_string(20 + i % 70) + ".25;" + std::to_string(i % 90 - 45) + ".5;"
                + std::to_string(i % 60 - 30) + ".75\n";
    return text;
}

void BM_CSVIntoRecordsOverSplitAndStrtod(benchmark::State& state)
{
    QuietLogger quiet;
    Logger::setShared(&quiet);
    const std::string text = csvText(10000);
    size_t ours = 0;
    double plainSum = 0;
    auto [oursTime, plainTime] = takeTurns(state,
        [&] {
            Clock::time_point t0 = Clock::now();
            const DeltaColorList list =
                ColorFileImport::referencesFromRows(ParsingExtensions::csvRows(text));
            // Stored outside the lambda so that the row count can be checked after the timing.
            ours = list.size();
            benchmark::DoNotOptimize(list.data());
            return seconds(t0);
        },
        [&] {
            Clock::time_point t0 = Clock::now();
            // The least a reader does: split lines and fields, read the three numbers.
            std::vector<std::vector<std::string>> rows;
            std::vector<double> values;
            size_t start = 0;
            // Takes one line per round. A last line without a newline ends at the end of the text,
            // and start then passes the size and stops the loop.
            while (start < text.size()) {
                size_t end = text.find('\n', start);
                if (end == std::string::npos)
                    end = text.size();
                std::vector<std::string> fields;
                size_t field = start;
                // The bound includes end, so the last field of a line is closed as well. Testing i
                // == end first means the character there is not read. In "a;b", i = 1 closes "a"
                // and i = 3 closes "b".
                for (size_t i = start; i <= end; ++i)
                    if (i == end || text[i] == ';') {
                        fields.emplace_back(text, field, i - field);
                        field = i + 1;
                    }
                // The row list is empty only while the header is being read, so its column titles
                // are not parsed as numbers. Fields 2, 3 and 4 are L, a and b.
                if (!rows.empty())
                    for (size_t f = 2; f < 5 && f < fields.size(); ++f)
                        values.push_back(std::strtod(fields[f].c_str(), nullptr));
                rows.push_back(std::move(fields));
                start = end + 1;
            }
            plainSum += values.empty() ? 0 : values.back();
            benchmark::DoNotOptimize(values.data());
            return seconds(t0);
        });
    // The header must not be counted, so exactly 10,000 records are expected from the last run.
    if (ours != 10000)
        state.SkipWithError("the reader lost rows");
    state.counters["ratio"] = oursTime / plainTime;
    Logger::setShared(nullptr);
}

// The module reports the size and the address of the profile data in two calls. Opening from
// memory makes Little CMS take its own copy, so closing the module's profile leaves the returned
// handle valid. Whoever calls this closes that handle.
cmsHPROFILE openModuleProfile(int id)
{
    qorCMMProfile profile = qorCMM_LoadStandardProfile(id);
    int64_t size = 0;
    const void* data = nullptr;
    qorCMM_GetProfileInformation(profile, 2, &size, 8);
    qorCMM_GetProfileInformation(profile, 3, &data, 8);
    cmsHPROFILE opened = cmsOpenProfileFromMem(data, cmsUInt32Number(size));
    qorCMM_CloseProfile(&profile);
    return opened;
}

void BM_ProfileWorldOverDoTransform(benchmark::State& state)
{
    QuietLogger quiet;
    Logger::setShared(&quiet);
    const int colours = 100000;
    {
        // The inner scope destroys the profile and the colours while the quiet logger is still
        // installed. The logger is unregistered only after that.
        ProfileRef srgb = Profile::profileWithGenericRGB();
        std::vector<Color> lab;
        std::vector<uint16_t> packed;
        for (int i = 0; i < colours; ++i) {
            // The components are already scaled to 0..1, with a and b stepping through the 256
            // byte values. The same numbers feed both sides, as a colour object and as 16-bit
            // words; the conversion to words truncates, so 0.5 becomes 32767.
            const double c[3] = {(i % 101) / 100.0, ((i * 7) % 256) / 255.0,
                                 ((i * 13) % 256) / 255.0};
            lab.emplace_back(Color::Space::GenericLab, c[0], c[1], c[2], 1.0);
            for (double v : c)
                packed.push_back(uint16_t(v * 65535));
        }
        // The same chain as the profile's Lab world: Lab D50, then sRGB, both relative.
        cmsHPROFILE chain[2] = {openModuleProfile(0), openModuleProfile(2)};
        // These three arrays run parallel to the chain, one entry per profile, and must stay as
        // long as the count of 2 passed below.
        cmsBool bpc[2] = {FALSE, FALSE};
        cmsUInt32Number intents[2] = {INTENT_RELATIVE_COLORIMETRIC, INTENT_RELATIVE_COLORIMETRIC};
        cmsFloat64Number adaptation[2] = {1, 1};
        // The flags switch off Little CMS's memory of the last pixel and its merging of the
        // pipeline into a faster, approximate form, so the full chain is evaluated for each
        // colour.
        cmsHTRANSFORM plain = cmsCreateExtendedTransform(nullptr, 2, chain, bpc, intents,
                                                         adaptation, nullptr, 0, TYPE_Lab_16,
                                                         TYPE_RGB_16,
                                                         cmsFLAGS_NOCACHE | cmsFLAGS_NOOPTIMIZE);
        cmsCloseProfile(chain[0]);
        cmsCloseProfile(chain[1]);
        // The first match is made before the timing, so that setting up the profile's cached world
        // does not count against the loop.
        srgb->labToRGB(lab[0]);
        std::vector<Color> ours(colours);
        std::vector<uint16_t> theirs(3 * size_t(colours));
        auto [oursTime, plainTime] = takeTurns(state,
            [&] {
                Clock::time_point t0 = Clock::now();
                for (int i = 0; i < colours; ++i)
                    ours[size_t(i)] = srgb->labToRGB(lab[size_t(i)]);
                benchmark::DoNotOptimize(ours.data());
                return seconds(t0);
            },
            [&] {
                Clock::time_point t0 = Clock::now();
                // Each colour takes three words in both buffers, hence the factor 3, and is
                // converted by a call of its own.
                for (int i = 0; i < colours; ++i)
                    cmsDoTransform(plain, &packed[3 * size_t(i)], &theirs[3 * size_t(i)], 1);
                benchmark::DoNotOptimize(theirs.data());
                return seconds(t0);
            });
        state.counters["ratio"] = oursTime / plainTime;
        cmsDeleteTransform(plain);
    }
    Logger::setShared(nullptr);
}

} // namespace

// The iteration count is chosen by wall-clock time, in keeping with the steady clock read inside
// the lambdas.
BENCHMARK(BM_CSVIntoRecordsOverSplitAndStrtod)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ProfileWorldOverDoTransform)->Unit(benchmark::kMillisecond)->UseRealTime();
