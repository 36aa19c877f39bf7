// UXcmColorationLayoutTest.cpp (qorOlderLayer tests)
// XCM image data through the data fields of a layout file: reading groups into the fields by
// their own types, writing the filled fields as groups, and the round trip.

#include "UXcmColoration.h"

#include "CColoration.h"
#include "CDataContainer.h"
#include "FieldsFixture.h"
#include "LayoutTestSupport.h"
#include "ULayoutFillerIData.h"

#include "NXML.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using fields::Pascal;
using fields::text;

namespace
{

// Moves image data between the text of an IData element and a coloration's container, with a
// layout file deciding which fields take part and what types they have. Reading splits the text
// into bracketed groups of name, type and value and stores them under this tag; writing fills the
// layout's fields from the coloration and turns them back into groups. The fixture gives each test
// a new coloration and layout file, and the tests judge result codes, stored values and written
// text.
const uint32_t kColorationIDuC = ULayoutFillerIData::kUserColorationTag;

// Names under __USR_CLR_ go to the container without that prefix, while __CLR_Name reaches the
// coloration's own name. In the tests below type 19 holds text, 8 a whole number, 13 a fraction
// and 2 a yes or no. The caption is no field and has no group in the written text.
const char kLayout[] =
    "<BODY <FIELD NAME=\"__USR_CLR_Client\" TYPE=\"19\">"
    " <FIELD NAME=\"__USR_CLR_Pieces\" TYPE=\"8\">"
    " <FIELD NAME=\"__USR_CLR_Rate\" TYPE=\"13\"> <FIELD NAME=\"__USR_CLR_Ok\" TYPE=\"2\">"
    " <FIELD NAME=\"__CLR_Name\" TYPE=\"19\"> <FIELD NAME=\"__USR_CLR_When\" TYPE=\"16\">"
    " <TEXT STRING=\"caption\">>";

class XcmLayoutData : public OlderLayerTest
{
protected:
    void SetUp() override
    {
        OlderLayerTest::SetUp();
        layoutPath = folder.path + "/fields.lay";
        // The temporary stream closes at the end of this statement, so the layout is on disk
        // before a test opens it.
        std::ofstream(layoutPath) << kLayout;
        c = fields::coloration(&controller, 1);
    }
    static NXML Element(const std::string& xml)
    {
        NXML element;
        std::istringstream in(xml);
        element.LoadFromStream(in);
        return element;
    }
    std::string Stored(const std::string& name)
    {
        return fields::stored(*c->GetIDataContainer(), kColorationIDuC, name);
    }
    // Stores the value as a Pascal string with its length byte, so "7" takes 2 bytes. A failed
    // assertion leaves this helper but not the calling test.
    void Put(const std::string& name, const std::string& value)
    {
        Pascal key(name), data(value);
        int at = 0;
        ASSERT_EQ(c->GetIDataContainer()->AddItem(kColorationIDuC, 1, key.bytes,
                                                  reinterpret_cast<char*>(data.bytes),
                                                  data.bytes[0] + 1u, &at),
                  0);
    }

    LayoutTempFolder folder;
    std::string layoutPath;
    std::unique_ptr<CColoration> c;
};

} // namespace

TEST_F(XcmLayoutData, GroupsSetTheFieldsByTheirOwnTypes)
{
    // The layout's type counts, not the group's: Pieces comes marked 19 and is still read as a
    // number. Unknown is passed over without an error, and the lower-case name does not replace
    // the value of Client.
    NXML element = Element(
        "<IData>[__USR_CLR_Client|19|N\xC3\xB6rth][__USR_CLR_Pieces|19|42][Unknown|19|x]"
        "[__USR_CLR_Rate|13|2.5][__USR_CLR_Ok|2|7][__CLR_Name|19|Autumn]"
        "[__USR_CLR_When|16|1/2/2020][__usr_clr_client|19|Lower]</IData>");
    ASSERT_EQ(UXcmColoration::LoadIData(c.get(), element, layoutPath), 0);
    EXPECT_EQ(Stored("Client"), "N\x9Arth");        // ö in Mac OS Roman
    EXPECT_EQ(Stored("Pieces"), "42");
    EXPECT_EQ(Stored("Rate"), "2.500000");
    EXPECT_EQ(Stored("Ok"), "1");
    EXPECT_EQ(Stored("Unknown"), "<missing>");
    unsigned char name[256];
    c->GetName(name);
    EXPECT_EQ(text(name), "Autumn");
    // A field of a type that takes no value is still stored, as it shows.
    EXPECT_EQ(Stored("When"), "");
    // Client, Pieces, Rate, Ok and When make five; the name is kept by the coloration itself.
    EXPECT_EQ(c->GetIDataContainer()->CountItems(), 5);
}

TEST_F(XcmLayoutData, ReadFailures)
{
    struct Case { const char* xml; std::string layout; int result; };
    // 1,5 would do as text, which the group's 19 asks for, but the layout wants a whole number for
    // Pieces, hence -36.
    const Case cases[] = {
        {"<IData>[__USR_CLR_Pieces|19|1,5]</IData>", layoutPath, -36},
        {"<IData>[__USR_CLR_Rate|13|abc]</IData>", layoutPath, -36},
        {"<IData>[__USR_CLR_Client|19|x]</IData>", folder.path + "/missing.lay", -43},
        {"<Other>[__USR_CLR_Client|19|x]</Other>", layoutPath, -36},
        // An empty text reads nothing, not even the layout.
        {"<IData></IData>", folder.path + "/missing.lay", 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.xml);
        NXML element = Element(k.xml);
        EXPECT_EQ(UXcmColoration::LoadIData(c.get(), element, k.layout), k.result);
        // One coloration serves all the cases, so a count of 0 also shows that no earlier failure
        // left an item behind.
        EXPECT_EQ(c->GetIDataContainer()->CountItems(), 0);
    }
    NXML element = Element("<IData>[a|19|b]</IData>");
    EXPECT_EQ(UXcmColoration::LoadIData(nullptr, element, layoutPath), -36);
}

TEST_F(XcmLayoutData, WritesTheFilledFieldsAsGroups)
{
    Put("Client", "Caf\x8E");                       // é in Mac OS Roman
    Put("Pieces", "7");
    Put("Rate", "1.256");
    Put("Ok", "1");
    NXML element;
    ASSERT_EQ(UXcmColoration::SaveIData(c.get(), element, layoutPath), 0);
    EXPECT_EQ(element.GetMainKey(), "IData");
    // Groups come in the layout's order and with its types, so Pieces, put in as text, is marked
    // 8. Main is the coloration's own name, and When, which has no value, gets no group.
    EXPECT_EQ(element.GetMainValue(),
              "[__USR_CLR_Client|19|Caf\xC3\xA9][__USR_CLR_Pieces|8|7][__USR_CLR_Rate|13|1.26]"
              "[__USR_CLR_Ok|2|1][__CLR_Name|19|Main]");

    // Read back through the same layout into another coloration.
    auto other = fields::coloration(&controller, 1);
    ASSERT_EQ(UXcmColoration::LoadIData(other.get(), element, layoutPath), 0);
    for (const char* key : {"Client", "Pieces", "Ok"})
        EXPECT_EQ(fields::stored(*other->GetIDataContainer(), kColorationIDuC, key), Stored(key))
            << key;
    // Writing keeps two decimals, so 1.256 went out as 1.26 and cannot be compared with the first
    // coloration's value.
    EXPECT_EQ(fields::stored(*other->GetIDataContainer(), kColorationIDuC, "Rate"), "1.260000");

    NXML missing;
    EXPECT_EQ(UXcmColoration::SaveIData(c.get(), missing, folder.path + "/missing.lay"), -43);
    EXPECT_EQ(UXcmColoration::SaveIData(nullptr, missing, layoutPath), -36);
}

TEST_F(XcmLayoutData, ALayoutWithoutDataFieldsWritesNoText)
{
    const std::string plain = folder.path + "/plain.lay";
    std::ofstream(plain) << "<BODY <TEXT STRING=\"only text\"> <FIELD NAME=\"__USR_CLR_Date\""
                            " TYPE=\"16\">>";
    NXML element;
    ASSERT_EQ(UXcmColoration::SaveIData(c.get(), element, plain), 0);
    EXPECT_EQ(element.GetMainKey(), "IData");
    EXPECT_EQ(element.GetMainValue(), "");
}

// A layout whose fill is refused (its repeats would make too many elements) writes nothing of
// its unfilled fields and fails with the refusal's code.
TEST_F(XcmLayoutData, ARefusedFillWritesNothing)
{
    const std::string nested = folder.path + "/nested.lay";
    // The repeats are nested, so their counts multiply: 150 items ask for 150 * 150 = 22500 inner
    // fields, 3 items for 9.
    std::ofstream(nested) << "<BODY <FIELD NAME=\"__USR_CLR_Client\" TYPE=\"19\">"
                             " <REPEAT NAME=\"__CLR_ITM_\" <REPEAT NAME=\"__CLR_ITM_\""
                             " <FIELD NAME=\"ChannelName\">>>>";
    struct Case { const char* name; int items; int result; const char* text; };
    const Case cases[] = {{"refused", 150, -108, ""},
                          {"within the bound", 3, 0, "[__USR_CLR_Client|19|Acme]"}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The number of items is given when a coloration is made, so each case needs a new one.
        // Put has to follow, as the data lives in that coloration's container.
        c = fields::coloration(&controller, k.items);
        Put("Client", "Acme");
        NXML element;
        EXPECT_EQ(UXcmColoration::SaveIData(c.get(), element, nested), k.result);
        EXPECT_EQ(element.GetMainValue(), k.text);
        EXPECT_EQ(handler.reports.size(), k.result ? 1u : 0u);
        // Cleared so that the next case counts its own reports, one for a refusal and none for a
        // success.
        handler.reports.clear();
    }
}
