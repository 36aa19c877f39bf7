// ProbeFilesReadersTest.cpp (qormatch_model tests)
// The colour-file readers fed hostile and unusual input: text rows, CGATS sheets and XML.

#include "ColorFileImport.h"

#include "ParsingExtensions.h"
#include "qorMatchDocument.h"

#include "FilesTestSupport.h"

#include <lcms2.h>

#include <clocale>
#include <cmath>

namespace {

// A CGATS sheet written by lcms; each row holds the fields' texts.
std::string cgats(const std::vector<std::string>& fields,
                  const std::vector<std::vector<std::string>>& rows)
{
    // The sheet is built in memory through the lcms API, so quoting and separators are those lcms
    // itself writes. An empty cell text still counts as a set cell here; a cell left out
    // altogether needs a sheet built by hand, as the null-cell test does.
    cmsHANDLE it8 = cmsIT8Alloc(nullptr);
    cmsIT8SetSheetType(it8, "CTI3");
    // The field count has to be set before the first cmsIT8SetDataFormat, because lcms sizes its
    // table of field names from this property.
    cmsIT8SetPropertyDbl(it8, "NUMBER_OF_FIELDS", double(fields.size()));
    for (size_t i = 0; i < fields.size(); ++i)
        cmsIT8SetDataFormat(it8, int(i), fields[i].c_str());
    // Likewise, lcms allocates the cells from both counts when the first one is stored, so
    // NUMBER_OF_SETS must be in place before the loop. The loop reads rows[r][f] for every field,
    // so a row must have at least as many texts as there are fields.
    cmsIT8SetPropertyDbl(it8, "NUMBER_OF_SETS", double(rows.size()));
    for (size_t r = 0; r < rows.size(); ++r)
        for (size_t f = 0; f < fields.size(); ++f)
            cmsIT8SetDataRowCol(it8, int(r), int(f), rows[r][f].c_str());
    cmsUInt32Number size = 0;
    // A call with a null buffer stores nothing and just reports the size needed; the second call
    // fills a buffer of that size.
    cmsIT8SaveToMem(it8, nullptr, &size);
    std::string text(size, '\0');
    cmsIT8SaveToMem(it8, text.data(), &size);
    cmsIT8Free(it8);
    // The size lcms reports includes a terminating zero byte. Cutting at the first zero keeps it
    // out of the text, so tests that shorten the sheet by a number of bytes count from its real
    // end.
    text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
    return text;
}

// Replaces the first occurrence only. When the search text is absent the input comes back
// unchanged, which callers use to tell that nothing was replaced.
std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    const size_t at = text.find(from);
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

// Copies by the string's length, so zero bytes inside the text reach the readers. The string
// itself must then have been made with an explicit length.
std::vector<uint8_t> raw(const std::string& text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

class ProbeReadersTest : public FilesTest
{
protected:
    // The base fixture is set up first. Registering the readers is what lets the tests open data
    // through document.readFromData with a type name such as "CSVDocumentType".
    void SetUp() override
    {
        FilesTest::SetUp();
        ColorFileImport::registerReaders();
    }

    std::vector<std::string> names() const
    {
        std::vector<std::string> list;
        for (const DeltaColorRef& r : document.references())
            list.push_back(r->name().value_or("<none>"));
        return list;
    }

    // Searches the list built by names(), for tests where one reference must be present whatever
    // else was read.
    bool hasName(const std::string& name) const
    {
        for (const std::string& n : names())
            if (n == name)
                return true;
        return false;
    }

    // GoogleTest builds a new fixture object for each test, so a test starts with its own document
    // and inherits no references from another.
    qorMatchDocument document;
};

} // namespace

// ---- Text rows ----

TEST_F(ProbeReadersTest, RowReaderSurvivesLongAndOddText)
{
    // One field of 1 MB, separators only, a lone line break kind of each.
    const std::string big(1 << 20, 'x');
    // The field holds 1,048,576 characters. It must stay in one piece, with the short field after
    // the separator still found.
    CSVTable rows = ParsingExtensions::csvRows(big + ";1\n");
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_EQ(rows[0].size(), 2u);
    EXPECT_EQ(rows[0][0].size(), big.size());

    struct Case { std::string text; CSVTable rows; };
    // These cases fix the row rules. Three separators give three empty fields, not four, because a
    // separator at the end opens no further field. Blanks and tabs around a field are dropped, so
    // "\tb" becomes "b" and two spaces become an empty field. \r, \n and \r\n each end a row, and
    // blank lines give none. Quote marks are ordinary characters.
    const Case cases[] = {
        {";;;", {{"", "", ""}}},
        {"a;\tb;  ;c", {{"a", "b", "", "c"}}},
        {"\r\r\na\r", {{"a"}}},
        {"a;b\r\nc;d", {{"a", "b"}, {"c", "d"}}},
        {"a\"b;\"c", {{"a\"b", "\"c"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParsingExtensions::csvRows(c.text), c.rows);
    }
}

// Calls the row converter directly, so no file or text parsing is involved. The first row names
// the columns, and the data rows after it become list[0] "Text", list[1] "Huge", list[2] "Neg",
// list[3] "NaN" and list[4] "Short".
TEST_F(ProbeReadersTest, RowsToReferencesTakeHostileFields)
{
    // Numbers that are no numbers, huge, negative or NaN must not crash or loop; short rows
    // read missing fields as empty.
    const DeltaColorList list = ColorFileImport::referencesFromRows({
        {"ORDER", "NAME", "L", "a", "b", "MEASUREMENT"},
        {"abc", "Text", "x", "y", "z", "0"},
        {"1e999", "Huge", "1e999", "-1e999", "1e308", "0"},
        {"-5", "Neg", "-10", "-500", "500", "0"},
        {"7", "NaN", "nan", "nan", "nan", "0"},
        {"8", "Short"},
        {},
    });
    // Short rows keep their place with absent values; an empty row gives nothing to crash on.
    ASSERT_GE(list.size(), 5u);
    // This covers the "Short" row too: it ends before the MEASUREMENT column, and the missing
    // value must count as 0.
    for (const DeltaColorRef& r : list)
        EXPECT_EQ(r->measurement(), 0);
    // A negative order is kept as it stands, neither clamped nor replaced.
    EXPECT_EQ(list[2]->order(), -5.0);
    EXPECT_EQ(list[4]->name(), std::string("Short"));
    EXPECT_FALSE(list[4]->refL()) << "a short row leaves its Lab absent";
    // Drops what the rows above logged, so the following cases start with an empty log.
    logger.lines.clear();

    // A MEASUREMENT column beyond every row's end reads as 0: all rows are references.
    const DeltaColorList shortRows = ColorFileImport::referencesFromRows(
        {{"NAME", "L", "a", "b", "MEASUREMENT"}, {"A", "1", "2", "3"}, {"A", "4", "5", "6"}});
    // Both rows carry the name "A" and still give two references; equal names are not merged at
    // this stage.
    EXPECT_EQ(shortRows.size(), 2u);

    // A Lab group without its b column: L and a read, b stays absent.
    const DeltaColorList noB =
        ColorFileImport::referencesFromRows({{"NAME", "L", "a"}, {"X", "50", "10"}});
    // The two columns that exist are read into their places, and the missing third one must not
    // cost the row its reference.
    ASSERT_EQ(noB.size(), 1u);
    ASSERT_TRUE(noB[0]->refL());
    EXPECT_NEAR(noB[0]->refLAsFloat(), 50, 1e-3);
    EXPECT_NEAR(noB[0]->refAAsFloat(), 10, 1e-3);
    EXPECT_FALSE(noB[0]->refB());

    // Spectral end columns in the wrong order, or only one of them.
    const DeltaColorList reversed = ColorFileImport::referencesFromRows(
        {{"NAME", "SPECTRAL_730", "SPECTRAL_380", "L", "a", "b"}, {"S", "1", "2", "50", "0", "0"}});
    // Just the count is checked: end columns in reverse order must not make the reader drop the
    // row, whose Lab columns are sound.
    EXPECT_EQ(reversed.size(), 1u);
    // A heading with no rows under it and a table without even a heading both give an empty list.
    const DeltaColorList headerOnly = ColorFileImport::referencesFromRows({{"L", "a", "b"}});
    EXPECT_TRUE(headerOnly.empty());
    EXPECT_TRUE(ColorFileImport::referencesFromRows({}).empty());
    logger.lines.clear();
}

TEST_F(ProbeReadersTest, TextThatIsNotUTF8OpensAsWindows1252)
{
    DocumentError error;
    // Latin-1 "Grün" and an overlong form: read byte by byte as Windows-1252.
    ASSERT_TRUE(document.readFromData(raw("ORDER;NAME;L;a;b\n1;Gr\xFCn;50;0;0\n2;\xC0\xAF;1;0;0\n"),
                                      "CSVDocumentType", error));
    // Worked through: byte FC is ü, written in UTF-8 as C3 BC. Bytes C0 and AF are À and the
    // macron, written as C3 80 and C2 AF, so two input bytes become four.
    EXPECT_EQ(names(), (std::vector<std::string>{"Gr\xC3\xBCn", "\xC3\x80\xC2\xAF"}));

    // Replaces the two references just read, so the import below has one known name to match.
    document.setReferences({labReference("Keep", 50, 0, 0, 1)});
    write("bad.csv", "ORDER;NAME;L;a;b\n1;Keep;\xC0\xAF;0;0\n2;New;10;0;0\n");
    // With false as the last argument, readings are matched to references by name. "Keep" is found
    // and gets the reading as an improvement even though its L field is no number; "New" matches
    // nothing and becomes a reference of its own.
    ColorFileImport::importMeasurementsWithURL(document, file("bad.csv"), false);
    EXPECT_EQ(names(), (std::vector<std::string>{"Keep", "New"}));
    ASSERT_TRUE(document.references()[0]->improvements());
    EXPECT_EQ(document.references()[0]->improvements()->size(), 1u);
    logger.lines.clear();

    // A file that does not exist adds nothing, and says so.
    ColorFileImport::importMeasurementsWithURL(document, file("missing.csv"), false);
    // Still the two references from the import above; the single alert comes from the missing
    // file.
    EXPECT_EQ(document.references().size(), 2u);
    EXPECT_EQ(alerts.alerts.size(), 1u);
    alerts.alerts.clear();
    logger.lines.clear();
}

// A type name for which no reader is registered must make readFromData return false instead of
// trying some other reader.
TEST_F(ProbeReadersTest, UnknownTypeFails)
{
    DocumentError error;
    EXPECT_FALSE(document.readFromData(raw("a;b\n"), "PDFDocumentType", error));
    logger.lines.clear();
}

// ---- CGATS ----

TEST_F(ProbeReadersTest, CGATSSheetsAsLcmsReadsThem)
{
    // The five standard fields, in the order in which the reader returns them as ORDER, NAME, L, a
    // and b.
    const std::vector<std::string> lab = {"SAMPLE_ID", "SAMPLE_NAME", "LAB_L", "LAB_A", "LAB_B"};
    const std::string good = cgats(lab, {{"A1", "Grün blau", "50.5", "-3.25", "7"},
                                         {"A2", "Two", "60", "0", "0"}});
    const CSVTable table = ColorFileImport::importFromCIT3(raw(good));
    // One heading row plus the sheet's two data rows.
    ASSERT_EQ(table.size(), 3u);
    EXPECT_EQ(table[0], (CSVRow{"ORDER", "NAME", "L", "a", "b"}));
    // The sample id goes into the ORDER column as text; it need not be a number at this point.
    EXPECT_EQ(table[1][0], "A1");
    EXPECT_EQ(table[1][1], "Grün blau");
    // Lab values pass through a number and are written with six decimals, so the sheet's "50.5"
    // returns as "50.500000". The comparison is on the text.
    EXPECT_EQ(table[1][2], "50.500000");
    EXPECT_EQ(table[1][3], "-3.250000");

    // Garbage, a truncated sheet and an empty buffer give an empty table and no crash.
    struct Case { const char* what; std::string bytes; };
    // The garbage string has its length of 13 given explicitly because it begins with a zero byte,
    // which would otherwise end it at once. The last case is a well-formed sheet that lacks LAB_B,
    // and an incomplete Lab group is enough to refuse the whole sheet.
    const Case bad[] = {
        {"empty", ""},
        {"garbage", std::string("\x00\xFF\xFE garbage \x01", 13)},
        {"cut in the header", good.substr(0, 40)},
        {"no Lab", cgats({"SAMPLE_ID", "LAB_L", "LAB_A"}, {{"1", "2", "3"}})},
    };
    for (const Case& c : bad) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(ColorFileImport::importFromCIT3(raw(c.bytes)).empty());
    }
    // A sheet cut inside its data: either refused or read without reading past the data.
    const CSVTable cut = ColorFileImport::importFromCIT3(raw(good.substr(0, good.size() - 30)));
    // At most the heading and two data rows. Fewer rows, or none, are accepted, since the outcome
    // depends on how much of the cut sheet lcms takes.
    EXPECT_LE(cut.size(), 3u);

    // Hostile set counts: whatever lcms makes of them, the rows are those lcms reports.
    for (const char* sets : {"0", "-5", "2147483647", "40000", "abc", "1e300"}) {
        SCOPED_TRACE(sets);
        // The keyword and its value may be separated by a tab or by a space. The tab form is tried
        // first, and if the text came back unchanged the space form is tried next.
        const std::string text = replaced(good, "NUMBER_OF_SETS\t2", std::string("NUMBER_OF_SETS\t") + sets);
        const std::string spaced = text == good
            ? replaced(good, "NUMBER_OF_SETS 2", std::string("NUMBER_OF_SETS ") + sets) : text;
        // If neither form matched, the loop would be testing the untouched sheet and pass for no
        // reason, so this stops the test.
        ASSERT_NE(spaced, good) << "the fixture holds no NUMBER_OF_SETS line:\n" << good;
        const CSVTable rows = ColorFileImport::importFromCIT3(raw(spaced));
        // lcms loads the same bytes on its own to decide what to expect. If it refuses them, our
        // reader must give no rows; if it accepts them, the heading and the two real rows are the
        // upper limit.
        cmsHANDLE it8 = cmsIT8LoadFromMem(nullptr, spaced.data(), cmsUInt32Number(spaced.size()));
        if (!it8) {
            EXPECT_TRUE(rows.empty());
            continue;
        }
        // Only the fact that the sheet loaded matters, so the handle can go before the check.
        cmsIT8Free(it8);
        EXPECT_LE(rows.size(), 3u) << "rows invented beyond the sheet's data";
    }
}

TEST_F(ProbeReadersTest, CGATSSpectralFieldsAndNullCells)
{
    std::vector<std::string> fields = {"SAMPLE_NAME", "LAB_L", "LAB_A", "LAB_B"};
    std::vector<std::string> row = {"S", "50", "1", "2"};
    // From 380 to 730 in steps of 10 there are 36 wavelengths. Each value is its wavelength
    // divided by 1000, so a value that lands in the wrong column shows at once.
    for (int nm = 380; nm <= 730; nm += 10) {
        fields.push_back("SPECTRAL_NM" + std::to_string(nm));
        row.push_back(std::to_string(nm / 1000.0));
    }
    const CSVTable table = ColorFileImport::importFromCIT3(raw(cgats(fields, {row})));
    ASSERT_EQ(table.size(), 2u);
    // 41 is ORDER, NAME, L, a and b plus the 36 spectral columns. The spectrum therefore starts at
    // index 5 and ends at index 40, and the "NM" of the sheet's field names is gone from the
    // heading.
    ASSERT_EQ(table[0].size(), 41u);
    EXPECT_EQ(table[0][5], "SPECTRAL_380");
    EXPECT_EQ(table[0][40], "SPECTRAL_730");
    ASSERT_EQ(table[1].size(), 41u);
    // The sheet has no SAMPLE_ID field, so the reader fills the ORDER column itself; the first row
    // gets 0.
    EXPECT_EQ(table[1][0], "0");
    EXPECT_EQ(table[1][1], "S");
    EXPECT_EQ(table[1][40], "0.730000");

    // Spectral ends in the wrong order: no values past the Lab, nothing read out of place.
    const CSVTable reversed = ColorFileImport::importFromCIT3(raw(cgats(
        {"LAB_L", "LAB_A", "LAB_B", "SPECTRAL_730", "SPECTRAL_380"}, {{"1", "2", "3", "4", "5"}})));
    ASSERT_EQ(reversed.size(), 2u);
    // The five standard columns remain. The row keeps its Lab even though its spectrum is dropped.
    EXPECT_EQ(reversed[1].size(), 5u);
    // Without a SAMPLE_NAME field the reader makes up a name from the row's index, which is 0 for
    // the first row.
    EXPECT_EQ(reversed[1][1], "NAME_0");

    // A sheet whose data rows have empty cells (lcms gives NULL for them).
    cmsHANDLE it8 = cmsIT8Alloc(nullptr);
    cmsIT8SetSheetType(it8, "CTI3");
    cmsIT8SetPropertyDbl(it8, "NUMBER_OF_FIELDS", 5);
    const char* names[] = {"SAMPLE_ID", "SAMPLE_NAME", "LAB_L", "LAB_A", "LAB_B"};
    for (int i = 0; i < 5; ++i)
        cmsIT8SetDataFormat(it8, i, names[i]);
    cmsIT8SetPropertyDbl(it8, "NUMBER_OF_SETS", 2);
    // Column 2 is LAB_L. This is the one cell set out of ten: row 0 also lacks its a and b, and
    // row 1 stays entirely unset.
    cmsIT8SetDataRowCol(it8, 0, 2, "10");        // row 0 without id or name
    cmsUInt32Number size = 0;
    cmsIT8SaveToMem(it8, nullptr, &size);
    std::string text(size, '\0');
    cmsIT8SaveToMem(it8, text.data(), &size);
    cmsIT8Free(it8);
    text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
    const CSVTable holes = ColorFileImport::importFromCIT3(raw(text));
    // Refusing the sheet is accepted. If it is read, the rows must keep their full shape, a
    // heading and two rows of five fields each, so later code can index the columns.
    if (!holes.empty()) {
        ASSERT_EQ(holes.size(), 3u);
        for (const CSVRow& r : holes)
            EXPECT_EQ(r.size(), 5u);
    }
}

// ---- XML ----

TEST_F(ProbeReadersTest, XMLEntitiesAreNeverExpanded)
{
    // The gradient name mixes four kinds of reference: an external entity, an entity declared in
    // the document, the predefined &amp; and the character reference &#65;, which stands for "A".
    const std::string external = R"(<?xml version="1.0"?>
<!DOCTYPE x [ <!ENTITY secret SYSTEM "file:///etc/passwd"> <!ENTITY inner "INNER"> ]>
<ColorLibraries><ColorLibrary>
  <Gradient Space="LAB32" GradientName="a&secret;b&inner;c&amp;d&#65;">50,0,0@0</Gradient>
</ColorLibrary></ColorLibraries>
)";
    // The declarations and the undecoded entities must not make the reader refuse the file; the
    // gradient with its one stop is still read.
    ASSERT_TRUE(ColorFileImport::readFromQorColorBoxDocument(document, raw(external)));
    ASSERT_EQ(document.references().size(), 1u);
    const std::string name = document.references()[0]->name().value_or("");
    // "root:" would appear if the contents of the named file had been pulled into the name, and
    // "INNER" if the declared entity had been replaced by its text.
    EXPECT_EQ(name.find("root:"), std::string::npos) << name;
    EXPECT_EQ(name.find("INNER"), std::string::npos) << name;
    // Predefined entities and character references are decoded.
    EXPECT_NE(name.find("c&dA"), std::string::npos) << name;
    logger.lines.clear();

    // A billion-laughs ink set: read, nothing expanded, bounded size.
    std::string bomb = "<?xml version=\"1.0\"?>\n<!DOCTYPE b [\n <!ENTITY l0 \"lol\">\n";
    // Each level refers ten times to the level below, so l1 stands for 10 copies of "lol" and l9
    // for 10 to the power 9, about 3 GB of text from a document of under 2 KB.
    for (int i = 1; i < 10; ++i)
        bomb += " <!ENTITY l" + std::to_string(i) + " \"" + std::string() + "&l" + std::to_string(i - 1)
                + ";&l" + std::to_string(i - 1) + ";&l" + std::to_string(i - 1) + ";&l"
                + std::to_string(i - 1) + ";&l" + std::to_string(i - 1) + ";&l" + std::to_string(i - 1)
                + ";&l" + std::to_string(i - 1) + ";&l" + std::to_string(i - 1) + ";&l"
                + std::to_string(i - 1) + ";&l" + std::to_string(i - 1) + ";\">\n";
    bomb += "]>\n<PrintScheme><InkSet><Ink LongName=\"&l9;\" GradientLAB32=\"50,0,0@0\"/></InkSet></PrintScheme>\n";
    const std::optional<CSVTable> rows = ColorFileImport::importFromXML(raw(bomb));
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 2u);
    // Column 1 is the ink's name. The limit of 100 characters leaves room for an undecoded "&l9;"
    // but not for the 300 characters that two levels of expansion already give.
    EXPECT_LT((*rows)[1][1].size(), 100u);
    logger.lines.clear();
}

TEST_F(ProbeReadersTest, BrokenXMLChangesNothing)
{
    // One known reference stands in the document so that the loop can tell whether a failed read
    // cleared or altered it.
    document.setReferences({labReference("Keep", 50, 0, 0, 1)});
    const std::string good = R"(<ColorLibraries><ColorLibrary><Gradient Space="LAB32" GradientName="N">50,0,0@0</Gradient></ColorLibrary></ColorLibraries>)";
    struct Case { const char* what; std::string text; };
    // Cutting 20 characters removes the last closing tag and the end of the one before it, so two
    // elements stay open. The binary case needs its length of 5 spelled out because it begins with
    // a zero byte.
    const Case cases[] = {
        {"empty", ""},
        {"truncated", good.substr(0, good.size() - 20)},
        {"not XML", "ORDER;NAME\n1;x\n"},
        {"binary", std::string("\0\1\2\3<", 5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(ColorFileImport::readFromQorColorBoxDocument(document, raw(c.text)));
        EXPECT_FALSE(ColorFileImport::readFromXCMDocument(document, raw(c.text)));
        EXPECT_FALSE(ColorFileImport::readFromXMLDocument(document, raw(c.text)));
        ASSERT_EQ(document.references().size(), 1u);
        EXPECT_EQ(document.references()[0]->name(), std::string("Keep"));
        // Unlike the three document readers, which return false, importFromXML answers unreadable
        // input with a table that holds just the heading. It returns no table at all for a
        // download error, as the next test shows.
        const std::optional<CSVTable> rows = ColorFileImport::importFromXML(raw(c.text));
        ASSERT_TRUE(rows);
        EXPECT_EQ(*rows, (CSVTable{{"ORDER", "NAME", "L", "a", "b"}}));
    }
    // An ink set without inks is refused and changes nothing.
    EXPECT_FALSE(ColorFileImport::readFromXMLDocument(document, raw("<PrintScheme><InkSet/></PrintScheme>")));
    EXPECT_EQ(document.references().size(), 1u);
    logger.lines.clear();
}

// A server's error message can arrive in place of the library file. Both readers must recognise it
// by its root element, in either spelling, and show its text to the user.
TEST_F(ProbeReadersTest, DownloadErrorRootAlertsAndReadsNothing)
{
    document.setReferences({labReference("Keep", 50, 0, 0, 1)});
    for (const char* root : {"errorMessage", "ErrorMessage"}) {
        SCOPED_TRACE(root);
        const std::string text = std::string("<") + root + ">Quota &amp; limit</" + root + ">";
        EXPECT_FALSE(ColorFileImport::readFromQorColorBoxDocument(document, raw(text)));
        EXPECT_FALSE(ColorFileImport::importFromXML(raw(text)));
        // One alert from each of the two calls above.
        ASSERT_EQ(alerts.alerts.size(), 2u);
        for (const Alert& a : alerts.alerts) {
            EXPECT_EQ(a.title, "Download error");
            // The text is the root element's content with &amp; decoded, set between quotes.
            EXPECT_EQ(a.text, "Sorry, there was one error: 'Quota & limit'");
            EXPECT_EQ(a.buttons, std::vector<std::string>{"OK"});
        }
        // Cleared inside the loop; otherwise the second spelling would find four alerts instead of
        // two.
        alerts.alerts.clear();
        EXPECT_EQ(document.references().size(), 1u);
    }
    logger.lines.clear();
}

TEST_F(ProbeReadersTest, HostileGradientStopsAreSkippedNotCrashed)
{
    // Stops with missing parts beside one sound stop in each gradient.
    const char* hostile[] = {"1,2@0", "@", "abc", "1,2,3", "1,2,3@", "1,2,3@-1", "1,2,3@999",
                             ";;;", "1,2,3,4,5@7", ",,@0", "nan,nan,nan@0", "1e999,0,0@0",
                             "1,2,3@0@1"};
    // Every odd stop gets a gradient of its own, H0 to H12, and comes first in it, so a reader
    // that gives up at a bad stop also loses the sound ones at 64 and 128.
    std::string xml = "<ColorLibraries><ColorLibrary>";
    int g = 0;
    for (const char* stop : hostile)
        xml += "<Gradient Space=\"LAB32\" GradientName=\"H" + std::to_string(g++) + "\">" + stop
               + ";50,0,0@64;60,0,0@128</Gradient>";
    xml += "</ColorLibrary></ColorLibraries>";
    ASSERT_TRUE(ColorFileImport::readFromQorColorBoxDocument(document, raw(xml)));
    for (int i = 0; i < g; ++i) {
        SCOPED_TRACE(hostile[i]);
        // A stop becomes a reference named after its gradient and position, for example "H0@64".
        // What the odd stop itself yields is left open.
        EXPECT_TRUE(hasName("H" + std::to_string(i) + "@64")) << "the sound stop is lost";
    }
    // The same stops in an ink set and a coloration.
    std::string inks = "<PrintScheme><InkSet>";
    // The inks share one name, since here just the success of the read is checked and no ink is
    // looked up.
    for (const char* stop : hostile)
        inks += std::string("<Ink LongName=\"I\" GradientLAB32=\"") + stop + ";50,0,0@64\"/>";
    // This ink has no gradient attribute at all, which must not make the whole set fail.
    inks += "<Ink LongName=\"NoStops\"/></InkSet></PrintScheme>";
    EXPECT_TRUE(ColorFileImport::readFromXMLDocument(document, raw(inks)));
    EXPECT_TRUE(ColorFileImport::importFromXML(raw(inks)));
    const std::string xcm = std::string("<C><Coloration><ColorationItem><Gradient Space=\"LAB\" GradientName=\"g\">")
        + "1,2@0;;@;300,300,300@10</Gradient></ColorationItem></Coloration></C>";
    // Two values, an empty stop, a bare "@" and a colour of 300,300,300: the read must succeed
    // even when no stop is sound.
    EXPECT_TRUE(ColorFileImport::readFromXCMDocument(document, raw(xcm)));
    logger.lines.clear();
}

TEST_F(ProbeReadersTest, DeepAndWideXMLIsReadWithoutRecursionTrouble)
{
    // 200,000 nested elements make 1.4 million characters. Code that calls itself once per level,
    // be it in the parser, the tree walk or the clean-up, would need 200,000 stack frames.
    std::string deep;
    for (int i = 0; i < 200000; ++i)
        deep += "<a>";
    for (int i = 0; i < 200000; ++i)
        deep += "</a>";
    // The results are ignored on purpose: whether such a document is accepted is open, and the
    // test passes when the three readers return.
    ColorFileImport::readFromQorColorBoxDocument(document, raw(deep));
    ColorFileImport::readFromXCMDocument(document, raw(deep));
    ColorFileImport::importFromXML(raw(deep));
    logger.lines.clear();
}

TEST_F(ProbeReadersTest, ImportPicksReaderBySniffAndExtension)
{
    document.setReferences({labReference("A", 50, 0, 0, 1)});
    // A CGATS file given the .csv extension is still read as CGATS.
    write("sheet.csv", cgats({"SAMPLE_NAME", "LAB_L", "LAB_A", "LAB_B"}, {{"A", "52", "0", "0"}}));
    // The reading is named "A" like the one reference, so it becomes an improvement of it and the
    // number of references stays at one. Read as plain rows, the sheet would not give that result.
    ColorFileImport::importMeasurementsWithURL(document, file("sheet.csv"), false);
    ASSERT_EQ(document.references().size(), 1u);
    ASSERT_TRUE(document.references()[0]->improvements());
    ASSERT_EQ(document.references()[0]->improvements()->size(), 1u);
    EXPECT_NEAR((*document.references()[0]->improvements())[0]->measuredLAsFloat(), 52, 1e-3);

    // A ".printed" file named with a hostile path component still only sets printed Lab.
    std::filesystem::create_directories(folder / "sub");
    write("sub/x.printed", "NAME;L;a;b\nA;40;1;2\nB;10;0;0\n");
    ColorFileImport::importMeasurementsWithURL(document, (folder / "sub" / ".." / "sub" / "x.printed").string(), false);
    // "A" is known and gets the printed Lab; "B" is not, so it is added as a second reference.
    ASSERT_EQ(document.references().size(), 2u);
    ASSERT_TRUE(document.references()[0]->printedL());
    // printedL is held as a fraction of 1, so an L of 40 is stored as 0.40.
    EXPECT_NEAR(*document.references()[0]->printedL() * 100, 40, 1e-3);
    // Still the one improvement from sheet.csv: a printed value is no new measurement.
    EXPECT_EQ(document.references()[0]->improvements()->size(), 1u);
    logger.lines.clear();
}

// ---- Readers under a decimal-comma locale ----

TEST_F(ProbeReadersTest, ReadersIgnoreTheNumericLocale)
{
    // Copied into a string because the pointer setlocale returns may be overwritten by the next
    // call to it.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    // setlocale returns null and changes nothing when the locale is missing, so skipping here
    // needs no restore.
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8"))
        GTEST_SKIP() << "the de_DE.UTF-8 locale is not installed";

    // All reading happens between the two setlocale calls and the checks come after. A failing
    // ASSERT leaves the function at once and would otherwise keep the comma locale for later
    // tests; the strtod calls in the checks need a decimal point as well.
    DocumentError error;
    const bool opened = document.readFromData(raw("ORDER;NAME;L;a;b\n7;Grey;51,5;2,5;-3,5\n"),
                                              "CSVDocumentType", error);
    const CSVTable sheet = ColorFileImport::importFromCIT3(raw(cgats(
        {"SAMPLE_NAME", "LAB_L", "LAB_A", "LAB_B"}, {{"S", "50.5", "-3.25", "7"}})));
    const std::optional<CSVTable> inks = ColorFileImport::importFromXML(raw(
        "<PrintScheme><InkSet><Ink LongName=\"I\" GradientLAB32=\"20.5,10.25,5@0\"/></InkSet></PrintScheme>"));
    // This replaces the references the CSV text gave, which is why the checks below find one
    // reference with an L of 20.5 and not "Grey".
    ColorFileImport::readFromQorColorBoxDocument(document, raw(
        "<L><G><Gradient Space=\"LAB32\" GradientName=\"B\">20.5,10.25,5@0</Gradient></G></L>"));
    std::setlocale(LC_ALL, previous.c_str());

    ASSERT_TRUE(opened);
    ASSERT_EQ(sheet.size(), 2u);
    EXPECT_EQ(sheet[1][2], "50.500000");
    EXPECT_EQ(sheet[1][3], "-3.250000");
    ASSERT_TRUE(inks);
    ASSERT_EQ(inks->size(), 2u);
    // The record keeps single precision: compare the numbers, not the digits.
    EXPECT_NEAR(std::strtod((*inks)[1][2].c_str(), nullptr), 20.5, 1e-4) << (*inks)[1][2];
    EXPECT_NEAR(std::strtod((*inks)[1][3].c_str(), nullptr), 10.25, 1e-4) << (*inks)[1][3];
    // The number must also be written with a point: a comma here would show that the locale
    // affected the formatting.
    EXPECT_EQ((*inks)[1][3].find(','), std::string::npos);
    ASSERT_EQ(document.references().size(), 1u);
    EXPECT_NEAR(document.references()[0]->refLAsFloat(), 20.5, 1e-3);
    EXPECT_NEAR(document.references()[0]->refAAsFloat(), 10.25, 1e-3);
    logger.lines.clear();
}

// Follows the same order as the test above, with the locale restored before the first check, but
// looks at the values the CSV reader stored.
TEST_F(ProbeReadersTest, CSVUnderDecimalCommaLocaleKeepsFractions)
{
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8"))
        GTEST_SKIP() << "the de_DE.UTF-8 locale is not installed";
    DocumentError error;
    const bool opened = document.readFromData(raw("ORDER;NAME;L;a;b\n7;Grey;51,5;2,5;-3,5\n"),
                                              "CSVDocumentType", error);
    std::setlocale(LC_ALL, previous.c_str());
    ASSERT_TRUE(opened);
    ASSERT_EQ(document.references().size(), 1u);
    // If the reader turned the comma into a point and then used a locale-bound conversion, "51.5"
    // would be read up to the point and give 51 under this locale.
    EXPECT_NEAR(document.references()[0]->refLAsFloat(), 51.5, 1e-3);
    EXPECT_NEAR(document.references()[0]->refBAsFloat(), -3.5, 1e-3);
    logger.lines.clear();
}

TEST_F(ProbeReadersTest, ImportFromAFolderAddsNothing)
{
    document.setReferences({labReference("A", 50, 0, 0, 1)});
    // The folder is named like a CSV file, so its extension alone does not give it away.
    std::filesystem::create_directories(folder / "dir.csv");
    ColorFileImport::importMeasurementsWithURL(document, (folder / "dir.csv").string(), false);
    ColorFileImport::importMeasurementsWithURL(document, (folder / "dir.csv").string(), true);
    ASSERT_EQ(document.references().size(), 1u);
    // Either no list of improvements or an empty one is accepted.
    EXPECT_FALSE(document.references()[0]->improvements()
                 && !document.references()[0]->improvements()->empty());
    // One alert from each call, in matching by name and in best-match mode.
    EXPECT_EQ(alerts.alerts.size(), 2u);
    alerts.alerts.clear();
    logger.lines.clear();
}

TEST_F(ProbeReadersTest, ImportPanelsOfferTheirExtensionsAndCancelDoesNothing)
{
    document.setReferences({labReference("A", 50, 0, 0, 1)});
    write("m.csv", "NAME;L;a;b\nA;52;0;0\n");
    ScriptedFilePanel panel;
    // 0 means the panel was cancelled. The path is filled in all the same, so code that ignored
    // the return code would import the file and be noticed.
    panel.returnCode = 0;
    panel.path = file("m.csv");
    ColorFileImport::importMeasurements(document, panel);
    ColorFileImport::findBetterMeasurements(document, panel);
    // Both calls must have opened the panel once, and they are recorded in call order: the plain
    // import first, then the search for better measurements, which does not offer "xml".
    ASSERT_EQ(panel.requests.size(), 2u);
    EXPECT_EQ(panel.requests[0].kind, FilePanelRequest::Kind::Open);
    EXPECT_EQ(panel.requests[0].extensions,
              (std::vector<std::string>{"txt", "csv", "ti3", "printed", "xml"}));
    EXPECT_EQ(panel.requests[1].extensions,
              (std::vector<std::string>{"txt", "csv", "ti3", "printed"}));
    // Cancel imports nothing.
    EXPECT_FALSE(document.references()[0]->improvements()
                 && !document.references()[0]->improvements()->empty());

    // OK imports the chosen file.
    panel.returnCode = 1;
    ColorFileImport::importMeasurements(document, panel);
    ASSERT_TRUE(document.references()[0]->improvements());
    EXPECT_EQ(document.references()[0]->improvements()->size(), 1u);
    logger.lines.clear();
}

TEST_F(ProbeReadersTest, BestMatchTakesOnlyReadingsThatImprove)
{
    DeltaColorRef r1 = labReference("R1", 50, 0, 0, 1);
    setMeasured(*r1, 50, 0, 0);                 // delta 0, read as 99,999
    DeltaColorRef r2 = labReference("R2", 70, 0, 0, 2);
    setMeasured(*r2, 72, 0, 0);                 // delta 2
    document.setReferences({r1, r2});
    // Distances in L decide. X at 71 is 1 from R2 and beats its delta of 2. W at 52 is 2 from R1,
    // which counts as unmeasured. V at 60 is 10 from both and goes to neither. Z at 74.5 is 4.5
    // from R2's reference and too far to help.
    write("best.csv", "NAME;L;a;b\nX;71;0;0\nW;52;0;0\nV;60;0;0\nZ;74,5;0;0\n");
    ColorFileImport::importMeasurementsWithURL(document, file("best.csv"), true);

    ASSERT_EQ(document.references().size(), 2u) << "best-match mode never adds references";
    const DeltaColor& one = *document.references()[0];
    const DeltaColor& two = *document.references()[1];
    ASSERT_TRUE(one.improvements());
    ASSERT_EQ(one.improvements()->size(), 1u);
    EXPECT_NEAR((*one.improvements())[0]->measuredLAsFloat(), 52, 1e-3);
    // The first reading taken is numbered 1, while a reference itself has measurement 0.
    EXPECT_EQ((*one.improvements())[0]->measurement(), 1);
    ASSERT_TRUE(two.improvements());
    ASSERT_EQ(two.improvements()->size(), 1u) << "Z (2.5 from R2, whose delta is 2) must be dropped";
    EXPECT_NEAR((*two.improvements())[0]->measuredLAsFloat(), 71, 1e-3);
    // The improvement carries the Lab of the reference it was matched to, 70, beside its own
    // reading of 71.
    EXPECT_NEAR((*two.improvements())[0]->refLAsFloat(), 70, 1e-3);
    logger.lines.clear();

    // An empty document takes nothing in best-match mode.
    qorMatchDocument empty;
    ColorFileImport::importMeasurementsWithURL(empty, file("best.csv"), true);
    EXPECT_TRUE(empty.references().empty());
    logger.lines.clear();
}
