// ULayoutFillerIDataTest.cpp (qorOlderLayer tests)
// The field-filling driver: field sets of names, the walk over a layout read from a file,
// repeat counts, write-back, and the layout file reader.

#include "ULayoutFillerIData.h"

#include "CColorationMarked.h"
#include "CLayout.h"
#include "CLayoutBody.h"
#include "CLayoutFieldItem.h"
#include "CLayoutFillFromIData.h"
#include "CLayoutHeader.h"
#include "CLayoutItem.h"
#include "CLayoutRepeat.h"
#include "CLytBodyContainerNDrawer.h"
#include "CLytHeaderNDrawer.h"
#include "NOffscreen.h"
#include "CStPrefColorSettings.h"
#include "CVipsImageProperties.h"
#include "FieldsFixture.h"
#include "LayoutTestSupport.h"
#include "ULayoutFile.h"
#include "ULayoutItemFillerUSR_DOC.h"

#include <gtest/gtest.h>

#include <fstream>

using fields::Pascal;
using fields::text;

// fontconfig, started by the first drawer, keeps a small allocation to the end of the process.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions()
{
    // LeakSanitizer finds this hook by its exact name, hence the C linkage and the default
    // visibility. Each line of the returned text is one suppression: leaks whose stack passes
    // through the named library are dropped, while other leaks still fail the run.
    return "leak:libfontconfig.so\n";
}

namespace
{

const uint32_t kIDuD = ULayoutItemFillerUSR_DOC::kUserDocumentTag;
const uint32_t kIDuC = ULayoutFillerIData::kUserColorationTag;

// The driver takes its coloration as an untyped char pointer. The cast keeps null as null, which
// the repeat test uses to pass "no coloration" through the same call.
char* raw(CColoration* c)
{
    return reinterpret_cast<char*>(c);
}

// Tests read a layout from text, fill it or store from it through the static driver calls, then
// look at fields and containers. The layout is built with the controller inherited from the base
// fixture, which the language constructs before the members here.
class FillerDriver : public OlderLayerTest
{
protected:
    void SetUp() override
    {
        // The two profile names set after the base setup give the __SYS_ profile fields known
        // values, so a test can expect "Driver CMYK" whatever the settings held before.
        OlderLayerTest::SetUp();
        char rgb[] = "Driver RGB", cmyk[] = "Driver CMYK";
        CStPrefColorSettings::SetRGBWorkingProfile(rgb);
        CStPrefColorSettings::SetCMYKWorkingProfile(cmyk);
    }

    // Writes the layout text as a file of the test's folder and reads it.
    void Read(const std::string& source)
    {
        // Each call reuses one file name, so a later Read replaces the text of an earlier one. The
        // stream is a temporary that closes at the end of its statement, so the whole text is
        // written out before ReadFile opens the file.
        const std::string path = folder.path + "/sheet.lay";
        std::ofstream(path) << source;
        // A fatal gtest assertion needs a function that returns void, so Read reports a failure
        // here and not through a result.
        ASSERT_EQ(ULayoutFile::ReadFile(&controller, &layout, path), 0);
    }
    CLayoutBody* Body() { return layout.GetBody(); }
    CLayoutFieldItem* Field(CLayoutContainer* c, int i)
    {
        // Gives null for an item that is not a field. Callers use the result unchecked, so the
        // index has to name a field of the layout text.
        return dynamic_cast<CLayoutFieldItem*>(c->GetItem(i));
    }
    std::string Shown(CLayoutContainer* c, int i)
    {
        // Room for a length byte and 255 characters. The zeroed buffer reads as the empty string,
        // so a field that was not reached compares equal to "".
        unsigned char value[256] = {};
        Field(c, i)->GetFieldAsString(value);
        return text(value);
    }

    // The order matters at the end of a test: the layout is destroyed first, then the folder with
    // its file, then the base with the controller.
    LayoutTempFolder folder;
    CLayout layout{&controller, nullptr};
};

} // namespace

// The set code tells which filler a name goes to: -1 without the leading "__", 0 with it but no
// known set, 1 to 3 for DOC_, CLR_ and SYS_, and 4 to 6 for the same three after USR_.
TEST(ULayoutFillerIData, FieldSetOfNames)
{
    struct Case { std::string name; short set; std::string key; };
    // Prefixes match by case and need their closing underscore: "__doc_Name" and "__DOC" both fall
    // back to set 0 and lose just the two underscores. "__USR_DOC_" is a full prefix, so it gives
    // set 4 with an empty key.
    const Case cases[] = {
        {"DOC_Name", -1, "DOC_Name"},     {"__DOC_Name", 1, "Name"},
        {"__Name", 0, "Name"},            {"__USR_DOC_", 4, ""},
        {"__CLR_ITM_3_Color", 2, "ITM_3_Color"}, {"__SYS_Date", 3, "Date"},
        {"__USR_CLR_Batch", 5, "Batch"},  {"__USR_SYS_Site", 6, "Site"},
        {"__USR_Other", 0, "USR_Other"},  {"__doc_Name", 0, "doc_Name"},
        {"__", 0, ""},                    {"_", -1, "_"},
        {"", -1, ""},                     {"__DOC", 0, "DOC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One buffer serves both calls. The call with false has to come first, because the call
        // with true strips the prefix in place.
        Pascal name(c.name);
        EXPECT_EQ(ULayoutFillerIData::FieldSet(name, false), c.set);
        EXPECT_EQ(text(name), c.name);
        EXPECT_EQ(ULayoutFillerIData::FieldSet(name, true), c.set);
        EXPECT_EQ(text(name), c.key);
    }
    EXPECT_EQ(ULayoutFillerIData::FieldSet(nullptr, true), -1);
}

// A null element is an error, -109, in each of the five calls. Null data is not: an existing body
// without items gives 0 although its image, coloration and containers are all null.
TEST_F(FillerDriver, NullElementsAndEmptyContainers)
{
    EXPECT_EQ(ULayoutFillerIData::FillLayout(nullptr, nullptr, nullptr, nullptr, nullptr,
                                             nullptr), -109);
    EXPECT_EQ(ULayoutFillerIData::FillData(nullptr, nullptr, nullptr, nullptr, nullptr), -109);
    EXPECT_EQ(ULayoutFillerIData::FillLayoutItem(nullptr, nullptr, nullptr, nullptr, nullptr,
                                                 nullptr), -109);
    EXPECT_EQ(ULayoutFillerIData::FillDataItem(nullptr, nullptr, nullptr, nullptr, nullptr),
              -109);
    EXPECT_EQ(ULayoutFillerIData::CountLayoutRepeatItems(nullptr, nullptr, nullptr, nullptr,
                                                         nullptr, nullptr), -109);
    Read("<BODY >");
    EXPECT_EQ(ULayoutFillerIData::FillLayout(Body(), nullptr, nullptr, nullptr, nullptr,
                                             nullptr), 0);
    EXPECT_EQ(ULayoutFillerIData::FillData(Body(), nullptr, nullptr, nullptr, nullptr), 0);
}

TEST_F(FillerDriver, FillsEachSetFromItsData)
{
    Read("<BODY <FIELD NAME=\"DOC_Name\" TYPE=\"19\"> <FIELD NAME=\"__DOC_Name\" TYPE=\"19\">"
         " <FIELD NAME=\"__ColorationName\" TYPE=\"19\"> <FIELD NAME=\"__CLR_CountItems\">"
         " <FIELD NAME=\"__SYS_CMYKProfile\"> <FIELD NAME=\"__USR_DOC_Client\">"
         " <FIELD NAME=\"__USR_CLR_Batch\"> <FIELD NAME=\"__USR_SYS_Site\">"
         " <TEXT STRING=\"plain\">>");
    // Eight fields and one static text. The text has no field to fill, so the walk must pass over
    // it, and the value check below stops after index 7.
    ASSERT_EQ(Body()->CountItems(), 9);
    Pascal preset("preset");
    // "DOC_Name" lacks the leading underscores and belongs to no set, so the fill has to leave
    // this value standing.
    Field(Body(), 0)->SetFieldAsString(preset);

    fields::Image image(40, 30, 72);
    char name[] = "/pictures/Design.tif";
    CVipsImageProperties properties(image.im, name);
    auto c = fields::coloration(&controller, 3);
    CDataContainer doc(&controller), clr(&controller), sys(&controller);
    Pascal north("North"), b7("B7"), mill("Mill");
    int at = 0;
    // Records are stored under the stripped key: "Client" serves the field "__USR_DOC_Client". The
    // size counts the length byte too, so "North" takes 6, "B7" takes 3 and "Mill" takes 5.
    doc.AddItem(kIDuD, 1, Pascal("Client").bytes, reinterpret_cast<char*>(north.bytes), 6, &at);
    clr.AddItem(kIDuC, 1, Pascal("Batch").bytes, reinterpret_cast<char*>(b7.bytes), 3, &at);
    sys.AddItem(0x49447553, 1, Pascal("Site").bytes, reinterpret_cast<char*>(mill.bytes), 5,
                &at);

    EXPECT_EQ(ULayoutFillerIData::FillLayout(Body(), reinterpret_cast<char*>(&properties),
                                             raw(c.get()), &doc, &clr, &sys), 0);
    // In the order of the fields. The file name is the last part of the image path, "Main" and "3"
    // come from the coloration, the profile from the settings made in SetUp, and the last three
    // from the user containers.
    const char* expected[] = {"preset", "Design.tif", "Main", "3", "Driver CMYK",
                              "North", "B7", "Mill"};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(Shown(Body(), i), expected[i]) << i;
}

// The walk goes in item order and returns the first failing code. Fields before the failure keep
// their new values, and fields after it stay as they were.
TEST_F(FillerDriver, AFailingFillerStopsTheWalk)
{
    Read("<BODY <FIELD NAME=\"__SYS_RGBProfile\"> <FIELD NAME=\"__USR_DOC_Client\">"
         " <FIELD NAME=\"__SYS_CMYKProfile\">>");
    fields::FailingContainer doc(&controller, -108);
    EXPECT_EQ(ULayoutFillerIData::FillLayout(Body(), nullptr, nullptr, &doc, nullptr, nullptr),
              -108);
    EXPECT_EQ(Shown(Body(), 0), "Driver RGB");
    EXPECT_EQ(Shown(Body(), 2), "");
    // A single item is handed to its set's filler with the stripped key.
    EXPECT_EQ(ULayoutFillerIData::FillLayoutItem(Field(Body(), 2), nullptr, nullptr, nullptr,
                                                 nullptr, nullptr), 0);
    EXPECT_EQ(Shown(Body(), 2), "Driver CMYK");
    EXPECT_EQ(ULayoutFillerIData::FillLayoutItem(Field(Body(), 1), nullptr, nullptr, &doc,
                                                 nullptr, nullptr), -108);
    // One call came from the walk and one from the single item; the two __SYS_ fields did not
    // touch the document container.
    EXPECT_EQ(doc.calls, 2);
}

// The count of a repeat depends on its name: "__CLR_ITM_" follows the items of the coloration, a
// __USR_ name keeps the count from the file, and a name without a prefix gives 1.
TEST_F(FillerDriver, RepeatCounts)
{
    Read("<BODY <REPEAT NAME=\"__CLR_ITM_\" COUNT=\"2\" <FIELD NAME=\"ChannelName\">>"
         " <REPEAT NAME=\"__USR_DOC_Row\" COUNT=\"5\" <FIELD NAME=\"Cell\">>"
         " <REPEAT NAME=\"Plain\" COUNT=\"4\" <FIELD NAME=\"Cell\">>>");
    auto* colours = dynamic_cast<CLayoutRepeat*>(Body()->GetItem(0));
    auto* user = dynamic_cast<CLayoutRepeat*>(Body()->GetItem(1));
    auto* plain = dynamic_cast<CLayoutRepeat*>(Body()->GetItem(2));
    ASSERT_TRUE(colours && user && plain);
    auto c = fields::coloration(&controller, 4);
    struct Case { CLayoutRepeat* repeat; CColoration* coloration; long count; };
    // The counts in the file are 2, 5 and 4. Four coloration items turn the 2 into 4, a missing
    // coloration makes it 1, the user repeat stays at 5, and the plain one drops from 4 to 1.
    const Case cases[] = {
        {colours, c.get(), 4}, {colours, nullptr, 1}, {user, c.get(), 5}, {plain, c.get(), 1},
    };
    for (const Case& k : cases)
        EXPECT_EQ(ULayoutFillerIData::CountLayoutRepeatItems(k.repeat, nullptr, raw(k.coloration),
                                                             nullptr, nullptr, nullptr),
                  k.count);
    // Counting changes no copies.
    EXPECT_EQ(colours->GetRepeatCount(), 2);

    EXPECT_EQ(ULayoutFillerIData::FillLayout(Body(), nullptr, raw(c.get()), nullptr, nullptr,
                                             nullptr), 0);
    // Fatal, since the loop below asks for copies 0 to 3. The repeated content is a single field,
    // so item i of the repeat is the field of copy i.
    ASSERT_EQ(colours->GetRepeatCount(), 4);
    EXPECT_EQ(user->GetRepeatCount(), 5);
    EXPECT_EQ(plain->GetRepeatCount(), 1);
    // The copies inside the repeat are filled from their items.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(Shown(colours, i), "Ch" + std::to_string(i));

    // A fill without a coloration shrinks the repeat again, from 4 copies to 1.
    EXPECT_EQ(ULayoutFillerIData::FillLayout(Body(), nullptr, nullptr, nullptr, nullptr,
                                             nullptr), 0);
    EXPECT_EQ(colours->GetRepeatCount(), 1);
}

// FillData runs the other way, from the fields into the coloration and the user containers. It
// takes the repeats as they stand, so a layout with more copies than the coloration has items must
// still be stored without an error.
TEST_F(FillerDriver, WriteBackKeepsRepeatCountsAndSkipsDocumentAndSystemFields)
{
    Read("<BODY <REPEAT NAME=\"__CLR_ITM_\" COUNT=\"3\" <FIELD NAME=\"ChannelName\">>"
         " <FIELD NAME=\"__DOC_Name\"> <FIELD NAME=\"__SYS_Date\"> <FIELD NAME=\"__Comments\">"
         " <FIELD NAME=\"__USR_DOC_Client\"> <FIELD NAME=\"__USR_SYS_Site\">"
         " <FIELD NAME=\"Loose\">>");
    auto* repeat = static_cast<CLayoutRepeat*>(Body()->GetItem(0));
    auto c = fields::coloration(&controller, 2);
    for (int i = 0; i < 3; ++i) {
        Pascal name("Renamed" + std::to_string(i));
        Field(repeat, i)->SetFieldAsString(name);
    }
    // Items 1 to 6 get "v1" to "v6" in the order of the text, so a stored value tells which field
    // it came from: "v3" is the comments, "v4" the client, "v5" the site.
    for (int i = 1; i <= 6; ++i) {
        Pascal value("v" + std::to_string(i));
        Field(Body(), i)->SetFieldAsString(value);
    }
    CDataContainer doc(&controller), sys(&controller);
    EXPECT_EQ(ULayoutFillerIData::FillData(Body(), raw(c.get()), &doc, nullptr, &sys), 0);
    // The count stays at 3 although the coloration has 2 items; a fill would have set it to 2.
    EXPECT_EQ(repeat->GetRepeatCount(), 3);
    // Items 0 and 1 take the names; the copy for a third item finds none.
    unsigned char name[256];
    c->ItemAt(0)->GetChannelName(name);
    EXPECT_EQ(text(name), "Renamed0");
    c->ItemAt(1)->GetChannelName(name);
    EXPECT_EQ(text(name), "Renamed1");
    c->GetComments(name);
    EXPECT_EQ(text(name), "v3");
    // A single record shows that "__DOC_Name" and the unprefixed "Loose" did not reach the
    // document container.
    EXPECT_EQ(doc.CountItems(), 1);
    EXPECT_EQ(fields::stored(doc, kIDuD, "Client"), "v4");
    EXPECT_EQ(fields::stored(sys, 0x49447553, "Site"), "v5");
    EXPECT_EQ(Shown(Body(), 1), "v1");

    // Document and system fields alone write nothing anywhere.
    Read("<BODY <FIELD NAME=\"__DOC_Name\"> <FIELD NAME=\"__SYS_Date\">>");
    // One container stands in for all three, so a single count covers a record written to any of
    // them.
    CDataContainer empty(&controller);
    EXPECT_EQ(ULayoutFillerIData::FillData(Body(), raw(c.get()), &empty, &empty, &empty), 0);
    EXPECT_EQ(empty.CountItems(), 0);
    // "__DOC_Name" must not be taken for the name of the coloration, which is still "Main".
    c->GetName(name);
    EXPECT_EQ(text(name), "Main");
}

TEST_F(FillerDriver, UserColorationFieldIsStoredUnderItsKey)
{
    CDataContainer data(&controller);
    CLayoutFieldItem field(&controller, nullptr);
    Pascal value("North"), name("__USR_CLR_Client"), other("__DOC_");
    field.SetFieldAsString(value);
    field.SetFieldName(name);
    EXPECT_EQ(ULayoutFillerIData::FillDataItem(&field, nullptr, nullptr, &data, nullptr), 0);
    // Storing the same field twice must leave one record: the key is looked up again, not
    // appended.
    EXPECT_EQ(ULayoutFillerIData::FillDataItem(&field, nullptr, nullptr, &data, nullptr), 0);
    EXPECT_EQ(data.CountItems(), 1);
    EXPECT_EQ(fields::stored(data, kIDuC, "Client"), "North");
    // "__DOC_" is a document field with an empty key, so nothing is stored and the count stays at
    // 1.
    field.SetFieldName(other);
    EXPECT_EQ(ULayoutFillerIData::FillDataItem(&field, nullptr, nullptr, &data, nullptr), 0);
    EXPECT_EQ(data.CountItems(), 1);
    // Without a container nothing happens.
    field.SetFieldName(name);
    EXPECT_EQ(ULayoutFillerIData::FillDataItem(&field, nullptr, nullptr, nullptr, nullptr), 0);
}

// The reader clears the layout even when it fails, so no items of the earlier sheet remain.
// GetBody still gives a container then, an empty one, while HasBody says that no body was read.
TEST_F(FillerDriver, LayoutFileThatCannotBeOpenedLeavesTheLayoutReset)
{
    Read("<HEADER <TEXT STRING=\"head\">> <BODY <FIELD NAME=\"__SYS_Date\">>");
    ASSERT_EQ(Body()->CountItems(), 1);
    EXPECT_EQ(ULayoutFile::ReadFile(&controller, &layout, folder.path + "/missing.lay"), -43);
    EXPECT_EQ(Body()->CountItems(), 0);
    EXPECT_FALSE(layout.HasBody());
    // A block that cannot be had: the controller's code, the layout reset as well.
    Read("<BODY <FIELD NAME=\"__SYS_Date\">>");
    // The file from the Read above still exists, so the failure comes from the controller and not
    // from opening. The setting goes back to -1 before the test continues, or later requests would
    // fail as well.
    controller.failAfter = 0;
    EXPECT_EQ(ULayoutFile::ReadFile(&controller, &layout, folder.path + "/sheet.lay"), -108);
    controller.failAfter = -1;
    EXPECT_EQ(Body()->CountItems(), 0);
}

namespace
{

// Repeats of coloration items nested `depth` deep around one field.
std::string nestedColourRepeats(int depth)
{
    std::string text = "<BODY ";
    for (int i = 0; i < depth; ++i)
        text += "<REPEAT NAME=\"__CLR_ITM_\" ";
    // For depth 2 the text ends in four brackets: one closes the field, two close the repeats and
    // one closes the body.
    return text + "<FIELD NAME=\"ChannelName\">" + std::string(depth, '>') + ">";
}

} // namespace

// Copies a fill makes at every level, and those the whole layout then holds, share the bound
// of a layout read: past it the fill is refused, reported once, and nothing changes.
TEST_F(FillerDriver, FilledRepeatsShareOneBoundOfElements)
{
    // 10 000 + 9 990 copies read from the file, then one per coloration item.
    const std::string acrossContainers =
        "<HEADER <REPEAT NAME=\"__USR_DOC_R\" COUNT=\"10000\" <ITEM>>>"
        "<BODY <REPEAT NAME=\"__USR_DOC_S\" COUNT=\"9990\" <ITEM>>"
        " <REPEAT NAME=\"__CLR_ITM_\" <FIELD NAME=\"ChannelName\">>>";
    struct Case { const char* name; std::string text; int items; bool refused; };
    // The bound lies at 20 000: 19 990 copies from the file and 10 new ones pass, while 11 make 20
    // 001 and are refused. No single repeat needs to be large: three levels of 30 end in 30 x 30 x
    // 30 = 27 000 copies. Two levels of 100 make 100 + 10 000 and fit.
    const Case cases[] = {
        {"two levels of 1000", nestedColourRepeats(2), 1000, true},
        {"two levels of 150", nestedColourRepeats(2), 150, true},
        {"three levels of 30", nestedColourRepeats(3), 30, true},
        {"across containers, one past", acrossContainers, 11, true},
        {"across containers, at the bound", acrossContainers, 10, false},
        {"two levels of 100", nestedColourRepeats(2), 100, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Read(k.text);
        CLayoutBody* body = Body();
        // The coloration repeat is the last item of the body in each of the layouts. It starts
        // without copies, so a count of 0 after a refusal shows that nothing was added.
        const int last = body->CountItems() - 1;
        auto* repeat = dynamic_cast<CLayoutRepeat*>(body->GetItem(last));
        ASSERT_NE(repeat, nullptr);
        ASSERT_EQ(repeat->CountItems(), 0);
        auto c = fields::coloration(&controller, k.items);
        const short result = ULayoutFillerIData::FillLayout(body, nullptr, raw(c.get()), nullptr,
                                                            nullptr, nullptr);
        if (k.refused) {
            EXPECT_EQ(result, -108);
            EXPECT_EQ(handler.reports.size(), 1u);
            // Cleared so that the next case counts its own reports.
            handler.reports.clear();
            EXPECT_EQ(repeat->CountItems(), 0);
            EXPECT_EQ(body->CountItems(), last + 1);
            continue;
        }
        EXPECT_EQ(result, 0);
        ASSERT_EQ(repeat->CountItems(), k.items);
        // Every copy is filled, the nested ones too.
        CLayoutContainer* inner = repeat;
        // Follows the last copy at each level until the item is no longer a repeat. With two
        // levels of 100 it goes through copy 99 twice and ends at a field that shows "Ch99".
        while (auto* nested = dynamic_cast<CLayoutRepeat*>(inner->GetItem(k.items - 1))) {
            ASSERT_EQ(nested->CountItems(), k.items);
            inner = nested;
        }
        EXPECT_EQ(Shown(inner, k.items - 1), "Ch" + std::to_string(k.items - 1));
    }
}

namespace
{

// The red byte at the middle of the 10 x 10 pixels the boxes cover.
int redAtTheBox(NOffscreen* off)
{
    auto* base = static_cast<const uint8_t*>(off->BeginBaseAddressAccess());
    // Row 5 is addressed from the far end of the buffer, at four bytes a pixel with alpha first. A
    // pixel with alpha 0 counts as not drawn and gives 0. The byte has to be read before the
    // access ends.
    const uint8_t* p = base + (off->GetHeight() - 1 - 5) * off->GetByteWidth() + 4 * 5;
    const int red = p[0] ? p[1] : 0;
    off->EndBaseAddressAccess();
    return red;
}

} // namespace

// A fill the driver refuses is a failure of the image-data filler: the header and body drawers
// draw nothing and give its code, and a filled layout within the bound is drawn as before.
TEST_F(FillerDriver, RefusedFillsAreNeitherFilledNorDrawn)
{
    struct Case { const char* name; int items; short code; };
    // A 10 x 10 point box (10 pixels at 72 ppi) filled with red, making its container that size.
    auto addRedBox = [this](CLayoutContainer* container) {
        auto* box = new CLayoutItem(&controller, container);
        box->SetTopPt(0, 1);
        box->SetLeftPt(0, 1);
        box->SetWidthPt(10, 1);
        box->SetHeightPt(10, 1);
        box->SetUseBackColor(1);
        // Colour components have 16 bits here, so 0xFFFF shows as 255 in the offscreen.
        box->SetBackColor(qorTypes::RGBColor{0xFFFF, 0, 0});
        container->AddItem(box);
        container->SetWidthPt(10, 1);
        container->SetHeightPt(10, 1);
    };
    // Two levels of 150 need 22 500 inner copies and pass the bound. Two levels of 50 make 50 + 2
    // 500 in the header and again in the body, 5 100 in all.
    const Case cases[] = {{"refused", 150, -108}, {"within the bound", 50, 0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Boxes only: nothing here needs a font.
        const std::string nested =
            "<REPEAT NAME=\"__CLR_ITM_\" <REPEAT NAME=\"__CLR_ITM_\" <ITEM>>>";
        Read("<HEADER " + nested + "><BODY " + nested + ">");
        addRedBox(layout.GetHeader());
        addRedBox(Body());
        auto c = fields::coloration(&controller, k.items);
        CLayoutFillFromIData filler;
        filler.SetDataContainer(c.get());

        EXPECT_EQ(filler.FillData(0, Body(), 0), k.code == 0);
        EXPECT_EQ(filler.FillRefusal(), k.code);
        // Storing is never refused, and clears the code of the fill before.
        EXPECT_TRUE(filler.FillData(0, Body(), 1));
        // With the code back at 0, the results of the two drawers below come from their own fills
        // and not from the one above.
        EXPECT_EQ(filler.FillRefusal(), 0);

        CLytHeaderNDrawer header;
        TLytHeaderNDrawerData h{&layout, &filler, 1.0};
        EXPECT_EQ(header.UpdateOffscreen(NRect<long>{0, 0, 10, 10}, &h, nullptr), k.code);
        // Even after a refusal the drawer has an offscreen to read; the box in it is just not
        // painted.
        EXPECT_EQ(redAtTheBox(header.GetOffscreen()), k.code ? 0 : 255);

        CColorationMarked records(c.get());
        CLytBodyContainerNDrawer body(nullptr, nullptr, nullptr, nullptr, nullptr);
        TLytBodyNDrawerData b{};
        // One row and one column on page 1 at scale 1, so the single cell covers the same 10 x 10
        // pixels that the header test samples.
        b.records = &records;
        b.layout = &layout;
        b.filler = &filler;
        b.rows = 1;
        b.columns = 1;
        b.page = 1;
        b.across = 1;
        b.scale = 1.0;
        EXPECT_EQ(body.UpdateOffscreen(NRect<long>{0, 0, 10, 10}, &b, nullptr), k.code);
        EXPECT_EQ(redAtTheBox(body.GetOffscreen()), k.code ? 0 : 255);
        handler.reports.clear();
    }
}
