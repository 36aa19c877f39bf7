// Tone curves of colorations: the file by "Alias" and "index", the resolver, the inline curve,
// the logged misses and the 16-bit raster.

#include "NColorCurve.h"
#include "NPath.h"

#include "ColorModelTestSupport.h"
#include "CurveTestSupport.h"
#include "RecordingHandlerTest.h"

#include <gtest/gtest.h>

using namespace color_model_test;
using curve_test::acvBytes;
using curve_test::GuardedTable;
using curve_test::LogCapture;
using curve_test::occurrences;
using curve_test::TempDir;
using curve_test::writeFile;

// Every test starts with a fresh file of two curves, the diagonal as curve 0 and its reverse as
// curve 1. The two ends of a rastered table therefore tell which curve was read: 0 and 65535 for
// the first, 65535 and 0 for the second.
class NColorCurveTest : public RecordingHandlerTest
{
protected:
    void SetUp() override
    {
        RecordingHandlerTest::SetUp();
        file = tmp / "tone.acv";
        writeFile(file, acvBytes({{{0, 0}, {255, 255}}, {{0, 255}, {255, 0}}}));
    }
    // The default closes the tag at once. A caller that passes its own rest has to close the
    // element itself, with "/>" after attributes or with nested content and an end tag.
    std::string element(const std::string& alias, const std::string& rest = "/>")
    {
        return "<Curve Alias=\"" + alias + "\"" + rest;
    }

    TempDir tmp;
    std::string file;
};

TEST_F(NColorCurveTest, RastersTheCurveNamedByIndex)
{
    struct Case { std::string attributes; int table0; int table65535; };
    const Case cases[] = {
        {"", 0, 65535},                     // no "index": curve 0
        {" index=\"1\"", 65535, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        NXML xml = document(element(file, c.attributes + "/>"));
        NColorCurve curve;
        EXPECT_EQ(curve.SetData(xml, nullptr, nullptr), 0);
        EXPECT_TRUE(curve.Exists());
        // Starting from -1, a value no curve yields, an entry that RasterPoints skipped could not
        // pass for a 0.
        std::vector<int> table(65536, -1);
        EXPECT_EQ(curve.RasterPoints(table.data(), 65536, 0), 0);
        EXPECT_EQ(table[0], c.table0);
        EXPECT_EQ(table[65535], c.table65535);
    }

    // The file holds curves 0 and 1 only, so index 2 names nothing. The answer checked is the -2
    // of RasterPoints; what SetData returned is left open.
    NXML missing = document(element(file, " index=\"2\"/>"));
    NColorCurve third;
    third.SetData(missing, nullptr, nullptr);
    std::vector<int> table(65536, -1);
    EXPECT_EQ(third.RasterPoints(table.data(), 65536, 0), -2);
}

TEST_F(NColorCurveTest, CountAndInversion)
{
    NPath path(file, 4);
    NColorCurve curve(path);
    EXPECT_EQ(attribute(curve, "Alias"), file);
    EXPECT_EQ(attribute(curve, "index"), "0");
    // One entry short of 65536 is refused with -1 before anything is written, which the untouched
    // table proves.
    GuardedTable small(65535);
    EXPECT_EQ(curve.RasterPoints(small.data(), 65535, 4), -1);
    EXPECT_TRUE(small.Untouched());
    GuardedTable table(65536);
    // With 4 as the last argument the diagonal comes out reversed, where 0 keeps it: entry 32768
    // becomes 65535 - 32768 = 32767.
    EXPECT_EQ(curve.RasterPoints(table.data(), 65536, 4), 0);
    EXPECT_EQ(table[0], 65535);
    EXPECT_EQ(table[32768], 65535 - 32768);
    EXPECT_EQ(table[65535], 0);
    EXPECT_TRUE(table.GuardsIntact());

    NColorCurve copy(curve);
    NColorCurve assigned;
    assigned = curve;
    for (NColorCurve* c : {&copy, &assigned}) {
        EXPECT_TRUE(c->Exists());
        EXPECT_EQ(attribute(*c, "Alias"), file);
    }
}

TEST_F(NColorCurveTest, MissingFilesAreLoggedAndNeverFail)
{
    LogCapture log(tmp.path);
    const std::string missing = tmp / "gone.acv";

    // Without a resolver, the inline curve is read.
    NXML withInline = document(element(missing, "><Curve>0,0;255,255</Curve></Curve>"));
    NColorCurve inlined;
    EXPECT_EQ(inlined.SetData(withInline, nullptr, nullptr), 0);
    EXPECT_TRUE(inlined.Exists());
    std::vector<int> table(65536);
    EXPECT_EQ(inlined.RasterPoints(table.data(), 65536, 0), 0);
    // The inline points are given on a 0 to 255 scale and stretched to 16 bits, so the diagonal
    // maps 257 to itself.
    EXPECT_EQ(table[257], 257);
    EXPECT_NE(saved(inlined).find("<Curve>0,0;255,255</Curve>"), std::string::npos);

    // A resolver that finds nothing.
    RecordingResolver nothing;
    NXML plain = document(element(missing));
    NColorCurve unresolved;
    EXPECT_EQ(unresolved.SetData(plain, &RecordingResolver::resolve, &nothing), 0);
    EXPECT_EQ(nothing.calls, 1);
    // The resolver is handed the name with the three bytes of a UTF-8 byte-order mark in front of
    // it.
    EXPECT_EQ(nothing.lastName, "\xEF\xBB\xBF" + missing);
    EXPECT_FALSE(unresolved.Exists());

    // A resolver that answers a path: loaded from there, the answer freed.
    RecordingResolver found;
    found.answer = file;
    NColorCurve resolved;
    EXPECT_EQ(resolved.SetData(plain, &RecordingResolver::resolve, &found), 0);
    EXPECT_TRUE(resolved.Exists());
    // Alias keeps the name from the document, so saving again does not bake in the path the
    // resolver found.
    EXPECT_EQ(attribute(resolved, "Alias"), missing);

    const std::string text = log.Text();
    // Three loads name the missing file but two messages are expected, since the last one is
    // answered by its resolver.
    EXPECT_EQ(occurrences(text, "Curve file '" + missing + "' not found."), 2u) << text;
    EXPECT_NE(text.find("at: _loadCurve"), std::string::npos) << text;
    EXPECT_NE(text.find("NColorCurve.cpp"), std::string::npos) << text;
}

TEST_F(NColorCurveTest, UnreadableFileIsLogged)
{
    LogCapture log(tmp.path);
    // Nine bytes leave a file that exists but breaks off, so the message is the one for a failed
    // load and not the one for a missing file. SetData still returns 0.
    writeFile(tmp / "cut.acv", acvBytes({{{0, 0}, {255, 255}}}).substr(0, 9));
    NXML xml = document(element(tmp / "cut.acv"));
    NColorCurve curve;
    EXPECT_EQ(curve.SetData(xml, nullptr, nullptr), 0);
    EXPECT_FALSE(curve.Exists());
    const std::string text = log.Text();
    EXPECT_EQ(occurrences(text, "Can't load curve file '" + (tmp / "cut.acv") + "'."), 1u)
        << text;
}
