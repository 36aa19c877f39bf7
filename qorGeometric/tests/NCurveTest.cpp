// Curve sets: the map chosen by file kind, saving to the own kind only, curve lists in XML and
// their limits, copies and identifiers.

#include "NCurve.h"
#include "NCurveACV.h"
#include "NXML.h"

#include "CurveTestSupport.h"
#include "RecordingHandlerTest.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace curve_test;

namespace {

// Parses the text into a document. A parse failure prints the text and the test goes on with
// whatever was loaded.
NXML document(const std::string& text)
{
    NXML xml;
    std::istringstream in(text);
    EXPECT_TRUE(xml.LoadFromStream(in)) << text;
    return xml;
}

// Reads the curves back through GetPoints, so one comparison covers both their number and their
// contents.
std::vector<NCurvePoints> curvesOf(NCurve& set)
{
    std::vector<NCurvePoints> curves;
    for (int i = 0; i < set.Count(); ++i) {
        NCurvePoints curve;
        EXPECT_TRUE(set.GetPoints(curve, i));
        curves.push_back(curve);
    }
    return curves;
}

// Builds "0,0;1,1;..." without a trailing semicolon. The second value wraps at 256, so a long list
// breaks only the point limit: point 257 is "257,1".
std::string pointList(int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += (i ? ";" : "") + std::to_string(i) + "," + std::to_string(i % 256);
    return text;
}

}   // namespace

class NCurveTest : public RecordingHandlerTest
{
protected:
    TempDir tmp;
};

TEST_F(NCurveTest, FileKindComesFromTheExtension)
{
    // Both files hold the same bytes, so a difference in the result can come only from the
    // extension.
    writeFile(tmp / "Tone.ACV", kIdentityAcv);
    writeFile(tmp / "tone.txt", kIdentityAcv);

    NCurve set(NPath(tmp / "Tone.ACV"));
    EXPECT_EQ(set.GetCurveType(), 0);
    EXPECT_EQ(curvesOf(set), std::vector<NCurvePoints>{points({{0, 0}, {255, 255}})});
    // An unknown kind reads nothing and keeps the map.
    EXPECT_EQ(set.LoadFromFile(NPath(tmp / "tone.txt")), 0);
    std::istringstream in(kIdentityAcv);
    EXPECT_EQ(set.LoadFromStream(in, "txt"), 0);
    EXPECT_EQ(set.Count(), 1);
    // A known kind replaces the map.
    std::istringstream again(kIdentityAcv);
    EXPECT_EQ(set.LoadFromStream(again, "AcV"), 0);
    // Still one curve, not two: a load replaces the curves and does not append.
    EXPECT_EQ(set.Count(), 1);

    // A truncated file leaves an empty map.
    writeFile(tmp / "cut.acv", kIdentityAcv.substr(0, 9));
    // Unlike a refused XML list, which keeps the earlier curves, this failure drops them while the
    // kind stays 0.
    EXPECT_EQ(set.LoadFromFile(NPath(tmp / "cut.acv")), -1);
    EXPECT_EQ(set.GetCurveType(), 0);
    EXPECT_EQ(set.Count(), 0);
}

TEST_F(NCurveTest, WithoutMapEveryOperationFails)
{
    writeFile(tmp / "tone.txt", kIdentityAcv);
    // Two ways to end up without a map: an extension that is not known, and a known one whose file
    // does not exist.
    for (const std::string& path : {tmp / "tone.txt", tmp / "missing.acv"}) {
        SCOPED_TRACE(path);
        // The braces matter. With parentheses this line would declare a function that takes an
        // NPath named path.
        NCurve set{NPath(path)};
        EXPECT_EQ(set.map(), nullptr);
        EXPECT_EQ(set.Count(), 0);
        EXPECT_EQ(set.GetCurveType(), -1);
        GuardedTable table(65536);
        EXPECT_FALSE(set.RasterPoints8(table.data(), 0));
        EXPECT_FALSE(set.RasterPoints16(table.data(), 0));
        EXPECT_TRUE(table.Untouched());
        NCurvePoints curve = points({{1, 2}});
        EXPECT_FALSE(set.GetPoints(curve, 0));
        EXPECT_FALSE(set.SetPoints(curve, 0));
        EXPECT_FALSE(set.PushBackCurve(curve));
        NXML xml;
        // -2 stands for no map; SaveToXMLWritesThePointList shows -3 for a bad index.
        EXPECT_EQ(set.SaveToXML(xml, 0), -2);
        EXPECT_EQ(set.SaveToFile(NPath(tmp / "out.acv")), -2);
        std::vector<std::string> ids;
        // Listing identifiers is no error without a map: it returns 0 and adds nothing.
        EXPECT_EQ(set.GetCurvesID(ids), 0);
        EXPECT_TRUE(ids.empty());
        NCurve copy(set);
        EXPECT_EQ(copy.map(), nullptr);
    }
}

TEST_F(NCurveTest, SavesOnlyToItsOwnKind)
{
    NCurve set;
    NCurvePoints identity = points({{0, 0}, {255, 255}});
    // A default-constructed set accepts a curve, unlike the sets without a map in the test above.
    ASSERT_TRUE(set.PushBackCurve(identity));
    struct Case { const char* name; int result; bool written; };
    // The extension is compared without regard to case. A different or absent extension also
    // returns 0, so the file contents have to be checked as well.
    const Case cases[] = {
        {"out.acv", 0, true},
        {"OUT2.Acv", 0, true},
        {"out.crv", 0, false},
        {"out", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(set.SaveToFile(NPath(tmp / c.name)), c.result);
        EXPECT_EQ(readFile(tmp / c.name), c.written ? kIdentityAcv : "");
    }
}

TEST_F(NCurveTest, CurveListsFromXML)
{
    struct Case { const char* name; const char* text; std::vector<NCurvePoints> curves; };
    // Pieces that are empty or lack a comma are skipped. An empty element still gives one curve,
    // without points. 70000 wraps to 70000 - 65536 = 4464, and 12.5 is read as 0, not 12. In a
    // list, the names of the children do not matter.
    const Case cases[] = {
        {"main element", "<Curve>0,0;255,255</Curve>", {points({{0, 0}, {255, 255}})}},
        {"empty pieces", "<Curve>0,0;;255,255;</Curve>", {points({{0, 0}, {255, 255}})}},
        {"piece without comma", "<Curve>0,0;100;255,255</Curve>",
         {points({{0, 0}, {255, 255}})}},
        {"empty text", "<Curve/>", {NCurvePoints()}},
        {"cut to 16 bits", "<Curve>70000,-5;12.5,3</Curve>", {points({{4464, -5}, {0, 3}})}},
        {"list of three", "<Curves><A>0,0;255,255</A><Curve>10,20</Curve><x>1,2;3,4</x></Curves>",
         {points({{0, 0}, {255, 255}}), points({{10, 20}}), points({{1, 2}, {3, 4}})}},
        {"list without children", "<Curves>5,6</Curves>", {points({{5, 6}})}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NXML xml = document(c.text);
        NCurve set(xml);
        EXPECT_EQ(set.GetCurveType(), 0);
        EXPECT_EQ(curvesOf(set), c.curves);
    }

    // Three full curves load: the list is not bound by a fixed buffer.
    const std::string full = pointList(256);
    NXML large = document("<Curves><a>" + full + "</a><b>" + full + "</b><c>" + full +
                          "</c></Curves>");
    NCurve set;
    EXPECT_EQ(set.LoadFromXML(large), 0);
    ASSERT_EQ(set.Count(), 3);
    NCurvePoints last;
    set.GetPoints(last, 2);
    EXPECT_EQ(last.size(), 256u);
}

TEST_F(NCurveTest, SaveToXMLWritesThePointList)
{
    NXML loaded = document("<Curve>0,0;128,-150;255,255</Curve>");
    NCurve set(loaded);
    NXML xml;
    ASSERT_EQ(set.SaveToXML(xml, 0), 0);
    EXPECT_EQ(xml.GetMainKey(), "Curve");
    // Values outside 0..255, such as -150, are written back as they were read.
    EXPECT_EQ(xml.GetMainValue(), "0,0;128,-150;255,255");
    NXML other;
    EXPECT_EQ(set.SaveToXML(other, 1), -3);
    EXPECT_EQ(set.SaveToXML(other, -1), -3);
    // A refused index leaves the target document without a main element.
    EXPECT_EQ(other.GetMainAttributesPtr(), nullptr);
}

TEST_F(NCurveTest, TooManyPointsAreRefusedAndLoggedOnce)
{
    // Set up before the first failing load, so that both messages are captured.
    LogCapture log(tmp.path);
    NCurve set;
    NCurvePoints kept = points({{1, 2}});
    set.PushBackCurve(kept);
    NXML single = document("<Curve>" + pointList(300) + "</Curve>");
    EXPECT_EQ(set.LoadFromXML(single), -1);
    // The first child is valid, but one oversized child refuses the whole list, and nothing from
    // it reaches the set.
    NXML list = document("<Curves><a>0,0</a><b>" + pointList(257) + "</b></Curves>");
    EXPECT_EQ(set.LoadFromXML(list), -1);
    EXPECT_EQ(curvesOf(set), std::vector<NCurvePoints>{kept});
    const std::string text = log.Text();
    // Two failing loads give exactly two messages, one each, even for the list with several
    // children.
    EXPECT_EQ(occurrences(text, "Curve parse error -1."), 2u) << text;
    EXPECT_NE(text.find("at: LoadFromXML"), std::string::npos) << text;
}

TEST_F(NCurveTest, CopiesAreDeepAndIdsAppend)
{
    NCurve set;
    for (int i = 0; i < 3; ++i) {
        NCurvePoints curve = points({{i, i}});
        set.PushBackCurve(curve);
    }
    NCurve copy;
    // Assigned after construction, so this goes through the assignment operator and not the copy
    // constructor.
    copy = set;
    NCurvePoints changed = points({{9, 9}});
    ASSERT_TRUE(copy.SetPoints(changed, 0));
    // Changing the copy must not reach the source; a shared map would show 9,9 here.
    EXPECT_EQ(curvesOf(set)[0], points({{0, 0}}));
    EXPECT_NE(copy.map(), set.map());
    EXPECT_EQ(copy.GetCurveType(), 0);

    std::vector<std::string> ids{"x"};
    EXPECT_EQ(set.GetCurvesID(ids), 0);
    // Identifiers are added behind what the vector already holds. These curves have none, so each
    // adds "-1".
    EXPECT_EQ(ids, (std::vector<std::string>{"x", "-1", "-1", "-1"}));
}
