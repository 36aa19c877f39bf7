// TDither.cpp (halftone)

#include "TDither.h"

#include "CStr2Ramp.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace {

// Maps raw samples to tones, builds the level intervals and corrects the tone response of a
// derived ditherer. The constructor sets level positions and ink weights, from which Start builds
// the interval tables. SetLut rebuilds `combined` and Normalize rebuilds `normalization`; both
// then merge the two into `tones`, the table that Tone() reads. Start must run before Normalize,
// which reads levelValueInt and screens patches through the derived 16-bit Dither. Normalize
// measures through the sample table in force, so a later SetLut keeps a correction measured with
// the former table.
constexpr int kPatch = 257;                 // measurement patch: 257 x 257 pixels per grey
const char* const kIdentityRamp = "M0,0;L100,100;";

int64_t roundHalfAway(double v)
{
    // The cast cuts towards zero, so the half is added away from it: -2.5 becomes -3.
    return int64_t(v < 0 ? v - 0.5 : v + 0.5);
}

} // namespace

TDither::TDither(int width, int height, int levels, bool minIsWhite, bool normalize,
                 bool logLevels, const double* weights)
    : width(width), height(height), levels(levels), intervals(levels - 1),
      minIsWhite(minIsWhite), normalize(normalize), logLevels(logLevels),
      combined(kTones), userTable(kTones), normalization(kTones),
      fullLevel(uint8_t(levels - 1)), intervalOf(kTones), positionIn(kTones), started(false),
      tones(kTones)
{
    // With fewer than two levels the divisions by n - 1 below would fail, and 255 is the highest
    // level a byte can hold.
    if (levels < 2 || levels > kMaxLevels)
        throw std::invalid_argument("level count outside 2..256");
    for (int i = 0; i < kTones; ++i) {
        // Tones count ink upwards, so without minIsWhite sample 0 becomes tone 65535.
        combined[i] = minIsWhite ? i : kTones - 1 - i;
        userTable[i] = i;
        normalization[i] = i;
    }
    const int n = levels;
    for (int i = 0; i < n; ++i) {
        // Each logarithmic level goes half the remaining way: four levels lie at 0, 0.5, 0.75 and
        // 0.875. Start closes the last interval at 65535 regardless.
        if (logLevels && n >= 3 && i > 0)
            levelPosition[i] = levelPosition[i - 1] + (1 - levelPosition[i - 1]) * 0.5;
        else if (logLevels && n >= 3)
            levelPosition[i] = 0.0;
        else
            levelPosition[i] = double(i) / (n - 1);
        levelValue[i] = i == 0 ? 0.0 : 1.0;
        levelWeight[i] = double(i) / (n - 1);
    }
    // weights from settings are used only when they can be scaled by the last one
    if (weights && std::isfinite(weights[n - 1]) && weights[n - 1] > 0) {
        // One weight that is not finite rejects the whole array, and the even steps set above
        // stay.
        bool finite = true;
        for (int i = 0; i < n; ++i)
            finite = finite && std::isfinite(weights[i]);
        if (finite)
            std::copy(weights, weights + n, levelWeight);
    }
    const double last = levelWeight[n - 1];
    for (int i = 0; i < n; ++i)
        levelWeight[i] /= last;
    _refreshTones();
}

TDither::~TDither()
{
    // Virtual calls in a destructor do not reach derived classes, so the class is named outright.
    TDither::End();
}

void TDither::Start()
{
    _allocateIntervalTables();
    const int n = levels;
    for (int k = 0; k < n - 1; ++k) {
        // Three evenly spaced levels start at 0 and 32767 here, the fraction being cut; the end of
        // the last interval is set below.
        intervalStart[k] = int32_t(levelPosition[k] * 65535);
        levelValueInt[k] = int32_t(levelValue[k] * 65535);
    }
    intervalStart[n - 1] = 65535;
    levelValueInt[n - 1] = int32_t(levelValue[n - 1] * 65535);
    for (int k = 0; k < n - 1; ++k) {
        // Many logarithmic levels crowd near 65535 and may share a start; a width of 1 then keeps
        // the division below defined.
        const int32_t w = k == n - 2 ? 65535 - intervalStart[k]
                                     : intervalStart[k + 1] - intervalStart[k];
        intervalWidth[k] = k == n - 2 ? w : (w <= 0 ? 1 : w);
    }
    for (int k = 0; k < n - 1; ++k) {
        int32_t* table = intervalTable[k].get();
        const double top = levelValueInt[k + 1] / 65535.0;
        const double widthK = intervalWidth[k] > 0 ? intervalWidth[k] : 1;
        for (int v = 0; v < kTones; ++v) {
            if (n == 2)
                table[v] = v;
            else
                table[v] = int32_t(top * std::min(1.0, (v - intervalStart[k]) / widthK) * 65535);
        }
    }
    _fillIntervalLookups();
    // Needs both the tables and intervalOf, so it comes after _fillIntervalLookups.
    for (int v = 0; v < kTones; ++v)
        positionIn[v] = std::max(0, intervalTable[intervalOf[v]][v]);
    started = true;
}

void TDither::End()
{
    _freeIntervalTables();
}

void TDither::SetLut(const unsigned short* table)
{
    for (int i = 0; i < kTones; ++i)
        userTable[i] = table ? table[i] : i;

    std::vector<int> ramp(kTones);
    if (normalize) {
        CStr2Ramp(GetNormalizeRamp(), 100, 100, 1).CreateRamp(ramp.data(), kTones, 65535);
    }
    else {
        for (int i = 0; i < kTones; ++i)
            ramp[i] = i;
    }
    // The order matters: the sample is turned to ink order, then bent by the ramp, then by the
    // user's table, whose 16-bit entries stay valid indices into normalization.
    for (int i = 0; i < kTones; ++i)
        combined[i] = userTable[ramp[minIsWhite ? i : kTones - 1 - i]];
    _refreshTones();
}

// Screens a patch of every 8-bit grey with the ditherer itself and linearises its response.
void TDither::Normalize()
{
    // The identity goes into tones first, so that the measurement sees the uncorrected response;
    // it also remains when normalisation is off.
    for (int i = 0; i < kTones; ++i)
        normalization[i] = i;
    _refreshTones();
    if (!normalize || width < 1)
        return;

    int64_t m[256];
    _measure(m);
    // firstStep[b]: the first k with m[k] <= b <= m[k + 1], or -1; painted from the last k
    // down, so that the first one stays
    std::vector<int16_t> firstStep(size_t(kTones), -1);
    // Ranges are clipped to the table, and a step whose mean falls, m[k] > m[k + 1], paints
    // nothing.
    for (int k = 254; k >= 0; --k)
        for (int64_t b = std::max<int64_t>(m[k], 0); b <= std::min<int64_t>(m[k + 1], kTones - 1);
             ++b)
            firstStep[size_t(b)] = int16_t(k);
    const int64_t top = levelValueInt[levels - 1];
    // Tones 0 and 65535 are left out and keep mapping to themselves, so white and solid survive
    // the correction.
    for (int j = 1; j < kTones - 1; ++j) {
        const int64_t b = int64_t(j) * top / 65535;
        int64_t value = 65535;
        const int k = b >= 0 && b < kTones ? firstStep[size_t(b)] : -1;
        if (k >= 0) {
            // Equal means would divide by zero below, so the lower grey of the step is taken.
            if (m[k + 1] == m[k]) {
                value = 257 * k;
            }
            else {
                // Reads the response backwards: with m[100] = 20000, m[101] = 20400 and b = 20100,
                // t is 0.25 and the value 257 * 100.25, rounded to 25764.
                const double t = double(b - m[k]) / double(m[k + 1] - m[k]);
                value = roundHalfAway(257.0 * k * (1 - t) + 257.0 * (k + 1) * t);
            }
        }
        normalization[j] = uint32_t(std::clamp<int64_t>(value, 0, 65535));
    }
    _refreshTones();
}

void TDither::_refreshTones()
{
    for (int i = 0; i < kTones; ++i)
        tones[i] = int32_t(normalization[combined[i]]);
}

// The mean ink of each grey. A ditherer narrower than the patch screens only its width, and
// the mean is taken over the pixels screened.
void TDither::_measure(int64_t* means)
{
    const int columns = std::min(kPatch, int(width));
    std::vector<unsigned short> row(kPatch);
    std::vector<unsigned char> patch(size_t(kPatch) * kPatch);
    for (int a = 0; a < 256; ++a) {
        // Grey a stands for the same amount of ink in either polarity; 255 * 257 is exactly 65535.
        std::fill(row.begin(), row.end(),
                  (unsigned short)(minIsWhite ? a * 257 : 65535 - a * 257));
        // Ditherers may leave pixels of tone 0 unwritten, so dots of the previous grey must be
        // cleared.
        std::fill(patch.begin(), patch.end(), 0);
        for (int j = 0; j < kPatch; ++j)
            Dither(0, j, row.data(), patch.data() + size_t(j) * kPatch, columns, 1);
        double sum = 0;
        for (int j = 0; j < kPatch; ++j)
            for (int i = 0; i < columns; ++i)
                sum += levelWeight[patch[size_t(j) * kPatch + i]];
        means[a] = roundHalfAway(sum / (double(columns) * kPatch) * 65535);
    }
}

int TDither::Dither(int x, int y, const unsigned char* src, unsigned char* dst, int count,
                    int stride)
{
    // Settled before the buffer is sized from count; zero or less asks for the full width.
    if (count <= 0)
        count = width;
    if (count <= 0 || stride < 1)
        return 0;
    // one buffer per thread, reused from row to row
    thread_local std::vector<unsigned short> wide;
    // Room up to the last sample and no further: 4 samples at stride 3 need 10 entries.
    wide.resize(size_t(count - 1) * size_t(stride) + 1);
    unsigned short* to = wide.data();
    if (stride == 1) {
        for (size_t i = 0; i < size_t(count); ++i)
            to[i] = (unsigned short)(src[i] * 257);
    }
    else {
        for (size_t i = 0; i < size_t(count); ++i)
            to[i * stride] = (unsigned short)(src[i * stride] * 257);
    }
    return Dither(x, y, wide.data(), dst, count, stride);
}

const char* TDither::GetNormalizeRamp() const
{
    return kIdentityRamp;
}

void TDither::_allocateIntervalTables()
{
    intervalTable.resize(kMaxLevels);
    // Tables already present are kept, so Start can run again without allocating; it fills them
    // afterwards.
    for (int k = 0; k < levels - 1; ++k)
        if (!intervalTable[k])
            intervalTable[k].reset(new int32_t[kTones]);
}

void TDither::_freeIntervalTables()
{
    // The slots stay, empty, and a later Start allocates them anew.
    for (auto& table : intervalTable)
        table.reset();
}

// intervalOf: the largest k with v > intervalStart[k] (a tone at a level's start belongs to
// the interval below, where its position is full).
void TDither::_fillIntervalLookups()
{
    intervalOf[0] = 0;
    for (int v = 1; v < kTones; ++v) {
        // The search goes down from the last interval, and interval 0 takes what is left. With
        // starts 0 and 32767, tone 32767 falls in interval 0 and 32768 in interval 1.
        int k = levels - 2;
        while (k > 0 && !(v > intervalStart[k]))
            --k;
        intervalOf[v] = k;
    }
}
