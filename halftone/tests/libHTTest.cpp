// libHTTest.cpp (halftone tests)
// The libHT_ plain functions: handles, Init calls, tone tables, rows and threads.

#include "libHT.h"

#include "CHalftoneDLL.h"
#include "TDitherAccuMatrix.h"
#include "TDitherCluster.h"
#include "TDitherMatrix.h"
#include "TDitherMatrix2.h"
#include "TDitherMatrix3.h"
#include "TDitherMatrix4.h"
#include "TDitherMixedMatrix.h"
#include "TDitherRandomFM.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <typeinfo>
#include <vector>

namespace {

// A multiple of 4, so a row of bytes needs no padding in the expected row sizes.
constexpr int kWidth = 300;

// Owns h until the end of the scope, so a failed ASSERT still reaches libHT_Done. The resolution
// is fixed at 600 x 600; the test that varies it calls libHT_InitHT and libHT_Done itself. There
// is no ditherer until an Init call has succeeded.
struct Handle
{
    explicit Handle(int bits = 8, int levels = 2, int minIsWhite = 1, int normalize = 0,
                    int width = kWidth)
        : h(libHT_InitHT(bits, levels, width, 400, minIsWhite, normalize, 600, 600))
    {
    }
    ~Handle() { libHT_Done(h); }
    CHalftoneDLL* h;
};

// As 7 and 256 share no factor, 256 neighbouring pixels take all 256 byte values, so a row of
// kWidth pixels holds the whole tone range. With x0 = 0, pixel 37 gives 259 % 256 = 3.
std::vector<unsigned char> row8(int x0, int n)
{
    std::vector<unsigned char> r(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        r[size_t(i)] = (unsigned char)((x0 + i) * 7 % 256);
    return r;
}

// n is the size of the output buffer and count is what the library is asked for; the count test
// makes them differ. The buffer starts at 0, so unwritten pixels read as level 0. src is untyped
// because the bits given to the handle decide whether it is read as bytes or as 16-bit words.
std::vector<unsigned char> screenRow(CHalftoneDLL* h, int y, const void* src, int n = kWidth,
                                     int count = kWidth)
{
    std::vector<unsigned char> out(static_cast<size_t>(n), 0);
    libHT_ProcessarLiniaEx(h, 0, y, src, out.data(), count, 1);
    return out;
}

} // namespace

TEST(libHT, InitCallsReturnTheRowSize)
{
    Handle am;
    EXPECT_EQ(libHT_InitAMEx(am.h, 3, 0, 0, 0, 45, 60), TamanyLinia(kWidth, 8, 4));
    Handle fm(8, 2, 1, 0, 301);
    // 301 one-byte pixels are padded to the next multiple of 4, which is 304.
    EXPECT_EQ(libHT_InitFM(fm.h, 0, nullptr, 0), 304);
}

TEST(libHT, TypeCodesSelectTheDitherer)
{
    struct Case { int type; const std::type_info& kind; };
    // Codes outside 0..6, here 7 and -1, fall back to TDitherMatrix.
    const Case cases[] = {
        {0, typeid(TDitherMatrix)},      {7, typeid(TDitherMatrix)},
        {-1, typeid(TDitherMatrix)},     {1, typeid(TDitherRandomFM)},
        {2, typeid(TDitherMixedMatrix)}, {3, typeid(TDitherAccuMatrix)},
        {4, typeid(TDitherMatrix2)},     {5, typeid(TDitherMatrix3)},
        {6, typeid(TDitherMatrix4)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        Handle fm(16, 3);
        // The two ASSERTs protect the dereference below: typeid on a polymorphic object looks up
        // its real class and throws std::bad_typeid when the pointer is null.
        ASSERT_GT(libHT_InitFM(fm.h, c.type, nullptr, 0), 0);
        ASSERT_NE(fm.h->Ditherer(), nullptr);
        EXPECT_EQ(typeid(*fm.h->Ditherer()), c.kind);
    }
}

TEST(libHT, OnlyEightBitsSelectsTheByteRows)
{
    const std::vector<unsigned char> narrow = row8(0, kWidth);
    std::vector<unsigned short> wide(kWidth);
    // Multiplying by 257 repeats the byte in both halves of the word, so 255 becomes 65535 and
    // both kinds of handle see the same tones.
    for (int i = 0; i < kWidth; ++i)
        wide[size_t(i)] = (unsigned short)(narrow[size_t(i)] * 257);

    Handle bytes(8);
    libHT_InitAMEx(bytes.h, 0, 0, 0, 0, 30, 50);
    const std::vector<unsigned char> expected = screenRow(bytes.h, 11, narrow.data());
    // Anything but 8 means full-range 16-bit words: 12 does not rescale the samples, and 0 is
    // accepted too.
    for (int bits : {16, 12, 0}) {
        SCOPED_TRACE(bits);
        Handle words(bits);
        libHT_InitAMEx(words.h, 0, 0, 0, 0, 30, 50);
        EXPECT_EQ(screenRow(words.h, 11, wide.data()), expected);
    }
}

TEST(libHT, CountDefaultsToTheWidthAndIsCapped)
{
    const std::vector<unsigned char> src = row8(0, kWidth + 50);
    // -1 stands for the AM screen here, other values are FM type codes, so the count rule is
    // checked on both paths.
    for (int type : {-1, 4}) {
        Handle h;
        if (type < 0)
            libHT_InitAMEx(h.h, 3, 0, 0, 0, 45, 60);
        else
            libHT_InitFM(h.h, type, nullptr, 0);
        const std::vector<unsigned char> whole = screenRow(h.h, 3, src.data(), kWidth + 50,
                                                           kWidth);
        // Counts of 0 and -4 must act like the handle's width, 300. The buffers hold 350 pixels,
        // so a row that ran on would also show up in the last 50.
        EXPECT_EQ(screenRow(h.h, 3, src.data(), kWidth + 50, 0), whole);
        EXPECT_EQ(screenRow(h.h, 3, src.data(), kWidth + 50, -4), whole);
        // Asks for 350 pixels from a handle of 300; the nines behind the width show that the extra
        // 50 were not touched.
        std::vector<unsigned char> capped(kWidth + 50, 9);
        libHT_ProcessarLiniaEx(h.h, 0, 3, src.data(), capped.data(), kWidth + 50, 1);
        EXPECT_EQ(std::vector<unsigned char>(capped.begin() + kWidth, capped.end()),
                  std::vector<unsigned char>(50, 9));
    }
}

TEST(libHT, InterleavedChannels)
{
    // three channels in one row, screened one handle each into a cleared row
    const int n = 100;
    std::vector<unsigned char> src(size_t(n) * 3), dst(size_t(n) * 3, 0);
    for (int i = 0; i < n; ++i) {
        src[size_t(i) * 3] = 255;
        src[size_t(i) * 3 + 1] = 0;
        src[size_t(i) * 3 + 2] = 128;
    }
    for (int c = 0; c < 3; ++c) {
        Handle h(8, 2, 1, 0, n);
        // The first two entries are the channel c and the channel count 3. Each channel has its
        // own handle, made and released within the loop.
        TDitherFMParams p = {c, 3, 0, 0, -1, -1, nullptr, nullptr, nullptr, 0.0, 3};
        libHT_InitFM(h.h, 0, &p, 0);
        // Offset c and stride 3 reach places c, c + 3, c + 6 and so on, so the three passes fill
        // one row without overwriting each other.
        libHT_ProcessarLiniaEx(h.h, 0, 0, src.data() + c, dst.data() + c, n, 3);
    }
    int half = 0;
    for (int i = 0; i < n; ++i) {
        ASSERT_EQ(dst[size_t(i) * 3], 1);
        ASSERT_EQ(dst[size_t(i) * 3 + 1], 0);
        half += dst[size_t(i) * 3 + 2];
    }
    // 128 / 255 is about 0.50, so some 50 of 100 pixels should be inked. The band is wide because
    // one row meets just a small part of the matrix.
    EXPECT_GT(half, 30);
    EXPECT_LT(half, 70);
}

TEST(libHT, MinIsWhiteOffInvertsTheSamples)
{
    Handle inverted(8, 2, 0);
    libHT_InitFM(inverted.h, 0, nullptr, 0);
    const std::vector<unsigned char> zero(kWidth, 0), full(kWidth, 255);
    // With minIsWhite at 0, sample 0 is full ink and 255 is none, the reverse of the other tests.
    EXPECT_EQ(screenRow(inverted.h, 0, zero.data()), std::vector<unsigned char>(kWidth, 1));
    EXPECT_EQ(screenRow(inverted.h, 0, full.data()), std::vector<unsigned char>(kWidth, 0));
}

TEST(libHT, SetLutReplacesThePreviousTable)
{
    std::vector<unsigned short> none(65536, 0), gain(65536), halve(65536);
    for (int i = 0; i < 65536; ++i) {
        // Doubling passes the top at i = 32768, so the product is capped before the cast; 65536
        // would wrap to 0.
        gain[size_t(i)] = (unsigned short)std::min(65535, i * 2);
        halve[size_t(i)] = (unsigned short)(i / 2);
    }
    const std::vector<unsigned char> src = row8(0, kWidth);
    Handle direct, replaced;
    for (Handle* h : {&direct, &replaced})
        libHT_InitAMEx(h->h, 0, 0, 0, 0, 15, 60);
    libHT_SetLut(direct.h, halve.data());
    libHT_SetLut(replaced.h, gain.data());
    // If the second table were applied on top of the first, doubling and halving would cancel for
    // low tones: 20000 would come out as 20000. Replacing gives 10000, as in the direct handle.
    libHT_SetLut(replaced.h, halve.data());
    for (int y : {0, 5, 9})
        EXPECT_EQ(screenRow(replaced.h, y, src.data()), screenRow(direct.h, y, src.data()));

    libHT_SetLut(direct.h, none.data());                // every tone becomes 0: no ink
    EXPECT_EQ(screenRow(direct.h, 1, src.data()), std::vector<unsigned char>(kWidth, 0));
    libHT_SetLut(direct.h, nullptr);                    // identity again
    const std::vector<unsigned char> full(kWidth, 255);
    EXPECT_EQ(screenRow(direct.h, 1, full.data()), std::vector<unsigned char>(kWidth, 1));
}

TEST(libHT, UnusableSettingsFailCleanly)
{
    Handle h;
    // a gap as large as the cell (600 / 60 = 10 pixels), a frequency of 0
    EXPECT_EQ(libHT_InitAMEx(h.h, 0, 0, 10, 0, 45, 60), 0);
    EXPECT_EQ(h.h->Ditherer(), nullptr);
    EXPECT_EQ(libHT_InitAMEx(h.h, 0, 0, 0, 0, 45, 0), 0);
    EXPECT_EQ(libHT_InitAMEx(h.h, 0, 0, 0, 0, 45, -60), 0);
    // without a ditherer rows write nothing and SetLut does nothing
    const std::vector<unsigned char> src(kWidth, 255);
    std::vector<unsigned char> dst(kWidth, 9);
    // A count of 0 normally means the full width, so this asks for a whole row and still has to
    // leave the nines alone.
    EXPECT_EQ(libHT_ProcessarLiniaEx(h.h, 0, 0, src.data(), dst.data(), 0, 1), 0);
    EXPECT_EQ(dst, std::vector<unsigned char>(kWidth, 9));
    libHT_SetLut(h.h, nullptr);

    // The level counts 1 and 257 lie just outside 2..256. Making the handle does not report them;
    // the Init call does, by returning 0.
    Handle one(8, 1), many(8, 257);
    EXPECT_EQ(libHT_InitFM(one.h, 0, nullptr, 0), 0);
    EXPECT_EQ(libHT_InitFM(many.h, 1, nullptr, 0), 0);
    Handle fm;
    // The second entry, the channel count, is 0.
    TDitherFMParams noChannels = {0, 0, 0, 0, -1, -1, nullptr, nullptr, nullptr, 0.0, 3};
    EXPECT_EQ(libHT_InitFM(fm.h, 0, &noChannels, 0), 0);
    Handle empty(8, 2, 1, 0, 0);
    EXPECT_EQ(libHT_InitFM(empty.h, 0, nullptr, 0), 0);

    // The plain functions accept a null handle: those with a result return 0, and SetLut and Done
    // simply come back.
    EXPECT_EQ(libHT_InitAMEx(nullptr, 0, 0, 0, 0, 45, 60), 0);
    EXPECT_EQ(libHT_InitFM(nullptr, 0, nullptr, 0), 0);
    EXPECT_EQ(libHT_ProcessarLiniaEx(nullptr, 0, 0, src.data(), dst.data(), 1, 1), 0);
    EXPECT_EQ(libHT_ProcessarLiniaEx(fm.h, 0, 0, src.data(), dst.data(), 1, 0), 0);
    libHT_SetLut(nullptr, nullptr);
    libHT_Done(nullptr);
}

TEST(libHT, TypeSixWithoutARecordAndASecondInit)
{
    Handle h(8, 3);
    ASSERT_GT(libHT_InitFM(h.h, 6, nullptr, 0), 0);
    // The cast relies on type 6 having made a TDitherMatrix4, so the ASSERT above must come first.
    // Without a record, Hole is at full scale for tone 100.
    EXPECT_EQ(static_cast<TDitherMatrix4*>(h.h->Ditherer())->Hole(100), 65535);
    // a second Init replaces the ditherer
    ASSERT_GT(libHT_InitAMEx(h.h, 3, 0, 0, 0, 45, 60), 0);
    EXPECT_EQ(typeid(*h.h->Ditherer()), typeid(TDitherCluster));
}

TEST(libHT, GetParamsSupercell)
{
    double angle = 15, frequency = 60;
    // Mode 0 asks for no adapting: the call returns false and both values keep their input, which
    // the next two checks compare exactly.
    EXPECT_FALSE(libHT_GetParamsSupercell(&angle, &frequency, 0, 1000, 3, 600, 600));
    EXPECT_EQ(angle, 15);
    EXPECT_EQ(frequency, 60);
    EXPECT_TRUE(libHT_GetParamsSupercell(&angle, &frequency, 1, 1000, 3, 600, 600));
    double a = 15, f = 60;
    // AdaptarTrama changes its arguments in place and takes the frequency first, while
    // libHT_GetParamsSupercell takes the angle first. Both run the same calculation, so the
    // doubles are compared without a tolerance.
    TDitherCluster::AdaptarTrama(f, a, 600, 600, 1000, 1, 3);
    EXPECT_EQ(angle, a);
    EXPECT_EQ(frequency, f);
    // the AM screen adapts exactly the same way
    Handle h;
    libHT_InitAMEx(h.h, 3, 1, 0, 0, 15, 60);
    EXPECT_EQ(static_cast<TDitherCluster*>(h.h->Ditherer())->Angle(), a);
    EXPECT_FALSE(libHT_GetParamsSupercell(nullptr, &frequency, 1, 1000, 3, 600, 600));

    // an angle beyond a turn adapts as its remainder modulo 360 does
    struct Turn { double angle, remainder; int mode, shape; };
    // The remainder keeps the sign of the angle: -370 gives -10, not 350. For 1e6, 2777 turns make
    // 999720 and leave 280.
    const Turn turns[] = {
        {450, 90, 1, 3},   {375, 15, 2, 3},         {1e6, 280, 4, 3},   {-370, -10, 1, 3},
        {-450, -90, 5, 3}, {400, 40, 5, 3},         {540, 180, 5, 16},  {720, 0, 3, 3},
    };
    for (const Turn& t : turns) {
        SCOPED_TRACE(testing::Message() << t.angle << " degrees, mode " << t.mode);
        // Both angles start from the same frequency, 150, and must end on identical doubles, since
        // taking the remainder of these whole numbers loses nothing.
        double a1 = t.angle, f1 = 150, a2 = t.remainder, f2 = 150;
        EXPECT_TRUE(libHT_GetParamsSupercell(&a1, &f1, t.mode, 1000, t.shape, 1200, 1200));
        EXPECT_TRUE(libHT_GetParamsSupercell(&a2, &f2, t.mode, 1000, t.shape, 1200, 1200));
        EXPECT_EQ(a1, a2);
        EXPECT_EQ(f1, f2);
    }
}

TEST(libHT, ConcurrentRowsMatchSequentialRows)
{
    const int rows = 64;
    // Type 1 is left out: its error diffusion makes a row depend on the rows screened before it.
    // For the kinds listed, a row depends on y and its samples, so order and thread must not
    // matter.
    for (int kind : {-1, 0, 2, 3, 5}) {
        SCOPED_TRACE(kind);
        Handle h(8, kind < 0 ? 2 : 4);
        if (kind < 0)
            libHT_InitAMEx(h.h, 3, 1, 0, 0, 15, 60);
        else
            libHT_InitFM(h.h, kind, nullptr, 0);
        std::vector<std::vector<unsigned char>> sources, expected, parallel;
        for (int y = 0; y < rows; ++y) {
            sources.push_back(row8(y * 3, kWidth));
            expected.push_back(screenRow(h.h, y, sources.back().data()));
        }
        // All rows get their memory before the threads start; afterwards neither outer vector
        // grows, so the data pointers taken by the workers stay valid.
        parallel.assign(rows, std::vector<unsigned char>(kWidth, 0));
        std::vector<std::thread> workers;
        for (int t = 0; t < 4; ++t)
            workers.emplace_back([&, t] {
                // Thread t takes rows t, t + 4, t + 8 and so on, so no two threads write the same
                // row. t is captured by value because the loop changes it while workers run.
                for (int y = t; y < rows; y += 4)
                    libHT_ProcessarLiniaEx(h.h, 0, y, sources[size_t(y)].data(),
                                           parallel[size_t(y)].data(), kWidth, 1);
            });
        // Joining has to come before the comparison and before h and the vectors go out of scope,
        // as the workers hold references to them.
        for (std::thread& w : workers)
            w.join();
        EXPECT_EQ(parallel, expected);
    }
}

TEST(libHT, ConcurrentErrorDiffusionRows)
{
    Handle h(16, 3);
    ASSERT_GT(libHT_InitFM(h.h, 1, nullptr, 0), 0);
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t)
        workers.emplace_back([&, t] {
            // The four tones run from 15000 to 60000, which still fits 16 bits.
            std::vector<unsigned short> src(kWidth, (unsigned short)(15000 * (t + 1)));
            std::vector<unsigned char> dst(kWidth, 0);
            // The threads feed one error row in an order that changes between runs, so the test
            // just checks that the indices stay valid: 3 levels allow 0 to 2.
            for (int y = t; y < 64; y += 4) {
                // Cleared for each row, so that the values checked below cannot be left over from
                // an earlier one.
                std::fill(dst.begin(), dst.end(), 0);
                libHT_ProcessarLiniaEx(h.h, 0, y, src.data(), dst.data(), 0, 1);
                for (unsigned char v : dst)
                    ASSERT_LE(v, 2);
            }
        });
    for (std::thread& w : workers)
        w.join();
}

TEST(libHT, NarrowHandlesAreNormalisedOverTheirOwnWidth)
{
    // the measurement patch is wider than the handle: only the screened pixels count
    const int width = 100;
    Handle h(8, 2, 1, 1, width);
    ASSERT_GT(libHT_InitAMEx(h.h, 0, 0, 0, 0, 45, 60), 0);
    for (int grey : {64, 128, 192}) {
        const std::vector<unsigned char> src(width, (unsigned char)grey);
        long inked = 0;
        for (int y = 0; y < 200; ++y) {
            std::vector<unsigned char> dst(width, 0);
            libHT_ProcessarLiniaEx(h.h, 0, y, src.data(), dst.data(), width, 1);
            // With two levels the index is 0 or 1, so adding it up counts the inked pixels.
            for (unsigned char v : dst)
                inked += v;
        }
        EXPECT_NEAR(double(inked) / (width * 200), grey / 255.0, 0.03) << "grey " << grey;
    }
}

TEST(libHT, NormalisedFMCoverageRisesWithTheTone)
{
    // with normalisation the matrix ditherers lay down ink in proportion to the tone (measured
    // where the normalisation measures a handle 64 pixels wide)
    const int width = 64;
    struct Case { int type, levels; };
    // Types 2 and 3 bend the tone with their mix tables, and type 0 is taken with 4 levels, where
    // ink means weighted levels and not a plain pixel count. Normalisation has to straighten them
    // all.
    const Case cases[] = {{2, 2}, {2, 4}, {0, 4}, {3, 4}};
    for (const Case& c : cases) {
        Handle h(8, c.levels, 1, 1, width);
        ASSERT_GT(libHT_InitFM(h.h, c.type, nullptr, 0), 0);
        // The reference belongs to the handle's ditherer and would dangle after another Init call
        // or libHT_Done.
        const TDither& d = *h.h->Ditherer();
        for (int grey : {32, 96, 160, 224}) {
            SCOPED_TRACE(testing::Message() << "type " << c.type << ", " << c.levels
                                            << " levels, grey " << grey);
            const std::vector<unsigned char> src(width, (unsigned char)grey);
            double ink = 0;
            // 257 rows cover the full height of the matrix, though just 64 of its columns.
            for (int y = 0; y < 257; ++y) {
                std::vector<unsigned char> dst(width, 0);
                libHT_ProcessarLiniaEx(h.h, 0, y, src.data(), dst.data(), width, 1);
                for (unsigned char v : dst)
                    ink += d.LevelWeight(v);
            }
            EXPECT_NEAR(ink / (257.0 * width), grey / 255.0, 0.02);
        }
    }
}

TEST(libHT, InitRefusesUnusableResolutionsFrequenciesAndAngles)
{
    // NaN makes every ordered comparison false, so a range test written as x < low || x > high
    // would let it through. That is why it appears among the resolutions, frequencies and angles.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const double denormal = std::numeric_limits<double>::denorm_min();
    struct Case { double xres, yres, frequency, angle; int mode; bool usable; };
    // Resolutions run from 1 to 100000 and frequencies from 0.1 to 10000, both ends included. The
    // refused rows lie just outside, such as 0.5 and 20000, or at the extremes of a double. Modes
    // above 0 are mixed in because they adapt the screen and must refuse the same values.
    const Case cases[] = {
        {1e300, 600, 60, 45, 0, false},     {600, 1e300, 60, 45, 1, false},
        {600, 600, 1e-300, 45, 0, false},   {600, 600, 1e-300, 45, 1, false},
        {600, 600, 1e-300, 45, 5, false},   {nan, 600, 60, 45, 0, false},
        {600, inf, 60, 45, 0, false},       {0.5, 600, 60, 45, 0, false},
        {200000, 600, 60, 45, 0, false},    {600, 600, 0.05, 45, 0, false},
        {600, 600, 20000, 45, 0, false},    {600, 600, nan, 45, 0, false},
        {600, 600, inf, 45, 0, false},      {600, 600, 60, nan, 0, false},
        {600, 600, 60, -inf, 0, false},     {1e-300, 600, 60, 45, 1, false},
        {600, denormal, 60, 45, 2, false},  {600, 600, 1e300, 45, 1, false},
        // the limits themselves are usable
        {1, 1, 0.1, 360, 0, true},          {100000, 100000, 10000, -360, 0, true},
        {600, 600, 60, -360, 5, true},      {1, 600, 10000, 0, 0, true},
        // any finite angle is usable, as its remainder modulo 360
        {600, 600, 60, 1e300, 0, true},     {600, 600, 60, 1e300, 5, true},
        {600, 600, 60, 361, 0, true},       {600, 600, 60, -361, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.xres << " x " << c.yres << " dpi, " << c.frequency
                                        << " lpi, " << c.angle << " degrees, mode " << c.mode);
        // The handle is created even for an unusable resolution; the refusal comes from the Init
        // call below, which returns 0 and leaves no ditherer.
        CHalftoneDLL* h = libHT_InitHT(8, 2, 64, 64, 1, 0, c.xres, c.yres);
        ASSERT_NE(h, nullptr);
        const int row = libHT_InitAMEx(h, 3, c.mode, 0, 1, c.angle, c.frequency);
        EXPECT_EQ(row > 0, c.usable);
        EXPECT_EQ(h->Ditherer() != nullptr, c.usable);
        libHT_Done(h);

        // the supercell parameters answer alike and leave a refused screen as it was
        double angle = c.angle, frequency = c.frequency;
        // Mode 0 returns false for usable values too, so it is raised to 1 here to make the answer
        // depend on the numbers alone.
        EXPECT_EQ(libHT_GetParamsSupercell(&angle, &frequency, std::max(c.mode, 1), 64, 3,
                                           c.xres, c.yres) != 0, c.usable);
        if (c.usable) {
            EXPECT_TRUE(std::isfinite(angle));
            EXPECT_GT(frequency, 0);
        }
        else {
            // Compares bytes because NaN is not equal to itself: EXPECT_EQ would fail on a NaN
            // that was left untouched.
            EXPECT_EQ(std::memcmp(&angle, &c.angle, sizeof angle), 0);
            EXPECT_EQ(std::memcmp(&frequency, &c.frequency, sizeof frequency), 0);
        }
    }
    // the FM ditherers refuse the same resolutions
    struct Resolution { double xres, yres; bool usable; };
    const Resolution resolutions[] = {
        {1e300, 600, false}, {600, nan, false}, {-600, 600, false}, {0, 0, false},
        {0.5, 600, false},   {1, 100000, true}, {600, 300, true},
    };
    for (const Resolution& r : resolutions)
        for (int type : {0, 1, 2, 6}) {
            SCOPED_TRACE(testing::Message() << r.xres << " x " << r.yres << ", type " << type);
            CHalftoneDLL* h = libHT_InitHT(8, 3, 64, 64, 1, 0, r.xres, r.yres);
            // A usable handle returns its row size, 64 pixels of one byte, so a result above 0
            // means success.
            EXPECT_EQ(libHT_InitFM(h, type, nullptr, 0) > 0, r.usable);
            EXPECT_EQ(h->Ditherer() != nullptr, r.usable);
            libHT_Done(h);
        }
}
