// ColorFileImportTest.cpp (qormatch_model tests)

#include "ColorFileImport.h"

#include "ParsingExtensions.h"
#include "qorMatchDocument.h"

#include "FilesTestSupport.h"

#include <lcms2.h>

#include <algorithm>
#include <random>

namespace {

// Exercises the choices of the colour-box reader. "One" repeats one colour, "G" has three stops,
// and "lab32" shows that the space is matched without regard to case. "Eight" uses the 8-bit form,
// "Other" is a space that gives no colour, and "Attr" has an unsupported space but carries its Lab
// stops in an attribute.
const char kColorBox[] = R"(<?xml version="1.0" encoding="utf-8"?>
<ColorLibraries>
  <ColorLibrary Name="First">
    <Gradient Space="LAB32" GradientName="One">20,10,5@0;20,10,5@255</Gradient>
  </ColorLibrary>
  <ColorLibrary Name="Second">
    <Gradient Space="lab32" GradientName="G">10,0,0@0;20,0,0@128;30,0,0@255</Gradient>
    <Gradient Space="LAB" GradientName="Eight">255,128,0@0</Gradient>
    <Gradient Space="RGB" GradientName="Other">1,2,3@0</Gradient>
    <Gradient Space="XYZ" GradientName="Attr" GradientAsCIELab32="50,0,0@0"/>
  </ColorLibrary>
</ColorLibraries>
)";

// Cyan's two stops hold the same colour while Red's three differ, which decides whether the names
// get a stop number.
const char kInkSet[] = R"(<?xml version="1.0"?>
<PrintScheme><InkSet>
  <Ink LongName="Cyan" GradientLAB32="20,10,5@0;20,10,5@255"/>
  <Ink LongName="Red" GradientLAB32="50,60,40@0;60,50,30@128;90,5,5@255"/>
</InkSet></PrintScheme>
)";

// The unrelated element before the item is there to be counted: it takes position 0 and pushes the
// item to 1.
const char kColoration[] = R"(<Colorations>
  <Coloration Name="c0">
    <Other/>
    <ColorationItem ChannelIndex="0"><Gradient Space="LAB32" GradientName="blue">30,20,-40@0</Gradient></ColorationItem>
  </Coloration>
</Colorations>
)";

// Expanding the entities would turn the name into 10 x 10 copies of "lol", 300 characters from a
// few lines; more levels would grow by ten each time.
const char kEntityBomb[] = R"(<?xml version="1.0"?>
<!DOCTYPE lolz [
 <!ENTITY lol "lol">
 <!ENTITY lol2 "&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;">
 <!ENTITY lol3 "&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;">
]>
<ColorLibraries><ColorLibrary>
  <Gradient Space="LAB32" GradientName="&lol3;">50,0,0@0</Gradient>
</ColorLibrary></ColorLibraries>
)";

// A CGATS sheet written by lcms with the given fields; each row holds the fields' texts.
std::string sheet(const std::vector<std::string>& fields,
                  const std::vector<std::vector<std::string>>& rows, bool sets = true)
{
    cmsHANDLE it8 = cmsIT8Alloc(nullptr);
    cmsIT8SetSheetType(it8, "CTI3");
    // lcms sizes its format and data tables from these two counts, so each must be set before the
    // cells that depend on it.
    cmsIT8SetPropertyDbl(it8, "NUMBER_OF_FIELDS", double(fields.size()));
    for (size_t i = 0; i < fields.size(); ++i)
        cmsIT8SetDataFormat(it8, int(i), fields[i].c_str());
    cmsIT8SetPropertyDbl(it8, "NUMBER_OF_SETS", double(rows.size()));
    for (size_t r = 0; r < rows.size(); ++r)
        for (size_t f = 0; f < fields.size(); ++f)
            cmsIT8SetDataRowCol(it8, int(r), int(f), rows[r][f].c_str());
    cmsUInt32Number size = 0;
    // The first call, without a buffer, only reports the size needed; the second fills the buffer.
    cmsIT8SaveToMem(it8, nullptr, &size);
    std::string text(size, '\0');
    cmsIT8SaveToMem(it8, text.data(), &size);
    cmsIT8Free(it8);
    // The reported size includes the closing zero byte, which must not become part of the text.
    text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
    // Removes the whole line with its line break, leaving a sheet that has data but does not
    // announce how many sets.
    if (!sets) {
        const size_t at = text.find("NUMBER_OF_SETS");
        text.erase(at, text.find('\n', at) - at + 1);
    }
    return text;
}

// Gives the reference in Lab units, not in the encoded form that refL and its siblings return.
std::vector<double> refLab(const DeltaColor& c)
{
    return {c.refLAsFloat(), c.refAAsFloat(), c.refBAsFloat()};
}

void expectNear(const std::vector<double>& actual, const std::vector<double>& expected,
                double tolerance = 1e-3)
{
    // A fatal check ends only this helper, which is enough: it keeps the loop from reading past
    // the shorter list, and the calling test goes on.
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i)
        EXPECT_NEAR(actual[i], expected[i], tolerance) << "component " << i;
}

// Reads through the same two roads as the program: opening a text as a document of a given type,
// and importing a file into a document already open. Many tests run the same bytes through both,
// because opening replaces the references while importing adds to them.
class ColorFileImportTest : public FilesTest
{
protected:
    void SetUp() override
    {
        FilesTest::SetUp();
        // Opening by type depends on the readers registered here. This runs before each test, so
        // registering again has to be harmless.
        ColorFileImport::registerReaders();
    }

    // Drops the error text; tests that check the reason call readFromData themselves. The same
    // document is used each time, so a successful second call replaces the colours of the first.
    bool open(const std::string& text, const char* type)
    {
        DocumentError error;
        return document.readFromData(bytes(text), type, error);
    }

    std::vector<std::string> names() const
    {
        std::vector<std::string> list;
        for (const DeltaColorRef& r : document.references())
            list.push_back(r->name().value_or("<none>"));
        return list;
    }

    qorMatchDocument document;
};

} // namespace

TEST(ParsingExtensions, RowsAndFields)
{
    struct Case { const char* text; CSVTable rows; };
    // The rules in small: an empty field between separators is kept, but one after the last
    // separator is not, so "a;b;" has two fields. Quote marks stay in the field, blanks after a
    // separator are skipped, comma and semicolon both separate, and a run of line breaks makes no
    // empty rows. U+2028 ends a line too.
    const Case cases[] = {
        {"a;;b", {{"a", "", "b"}}},
        {"a;b;", {{"a", "b"}}},
        {"\"a\";b", {{"\"a\"", "b"}}},
        {"a; \tb,c", {{"a", "b", "c"}}},
        {"a\n\n\r\nb\r", {{"a"}, {"b"}}},
        {"x;y\xE2\x80\xA8z", {{"x", "y"}, {"z"}}},
        {"", {}},
        {"\n\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParsingExtensions::csvRows(c.text), c.rows);
    }
    EXPECT_TRUE(ParsingExtensions::isValidUTF8("Grün \xE2\x82\xAC"));
    // In turn: a sequence cut short, an overlong form of "/", a surrogate half, a byte that UTF-8
    // does not use, and a continuation byte with no start.
    for (const char* bad : {"\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xFF", "a\x80"})
        EXPECT_FALSE(ParsingExtensions::isValidUTF8(bad)) << bad;
}

TEST(ParsingExtensions, RowsEqualACharacterByCharacterReading)
{
    // The reader takes runs of plain characters at once; over seeded texts of separators,
    // blanks, every line break (whole and cut short) and plain bytes it must give the rows
    // of a reading one character at a time.
    const auto breakAt = [](const std::string& text, size_t i) -> size_t {
        // The cast matters because char may be signed: 0xC2 would then read as a negative number
        // and match none of the comparisons.
        const auto byte = [&text](size_t k) { return static_cast<unsigned char>(text[k]); };
        // Line feed, vertical tab, form feed and carriage return. The longer breaks follow, U+0085
        // in two bytes and U+2028 and U+2029 in three. The length checks let a sequence cut off at
        // the end count as plain text.
        if (byte(i) >= 0x0A && byte(i) <= 0x0D)
            return 1;
        if (byte(i) == 0xC2 && i + 1 < text.size() && byte(i + 1) == 0x85)
            return 2;
        if (byte(i) == 0xE2 && i + 2 < text.size() && byte(i + 1) == 0x80
            && (byte(i + 2) == 0xA8 || byte(i + 2) == 0xA9))
            return 3;
        return 0;
    };
    const auto slowRows = [&breakAt](const std::string& text) {
        CSVTable rows;
        CSVRow row;
        std::string field;
        size_t i = 0;
        while (i < text.size()) {
            // A separator stores the field even when it is empty, while the end of a line stores
            // it only when it is not. That is how "a;;b" gives three fields and "a;b;" two.
            if (text[i] == ',' || text[i] == ';') {
                row.push_back(field);
                field.clear();
                // Only blanks after a separator are dropped; those at the start of a line or
                // before a separator belong to the field.
                for (++i; i < text.size() && (text[i] == ' ' || text[i] == '\t');)
                    ++i;
            } else if (breakAt(text, i)) {
                // Swallows a whole run of breaks, so "\r\n" and blank lines end one row instead of
                // adding empty ones.
                while (i < text.size() && breakAt(text, i))
                    i += breakAt(text, i);
                if (!field.empty())
                    row.push_back(field);
                field.clear();
                // A line holding just ";" is still a row, with one empty field, because the
                // separator has already stored it.
                if (!row.empty())
                    rows.push_back(row);
                row.clear();
            } else {
                field += text[i++];
            }
        }
        // Text that ends without a line break gets the same treatment as a finished line.
        if (!field.empty())
            row.push_back(field);
        if (!row.empty())
            rows.push_back(row);
        return rows;
    };
    // The cut sequences matter most. A lone C2 followed by the pair C2 85, for example, must read
    // as one plain byte and then a line break.
    const std::string pieces[] = {",", ";", " ", "\t", "\n", "\r\n", "\v", "\f",
                                  "\xC2\x85", "\xC2", "\xC3\xA9", "\xE2\x80\xA8",
                                  "\xE2\x80\xA9", "\xE2\x80", "\xE2\x82\xAC", "a", "Blue",
                                  "12.5", "\"q\"", "-3"};
    // The fixed seed, and taking remainders instead of a library distribution, make the texts the
    // same in each run, so a failure can be repeated.
    std::mt19937 random(65140);
    for (int round = 0; round < 400; ++round) {
        std::string text;
        // From 0 to 29 pieces, so empty texts are tried as well.
        const int count = int(random() % 30);
        for (int k = 0; k < count; ++k)
            text += pieces[random() % std::size(pieces)];
        SCOPED_TRACE(text);
        EXPECT_EQ(ParsingExtensions::csvRows(text), slowRows(text));
    }
}

TEST_F(ColorFileImportTest, TextDocumentTakesDecimalCommasAndCanonicalHeader)
{
    // The comma is also a separator, so "51,5" would fall into two fields unless the decimal
    // commas are turned into points before the rows are split. The mixed case of the header shows
    // that column names are matched without regard to case.
    ASSERT_TRUE(open("order;name;l;A;B\n7;Grey;51,5;2,5;-3,5\n", "CSVDocumentType"));
    ASSERT_EQ(document.references().size(), 1u);
    const DeltaColor& grey = *document.references()[0];
    EXPECT_EQ(grey.order(), 7.0);
    EXPECT_EQ(grey.name(), std::string("Grey"));
    expectNear(refLab(grey), {51.5, 2.5, -3.5});
    // An opened list becomes a new match: it takes the match's own type and has no file, so the
    // list it came from is not what a save would write to.
    EXPECT_EQ(document.fileType(), "qorMatchDocumentType");
    EXPECT_FALSE(document.fileURL());
}

TEST_F(ColorFileImportTest, RowsWithoutOrderOrNameAreCounted)
{
    // Without these columns the order counts from 0 and the name from 1: the first row gets order
    // 0 and name "1".
    const DeltaColorList list = ColorFileImport::referencesFromRows(
        {{"L", "a", "b"}, {"10", "0", "0"}, {"20", "0", "0"}, {"30", "0", "0"}});
    ASSERT_EQ(list.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(list[i]->order(), double(i));
        EXPECT_EQ(list[i]->name(), std::to_string(i + 1));
    }
    // With an order column but no name every row is named "0".
    const DeltaColorList ordered =
        ColorFileImport::referencesFromRows({{"ORDER", "L", "a", "b"}, {"5", "1", "2", "3"}});
    EXPECT_EQ(ordered[0]->name(), std::string("0"));
}

TEST_F(ColorFileImportTest, FurtherMeasurementsDeltasAndShortRows)
{
    // MEASUREMENT 0 marks a reference row and a higher number a further reading of the reference
    // with that name. Of the five rows, the second joins Red, and "Lost" has no reference to join,
    // so it is logged and dropped. Red, Blue and Short remain.
    const DeltaColorList list = ColorFileImport::referencesFromRows({
        {"ORDER", "NAME", "L", "a", "b", "L*", "a*", "b*", "MEASUREMENT"},
        {"1", "Red", "50", "60", "40", "", "", "", "0"},
        {"1", "Red", "50", "60", "40", "52", "60", "40", "2"},
        {"2", "Lost", "50", "0", "0", "50", "0", "0", "3"},
        {"3", "Blue", "30", "10", "-50", "31", "10", "-50", "0"},
        {"4", "Short", "40", "5"},
    });
    ASSERT_EQ(list.size(), 3u);
    EXPECT_TRUE(logger.contains("Not found"));
    logger.lines.clear();

    const DeltaColor& red = *list[0];
    ASSERT_TRUE(red.improvements());
    ASSERT_EQ(red.improvements()->size(), 1u);
    // The improvement keeps the number written in the file, 2, although it is the first one in the
    // list.
    EXPECT_EQ((*red.improvements())[0]->measurement(), 2);

    // A reference read with a difference keeps the reading as its first improvement.
    const DeltaColor& blue = *list[1];
    ASSERT_TRUE(blue.improvements());
    ASSERT_EQ(blue.improvements()->size(), 1u);
    const DeltaColor& first = *(*blue.improvements())[0];
    EXPECT_EQ(first.measurement(), 1);
    EXPECT_NEAR(first.measuredLAsFloat(), 31, 1e-3);
    // The reading has moved into the improvement, so the reference's own measured value is back at
    // its reference value.
    EXPECT_EQ(blue.measuredL(), blue.refL());

    // The row ends after a, so b and the reading stay unset instead of becoming zero.
    const DeltaColor& shortRow = *list[2];
    EXPECT_TRUE(shortRow.refL());
    EXPECT_TRUE(shortRow.refA());
    EXPECT_FALSE(shortRow.refB());
    EXPECT_FALSE(shortRow.measuredL());
}

// Spreadsheets on Windows save plain text in Windows-1252: its names arrive in UTF-8, and a
// byte-order mark is no part of the first column's name.
TEST_F(ColorFileImportTest, TextThatIsNotUTF8IsReadAsWindows1252)
{
    ASSERT_TRUE(open("ORDER;NAME;L;a;b\n1;Caf\xE9 cr\xE8me;51,5;2;-3\n2;Gr\xFCn;40;-20;10\n"
                     "3;\x80 \x93q\x94;10;0;0\n",
                     "CSVDocumentType"));
    // Bytes 80, 93 and 94 tell Windows-1252 from Latin-1: here they are the euro sign and curly
    // quotes, there they would be control characters.
    EXPECT_EQ(names(), (std::vector<std::string>{"Caf\xC3\xA9 cr\xC3\xA8me", "Gr\xC3\xBCn",
                                                 "\xE2\x82\xAC \xE2\x80\x9Cq\xE2\x80\x9D"}));
    ASSERT_EQ(document.references().size(), 3u);
    expectNear(refLab(*document.references()[0]), {51.5, 2, -3});
    expectNear(refLab(*document.references()[1]), {40, -20, 10});
    EXPECT_EQ(document.references()[1]->order(), 2.0);

    // If the mark stayed in the header, the first column would not be recognised as ORDER and the
    // 7 would be lost.
    ASSERT_TRUE(open("\xEF\xBB\xBFORDER;NAME;L;a;b\n7;Gr\xC3\xBCn;40;1;2\n", "CSVDocumentType"));
    EXPECT_EQ(names(), std::vector<std::string>{"Gr\xC3\xBCn"});
    EXPECT_EQ(document.references()[0]->order(), 7.0);
    // A byte-order mark before text that is not UTF-8.
    ASSERT_TRUE(open("\xEF\xBB\xBFORDER;NAME;L;a;b\n8;Gr\xFCn;40;1;2\n", "CSVDocumentType"));
    // The mark promises UTF-8 but the lone FC breaks it, so the text still has to be read as
    // Windows-1252, without the mark ending up in the header.
    EXPECT_EQ(names(), std::vector<std::string>{"Gr\xC3\xBCn"});
    EXPECT_EQ(document.references()[0]->order(), 8.0);

    // A CGATS sheet saved so.
    ASSERT_TRUE(open("\xEF\xBB\xBF"
                         + sheet({"SAMPLE_ID", "SAMPLE_NAME", "LAB_L", "LAB_A", "LAB_B"},
                                 {{"1", "\"Gr\xFCn\"", "50", "1", "2"}}),
                     "TI3DocumentType"));
    // The same fallback holds for sheets, whose first line must be recognised in spite of the
    // mark.
    EXPECT_EQ(names(), std::vector<std::string>{"Gr\xC3\xBCn"});
    expectNear(refLab(*document.references()[0]), {50, 1, 2});

    // Imported into an open document: the new colour joins, the known one gains a measurement.
    write("latin.csv", "NAME;L;a;b\nGr\xFCn;41;1;2\nCaf\xE9;60;0;0\n");
    ColorFileImport::importMeasurementsWithURL(document, file("latin.csv"), false);
    // The name has to be converted before references are looked up: only then does the imported
    // one match the reference already there, so that its L 41 becomes a measurement and not a
    // second colour.
    EXPECT_EQ(names(), (std::vector<std::string>{"Gr\xC3\xBCn", "Caf\xC3\xA9"}));
    ASSERT_TRUE(document.references()[0]->improvements());
    ASSERT_EQ(document.references()[0]->improvements()->size(), 1u);
    EXPECT_NEAR((*document.references()[0]->improvements())[0]->measuredLAsFloat(), 41, 1e-3);
}

// The five bytes that Windows-1252 leaves undefined keep their place in a name, as the C1
// control characters of the same number, on both roads and in a CGATS sheet, quoted or not.
TEST_F(ColorFileImportTest, BytesUndefinedInWindows1252StayInTheName)
{
    // The literal is split because a hexadecimal escape takes as many hex digits as follow:
    // "\x81B" would be read as one escape.
    const std::string name = "A\x81" "B\x8D" "C\x8F" "D\x90" "E\x9D" "F\xE9";
    // A byte such as 81 becomes U+0081, which is C2 81 in UTF-8, while E9 is defined and becomes
    // an ordinary accented letter.
    const std::string read =
        "A\xC2\x81" "B\xC2\x8D" "C\xC2\x8F" "D\xC2\x90" "E\xC2\x9D" "F\xC3\xA9";
    ASSERT_TRUE(open("ORDER;NAME;L;a;b\n1;" + name + ";50;0;0\n", "CSVDocumentType"));
    EXPECT_EQ(names(), std::vector<std::string>{read});
    // A quoted and an unquoted cell are both tried, since a name without quotes has to be
    // recognised as one word in spite of the unusual bytes.
    for (const std::string& cell : {"\"" + name + "\"", name}) {
        ASSERT_TRUE(open(sheet({"SAMPLE_ID", "SAMPLE_NAME", "LAB_L", "LAB_A", "LAB_B"},
                               {{"1", cell, "50", "1", "2"}}),
                         "TI3DocumentType"));
        EXPECT_EQ(names(), std::vector<std::string>{read});
    }

    // Emptied so that the name checked next can come only from the import.
    document.setReferences({});
    write("undefined.csv", "NAME;L;a;b\n" + name + ";41;1;2\n");
    ColorFileImport::importMeasurementsWithURL(document, file("undefined.csv"), false);
    EXPECT_EQ(names(), std::vector<std::string>{read});
}

// UTF-16 text with its byte-order mark, either order, is text: semicolons, or tabs as
// spreadsheets save "Unicode text"; a character whose code holds the byte of "," stays whole.
TEST_F(ColorFileImportTest, UTF16TextWithAByteOrderMarkIsRead)
{
    // Puts the byte-order mark in front and writes each 16-bit unit in the chosen order. A
    // character beyond U+FFFF is already two units in the source string, so it needs no special
    // step.
    const auto utf16 = [](const std::u16string& text, bool bigEndian) {
        std::string bytes;
        for (const char16_t unit : u"\uFEFF" + text) {
            const char high = char(unit >> 8), low = char(unit & 0xFF);
            bytes += bigEndian ? std::string{high, low} : std::string{low, high};
        }
        return bytes;
    };
    // U+012C has the byte of a comma as its low half and U+2C00 as its high half, so splitting
    // before decoding would cut the name in either byte order. The last character needs a
    // surrogate pair.
    const std::u16string semicolons = u"ORDER;NAME;L;a;b\r\n1;Gr\u00FCn;51,5;2;-3\r\n"
                                      u"2;\u012C\u2C00 \U0001F3A8;40;-20;10\r\n";
    // Here the comma occurs just as a decimal mark and tabs separate the fields.
    const std::u16string tabs = u"ORDER\tNAME\tL\ta\tb\r\n1\tGr\u00FCn\t51,5\t2\t-3\r\n"
                                u"2\t\u012C\u2C00 \U0001F3A8\t40\t-20\t10\r\n";
    const std::vector<std::string> expected = {"Gr\xC3\xBCn",
                                               "\xC4\xAC\xE2\xB0\x80 \xF0\x9F\x8E\xA8"};
    // Runs the four combinations of byte order and separator through both opening and importing.
    for (const bool bigEndian : {false, true})
        for (const bool tabbed : {false, true}) {
            SCOPED_TRACE(std::string(bigEndian ? "big-endian" : "little-endian")
                         + (tabbed ? ", tabs" : ", semicolons"));
            const std::string bytes = utf16(tabbed ? tabs : semicolons, bigEndian);
            ASSERT_TRUE(open(bytes, "CSVDocumentType"));
            EXPECT_EQ(names(), expected);
            ASSERT_EQ(document.references().size(), 2u);
            expectNear(refLab(*document.references()[0]), {51.5, 2, -3});
            expectNear(refLab(*document.references()[1]), {40, -20, 10});

            // Without this the import would find the names already present and add measurements
            // instead of colours, and the Lab check below would read the old references.
            document.setReferences({});
            write("unicode.txt", bytes);
            ColorFileImport::importMeasurementsWithURL(document, file("unicode.txt"), false);
            EXPECT_TRUE(alerts.alerts.empty());
            alerts.alerts.clear();
            EXPECT_EQ(names(), expected);
            ASSERT_EQ(document.references().size(), 2u);
            expectNear(refLab(*document.references()[0]), {51.5, 2, -3});
        }

    // Units that are no character each read as U+FFFD, and the text around them stays.
    const std::string broken("\xFF\xFE" "A\0\x00\xD8" "B\0\x00\xDC" "C", 11);
    // The length of 11 is given because the literal holds zero bytes. After A comes a lone high
    // surrogate, after B a lone low one, and the final "C" is a single byte with no partner. Each
    // of the three reads as U+FFFD.
    EXPECT_EQ(ParsingExtensions::utf8Text(broken), "A\xEF\xBF\xBD" "B\xEF\xBF\xBD\xEF\xBF\xBD");
    // Big-endian: D83C and DFA8 combine to U+1F3A8, and 0043 is C.
    EXPECT_EQ(ParsingExtensions::utf8Text(std::string("\xFE\xFF\xD8\x3C\xDF\xA8\0C", 8)),
              "\xF0\x9F\x8E\xA8" "C");

    // A CGATS sheet saved so.
    const std::string text = sheet({"SAMPLE_ID", "SAMPLE_NAME", "LAB_L", "LAB_A", "LAB_B"},
                                   {{"1", "\"Gruen\"", "50", "1", "2"}});
    // Copying byte by byte is correct because the sheet is still plain ASCII; the accented letter
    // goes in afterwards as one 16-bit unit.
    std::u16string wide(text.begin(), text.end());
    wide.replace(wide.find(u"Gruen"), 5, u"Gr\u00FCn");
    ASSERT_TRUE(open(utf16(wide, false), "TI3DocumentType"));
    EXPECT_EQ(names(), std::vector<std::string>{"Gr\xC3\xBCn"});
    expectNear(refLab(*document.references()[0]), {50, 1, 2});
}

// A text file that still gives no colour opens no document, and the user is told why.
TEST_F(ColorFileImportTest, TextFilesWithoutColoursSayWhy)
{
    // This colour is in place before each failing read, which shows that a refused file leaves the
    // open document as it was.
    document.setReferences({DeltaColor::createWithString("1;Kept;50;0;0")});
    struct Case { const char* name; std::string text; const char* reason; };
    // The binary case gives its length because it begins with a zero byte. The last case has rows
    // and a known NAME column, so its reason is the lack of Lab columns and not an empty file.
    const Case cases[] = {
        {"empty", "", "it holds no colours"},
        {"byte-order mark only", "\xEF\xBB\xBF\n", "it holds no colours"},
        {"only a header", "ORDER;NAME;L;a;b\n", "it holds no colours"},
        {"binary", std::string("\x00\x01\xFF\xFE\x81", 5), "it holds no colours"},
        {"names only", "NAME;Note\nGr\xFCn;x\n", "it has no Lab columns"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DocumentError error;
        EXPECT_FALSE(document.readFromData(bytes(c.text), "CSVDocumentType", error));
        // Searching backwards from position 0 can match only at the start, so this tests the
        // prefix.
        EXPECT_EQ(error.text.rfind("No colours were read from the text file: ", 0), 0u)
            << error.text;
        EXPECT_NE(error.text.find(c.reason), std::string::npos) << error.text;
        EXPECT_EQ(names(), std::vector<std::string>{"Kept"});

        // Imported into an open document: an alert, and nothing changes.
        write("nothing.csv", c.text);
        ColorFileImport::importMeasurementsWithURL(document, file("nothing.csv"), false);
        ASSERT_EQ(alerts.alerts.size(), 1u);
        EXPECT_EQ(alerts.alerts[0].title, "No colours were imported.");
        EXPECT_NE(alerts.alerts[0].text.find("nothing.csv"), std::string::npos);
        alerts.alerts.clear();
        EXPECT_EQ(names(), std::vector<std::string>{"Kept"});
        // A file without usable colours must not leave a measurement on the known reference
        // either.
        EXPECT_FALSE(document.references()[0]->improvements()
                     && !document.references()[0]->improvements()->empty());
    }
    // A file that cannot be opened has its own reason and is not reported as holding no colours.
    ColorFileImport::importMeasurementsWithURL(document, file("missing.csv"), false);
    ASSERT_EQ(alerts.alerts.size(), 1u);
    EXPECT_NE(alerts.alerts[0].text.find("it cannot be read"), std::string::npos);
    alerts.alerts.clear();
    logger.lines.clear();
}

TEST_F(ColorFileImportTest, CGATSSheets)
{
    // Names by row number without SAMPLE_NAME; NM spectral names; lcms' NULL cells empty.
    std::vector<std::string> fields = {"SAMPLE_ID", "LAB_L", "LAB_A", "LAB_B"};
    std::vector<std::string> row = {"7", "50.5", "-3", "4"};
    // Adds 36 fields, 380 to 730 nm in steps of 10, under names with "NM"; each cell holds its
    // wavelength divided by 1000, which makes a shifted column visible.
    for (int nm = 380; nm <= 730; nm += 10) {
        fields.push_back("SPECTRAL_NM" + std::to_string(nm));
        row.push_back(std::to_string(nm / 1000.0));
    }
    const CSVTable rows = ColorFileImport::importFromCIT3(bytes(sheet(fields, {row, row})));
    ASSERT_EQ(rows.size(), 3u);
    // The sheet has 4 + 36 = 40 fields, and the reader adds a NAME column, which makes 41.
    ASSERT_EQ(rows[0].size(), 41u);
    // The "NM" is dropped, so spectral columns have one form of name whichever way the sheet
    // writes them.
    EXPECT_EQ(rows[0][5], "SPECTRAL_380");
    EXPECT_EQ(rows[0][40], "SPECTRAL_730");
    EXPECT_EQ(rows[1][0], "7");
    // Names made up for nameless sets count from 0, and by row: both rows have the same SAMPLE_ID
    // 7 and still get different names.
    EXPECT_EQ(rows[1][1], "NAME_0");
    EXPECT_EQ(rows[2][1], "NAME_1");
    EXPECT_EQ(rows[1][2], "50.500000");
    EXPECT_EQ(rows[1][3], "-3.000000");
    EXPECT_EQ(rows[1][40], "0.730000");

    // One of the three Lab fields is absent, and then the whole table is empty, without even a
    // header.
    EXPECT_TRUE(ColorFileImport::importFromCIT3(
                    bytes(sheet({"SAMPLE_ID", "LAB_L", "LAB_A"}, {{"1", "50", "0"}})))
                    .empty());
    // A sheet that does not announce its number of sets yields no data rows; a header alone is
    // accepted.
    EXPECT_LE(ColorFileImport::importFromCIT3(
                  bytes(sheet({"SAMPLE_ID", "LAB_L", "LAB_A", "LAB_B"}, {{"1", "5", "0", "0"}},
                              false)))
                  .size(),
              1u);
    EXPECT_TRUE(ColorFileImport::importFromCIT3(bytes("not a sheet")).empty());
    EXPECT_TRUE(ColorFileImport::importFromCIT3({}).empty());
}

TEST_F(ColorFileImportTest, CGATSDocumentReadsTheBytesAsTheyCame)
{
    // A name with a comma survives: the sheet is not given the decimal-comma treatment.
    ASSERT_TRUE(open(sheet({"SAMPLE_ID", "SAMPLE_NAME", "LAB_L", "LAB_A", "LAB_B"},
                           {{"1", "\"A,B\"", "50", "1", "2"}}),
                     "TI3DocumentType"));
    // The quote marks belong to the sheet's syntax and are gone from the name, while the comma
    // inside them stays.
    EXPECT_EQ(names(), std::vector<std::string>{"A,B"});
    expectNear(refLab(*document.references()[0]), {50, 1, 2});
}

// A name written without quotes is read whole, whatever its letters: in UTF-8, in
// Windows-1252, beside quoted ones, on both roads.
TEST_F(ColorFileImportTest, CGATSNamesWithoutQuotesAreReadWhole)
{
    // Typed by hand to control the quoting and the separators exactly.
    const std::string head = "CTI3\nNUMBER_OF_FIELDS 5\nBEGIN_DATA_FORMAT\n"
                             "SAMPLE_ID SAMPLE_NAME LAB_L LAB_A LAB_B\nEND_DATA_FORMAT\n"
                             "NUMBER_OF_SETS 4\nBEGIN_DATA\n";
    // The second set has a tab after its name and the third is quoted. The fourth mixes accented
    // and plain letters, so a reader that stops at the first byte outside ASCII, or restarts after
    // it, would cut the name.
    const std::string utf8 = head + "1 Gr\xC3\xBCn 50 1 2\n2 \xE2\x82\xAC" "uro\t40 0 0\n"
                                    "3 \"Caf\xC3\xA9 cr\xC3\xA8me\" 30 0 0\n"
                                    "4 A\xC3\xA9\xC3\xA9-x_\xC3\xA9 20 0 0\nEND_DATA\n";
    const std::string latin = head + "1 Gr\xFCn 50 1 2\n2 \x80uro\t40 0 0\n"
                                     "3 \"Caf\xE9 cr\xE8me\" 30 0 0\n"
                                     "4 A\xE9\xE9-x_\xE9 20 0 0\nEND_DATA\n";
    const std::vector<std::string> expected = {"Gr\xC3\xBCn", "\xE2\x82\xAC" "uro",
                                               "Caf\xC3\xA9 cr\xC3\xA8me",
                                               "A\xC3\xA9\xC3\xA9-x_\xC3\xA9"};
    for (const bool windows : {false, true}) {
        SCOPED_TRACE(windows ? "Windows-1252" : "UTF-8");
        const std::string& text = windows ? latin : utf8;
        DocumentError error;
        ASSERT_TRUE(document.readFromData(bytes(text), "TI3DocumentType", error)) << error.text;
        EXPECT_EQ(names(), expected);
        ASSERT_EQ(document.references().size(), 4u);
        expectNear(refLab(*document.references()[0]), {50, 1, 2});
        expectNear(refLab(*document.references()[3]), {20, 0, 0});

        // Emptied so that the import has to create the four colours again.
        document.setReferences({});
        write("names.ti3", text);
        ColorFileImport::importMeasurementsWithURL(document, file("names.ti3"), false);
        EXPECT_EQ(names(), expected);
        ASSERT_EQ(document.references().size(), 4u);
        expectNear(refLab(*document.references()[1]), {40, 0, 0});
    }
    const CSVTable rows = ColorFileImport::importFromCIT3(bytes(utf8));
    // One header and four sets: a name cut in two would add a value to its line and shift the Lab
    // columns.
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[1][1], "Gr\xC3\xBCn");
    EXPECT_EQ(rows[1][2], "50.000000");
}

// Words as they are written: a typographic minus is a minus; a no-break space, a quote or "#"
// inside a name written without quotes stays in the name; an empty text is empty (lcms alone
// gives the text before it); a header value in any letters is a value. A value that is still no
// number refuses the sheet, naming its line and field.
TEST_F(ColorFileImportTest, CGATSWordsAreReadAsWritten)
{
    const auto text = [](const std::string& originator, const std::string& second) {
        return "CTI3\nORIGINATOR " + originator + "\nNUMBER_OF_FIELDS 5\nBEGIN_DATA_FORMAT\n"
               "SAMPLE_ID SAMPLE_NAME LAB_L LAB_A LAB_B\nEND_DATA_FORMAT\nNUMBER_OF_SETS 2\n"
               "BEGIN_DATA\n1 First 50 1 2\n" + second + "\nEND_DATA\n";
    };
    struct Case { const char* what; std::string originator, row, name; std::vector<double> lab; };
    // The first set of the sheet stays the same in each case and the second carries the oddity. In
    // the empty-name case, taking the preceding text would name the colour "2", after its
    // identifier.
    const Case cases[] = {
        {"typographic minus", "x", "2 B 40 \xE2\x88\x92" "12.5 \xE2\x88\x92" "3e0", "B",
         {40, -12.5, -3}},
        {"no-break space in a name", "x", "2 Caf\xC3\xA9\xC2\xA0Noir 40 0 5",
         "Caf\xC3\xA9\xC2\xA0Noir", {40, 0, 5}},
        {"apostrophe in a name", "x", "2 Caf\xC3\xA9'x 40 0 5", "Caf\xC3\xA9'x", {40, 0, 5}},
        {"hash in a name", "x", "2 Caf\xC3\xA9#2 40 0 5", "Caf\xC3\xA9#2", {40, 0, 5}},
        {"quote and hash in an ASCII name", "x", "2 O'Neil#2 40 0 5", "O'Neil#2", {40, 0, 5}},
        {"double quote in a name", "x", "2 Caf\xC3\xA9\"s 40 0 5", "Caf\xC3\xA9\"s", {40, 0, 5}},
        {"quote opening a name", "x", "2 'Tis 40 0 5", "'Tis", {40, 0, 5}},
        {"empty name", "x", "2 \"\" 40 0 5", "", {40, 0, 5}},
        {"header value outside ASCII", "Caf\xC3\xA9 cr\xC3\xA8me", "2 B 40 0 5", "B",
         {40, 0, 5}},
        {"header value with quotes", "Caf\xC3\xA9 \"n\xC2\xBA 1\"", "2 B 40 0 5", "B",
         {40, 0, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DocumentError error;
        ASSERT_TRUE(document.readFromData(bytes(text(c.originator, c.row)), "TI3DocumentType",
                                          error))
            << error.text;
        EXPECT_EQ(names(), (std::vector<std::string>{"First", c.name}));
        ASSERT_EQ(document.references().size(), 2u);
        // The set before the unusual one is checked as well, so a change to one word cannot
        // disturb its neighbours unnoticed.
        expectNear(refLab(*document.references()[0]), {50, 1, 2});
        expectNear(refLab(*document.references()[1]), c.lab);
    }

    struct Refused { const char* what; std::string row; const char* reason; };
    // Unlike a text list, a sheet does not have its decimal commas converted: "12,5" refuses it.
    // The second case shows that the message quotes the word as written, with its typographic
    // minus, although a minus before digits is accepted.
    const Refused refused[] = {
        {"decimal comma", "2 B 40 12,5 5", "line 10, field LAB_A: \"12,5\" is not a number"},
        {"minus of a word", "2 B 40 0 \xE2\x88\x92x",
         "line 10, field LAB_B: \"\xE2\x88\x92x\" is not a number"},
        {"no-break space in a value", "2 B 40\xC2\xA0 0 5",
         "line 10, field LAB_L: \"40\xC2\xA0\" is not a number"},
    };
    for (const Refused& c : refused) {
        SCOPED_TRACE(c.what);
        DocumentError error;
        EXPECT_FALSE(document.readFromData(bytes(text("x", c.row)), "TI3DocumentType", error));
        EXPECT_EQ(error.text, "No colours were read from the CGATS sheet: " + std::string(c.reason)
                                  + ".");
    }
    // A word lcms cannot read in the header is the reason, not missing Lab fields.
    DocumentError error;
    // The quoted value is fine; it is the control character after it that cannot be read, and the
    // sheet's Lab fields are all present.
    EXPECT_FALSE(document.readFromData(bytes(text("\"x\" \x01", "2 B 40 0 5")),
                                       "TI3DocumentType", error));
    EXPECT_NE(error.text.find("it is not a CGATS sheet that can be read"), std::string::npos)
        << error.text;
}

// Each data line is one set: a line with too few or too many values refuses the sheet, naming
// the line, on opening and on importing, rather than shifting the sets after it.
TEST_F(ColorFileImportTest, CGATSDataLinesHoldOneSetEach)
{
    const auto text = [](const std::string& first, const std::string& second) {
        return "CGATS.17\nNUMBER_OF_FIELDS 5\nBEGIN_DATA_FORMAT\n"
               "SAMPLE_ID SAMPLE_NAME LAB_L LAB_A LAB_B\nEND_DATA_FORMAT\nNUMBER_OF_SETS 2\n"
               "BEGIN_DATA\n" + first + "\n" + second + "\nEND_DATA\n";
    };
    struct Case { const char* what; std::string first, second, reason; };
    // In the second case 6 and 4 values add up to the 10 that two sets need, so a check of the
    // total would pass while the values sit in the wrong fields; counting per line finds it. In
    // the last case the empty quoted text counts as a value, which gives 4 and not 3.
    const Case cases[] = {
        {"one missing", "1 S1 50.0 11.0", "2 S2 60.0 12.0 22.0",
         "line 8 holds 4 values where the format names 5"},
        {"one extra, then one missing", "1 A 50.0 11.0 -21.0 7", "2 60.0 12.0 22.0",
         "line 8 holds 6 values where the format names 5"},
        {"last line short", "1 A 50 1 2", "2 B 60 \"\"",
         "line 9 holds 4 values where the format names 5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DocumentError error;
        EXPECT_FALSE(document.readFromData(bytes(text(c.first, c.second)), "TI3DocumentType",
                                           error));
        EXPECT_EQ(error.text, "No colours were read from the CGATS sheet: " + c.reason + ".");
        // No part of the sheet is kept, not even a complete set beside the bad line.
        EXPECT_TRUE(document.references().empty());

        write("short.txt", text(c.first, c.second));
        ColorFileImport::importMeasurementsWithURL(document, file("short.txt"), false);
        ASSERT_EQ(alerts.alerts.size(), 1u);
        // The alert wraps the same reason as the opening error, so the test looks for it inside
        // the text and does not compare the whole.
        EXPECT_NE(alerts.alerts[0].text.find(": " + c.reason + "."), std::string::npos)
            << alerts.alerts[0].text;
        alerts.alerts.clear();
        EXPECT_TRUE(document.references().empty());
    }
    // Blank lines and comments between sets are no values.
    DocumentError error;
    // The first set ends in a comment and is followed by blank lines, yet it counts as five
    // values.
    ASSERT_TRUE(document.readFromData(bytes(text("1 A 50 1 2 # first\n\n", "2 B 60 3 4")),
                                      "TI3DocumentType", error))
        << error.text;
    EXPECT_EQ(names(), (std::vector<std::string>{"A", "B"}));
}

// A sheet that gives no colours opens no document, and the user is told why.
TEST_F(ColorFileImportTest, CGATSSheetsWithoutColoursSayWhy)
{
    // A complete header with its Lab fields, so that the first two cases can fail only because of
    // their sets.
    const std::string format = "CTI3\nNUMBER_OF_FIELDS 5\nBEGIN_DATA_FORMAT\n"
                               "SAMPLE_ID SAMPLE_NAME LAB_L LAB_A LAB_B\nEND_DATA_FORMAT\n";
    struct Case { const char* name; std::string text; const char* reason; };
    // The cases go from a sheet that promises data it lacks to bytes that are no sheet. XYZ gets a
    // reason of its own, apart from the plain lack of Lab fields, because such a sheet does hold
    // colours.
    const Case cases[] = {
        {"sets without data", format + "NUMBER_OF_SETS 32767\n",
         "it announces 32767 colours but holds no data for them"},
        {"no sets", format + "NUMBER_OF_SETS 0\n", "it holds no colours"},
        {"XYZ only",
         sheet({"SAMPLE_ID", "XYZ_X", "XYZ_Y", "XYZ_Z"}, {{"1", "20", "30", "40"}}),
         "its colours are given only as XYZ"},
        {"no Lab", sheet({"SAMPLE_ID", "RGB_R"}, {{"1", "20"}}), "it has no Lab fields"},
        {"not a sheet", "\x01\x02 not a sheet", "it is not a CGATS sheet"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DocumentError error;
        EXPECT_FALSE(document.readFromData(bytes(c.text), "TI3DocumentType", error));
        EXPECT_NE(error.text.find(c.reason), std::string::npos) << error.text;
        EXPECT_EQ(error.text.rfind("No colours were read from the CGATS sheet: ", 0), 0u);
        EXPECT_TRUE(document.references().empty());
    }
}

TEST_F(ColorFileImportTest, ColorBoxGradients)
{
    ASSERT_TRUE(open(kColorBox, "qorColorBoxDocumentType"));
    EXPECT_TRUE(logger.contains("Unsupported gradient Space RGB Name Other"));
    // Takes out just the notices about the unsupported space; other lines would stay in the log.
    logger.lines.erase(std::remove_if(logger.lines.begin(), logger.lines.end(),
                                      [](const std::string& l) { return l.rfind("Unsupported", 0) == 0; }),
                       logger.lines.end());
    // A gradient with several stops gives no colour for its last one: G's stop at 255 is absent,
    // and One, left with a single stop, keeps its plain name. A lone stop, as in Eight, is kept.
    EXPECT_EQ(names(), (std::vector<std::string>{"One", "G@0", "G@128", "Eight", "Attr"}));
    const DeltaColorList& list = document.references();
    // The file's 20,10,5 in encoded form: L is 20 / 100 = 0.2, a is (10 + 128) / 255 and b is (5 +
    // 128) / 255.
    EXPECT_FLOAT_EQ(*list[0]->refL(), 0.2f);
    EXPECT_FLOAT_EQ(*list[0]->refA(), 138.0f / 255);
    EXPECT_FLOAT_EQ(*list[0]->refB(), 133.0f / 255);
    // A colour box holds no readings, so the measured value starts out equal to the reference.
    EXPECT_EQ(list[0]->measuredL(), list[0]->refL());
    EXPECT_EQ(list[0]->order(), 0.0);
    // The second library starts at 1000 and its gradients count on from there. The skipped RGB
    // gradient still uses up 1002, so Attr gets 1003.
    EXPECT_EQ(list[1]->order(), 1000.0);
    EXPECT_EQ(list[3]->order(), 1001.0);
    EXPECT_EQ(list[4]->order(), 1003.0);
    // "LAB" stops hold 8-bit encoded values.
    EXPECT_FLOAT_EQ(*list[3]->refL(), 1.0f);
    // Read as encoded bytes, 255,128,0 is L 255 / 255 = 1, a 128 / 255 and b 0, the lowest value,
    // with no offset added.
    EXPECT_FLOAT_EQ(*list[3]->refA(), 128.0f / 255);
    EXPECT_FLOAT_EQ(*list[3]->refB(), 0.0f);
    // The stops come from the attribute, since the element itself is empty and names a space that
    // is not Lab.
    EXPECT_FLOAT_EQ(*list[4]->refL(), 0.5f);
}

TEST_F(ColorFileImportTest, InkSetsKeepEveryStopFromTheLast)
{
    // A colour-box file whose root is a print scheme is an ink set.
    ASSERT_TRUE(open(kInkSet, "qorColorBoxDocumentType"));
    // Unlike a colour box, an ink set keeps the last stop too. Cyan's stops are equal and so get
    // no number in the name, which gives two colours called Cyan; Red's three stops differ and are
    // told apart by theirs.
    EXPECT_EQ(names(), (std::vector<std::string>{"Cyan", "Cyan", "Red@255", "Red@128", "Red@0"}));
    const DeltaColorList& list = document.references();
    // The stops are listed from the last to the first while the order numbers follow the file, so
    // they fall within an ink: 1 then 0 for Cyan, from 23 for Red@255 to 21 for Red@0.
    EXPECT_EQ(list[0]->order(), 1.0);
    EXPECT_EQ(list[1]->order(), 0.0);
    EXPECT_EQ(list[2]->order(), 23.0);
    expectNear(refLab(*list[4]), {50, 60, 40});

    const std::optional<CSVTable> rows = ColorFileImport::importFromXML(bytes(kInkSet));
    ASSERT_TRUE(rows);
    // One header row and the five stops, in the same sequence as the document.
    ASSERT_EQ(rows->size(), 6u);
    EXPECT_EQ((*rows)[0], (CSVRow{"ORDER", "NAME", "L", "a", "b"}));
    EXPECT_EQ((*rows)[5][0], "21");
    EXPECT_EQ((*rows)[5][1], "Red@0");
    EXPECT_EQ((*rows)[5][2], "50.000000");

    EXPECT_FALSE(ColorFileImport::readFromXMLDocument(document, bytes("<PrintScheme/>")));
    // Broken XML gives a table with only its header. An unset result means something else: the
    // file was a download error, as another test checks.
    EXPECT_EQ(*ColorFileImport::importFromXML(bytes("<broken")), (CSVTable{{"ORDER", "NAME", "L", "a", "b"}}));
}

TEST_F(ColorFileImportTest, ColorationItemsCountEveryChild)
{
    ASSERT_TRUE(open(kColoration, "XCMDocumentType"));
    // The gradient is called "blue" in the file; names from a coloration come out in capitals.
    ASSERT_EQ(names(), std::vector<std::string>{"BLUE"});
    EXPECT_EQ(document.references()[0]->order(), 1.0);
}

TEST_F(ColorFileImportTest, DownloadErrorsAndHostileXML)
{
    // The error element takes the place of the expected XML. Its text goes to the user and the
    // document is not opened.
    EXPECT_FALSE(open("<errorMessage>No such library</errorMessage>", "qorColorBoxDocumentType"));
    ASSERT_EQ(alerts.alerts.size(), 1u);
    EXPECT_EQ(alerts.alerts[0].title, "Download error");
    EXPECT_EQ(alerts.alerts[0].text, "Sorry, there was one error: 'No such library'");
    EXPECT_EQ(alerts.alerts[0].buttons, std::vector<std::string>{"OK"});
    // The element name also counts with a capital E, and the import reports it as an unset result.
    EXPECT_FALSE(ColorFileImport::importFromXML(bytes("<ErrorMessage>x</ErrorMessage>")));
    alerts.alerts.clear();

    EXPECT_FALSE(open("<ColorLibraries><unclosed>", "qorColorBoxDocumentType"));
    // Deep nesting inside a gradient or a download error is read without recursion.
    std::string deep;
    // 200000 nested elements around a single "x": a reader that called itself once per level would
    // risk running out of stack.
    for (int i = 0; i < 200000; ++i)
        deep += "<a>";
    deep += "x";
    for (int i = 0; i < 200000; ++i)
        deep += "</a>";
    EXPECT_FALSE(open("<errorMessage>e" + deep + "</errorMessage>", "qorColorBoxDocumentType"));
    ASSERT_EQ(alerts.alerts.size(), 1u);
    // The message joins its own "e" with the "x" from the innermost element, so nested text is
    // collected down to the bottom.
    EXPECT_EQ(alerts.alerts[0].text, "Sorry, there was one error: 'ex'");
    alerts.alerts.clear();
    // The "x" from the depths ends up behind the stop and must not spoil it. The gradient is also
    // found under elements whose names the reader has no rule for.
    ASSERT_TRUE(open("<L><G><Gradient Space=\"LAB32\" GradientName=\"D\">50,0,0@0" + deep
                         + "</Gradient></G></L>",
                     "qorColorBoxDocumentType"));
    EXPECT_EQ(names(), std::vector<std::string>{"D"});
    // The document type declaration is skipped: the entity stays as written.
    ASSERT_TRUE(open(kEntityBomb, "qorColorBoxDocumentType"));
    // Nothing is expanded, so the name is the six characters of the reference itself and its
    // length cannot grow.
    EXPECT_EQ(names(), std::vector<std::string>{"&lol3;"});
}

TEST_F(ColorFileImportTest, ImportAddsMeasurementsByName)
{
    DeltaColorRef red = labReference("Red", 50, 60, 40, 1);
    DeltaColorRef blue = labReference("Blue", 30, 10, -50, 2);
    // Red already has a reading of its own, 51, before the import; the numbers of the improvements
    // still begin at 1.
    setMeasured(*red, 51, 60, 40);
    document.setReferences({red, blue});
    write("reading.csv", "NAME;L;a;b\nRed;52;61;41\nRed;53;61;41\nNew;10;0;0\n");
    ColorFileImport::importMeasurementsWithURL(document, file("reading.csv"), false);
    ASSERT_EQ(names(), (std::vector<std::string>{"Red", "Blue", "New"}));
    // Two rows of the same name give two measurements, in file order, while "New" matches nothing
    // and becomes a reference.
    ASSERT_EQ(red->improvements()->size(), 2u);
    const DeltaColor& second = *(*red->improvements())[1];
    EXPECT_EQ(second.measurement(), 2);
    EXPECT_NEAR(second.measuredLAsFloat(), 53, 1e-3);
    // The row carries the Lab 53,61,41, which goes into the measured values; the improvement keeps
    // the reference it is measured against.
    EXPECT_EQ(second.refL(), red->refL());
    expectNear(refLab(*document.references()[2]), {10, 0, 0});

    // ".printed" sets only the printed Lab of the matching reference.
    write("new.printed", "NAME;L;a;b\nBlue;33;11;-49\n");
    ColorFileImport::importMeasurementsWithURL(document, file("new.printed"), false);
    // The same kind of rows under the other extension adds no improvement. The L of 33 is stored
    // in encoded form, 0.33.
    EXPECT_FALSE(blue->improvements());
    EXPECT_NEAR(*blue->storedPrintedL(), 0.33f, 1e-6);
    EXPECT_EQ(document.references().size(), 3u);
}

TEST_F(ColorFileImportTest, BestMatchChoosesTheReferenceItImprovesMost)
{
    // The limit for accepting a reading: a colour further than 5 from each reference's reading is
    // dropped.
    defaults.setObject("maximumDeltaE", 5.0);
    DeltaColorRef near = labReference("Near", 50, 0, 0);
    DeltaColorRef exact = labReference("Exact", 60, 0, 0);
    DeltaColorRef far = labReference("Far", 90, 0, 0);
    setMeasured(*near, 53, 0, 0);      // ΔE 3 now
    setMeasured(*exact, 60, 0, 0);     // ΔE 0, read as 99999
    setMeasured(*far, 90, 0, 0);
    document.setReferences({near, exact, far});
    // 52 is 1 from Near's reading and 8 from Exact's; 61 is 1 from Exact's; 20 matches none.
    write("best.csv", "NAME;L;a;b\nr1;52;0;0\nr2;61;0;0\nr3;20;0;0\n");
    // The names r1 to r3 match no reference, so the colours alone decide where a reading goes.
    ColorFileImport::importMeasurementsWithURL(document, file("best.csv"), true);
    // ΔE 1 in single precision.
    EXPECT_EQ(logger.lines, (std::vector<std::string>{"Header (NAME, L, a, b)",
                                                      "Best Delta Found 0.999999",
                                                      "Best Delta Found 0.999999"}));
    logger.lines.clear();
    ASSERT_TRUE(near->improvements());
    EXPECT_EQ(near->improvements()->size(), 1u);
    EXPECT_EQ((*near->improvements())[0]->measurement(), 1);
    ASSERT_TRUE(exact->improvements());
    EXPECT_EQ(exact->improvements()->size(), 1u);
    // No reading came near Far, and the count below shows that the unmatched one did not become a
    // new reference, as it would in a plain import.
    EXPECT_FALSE(far->improvements());
    EXPECT_EQ(document.references().size(), 3u);

    // With no references there is nothing to improve, so the search adds no colours to an empty
    // document.
    qorMatchDocument empty;
    ColorFileImport::importMeasurementsWithURL(empty, file("best.csv"), true);
    EXPECT_TRUE(empty.references().empty());
}

TEST_F(ColorFileImportTest, ImportSwitchesReaderByContentAndExtension)
{
    // The extension says plain text but the content is a CGATS sheet: the content decides. The XML
    // file below goes to the ink-set reader.
    write("sheet.txt", sheet({"SAMPLE_ID", "SAMPLE_NAME", "LAB_L", "LAB_A", "LAB_B"},
                             {{"1", "Sheet", "40", "1", "2"}}));
    ColorFileImport::importMeasurementsWithURL(document, file("sheet.txt"), false);
    write("inks.xml", kInkSet);
    ColorFileImport::importMeasurementsWithURL(document, file("inks.xml"), false);
    // The second Cyan finds the first, now a reference, and becomes its measurement.
    EXPECT_EQ(names(), (std::vector<std::string>{"Sheet", "Cyan", "Red@255", "Red@128", "Red@0"}));
    ASSERT_TRUE(document.references()[1]->improvements());
    EXPECT_EQ(document.references()[1]->improvements()->size(), 1u);
    // Opening an empty document's panel: the extensions offered by each action.
    ScriptedFilePanel panel;
    // Both panels are cancelled, so just their requests matter. The search for better measurements
    // does not offer "xml".
    panel.returnCode = 0;
    ColorFileImport::importMeasurements(document, panel);
    ColorFileImport::findBetterMeasurements(document, panel);
    ASSERT_EQ(panel.requests.size(), 2u);
    EXPECT_EQ(panel.requests[0].extensions,
              (std::vector<std::string>{"txt", "csv", "ti3", "printed", "xml"}));
    EXPECT_EQ(panel.requests[1].extensions,
              (std::vector<std::string>{"txt", "csv", "ti3", "printed"}));

    ColorFileImport::importMeasurementsWithURL(document, file("missing.csv"), false);
    // A file that cannot be opened is both logged and shown to the user, in a single alert.
    EXPECT_TRUE(logger.contains("NSError opening"));
    EXPECT_EQ(alerts.alerts.size(), 1u);
    alerts.alerts.clear();
    logger.lines.clear();
}
