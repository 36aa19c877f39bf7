// qorMatchBench.cpp (bench)
// The measurement model against the plain calls it stands on: one colour at a time from Lab to
// sRGB through the cached transform against cmsDoTransform on an equal Little CMS transform;
// the CIEDE2000 entry against cmsCIE2000DeltaE; opening a 10,000-reference document against
// the bare property-list parse of the same bytes. "ratio" is ours over the baseline.

#include "ColorMath.h"
#include "Logger.h"
#include "PropertyList.h"
#include "QorTakeTurns.h"
#include "qorMatchDocument.h"

#include <lcms2.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The count sizes three things at once: the Lab list (three doubles per colour), the result
// buffers, and the number of references in the document benchmark.
const int kColours = 10000;

double seconds(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Decoded Lab colours spread over the gamut.
std::vector<double> labColours()
{
    // The result is flat, with colour i at positions 3i to 3i+2, as L 0 to 100 and a and b from
    // -100 to 99. The three cycles have different lengths, so neighbouring colours differ. For i =
    // 30 the values are L 30, a -100 + 210 % 200 = -90 and b -100 + 390 % 200 = 90.
    std::vector<double> lab;
    for (int i = 0; i < kColours; ++i) {
        lab.push_back(100.0 * (i % 101) / 100);
        lab.push_back(-100 + (i * 7) % 200);
        lab.push_back(-100 + (i * 13) % 200);
    }
    return lab;
}

// Asks the module for the size and then the address of the profile's bytes, and reopens them in
// Little CMS. Little CMS copies a memory block opened for reading, so the module's profile can be
// closed before returning. The caller owns the returned handle and has to close it.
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

void BM_Lab2sRGBPerColourOverDoTransform(benchmark::State& state)
{
    const std::vector<double> lab = labColours();
    std::vector<Color> colours;
    // The colour class takes unit components while Little CMS takes real Lab units, so the list is
    // rescaled here, outside the timing. L 30, a -90, b 90 becomes 0.3, 38/255 = 0.149 and 218/255
    // = 0.855.
    for (int i = 0; i < kColours; ++i)
        colours.push_back(ColorMath::CIELabColorWithL(lab[3 * i] / 100, (lab[3 * i + 1] + 128) / 255,
                                                      (lab[3 * i + 2] + 128) / 255));
    // The same chain the cached transform is made of: Lab D50 to sRGB, intent 3, black point.
    cmsHPROFILE from = openModuleProfile(0), to = openModuleProfile(2);
    // The absolute colorimetric intent is Little CMS's number 3, the same 3 that is passed for the
    // cached transform below. If one changes, the other must follow, or the ratio compares two
    // different conversions.
    cmsHTRANSFORM plain = cmsCreateTransform(from, TYPE_Lab_FLT, to, TYPE_RGB_FLT,
                                             INTENT_ABSOLUTE_COLORIMETRIC,
                                             cmsFLAGS_BLACKPOINTCOMPENSATION);
    // A Little CMS transform does not need its profiles once it is created, so both handles are
    // released here.
    cmsCloseProfile(from);
    cmsCloseProfile(to);
    const qorCMMTransform cached = ColorMath::lab2sRGBTransformWithRenderIntent(3);
    // One conversion ahead of the timing keeps any first-call work out of the measured loops. Its
    // result is dropped.
    ColorMath::convertLab2sRGBWithTransform(colours[0], cached);
    std::vector<Color> ours(kColours);
    std::vector<float> theirs(3 * kColours);
    // Each lambda reads the clock itself and returns its own seconds, so only what lies between
    // its two clock readings counts towards the ratio.
    auto [oursTime, plainTime] = takeTurns(state,
        [&] {
            Clock::time_point t0 = Clock::now();
            for (int i = 0; i < kColours; ++i)
                ours[i] = ColorMath::convertLab2sRGBWithTransform(colours[i], cached);
            benchmark::DoNotOptimize(ours.data());
            return seconds(t0);
        },
        [&] {
            Clock::time_point t0 = Clock::now();
            for (int i = 0; i < kColours; ++i) {
                const float in[3] = {float(lab[3 * i]), float(lab[3 * i + 1]),
                                     float(lab[3 * i + 2])};
                // One pixel per call, so the baseline pays the call overhead for each colour just
                // as the other loop does. The narrowing to float is part of the timed work too.
                cmsDoTransform(plain, in, &theirs[3 * i], 1);
            }
            benchmark::DoNotOptimize(theirs.data());
            return seconds(t0);
        });
    state.counters["ratio"] = oursTime / plainTime;
    // The second lambda uses this transform by reference, so it can only be deleted after
    // takeTurns has returned.
    cmsDeleteTransform(plain);
}

void BM_DeltaE2000OverLittleCMS(benchmark::State& state)
{
    // Each colour is compared with its successor, which gives 9,999 pairs from 10,000 colours. The
    // loop condition i + 1 < kColours keeps the read at 3i + 5 inside the list.
    const std::vector<double> lab = labColours();
    // Both sums live outside the lambdas and go on growing from round to round.
    double sumOurs = 0, sumTheirs = 0;
    auto [oursTime, plainTime] = takeTurns(state,
        [&] {
            Clock::time_point t0 = Clock::now();
            for (int i = 0; i + 1 < kColours; ++i)
                sumOurs += ColorMath::deltaE_Cie2000(lab[3 * i], lab[3 * i + 1], lab[3 * i + 2],
                                                     lab[3 * i + 3], lab[3 * i + 4],
                                                     lab[3 * i + 5]);
            benchmark::DoNotOptimize(sumOurs);
            return seconds(t0);
        },
        [&] {
            Clock::time_point t0 = Clock::now();
            for (int i = 0; i + 1 < kColours; ++i) {
                cmsCIELab a{lab[3 * i], lab[3 * i + 1], lab[3 * i + 2]};
                cmsCIELab b{lab[3 * i + 3], lab[3 * i + 4], lab[3 * i + 5]};
                // The three ones are the CIEDE2000 weights for lightness, chroma and hue, set to
                // their neutral value.
                sumTheirs += cmsCIE2000DeltaE(&a, &b, 1, 1, 1);
            }
            benchmark::DoNotOptimize(sumTheirs);
            return seconds(t0);
        });
    // The comparison is exact, without a tolerance. It relies on both lambdas having run equally
    // often and having added the pairs in the same order, since a different order could change the
    // last bits.
    if (sumOurs != sumTheirs)
        state.SkipWithError("the entry and Little CMS disagree");
    state.counters["ratio"] = oursTime / plainTime;
}

class QuietLogger : public Logger
{
public:
    void log(const std::string&) override {}
};

void BM_OpenDocumentOverBareParse(benchmark::State& state)
{
    // The shared logger is a plain pointer that this function leaves set on return, so the object
    // behind it is static and outlives the call.
    static QuietLogger quiet;
    Logger::setShared(&quiet);
    qorMatchDocument source;
    DeltaColorList references;
    for (int i = 0; i < kColours; ++i) {
        // The fields are joined by semicolons. For i = 123 the text is "123;Colour
        // 123;50;23;-20;52;33;-18".
        DeltaColorRef r = DeltaColor::createWithString(
            std::to_string(i) + ";Colour " + std::to_string(i) + ";50;" + std::to_string(i % 100)
            + ";-20;52;" + std::to_string(i % 90) + ";-18");
        references.push_back(r);
    }
    source.setReferences(references);
    DocumentError error;
    // Serialised once before the timing, so neither side pays for building the bytes.
    const std::vector<uint8_t> data = *source.dataOfType(qorMatchDocument::kOwnType, error);
    auto [oursTime, plainTime] = takeTurns(state,
        [&] {
            Clock::time_point t0 = Clock::now();
            qorMatchDocument document;
            if (!document.readFromData(data, qorMatchDocument::kOwnType, error))
                state.SkipWithError("the document does not open");
            // The time is taken before the document goes out of scope, so freeing its records is
            // not counted.
            const double elapsed = seconds(t0);
            benchmark::DoNotOptimize(document.references().data());
            return elapsed;
        },
        [&] {
            // Parsed and released, as the document releases the tree it decodes.
            Clock::time_point t0 = Clock::now();
            {
                // The inner block ends the tree's lifetime before the clock is read, which puts
                // its release inside the measured time.
                PlistRef root = PropertyList::readBinary(data.data(), data.size());
                benchmark::DoNotOptimize(root.get());
            }
            return seconds(t0);
        });
    state.counters["ratio"] = oursTime / plainTime;
    state.counters["bytes"] = double(data.size());
}

} // namespace

BENCHMARK(BM_Lab2sRGBPerColourOverDoTransform)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeltaE2000OverLittleCMS)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenDocumentOverBareParse)->Unit(benchmark::kMillisecond);
