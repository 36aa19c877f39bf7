// ProbeCoreTransforms2Test.cpp (qorRipEngine tests)
// Halftone, profile, ink limit, posterize, colour adjustment and code transforms driven with
// hostile settings and odd images, and compared with the image operations called directly.

#include "NDuvEVEProofingTransform.h"
#include "NRasterType.h"
#include "NRipCodeTransform.h"
#include "NRipHSLTransform.h"
#include "NRipHalftoneTransform.h"
#include "NRipInkLimitTransform.h"
#include "NRipPosterizeTransform.h"
#include "NRipProfileTransform.h"
#include "NRipReplaceColorTransform.h"
#include "QorHalftone.h"
#include "RecordingOperation.h"
#include "TransformKindsTestSupport.h"

#include <lcms2.h>
#include <vips/vips.h>
#include <zbar.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{

// Substring search over the collected error texts, so a test can check the telling part of a
// message without fixing its whole wording. An empty list gives false, so a test that expects a
// message also fails when nothing was reported.
bool anyReportHolds(const std::vector<std::string>& reports, const std::string& part)
{
    for (const std::string& r : reports)
        if (r.find(part) != std::string::npos)
            return true;
    return false;
}

// Deterministic samples in 0..255.
std::vector<uint8_t> noise(size_t n, uint32_t seed = 7)
{
    // Linear congruential generator on uint32_t, where the multiplication wraps modulo 2^32 by
    // definition, so the samples are the same on any platform. With the default seed 7 the first
    // state is 3429651764, and its bits 16 to 23 give the sample 108.
    std::vector<uint8_t> out(n);
    for (auto& v : out) {
        seed = seed * 1103515245u + 12345u;
        // Bits 16 to 23 are taken because the low bits of a generator modulo a power of two repeat
        // after very short periods; the lowest one merely alternates.
        v = uint8_t(seed >> 16);
    }
    return out;
}

// Reinterprets the raw pixel bytes as floats, so the image must already hold float samples; the
// posterize test asserts FMTFLOAT on the linked image before it calls this. The copy goes through
// memcpy because a byte buffer may not be read through a float pointer. Trailing bytes that do not
// fill a float are dropped by the integer division.
std::vector<float> floatsOf(const QorVImage& image)
{
    const std::vector<unsigned char> bytes = pixelsOf(image);
    std::vector<float> out(bytes.size() / sizeof(float));
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
    return out;
}

// Shared fixture of the TEST_F groups. The aliases further down (ProbeHalftone, ProbeInkLimit and
// so on) give it other suite names without new classes, as GoogleTest takes the suite name from
// the word written in TEST_F. A new fixture, and so a new scene, is built for each test.
class KindProbe : public TransformTest
{
protected:
    void SetUp() override
    {
        // The base set-up runs before the scene starts, so whatever the base prepares is in place
        // when the scene begins its work.
        TransformTest::SetUp();
        scene.start();
    }
    KindScene scene;
};

// --- halftone -------------------------------------------------------------------------------

struct ProbeHalftoneCall
{
    std::vector<htCfgCh> records;
    std::vector<std::vector<double>> xLevels;   // empty when the record has no table
    bool minIsWhite = false;
};
// The recorder is a plain function without a context argument, so it hands its results over
// through this variable. It outlives a single test, which is why the tests that count calls clear
// it before they link.
std::vector<ProbeHalftoneCall> gHalftoneCalls;

// Stands in for qor_halftone_m while a RecordingOperation is alive. It reads the input image from
// argv[0], an array of record pointers from argv[2] and an int flag from argv[3]. The array must
// hold at least as many records as the image has bands, since the band count is the loop's bound.
void probeRecordHalftone(im_object* argv)
{
    auto* in = static_cast<VipsImage*>(argv[0]);
    auto** records = static_cast<htCfgCh**>(argv[2]);
    ProbeHalftoneCall call;
    call.minIsWhite = *static_cast<int*>(argv[3]) != 0;
    for (int b = 0; b < in->Bands; ++b) {
        call.records.push_back(*records[b]);
        std::vector<double> table;
        // The table is copied now, while the caller's memory is still valid. Its length is taken
        // from the record's own levels, so a table shorter than levels would be read past its end.
        // A record without a table adds an empty vector, which keeps both vectors aligned by band.
        if (records[b]->XLevels)
            table.assign(records[b]->XLevels, records[b]->XLevels + records[b]->levels);
        call.xLevels.push_back(table);
    }
    gHalftoneCalls.push_back(call);
}

using ProbeHalftone = KindProbe;

// The image has bands 0 to 2, so the Ids -1, 3, 1000000 and 2147483647 fall outside on both sides
// and must change nothing. Bands 0 and 2 keep the main angle 15. Band 1 is named twice, first with
// 90 and then with 10, and must end at 10.
TEST_F(ProbeHalftone, ChildrenNamingNoBandAreIgnored)
{
    RecordingOperation recording("qor_halftone_m", &probeRecordHalftone);
    ASSERT_TRUE(recording.ok());
    gHalftoneCalls.clear();
    auto t = scene.add<NRipHalftoneTransform>(
        "<Halftone type=\"AM\" levels=\"2\" angle=\"15\">"
        "<Ink Id=\"-1\" angle=\"30\"/><Ink Id=\"3\" angle=\"45\"/>"
        "<Ink Id=\"1000000\" angle=\"60\"/><Ink Id=\"2147483647\" angle=\"75\"/>"
        "<Ink Id=\"1\" angle=\"90\"/><Ink Id=\"1\" angle=\"10\"/></Halftone>");
    ASSERT_TRUE(t);
    QorVImage in = typedImage<uint8_t>(noise(8 * 8 * 3), 8, 8, 3, VIPS_INTERPRETATION_MULTIBAND);
    QorVImage out;
    ASSERT_EQ(t->Link(in, out), 0);
    // The pixels are read before the calls are counted, so a further call of the operation made
    // while pixels are produced would show up as a count above 1.
    pixelsOf(out);
    ASSERT_EQ(gHalftoneCalls.size(), 1u);
    const ProbeHalftoneCall& call = gHalftoneCalls[0];
    ASSERT_EQ(call.records.size(), 3u);
    EXPECT_DOUBLE_EQ(call.records[0].angle, 15);
    EXPECT_DOUBLE_EQ(call.records[1].angle, 10) << "the later child of a band wins";
    EXPECT_DOUBLE_EQ(call.records[2].angle, 15);
    for (int b = 0; b < 3; ++b)
        EXPECT_EQ(call.records[b].channel, b);
    EXPECT_FALSE(call.minIsWhite);
}

// Levels of 0 and 1 divide by zero when spread over 8 bits; 1000 levels is a large table.
TEST_F(ProbeHalftone, DegenerateLevelCountsLinkWithoutFault)
{
    const char* levels[] = {"0", "1", "1000"};
    for (const char* l : levels) {
        SCOPED_TRACE(l);
        auto t = scene.add<NRipHalftoneTransform>(std::string("<Halftone type=\"AM\" levels=\"") +
                                                  l + "\" encoded=\"yes\"/>");
        ASSERT_TRUE(t);
        QorVImage in = rampImage(16, 16);
        QorVImage out;
        const int result = t->Link(in, out);
        // Both outcomes are accepted. A link must give 16 x 16 = 256 readable bytes, and a refusal
        // must leave a report.
        if (result == 0) {
            EXPECT_EQ(out.Xsize(), 16);
            EXPECT_EQ(pixelsOf(out).size(), 256u);
        } else {
            EXPECT_FALSE(handler.reports.empty()) << "a refused link says why";
        }
        // Reports are cleared at the end of the round; otherwise a message from one level count
        // would satisfy the non-empty check of the next.
        handler.reports.clear();
    }
}

// A child that sets its own levels must not hand the main table (3 entries) on as 5.
TEST_F(ProbeHalftone, TableOfAnotherLengthIsNotHandedOn)
{
    RecordingOperation recording("qor_halftone_m", &probeRecordHalftone);
    ASSERT_TRUE(recording.ok());
    gHalftoneCalls.clear();
    auto t = scene.add<NRipHalftoneTransform>(
        "<Halftone type=\"FM\" variant=\"matrix4\" levels=\"3\" encoded=\"no\" "
        "XLevels=\"0,0.5,1\"><Ink Id=\"1\" levels=\"5\"/></Halftone>");
    ASSERT_TRUE(t);
    QorVImage in = typedImage<uint8_t>(noise(8 * 8 * 2), 8, 8, 2, VIPS_INTERPRETATION_MULTIBAND);
    QorVImage out;
    // The result is deliberately not checked: the recorder replaces the operation, and what counts
    // here is the records it was given. Reports left by this link are cleared on the next line.
    t->Link(in, out);
    handler.reports.clear();
    ASSERT_EQ(gHalftoneCalls.size(), 1u);
    const ProbeHalftoneCall& call = gHalftoneCalls[0];
    ASSERT_EQ(call.records.size(), 2u);
    // Band 0 takes over both the 3 levels and the 3 entries. Band 1 asks for 5 levels, so it must
    // get a null pointer: a reader that trusts levels would take 5 values from a table of 3 and
    // run 2 entries past its end.
    EXPECT_EQ(call.xLevels[0], (std::vector<double>{0, 0.5, 1}));
    EXPECT_EQ(call.records[1].levels, 5);
    EXPECT_EQ(call.records[1].XLevels, nullptr);
}

// Calls _setData directly with a raster record of its own, so the parsed values can be checked
// without linking an image. The transform created first only lends its method.
TEST_F(ProbeHalftone, LevelListsAndWideFlagsRead)
{
    auto t = scene.add<NRipHalftoneTransform>("<Halftone type=\"AM\" levels=\"2\"/>");
    ASSERT_TRUE(t);
    struct Case
    {
        const char* attributes;
        int levels;
        std::vector<double> table;   // empty: no table
    };
    // A table is kept only when its number of values equals levels. An empty piece between
    // separators reads as 0, and one separator at the end adds no value. So "0,," holds two
    // values, 0 and 0: it fits 2 levels and is dropped for 3. Comma, bar and semicolon all
    // separate. A count such as -3 or 1000 is stored as written, just without a table.
    const Case cases[] = {
        {"levels=\"3\" XLevels=\"0,128,255\"", 3, {0, 128, 255}},
        {"levels=\"3\" XLevels=\"0,,255\"", 3, {0, 0, 255}},
        {"levels=\"3\" XLevels=\"0,128,255,\"", 3, {0, 128, 255}},
        {"levels=\"3\" XLevels=\"0,,\"", 3, {}},
        {"levels=\"2\" XLevels=\"0,,\"", 2, {0, 0}},
        {"levels=\"3\" XLevels=\"0,128\"", 3, {}},
        {"levels=\"3\" XLevels=\"\"", 3, {}},
        {"levels=\"3\" XLevels=\",,,,,,,,,,,,,\"", 3, {}},
        {"levels=\"-3\" XLevels=\"1,2,3\"", -3, {}},
        {"levels=\"1000\" XLevels=\"1,2,3\"", 1000, {}},
        {"levels=\"4\" XLevels=\"0|0.33;0.66,1\"", 4, {0, 0.33, 0.66, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        std::unique_ptr<NXML> xml(makeXML(std::string("<Halftone type=\"FM\" ") + c.attributes +
                                          "/>"));
        NRasterType r;
        ASSERT_EQ(t->_setData(xml.get(), &r), 0);
        EXPECT_EQ(r.levels, c.levels);
        const double* table = r.Table(0);
        if (c.table.empty()) {
            EXPECT_EQ(table, nullptr);
        } else {
            // An ASSERT is needed here, as the next line reads through the pointer and a null
            // table would crash the whole run instead of failing this test.
            ASSERT_NE(table, nullptr);
            EXPECT_EQ(std::vector<double>(table, table + c.table.size()), c.table);
        }
    }

    // flagsFM is given as 2^32 - 1 and must come out with all 64 bits set, not just the low 32.
    // The mtxFlags number has 20 digits and is larger than any 64-bit value (the maximum is
    // 18446744073709551615); for it the test asks only that the element still loads.
    std::unique_ptr<NXML> wide(makeXML(
        "<Halftone type=\"FM\" flagsFM=\"4294967295\" mtxFlags=\"99999999999999999999\"/>"));
    NRasterType r;
    ASSERT_EQ(t->_setData(wide.get(), &r), 0);
    EXPECT_EQ(r.flagsFM, ~uint64_t(0));
}

// Curve files whose path fills the record's field exactly, and one byte more.
TEST(ProbeHalftoneCurve, PathOfRecordLengthPassesLongerFails)
{
    // A plain TEST, because each length needs a handler and a scene of its own. The limit lies
    // between 263 and 264 characters: as a C string, a path of 263 characters takes 264 bytes with
    // its terminator.
    for (size_t total : {263u, 264u, 400u}) {
        SCOPED_TRACE(total);
        RecordingHandler handler;
        // Puts the former error handler back on every way out of the round, including the continue
        // and a failed ASSERT. It is declared after the handler and outside the inner block, so
        // the scene goes first, then the registration is undone, and only then does the handler
        // die.
        struct Restore
        {
            NErrorHandler* previous;
            ~Restore() { NErrorHandler::set(previous); }
        } restore{NErrorHandler::set(&handler)};
        {
            KindScene scene;
            const size_t prefix = scene.path("").size();
            // The name is padded so that prefix, padding and ".acv" add up to total. With a prefix
            // of 40 characters and a total of 263 that is 219 letters and 4 for the extension. The
            // subtraction is unsigned, so the prefix must not be longer than total - 4, which is
            // 259 for the shortest case.
            std::string name(total - prefix - 4, 'c');
            name += ".acv";
            // The name is total - prefix characters long, so the round with 400 goes ahead only
            // where the scene's directory prefix has at least 145 characters; for 263 a prefix of
            // 8 is enough.
            if (name.size() > 255)
                continue;   // the file system refuses such a name
            // A Photoshop curve file: version 4, one curve of two points.
            scene.writeFile(name, std::string("\x00\x04\x00\x01\x00\x02\x00\x00\x00\x00\x00\xff"
                                              "\x00\xff", 14));
            ASSERT_EQ(scene.path(name).size(), total);
            // The scene is started with the number 7 tied to this file name, and curveID="7" in
            // the element below refers to it. The file is written before that.
            scene.start({{7, name}});
            gHalftoneCalls.clear();
            RecordingOperation recording("qor_halftone_m", &probeRecordHalftone);
            auto t = scene.add<NRipHalftoneTransform>(
                "<Halftone type=\"AM\" levels=\"2\" curveID=\"7\"/>");
            ASSERT_TRUE(t);
            QorVImage out;
            const int result = t->Link(rampImage(8, 8), out);
            // At 263 characters the record must carry the complete path. Beyond that the link has
            // to fail before the operation is called at all, since a shortened path could name
            // another file.
            if (total <= 263) {
                ASSERT_EQ(gHalftoneCalls.size(), 1u) << (handler.reports.empty()
                                                             ? ""
                                                             : handler.reports.front());
                EXPECT_EQ(std::string(gHalftoneCalls[0].records[0].curve), scene.path(name));
            } else {
                EXPECT_EQ(result, 1);
                EXPECT_TRUE(gHalftoneCalls.empty()) << "the path is never cut";
                EXPECT_TRUE(anyReportHolds(handler.reports,
                                           "Halftone transform error. Curve path too long"));
            }
        }
    }
}

TEST_F(ProbeHalftone, OddImagesLinkOrReport)
{
    struct Case
    {
        const char* name;
        QorVImage image;
    };
    std::vector<uint16_t> wide(8 * 8);
    // The largest value is 63 * 1000 = 63000, which still fits 16 bits, so the ramp does not wrap.
    for (size_t i = 0; i < wide.size(); ++i)
        wide[i] = uint16_t(i * 1000);
    const Case cases[] = {
        {"16-bit grey", typedImage<uint16_t>(wide, 8, 8, 1, VIPS_INTERPRETATION_GREY16)},
        {"float", typedImage<float>(std::vector<float>(64, 0.5f), 8, 8, 1,
                                    VIPS_INTERPRETATION_B_W)},
        {"6-band", typedImage<uint8_t>(noise(8 * 8 * 6), 8, 8, 6, VIPS_INTERPRETATION_MULTIBAND)},
        {"LabQ", typedImage<uint8_t>(noise(8 * 8 * 3), 8, 8, 3, VIPS_INTERPRETATION_LAB)
                     .qorLabPS2LabQ()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Ink Id 5 names a band only in the 6-band image; for the other images it lies outside and
        // the main settings apply.
        auto t = scene.add<NRipHalftoneTransform>(
            "<Halftone type=\"AM\" levels=\"2\"><Ink Id=\"5\" angle=\"45\"/></Halftone>");
        ASSERT_TRUE(t);
        QorVImage out;
        // The expected size is worked out from the output's own band count and sample format,
        // because the link may change either. What is checked is that the pixels can be read
        // completely, not which values they have.
        if (t->Link(c.image, out) == 0)
            EXPECT_EQ(pixelsOf(out).size(), size_t(8 * 8 * out.Bands()) *
                                                vips_format_sizeof(VipsBandFormat(out.BandFmt())));
        else
            EXPECT_FALSE(handler.reports.empty());
        handler.reports.clear();
    }
}

// --- ink limit ------------------------------------------------------------------------------

// The ink limit worked out in 64-bit integers and doubles.
std::vector<uint8_t> inkLimited(const std::vector<uint8_t>& in, int bands, long long limit,
                                int locked)
{
    // Samples are inverted ink: 255 is bare and 0 is full, so the ink is 255 - sample. Take a
    // limit of 250, band 3 locked and four full inks. The limit is 637, the total 1020 and the
    // locked ink 255, so t = (637 - 255) / (1020 - 255), about 0.499. The other inks drop from 255
    // to 127, which is sample 128, and the new total 127 * 3 + 255 = 636 keeps the limit.
    const long long max = 255;
    const long long limitInk = limit * max / 100;
    std::vector<uint8_t> out = in;
    // Steps pixel by pixel through interleaved samples, so the size of the input must be a
    // multiple of bands.
    for (size_t p = 0; p < in.size(); p += size_t(bands)) {
        long long total = 0;
        long long lockedInk = 0;
        for (int b = 0; b < bands; ++b) {
            total += max - in[p + b];
            // A locked index that matches no band leaves lockedInk at 0, and then all bands are
            // scaled alike. That is how -1, and any index from bands upwards, comes to mean no
            // lock.
            if (b == locked)
                lockedInk = max - in[p + b];
        }
        if (total <= limitInk)
            continue;
        double t = double(limitInk - lockedInk) / double(total - lockedInk);
        // The factor turns negative when the locked ink alone exceeds the limit, as with a limit
        // of 0; the other inks are then removed entirely and the locked one stays. If the locked
        // ink is the only ink, the divisor is 0 and the quotient is minus infinity, which ends at
        // 0 here as well.
        if (t < 0)
            t = 0;
        for (int b = 0; b < bands; ++b)
            if (b != locked)
                out[p + b] = uint8_t(max - (long long)(double(max - in[p + b]) * t));
    }
    return out;
}

using ProbeInkLimit = KindProbe;

TEST_F(ProbeInkLimit, MatchesTheArithmeticForWideLimitsAndLocks)
{
    const std::vector<uint8_t> samples = noise(16 * 16 * 4, 3);
    QorVImage in = typedImage<uint8_t>(samples, 16, 16, 4, VIPS_INTERPRETATION_CMYK);
    struct Case
    {
        const char* limit;
        const char* locked;   // null: absent
        long long limitValue;
        int lockedValue;
    };
    // The last column is the lock handed to the reference arithmetic. An absent attribute must act
    // like 0. The indexes 4 and 1000000000 lie outside the four bands and must act like no lock. A
    // limit of 400 equals four full inks, so nothing changes, while 0 takes away everything but
    // the locked ink.
    const Case cases[] = {
        {"0", "3", 0, 3},           {"250", "3", 250, 3},        {"250", nullptr, 250, 0},
        {"250", "-1", 250, -1},     {"250", "4", 250, 4},        {"250", "1000000000", 250, -1},
        {"400", "1", 400, 1},       {"1000000000", "0", 1000000000, 0},
        {"2147483647", "2", 2147483647, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.limit) + " / " + (c.locked ? c.locked : "absent"));
        std::string element = std::string("<InkLimit totalLimit=\"") + c.limit + "\"";
        if (c.locked)
            element += std::string(" lockedChannelIndex=\"") + c.locked + "\"";
        auto t = scene.add<NRipInkLimitTransform>(element + "/>");
        ASSERT_TRUE(t);
        QorVImage out;
        ASSERT_EQ(t->Link(in, out), 0);
        // The comparison is exact to the byte, so the operation has to truncate at the same points
        // as inkLimited: once for the limit and once for each scaled ink.
        EXPECT_EQ(samplesOf<uint8_t>(out), inkLimited(samples, 4, c.limitValue, c.lockedValue));
    }
}

// At 16 bits a limit above 32767 percent overflows limit x 65535 in 32 bits.
TEST_F(ProbeInkLimit, SixteenBitLimitsAboveThirtyTwoThousandPercentCopy)
{
    // The first pixel has four full inks (sample 0 is full ink), which is 400 percent, and the
    // second has mixed values. The product 40000 * 65535 = 2621400000 is larger than the 32-bit
    // signed maximum 2147483647; if it wrapped to a negative limit, these samples would be changed
    // instead of copied.
    std::vector<uint16_t> samples = {0, 0, 0, 0, 1000, 0, 65535, 0};
    QorVImage in = typedImage<uint16_t>(samples, 2, 1, 4, VIPS_INTERPRETATION_CMYK);
    auto t = scene.add<NRipInkLimitTransform>("<InkLimit totalLimit=\"40000\" "
                                              "lockedChannelIndex=\"-1\"/>");
    ASSERT_TRUE(t);
    QorVImage out;
    ASSERT_EQ(t->Link(in, out), 0);
    EXPECT_EQ(samplesOf<uint16_t>(out), samples) << "4 full inks are far below 40000 %";
}

TEST_F(ProbeInkLimit, NegativeLimitDoesNotLoadAndRefusedImagesReport)
{
    {
        // A negative limit is refused when the element is loaded, so SetData is called on a bare
        // transform and no image is involved.
        std::unique_ptr<NXML> xml(makeXML("<InkLimit totalLimit=\"-1\"/>"));
        NRipInkLimitTransform t;
        EXPECT_NE(t.SetData(xml.get()), 0);
        handler.reports.clear();
    }
    struct Case
    {
        const char* name;
        QorVImage image;
    };
    const Case cases[] = {
        {"sRGB", typedImage<uint8_t>(noise(12), 2, 2, 3, VIPS_INTERPRETATION_sRGB)},
        {"float CMYK", typedImage<float>(std::vector<float>(16, 0.f), 2, 2, 4,
                                         VIPS_INTERPRETATION_CMYK)},
        {"LabQ", typedImage<uint8_t>(noise(12), 2, 2, 3, VIPS_INTERPRETATION_LAB)
                     .qorLabPS2LabQ()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = scene.add<NRipInkLimitTransform>("<InkLimit totalLimit=\"250\"/>");
        ASSERT_TRUE(t);
        QorVImage out;
        EXPECT_EQ(t->Link(c.image, out), 1);
        // Three wordings are accepted because the refusal may be voiced in different terms
        // depending on what is wrong with the image: its colour space, its sample format or its
        // coding.
        EXPECT_TRUE(anyReportHolds(handler.reports, "qor_inklimit") ||
                    anyReportHolds(handler.reports, "not supported") ||
                    anyReportHolds(handler.reports, "coding"))
            << (handler.reports.empty() ? "no report" : handler.reports.front());
        handler.reports.clear();
    }
}

TEST_F(ProbeInkLimit, OneAndSixBandImagesMatchTheOperation)
{
    struct Case
    {
        int bands;
        VipsInterpretation type;
    };
    // A limit of 120 percent is 306 units of ink. One band holds at most 255, so the grey image
    // must come through unchanged, and the lock on band 2 names nothing there. Six bands can reach
    // 1530, so those pixels do get scaled around the locked band.
    for (const Case& c : {Case{1, VIPS_INTERPRETATION_B_W}, Case{6, VIPS_INTERPRETATION_MULTIBAND}}) {
        SCOPED_TRACE(c.bands);
        const std::vector<uint8_t> samples = noise(size_t(9 * 7 * c.bands), 11);
        QorVImage in = typedImage<uint8_t>(samples, 9, 7, c.bands, c.type);
        auto t = scene.add<NRipInkLimitTransform>("<InkLimit totalLimit=\"120\" "
                                                  "lockedChannelIndex=\"2\"/>");
        ASSERT_TRUE(t);
        QorVImage out;
        ASSERT_EQ(t->Link(in, out), 0);
        // Two comparisons with separate purposes: the first shows that the transform passes limit
        // and lock on unchanged, the second that the operation itself computes the expected
        // values.
        EXPECT_EQ(samplesOf<uint8_t>(out), samplesOf<uint8_t>(in.qorInkLimit(120, 2)));
        EXPECT_EQ(samplesOf<uint8_t>(out), inkLimited(samples, c.bands, 120, 2));
    }
}

// --- posterize ------------------------------------------------------------------------------

double posterized(double v, double max, double levels)
{
    // Scales the value to 0..levels, rounds half away from zero and scales back, cutting off the
    // fraction. For v = 100, max = 255 and 4 levels, x is about 1.57, which rounds to 2, and 2 / 4
    // * 255 = 127.5 gives 127. n levels therefore allow n + 1 results: with 1 level, values up to
    // 127 become 0 and those from 128 become 255. levels must not be 0.
    const double x = v / max * levels;
    const double rounded = std::trunc(x + (x < 0 ? -0.5 : 0.5));
    return std::trunc(rounded / levels * max);
}

using ProbePosterize = KindProbe;

TEST_F(ProbePosterize, EveryLevelCountMatchesTheArithmetic)
{
    QorVImage in = rampImage(256, 1);
    for (int levels : {1, 2, 3, 4, 7, 100, 255, 256}) {
        SCOPED_TRACE(levels);
        auto t = scene.add<NRipPosterizeTransform>("<Posterize levels=\"" +
                                                   std::to_string(levels) + "\"/>");
        ASSERT_TRUE(t);
        QorVImage out;
        ASSERT_EQ(t->Link(in, out), 0);
        const std::vector<uint8_t> got = samplesOf<uint8_t>(out);
        ASSERT_EQ(got.size(), 256u);
        // Position v of the ramp is expected to hold the value v, so the loop covers all 8-bit
        // inputs. ASSERT stops at the first mismatch instead of printing up to 256 failures for
        // one level count.
        for (int v = 0; v < 256; ++v)
            ASSERT_EQ(got[size_t(v)], posterized(v, 255, levels)) << "value " << v;
    }
}

TEST_F(ProbePosterize, SixteenBitAndFloatSamplesMatchTheArithmetic)
{
    // 32767 and 32768 lie on either side of a rounding step at 5 levels: they scale to just under
    // and just over 2.5, which gives 2 and 3, and so 26214 and 39321.
    std::vector<uint16_t> wide = {0, 1, 257, 32767, 32768, 40000, 65534, 65535};
    auto t = scene.add<NRipPosterizeTransform>("<Posterize levels=\"5\"/>");
    ASSERT_TRUE(t);
    QorVImage out;
    ASSERT_EQ(t->Link(typedImage<uint16_t>(wide, 8, 1, 1, VIPS_INTERPRETATION_GREY16), out), 0);
    const std::vector<uint16_t> got = samplesOf<uint16_t>(out);
    ASSERT_EQ(got.size(), wide.size());
    for (size_t i = 0; i < wide.size(); ++i)
        EXPECT_EQ(got[i], posterized(wide[i], 65535, 5)) << wide[i];

    std::vector<float> reals = {0.f, 0.4f, 100.7f, -3.2f, 300.f, 254.9f};
    QorVImage outReal;
    // The same transform is linked a second time, now with float samples, so nothing it kept from
    // the 16-bit link may affect this result.
    ASSERT_EQ(t->Link(typedImage<float>(reals, 6, 1, 1, VIPS_INTERPRETATION_B_W), outReal), 0);
    ASSERT_EQ(outReal.BandFmt(), vips::VImage::FMTFLOAT);
    const std::vector<float> gotReal = floatsOf(outReal);
    const std::vector<float> direct =
        floatsOf(typedImage<float>(reals, 6, 1, 1, VIPS_INTERPRETATION_B_W).qorPosterize(5));
    for (size_t i = 0; i < reals.size(); ++i) {
        EXPECT_FLOAT_EQ(gotReal[i], direct[i]) << reals[i] << " against the operation";
        // Real samples are taken as 0 to 1: round(v * n) / n.
        EXPECT_FLOAT_EQ(gotReal[i], float(std::round(double(reals[i]) * 5) / 5)) << reals[i];
    }
}

TEST_F(ProbePosterize, ZeroLevelsAndOutOfRangeCountsAreRefused)
{
    // A count of 0 passes loading and is refused by Link, which must name the reason because the
    // arithmetic divides by the level count. The counts -1 and 257, the huge number and the word
    // in the loop below are already refused by SetData.
    auto zero = scene.add<NRipPosterizeTransform>("<Posterize levels=\"0\"/>");
    ASSERT_TRUE(zero);
    QorVImage out;
    EXPECT_EQ(zero->Link(rampImage(4, 4), out), 1);
    EXPECT_TRUE(anyReportHolds(handler.reports,
                               "Posterize transform error. Levels must be above 0"));
    handler.reports.clear();

    for (const char* levels : {"-1", "257", "1e300", "abc"}) {
        SCOPED_TRACE(levels);
        std::unique_ptr<NXML> xml(makeXML(std::string("<Posterize levels=\"") + levels + "\"/>"));
        NRipPosterizeTransform t;
        EXPECT_NE(t.SetData(xml.get()), 0);
        handler.reports.clear();
    }

    auto coded = scene.add<NRipPosterizeTransform>("<Posterize levels=\"4\"/>");
    ASSERT_TRUE(coded);
    QorVImage labq = typedImage<uint8_t>(noise(12), 2, 2, 3, VIPS_INTERPRETATION_LAB)
                         .qorLabPS2LabQ();
    // LabQ packs its samples, so rounding the bytes one by one would make no sense; the link must
    // refuse the image and ask for an uncoded one.
    EXPECT_EQ(coded->Link(labq, out), 1);
    EXPECT_TRUE(anyReportHolds(handler.reports, "uncoded"))
        << (handler.reports.empty() ? "no report" : handler.reports.front());
    handler.reports.clear();
}

// --- profile --------------------------------------------------------------------------------

using ProbeProfile = KindProbe;

TEST_F(ProbeProfile, UnsupportedSpacesReportAndLeaveLink)
{
    // Little CMS writes a valid profile whose colour space is XYZ, so this file opens and then
    // fails on its space. The garbage and the empty file fail earlier, at opening, and the two
    // messages in the table keep these stages apart.
    cmsHPROFILE xyz = cmsCreateXYZProfile();
    ASSERT_TRUE(cmsSaveProfileToFile(xyz, scene.path("xyz.icc").c_str()));
    cmsCloseProfile(xyz);
    scene.adopt("xyz.icc");
    scene.writeFile("garbage.icc", std::string(1000, '\x7f'));
    scene.writeFile("empty.icc", "");
    struct Case
    {
        std::string element;
        const char* message;
    };
    const Case cases[] = {
        {"<Profile Filename=\"" + scene.path("xyz.icc") + "\"/>", "Space not supported"},
        {"<Profile Space=\"XYZ\"/>", "Space not supported"},
        {"<Profile Space=\"\"/>", "Space not supported"},
        {"<Profile Filename=\"" + scene.path("garbage.icc") + "\"/>", "Can't open"},
        {"<Profile Filename=\"" + scene.path("empty.icc") + "\"/>", "Can't open"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.element);
        auto t = scene.add<NRipProfileTransform>(c.element);
        ASSERT_TRUE(t);
        QorVImage out;
        // This transform signals a profile it cannot use by throwing an int, not by returning 1 as
        // the other kinds do. EXPECT_THROW matches the type, so another exception would fail the
        // test. The report must still have been made before the throw.
        EXPECT_THROW(t->Link(rampImage(4, 4), out), int);
        EXPECT_TRUE(anyReportHolds(handler.reports, c.message))
            << (handler.reports.empty() ? "no report" : handler.reports.front());
        handler.reports.clear();
    }
}

TEST_F(ProbeProfile, NamedSpacesKeepTheSizeOfOddImages)
{
    std::vector<uint16_t> wide(6 * 5 * 3, 30000);
    struct Case
    {
        const char* name;
        QorVImage image;
    };
    const Case cases[] = {
        {"8-bit sRGB", typedImage<uint8_t>(noise(6 * 5 * 3), 6, 5, 3, VIPS_INTERPRETATION_sRGB)},
        {"16-bit RGB", typedImage<uint16_t>(wide, 6, 5, 3, VIPS_INTERPRETATION_RGB16)},
        {"LabQ", typedImage<uint8_t>(noise(6 * 5 * 3), 6, 5, 3, VIPS_INTERPRETATION_LAB)
                     .qorLabPS2LabQ()},
        {"grey", typedImage<uint8_t>(noise(6 * 5), 6, 5, 1, VIPS_INTERPRETATION_B_W)},
    };
    for (const Case& c : cases) {
        for (const char* space : {"cmyk", "Lab", "RGB", "gray"}) {
            SCOPED_TRACE(std::string(c.name) + " to " + space);
            // The file name leads nowhere on purpose: when Space names a known space, the link
            // must not depend on the file.
            auto t = scene.add<NRipProfileTransform>(std::string("<Profile Space=\"") + space +
                                                     "\" Filename=\"/no/such.icc\"/>");
            ASSERT_TRUE(t);
            QorVImage out;
            // The start value -2 is no success, so after a throw the code takes the refusal branch
            // below, which still expects a report and then moves on to the next space.
            int result = -2;
            try {
                result = t->Link(c.image, out);
            } catch (int) {
                ADD_FAILURE() << "a named space needs no file";
            }
            // A refused combination is accepted as long as it is reported; the size and band
            // checks hold for those that link.
            if (result != 0) {
                EXPECT_FALSE(handler.reports.empty());
                handler.reports.clear();
                continue;
            }
            EXPECT_EQ(out.Xsize(), 6);
            EXPECT_EQ(out.Ysize(), 5);
            const std::string s(space);
            if (s == "cmyk") {
                EXPECT_EQ(out.Bands(), 4);
            }
            if (s == "Lab" && out.BandFmt() == vips::VImage::FMTUCHAR) {
                EXPECT_EQ(out.Coding(), int(VIPS_CODING_LABQ)) << "8-bit Lab leaves packed";
            }
            pixelsOf(out);
        }
    }
}

// --- hue, saturation and replace colour -----------------------------------------------------

using ProbeColourAdjust = KindProbe;

TEST_F(ProbeColourAdjust, HostileHueRangesAndIncrementsStayInside)
{
    // The sets cover increments near the limit of double, hue borders outside 0 to 360, borders
    // that wrap around or run backwards, and values that are not finite. No particular colour is
    // expected: a set may be refused with a report, or it must link to a fully readable image.
    const char* children[] = {
        "<Range HueInc=\"1e308\" SaturationInc=\"-1e308\" LightnessInc=\"1e308\"/>",
        "<Range HueInc=\"-720\" HueRangeLeftLow=\"-400\" HueRangeLeftHi=\"-10\" "
        "HueRangeRightHi=\"720\" HueRangeRightLow=\"100000\"/>",
        "<Range SaturationInc=\"50\" HueRangeLeftLow=\"359.9\" HueRangeLeftHi=\"0\" "
        "HueRangeRightHi=\"359\" HueRangeRightLow=\"-1\"/>",
        "<Range LightnessInc=\"nan\" HueInc=\"inf\" HueRangeLeftLow=\"nan\" "
        "HueRangeLeftHi=\"nan\" HueRangeRightHi=\"1e300\" HueRangeRightLow=\"-1e300\"/>",
        "<Range HueRangeLeftLow=\"30\" HueRangeLeftHi=\"10\" HueRangeRightHi=\"5\" "
        "HueRangeRightLow=\"2\" HueInc=\"90\"/>",
    };
    QorVImage in = typedImage<uint8_t>(noise(16 * 16 * 3, 5), 16, 16, 3, VIPS_INTERPRETATION_sRGB);
    for (const char* child : children) {
        SCOPED_TRACE(child);
        auto t = scene.add<NRipHSLTransform>(std::string("<HueSaturation>") + child +
                                             "</HueSaturation>");
        ASSERT_TRUE(t);
        QorVImage out;
        if (t->Link(in, out) == 0) {
            EXPECT_EQ(out.Bands(), 3);
            // The input has 8 bits and the result 16, so the size below counts 16-bit samples: 16
            // * 16 pixels with 3 bands.
            EXPECT_EQ(out.BandFmt(), vips::VImage::FMTUSHORT);
            EXPECT_EQ(samplesOf<uint16_t>(out).size(), 16u * 16u * 3u);
        } else {
            EXPECT_FALSE(handler.reports.empty());
        }
        handler.reports.clear();
    }
}

// Without records both kinds only pass through their working space and back.
TEST_F(ProbeColourAdjust, OddImagesComeBackInTheirOwnShape)
{
    std::vector<float> reals(4 * 4 * 3, 0.25f);
    struct Case
    {
        const char* name;
        QorVImage image;
        int bands;   // 0: a refusal with a report is fine too
    };
    const Case cases[] = {
        {"grey", typedImage<uint8_t>(noise(4 * 4), 4, 4, 1, VIPS_INTERPRETATION_B_W), 1},
        {"CMYK", typedImage<uint8_t>(noise(4 * 4 * 4), 4, 4, 4, VIPS_INTERPRETATION_CMYK), 4},
        {"16-bit RGB", typedImage<uint16_t>(std::vector<uint16_t>(4 * 4 * 3, 4000), 4, 4, 3,
                                            VIPS_INTERPRETATION_RGB16),
         3},
        {"6-band", typedImage<uint8_t>(noise(4 * 4 * 6), 4, 4, 6, VIPS_INTERPRETATION_MULTIBAND),
         0},
        {"LabQ", typedImage<uint8_t>(noise(4 * 4 * 3), 4, 4, 3, VIPS_INTERPRETATION_LAB)
                     .qorLabPS2LabQ(),
         0},
        {"float sRGB", typedImage<float>(reals, 4, 4, 3, VIPS_INTERPRETATION_sRGB), 0},
    };
    for (const Case& c : cases) {
        for (const char* element : {"<HueSaturation/>", "<ReplaceColor/>"}) {
            SCOPED_TRACE(std::string(c.name) + " " + element);
            std::unique_ptr<NRipTransform> t;
            // The second character tells the two elements apart, "H" for HueSaturation and "R" for
            // ReplaceColor. The pointer has the base type because both classes share the rest of
            // the loop.
            if (element[1] == 'H')
                t = scene.add<NRipHSLTransform>(element);
            else
                t = scene.add<NRipReplaceColorTransform>(element);
            ASSERT_TRUE(t);
            QorVImage out;
            const int result = t->Link(c.image, out);
            // A band count above 0 makes the link mandatory, with the band count kept and 16-bit
            // samples as the result whatever the input depth. Cases with 0 may be refused, but
            // then not silently.
            if (c.bands) {
                ASSERT_EQ(result, 0) << (handler.reports.empty() ? "" : handler.reports.front());
                EXPECT_EQ(out.Bands(), c.bands);
                EXPECT_EQ(out.BandFmt(), vips::VImage::FMTUSHORT);
                EXPECT_EQ(out.Xsize(), 4);
                pixelsOf(out);
            } else if (result != 0) {
                EXPECT_FALSE(handler.reports.empty());
            } else {
                pixelsOf(out);
            }
            handler.reports.clear();
        }
    }
}

TEST_F(ProbeColourAdjust, HostileReplaceColourRecords)
{
    struct Case
    {
        const char* child;
        bool links;
    };
    // Odd numbers in Fuzziness or the increments, even nan, do not stop a link, and neither do RGB
    // values outside 0 to 255. A colour list with a piece that is no finite number does, as with
    // "abc" or "nan,inf,-inf". This includes surplus pieces, so "50,1,2,x" is refused although its
    // first three values are fine.
    const Case cases[] = {
        {"<C Fuzziness=\"nan\" LightnessInc=\"50\" LAB32=\"50,0,0\"/>", true},
        {"<C Fuzziness=\"-30\" SaturationInc=\"100\" LAB32=\"50,0,0\"/>", true},
        {"<C Fuzziness=\"1e308\" SaturationInc=\"1e308\" HueInc=\"1e308\" LAB32=\"50,0,0\"/>",
         true},
        {"<C Fuzziness=\"300\" SaturationInc=\"100\" LAB32=\"0,0,0\"/>", true},
        {"<C Fuzziness=\"30\" RGB=\"999,-5,0\"/>", true},
        {"<C Fuzziness=\"30\" RGB=\"999,-5,abc\"/>", false},
        {"<C Fuzziness=\"30\" LAB32=\"nan,inf,-inf\"/>", false},
        // Pieces past the three values are parsed, not stored.
        {"<C Fuzziness=\"30\" LAB32=\"1,2,3,4,5\"/>", true},
        {"<C Fuzziness=\"30\" RGB=\"1,2,3,4\"/>", true},
        {"<C Fuzziness=\"30\" LAB32=\"50,1,2,x\"/>", false},
    };
    QorVImage in = typedImage<uint8_t>(noise(8 * 8 * 3, 9), 8, 8, 3, VIPS_INTERPRETATION_sRGB);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.child);
        auto t = scene.add<NRipReplaceColorTransform>(std::string("<ReplaceColor>") + c.child +
                                                      "</ReplaceColor>");
        ASSERT_TRUE(t);
        QorVImage out;
        const int result = t->Link(in, out);
        if (c.links) {
            ASSERT_EQ(result, 0) << (handler.reports.empty() ? "" : handler.reports.front());
            EXPECT_EQ(samplesOf<uint16_t>(out).size(), 8u * 8u * 3u);
        } else {
            EXPECT_EQ(result, 1);
            EXPECT_TRUE(anyReportHolds(handler.reports, "Replace color"))
                << (handler.reports.empty() ? "no report" : handler.reports.front());
        }
        handler.reports.clear();
    }
}

// --- code -----------------------------------------------------------------------------------

std::vector<std::string> probeDecoded(const QorVImage& grey)
{
    using namespace zbar;
    // The buffer has to live until the zbar image is destroyed: it is passed without a clean-up
    // handler, so zbar neither copies nor frees it. The format Y800 means one grey byte per pixel,
    // so the image must have one 8-bit band.
    std::vector<unsigned char> pixels = pixelsOf(grey);
    zbar_image_scanner_t* scanner = zbar_image_scanner_create();
    zbar_image_scanner_set_config(scanner, ZBAR_NONE, ZBAR_CFG_ENABLE, 1);
    zbar_image_t* image = zbar_image_create();
    zbar_image_set_format(image, zbar_fourcc('Y', '8', '0', '0'));
    zbar_image_set_size(image, unsigned(grey.Xsize()), unsigned(grey.Ysize()));
    zbar_image_set_data(image, pixels.data(), pixels.size(), nullptr);
    zbar_scan_image(scanner, image);
    std::vector<std::string> out;
    // The texts are copied with their stated length before the image is destroyed, since the
    // symbol data belongs to it. An image without a readable symbol gives an empty list, which
    // fails a comparison with the expected text.
    for (const zbar_symbol_t* s = zbar_image_first_symbol(image); s;
         s = zbar_symbol_next(s))
        out.emplace_back(zbar_symbol_get_data(s), zbar_symbol_get_data_length(s));
    zbar_image_destroy(image);
    zbar_image_scanner_destroy(scanner);
    return out;
}

class ProbeCode : public KindProbe
{
protected:
    // The code transform over a placed object of `width` x `height` points under the job.
    std::unique_ptr<NRipCodeTransform> code(const std::string& element, const char* box,
                                            double dpi)
    {
        // Builds the chain job, object, manager, so the transform finds its box and resolution
        // through its parents. A further call replaces the object, and with it the box and
        // resolution, so a transform should be linked before code() is called again.
        object = std::make_unique<TestObject>(box);
        object->resolutionX = dpi;
        object->resolutionY = dpi;
        object->SetParent(scene.job.get());
        scene.manager.SetParent(object.get());
        return scene.add<NRipCodeTransform>(element);
    }
    void TearDown() override
    {
        // The manager must be detached from the object here. Members of the derived class are
        // destroyed before those of the base, so the object would be gone while the manager in the
        // scene still had it as its parent.
        scene.manager.SetParent(&scene.object);
        KindProbe::TearDown();
    }
    std::unique_ptr<TestObject> object;
};

TEST_F(ProbeCode, LongValuesUpToTheSymbolCapacityDecode)
{
    // 1200 lower-case letters need the byte mode of QR, whose largest symbol holds 2953 bytes, so
    // they fit, while 20000 cannot. At 72 dpi the box of 1000 points gives 1000 pixels, which
    // leaves room for the modules of such a dense symbol.
    const std::string fits(1200, 'q');
    auto t = code("<code type=\"qr\" value=\"" + fits + "\"/>",
                  "left=\"0\" top=\"0\" width=\"1000\" height=\"1000\"", 72);
    ASSERT_TRUE(t);
    QorVImage in = rampImage(8, 8);
    QorVImage out;
    ASSERT_EQ(t->Link(in, out), 0) << (handler.reports.empty() ? "" : handler.reports.front());
    ASSERT_EQ(out.Bands(), 1);
    EXPECT_EQ(probeDecoded(out), std::vector<std::string>{fits});

    const std::string tooLong(20000, 'q');
    auto over = code("<code type=\"qr\" value=\"" + tooLong + "\"/>",
                     "left=\"0\" top=\"0\" width=\"1000\" height=\"1000\"", 72);
    ASSERT_TRUE(over);
    QorVImage none;
    EXPECT_EQ(over->Link(in, none), 1);
    EXPECT_FALSE(handler.reports.empty()) << "a value beyond the capacity says so";
    handler.reports.clear();
}

TEST_F(ProbeCode, ZeroAndNegativeResolutionsAndBoxes)
{
    struct Case
    {
        const char* box;
        double dpi;
        int side;   // expected symbol side; 0: no image
    };
    // The symbol is square and follows the shorter side of its box. A resolution of 0 gives 72
    // pixels for 72 points, the same as 72 dpi. Negative resolutions, negative boxes and a box far
    // too large for an image must end in a refusal instead of a wrapped size.
    const Case cases[] = {
        {"left=\"0\" top=\"0\" width=\"144\" height=\"72\"", 0, 72},
        {"left=\"0\" top=\"0\" width=\"144\" height=\"72\"", -300, 0},
        // A zero box asks for the symbol's own size: 21 modules and no frame.
        {"left=\"0\" top=\"0\" width=\"0\" height=\"72\"", 300, 21},
        {"left=\"0\" top=\"0\" width=\"-144\" height=\"-72\"", 300, 0},
        {"left=\"0\" top=\"0\" width=\"1e12\" height=\"1e12\"", 1e9, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.box) + " at " + std::to_string(c.dpi));
        auto t = code("<code type=\"qr\" value=\"42\"/>", c.box, c.dpi);
        ASSERT_TRUE(t);
        QorVImage out;
        const int result = t->Link(rampImage(8, 8), out);
        if (c.side) {
            ASSERT_EQ(result, 0);
            EXPECT_EQ(out.Xsize(), c.side);
            // The 21-pixel symbol has one pixel per module and no light frame around it, so only
            // its size is checked and the reader is not asked to decode it.
            if (c.side > 21) {
                EXPECT_EQ(probeDecoded(out), std::vector<std::string>{"42"});
            }
        } else {
            EXPECT_EQ(result, 1) << "no symbol fits";
        }
        handler.reports.clear();
    }
}

TEST_F(ProbeCode, SymbolTakesDepthAndBandsOfOddImages)
{
    std::vector<float> reals(8 * 8, 0.5f);
    struct Case
    {
        const char* name;
        QorVImage image;
        int bands;
        int format;
    };
    // The input supplies the band count and sample format, not the size: its 8 x 8 pixels have no
    // bearing on the symbol. A format of -1 marks the float image, which may link or be refused
    // with a report.
    const Case cases[] = {
        {"6-band", typedImage<uint8_t>(noise(8 * 8 * 6), 8, 8, 6, VIPS_INTERPRETATION_MULTIBAND),
         6, vips::VImage::FMTUCHAR},
        {"16-bit RGB", typedImage<uint16_t>(std::vector<uint16_t>(8 * 8 * 3, 1000), 8, 8, 3,
                                            VIPS_INTERPRETATION_RGB16),
         3, vips::VImage::FMTUSHORT},
        {"CMYK", typedImage<uint8_t>(noise(8 * 8 * 4), 8, 8, 4, VIPS_INTERPRETATION_CMYK), 4,
         vips::VImage::FMTUCHAR},
        {"float grey", typedImage<float>(reals, 8, 8, 1, VIPS_INTERPRETATION_B_W), 1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = code("<code type=\"QR\" value=\"probe\" frame=\"1mm\"/>",
                      "left=\"0\" top=\"0\" width=\"144\" height=\"144\"", 150);
        ASSERT_TRUE(t);
        QorVImage out;
        const int result = t->Link(c.image, out);
        if (c.format < 0) {
            if (result != 0) {
                EXPECT_FALSE(handler.reports.empty());
            }
            handler.reports.clear();
            continue;
        }
        ASSERT_EQ(result, 0) << (handler.reports.empty() ? "" : handler.reports.front());
        EXPECT_EQ(out.Bands(), c.bands);
        EXPECT_EQ(int(out.BandFmt()), c.format);
        // 144 points at 150 dpi are 144 / 72 * 150 = 300 pixels. The 1 mm frame is part of that
        // width and does not add to it.
        EXPECT_EQ(out.Xsize(), 300);
        pixelsOf(out);
        handler.reports.clear();
    }
}

// --- proofing -------------------------------------------------------------------------------

using ProbeProofing = KindProbe;

TEST_F(ProbeProofing, OddImagesAndRepeatedLinksOfOneTransform)
{
    writeSRGBProfile(scene.path("srgb.icc"));
    scene.adopt("srgb.icc");
    // One transform serves all images and rounds, so anything it keeps from a link meets images of
    // another band count, depth and coding afterwards.
    auto t = scene.add<NDuvEVEProofingTransform>(
        "<ProofingProfile Filename=\"" + scene.path("srgb.icc") +
        "\" OutputProfile=\"/no/such/output.icc\" intent=\"relative\" CMM=\"lcms\"/>");
    ASSERT_TRUE(t);
    struct Case
    {
        const char* name;
        QorVImage image;
    };
    const Case cases[] = {
        {"sRGB", typedImage<uint8_t>(noise(6 * 4 * 3), 6, 4, 3, VIPS_INTERPRETATION_sRGB)},
        {"grey", typedImage<uint8_t>(noise(6 * 4), 6, 4, 1, VIPS_INTERPRETATION_B_W)},
        {"6-band", typedImage<uint8_t>(noise(6 * 4 * 6), 6, 4, 6, VIPS_INTERPRETATION_MULTIBAND)},
        {"6-band CMYK", typedImage<uint8_t>(noise(6 * 4 * 6), 6, 4, 6, VIPS_INTERPRETATION_CMYK)},
        {"16-bit RGB", typedImage<uint16_t>(std::vector<uint16_t>(6 * 4 * 3, 777), 6, 4, 3,
                                            VIPS_INTERPRETATION_RGB16)},
        {"LabQ", typedImage<uint8_t>(noise(6 * 4 * 3), 6, 4, 3, VIPS_INTERPRETATION_LAB)
                     .qorLabPS2LabQ()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Repeated links must go on giving the right size. The pixels are read in the first round
        // alone, which keeps the other 19 cheap. A refusal must be reported and ends the rounds
        // for that image, but not the test.
        for (int round = 0; round < 20; ++round) {
            QorVImage out;
            const int result = t->Link(c.image, out);
            if (result != 0) {
                EXPECT_FALSE(handler.reports.empty());
                handler.reports.clear();
                break;
            }
            EXPECT_EQ(out.Xsize(), 6);
            EXPECT_EQ(out.Ysize(), 4);
            if (round == 0)
                pixelsOf(out);
        }
    }
}

TEST_F(ProbeProofing, RefusedSettingsReport)
{
    struct Case
    {
        std::string element;
        const char* message;
    };
    // These settings load without complaint and fail in Link, including the intent "assign", which
    // is a known word that proofing does not accept. The last name has 5000 characters, and its
    // message is matched only up to the point where the name would begin.
    const Case cases[] = {
        {"<ProofingProfile Filename=\"@sRGB\" intent=\"assign\"/>",
         "Invalid Intent assign in proffing transformation"},
        {"<ProofingProfile Filename=\"/no/such/proof.icc\"/>",
         "ICC profile not found '/no/such/proof.icc'"},
        {"<ProofingProfile Filename=\"" + std::string(5000, 'p') + "\"/>", "ICC profile not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        auto t = scene.add<NDuvEVEProofingTransform>(c.element);
        ASSERT_TRUE(t);
        QorVImage out;
        EXPECT_EQ(t->Link(typedImage<uint8_t>(noise(12), 2, 2, 3, VIPS_INTERPRETATION_sRGB), out),
                  1);
        EXPECT_TRUE(anyReportHolds(handler.reports, c.message))
            << (handler.reports.empty() ? "no report" : handler.reports.front());
        handler.reports.clear();
    }
    // Unknown words, unlike the cases above, are already refused by SetData, so no image is needed
    // to show it.
    for (const char* bad : {"intent=\"xyz\"", "CMM=\"icc\"", "blackPoint=\"maybe\""}) {
        SCOPED_TRACE(bad);
        std::unique_ptr<NXML> xml(makeXML(std::string("<ProofingProfile ") + bad + "/>"));
        NDuvEVEProofingTransform t;
        EXPECT_NE(t.SetData(xml.get()), 0);
        handler.reports.clear();
    }
}

} // namespace
