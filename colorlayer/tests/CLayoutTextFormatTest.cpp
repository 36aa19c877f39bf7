// CLayoutTextFormatTest.cpp (qorOlderLayer tests)
// Layout text read into a root: tags and their kinds, options and value forms, repeats, the
// sheet bounds and the file reader.

#include "CFStringGetIntValue.h"
#include "CLayout.h"
#include "CLayoutBody.h"
#include "CLayoutFieldItem.h"
#include "CLayoutHeader.h"
#include "CLayoutRepeat.h"
#include "CLayoutRules.h"
#include "CNewDataController.h"
#include "LayoutTestSupport.h"
#include "ULayoutFile.h"

#include "NErrorHandler.h"
#include "NException.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

// Turns a length-prefixed string into a std::string: byte 0 holds the length, the characters
// follow, and no terminator is needed. The length is at most 255, which is why the callers' name
// buffers have 256 bytes.
std::string formatText(const unsigned char* pascal)
{
    return std::string(reinterpret_cast<const char*>(pascal + 1), pascal[0]);
}

// Holds one layout that a test may load several times. The items belong to the text read last, so
// the tests fetch them again after each Load.
class LayoutText : public ::testing::Test
{
protected:
    // Reads the text into a fresh layout; the result of LoadFromStream.
    short Load(const std::string& source)
    {
        // A writable copy is needed because reading blanks nested tags inside the buffer it is
        // given.
        std::vector<char> bytes(source.begin(), source.end());
        // Empties the containers first, so items of an earlier Load in the same test are not
        // counted with the new ones.
        layout.ResetForLoad();
        std::string folder;
        return layout.LoadFromStream(bytes.data(), static_cast<unsigned int>(bytes.size()),
                                     &folder);
    }
    CLayoutElement* BodyItem(int i) { return layout.GetBody()->GetItem(i); }
    // Null when the item is of another class, so a tag read as the wrong kind shows up as a failed
    // cast.
    CLayoutFieldItem* BodyField(int i) { return dynamic_cast<CLayoutFieldItem*>(BodyItem(i)); }

    // Declared before the layout, which takes its address, and therefore destroyed after it.
    CNewDataController mc;
    CLayout layout{&mc, nullptr};
};

} // namespace

TEST(CFStringGetIntValue, ReadsTheLeadingInteger)
{
    struct Case { std::string text; int32_t value; };
    // Leading blanks and tabs are skipped, one sign is taken, and reading stops at the first
    // character that is not a digit. Text without a leading number gives 0, and values beyond 32
    // bits stop at the nearest limit. The lowest limit is written as a subtraction because
    // 2147483648 does not fit an int.
    const Case cases[] = {
        {"42", 42}, {"  -17x", -17}, {"+8", 8}, {"\t3", 3}, {"x12", 0}, {"", 0}, {"-", 0},
        {"99999999999", 2147483647}, {"-99999999999", -2147483647 - 1}, {"12 34", 12},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CFStringGetIntValue(c.text.c_str()), c.value) << c.text;
    // The second argument bounds the characters read: two of "123" give 12.
    EXPECT_EQ(CFStringGetIntValue("123", 2), 12);
    EXPECT_EQ(CFStringGetIntValue(nullptr), 0);
}

TEST_F(LayoutText, TitleSetsOnlyTheTitle)
{
    EXPECT_EQ(Load("<TITLE STRING=\"Sheet 1\">"), 0);
    unsigned char title[256];
    layout.GetTitle(title);
    EXPECT_EQ(formatText(title), "Sheet 1");
    // A title alone creates none of the three containers.
    EXPECT_FALSE(layout.HasHeader() || layout.HasBody() || layout.HasRules());
    // Without a quoted value, nothing changes; ResetForLoad keeps the title.
    EXPECT_EQ(Load("<TITLE STRING=>"), 0);
    layout.GetTitle(title);
    EXPECT_EQ(formatText(title), "Sheet 1");
}

TEST_F(LayoutText, ContainerOptionsAreReadAfterItsElementsAreBlanked)
{
    Load("<BODY MARGIN_TOP=\"5\" <TEXT TOP=\"10\">>");
    CLayoutBody* body = layout.GetBody();
    ASSERT_EQ(body->CountItems(), 1);
    EXPECT_EQ(BodyItem(0)->GetClassID(), 0x4C495420u);
    EXPECT_DOUBLE_EQ(BodyItem(0)->GetTopPt(1), 10.0);
    EXPECT_DOUBLE_EQ(body->GetMarginTop(1), 5.0);
    // The body has no TOP of its own. The 5 comes from the letters TOP inside MARGIN_TOP, as
    // keywords are matched anywhere in the text.
    EXPECT_DOUBLE_EQ(body->GetTopPt(1), 5.0);
    EXPECT_EQ(BodyItem(0)->GetSuper(), body);
}

TEST_F(LayoutText, KeywordsAreFoundAnywhereAndFirstOccurrenceWins)
{
    unsigned char name[256];
    // NAME is first met inside FONT_NAME, so the field name becomes "Times". With the two options
    // swapped, as in the next text, each gets its own value.
    Load("<BODY <FIELD FONT_NAME=\"Times\" NAME=\"Count\">>");
    ASSERT_NE(BodyField(0), nullptr);
    BodyField(0)->GetFieldName(name);
    EXPECT_EQ(formatText(name), "Times");
    Load("<BODY <FIELD NAME=\"Count\" FONT_NAME=\"Times\">>");
    BodyField(0)->GetFieldName(name);
    EXPECT_EQ(formatText(name), "Count");
    BodyField(0)->GetFontName(name);
    EXPECT_EQ(formatText(name), "Times");
    // A value naming an element kind decides the tag's kind.
    Load("<BODY <TEXT STRING=\"REPEAT\">>");
    ASSERT_EQ(layout.GetBody()->CountItems(), 1);
    EXPECT_EQ(BodyItem(0)->GetClassID(), 0x4C434C20u);
}

TEST_F(LayoutText, ValueForms)
{
    // One ITEM and three TEXT tags, each mixing forms that are accepted with forms that leave the
    // default.
    Load("<BODY <ITEM FORECOLOR=\"#ff8000\" BACKGROUND=\"#00FF10\" BORDER_COLOR=\"ff0000\">"
         "<TEXT FONT_STYLE=\"BOLD ITALIC\" TEJUST=\"R\" MAXLENGTH=\"12\" FILLCHAR=\"42\">"
         "<TEXT FONT_STYLE=\"bold\" FONT_SIZE=\"14\" WIDTH=\"1,5\">"
         "<TEXT FONT_STYLE=\"ITALIC\" TEJUST=\"X\" INDEX=\" 3\">>");
    ASSERT_EQ(layout.GetBody()->CountItems(), 4);
    auto* item = static_cast<CLayoutItem*>(BodyItem(0));
    // Two hex digits fill the high byte of a 16-bit component: ff gives 0xFF00 and 80 gives
    // 0x8000. Letters may be of either case.
    EXPECT_EQ(item->GetForeColor().red, 0xFF00);
    EXPECT_EQ(item->GetForeColor().green, 0x8000);
    EXPECT_EQ(item->GetForeColor().blue, 0);
    // Reading a BACKGROUND also switches the use of the back colour on.
    EXPECT_EQ(item->GetUseBackColor(), 1);
    EXPECT_EQ(item->GetBackColor().green, 0xFF00);
    EXPECT_EQ(item->GetBackColor().blue, 0x1000);
    EXPECT_EQ(item->GetBorderColor().red, 0);       // no "#": ignored
    auto* a = static_cast<CLayoutTextItem*>(BodyItem(1));
    auto* b = static_cast<CLayoutTextItem*>(BodyItem(2));
    auto* c = static_cast<CLayoutTextItem*>(BodyItem(3));
    // The two words together give style 0, as does the lower-case word below, while ITALIC alone
    // gives 2.
    EXPECT_EQ(a->GetFontStyle(), 0);
    // R gives -1; the unknown letter X in the last tag gives 0.
    EXPECT_EQ(a->GetTextJust(), -1);
    EXPECT_EQ(a->GetMaxLength(), 12);
    // FILLCHAR is a decimal character code, and 42 is the asterisk.
    EXPECT_EQ(a->GetFillChar(), '*');
    EXPECT_EQ(b->GetFontStyle(), 0);
    EXPECT_EQ(b->GetFontSize(1), 14);
    // A comma is accepted as the decimal sign.
    EXPECT_DOUBLE_EQ(b->GetWidthPt(1), 1.5);
    EXPECT_EQ(c->GetFontStyle(), 2);
    EXPECT_EQ(c->GetTextJust(), 0);
    // The blank before the digit is skipped.
    EXPECT_EQ(c->GetDataIndex(), 3);
}

TEST_F(LayoutText, BodyOrderAndStreamCharacters)
{
    // Builds 57 numbers, one more than the 56 places of the order, running 1 to 10 over and over.
    // The last one kept is at index 55: 55 % 10 + 1 = 6.
    std::string many;
    for (int i = 0; i < 57; ++i)
        many += (i ? "," : "") + std::to_string(i % 10 + 1);
    Load("<BODY ORDER=\"3,2,1\" BEGINCHAR=\"91\" ENDCHAR=\"93\" SEPARATORCHAR=\"13,10\">");
    int order[56];
    layout.GetBody()->GetOrder(order);
    EXPECT_EQ(order[0], 3);
    EXPECT_EQ(order[2], 1);
    // Places the text does not list keep their own index, so place 3 holds 3 and place 55 holds
    // 55.
    EXPECT_EQ(order[3], 3);
    EXPECT_EQ(order[55], 55);
    unsigned char chars[16];
    layout.GetBody()->GetBeginChar(chars);
    EXPECT_EQ(formatText(chars), "[");
    layout.GetBody()->GetEndChar(chars);
    EXPECT_EQ(formatText(chars), "]");
    layout.GetBody()->GetSeparatorChar(chars);
    // A list of codes makes a string with one character for each: 13 and 10 become a return and a
    // line feed.
    EXPECT_EQ(formatText(chars), "\r\n");
    Load("<BODY ORDER=\"" + many + "\">");
    layout.GetBody()->GetOrder(order);
    EXPECT_EQ(order[0], 1);
    EXPECT_EQ(order[55], 6);
    // An index outside 0 to 55 comes back unchanged, so callers get no table value for it.
    EXPECT_EQ(layout.GetBody()->GetIndexOrder(56), 56);
    EXPECT_EQ(layout.GetBody()->GetIndexOrder(-1), -1);
}

TEST_F(LayoutText, MalformedTextDegradesAndReturnsZero)
{
    unsigned char title[256];
    // BODY lacks its closing bracket. The title before it is still read, the body stays empty, and
    // the result is 0 all the same.
    EXPECT_EQ(Load("<TITLE STRING=\"A\"> <BODY <TEXT STRING=\"x\">"), 0);
    layout.GetTitle(title);
    EXPECT_EQ(formatText(title), "A");
    EXPECT_EQ(layout.GetBody()->CountItems(), 0);
    // A closing bracket with no opening one in front upsets the pairing of what follows, so the
    // body gets no items.
    EXPECT_EQ(Load("> <BODY <TEXT>>"), 0);
    EXPECT_EQ(layout.GetBody()->CountItems(), 0);
    // An unknown tag is skipped; the swatch tags make their items.
    EXPECT_EQ(Load("<BODY <NOTHING TOP=\"4\"> <FILTERCOLOR> <GRADIENT>>"), 0);
    ASSERT_EQ(layout.GetBody()->CountItems(), 2);
    EXPECT_EQ(BodyItem(0)->GetClassID(), 0x4C494320u);
    EXPECT_EQ(BodyItem(1)->GetClassID(), 0x4C494720u);
    // The TOP of the skipped tag must not reach the body. It has no TOP itself, so its position
    // stays automatic.
    EXPECT_TRUE(layout.GetBody()->IsAutoTop());
    EXPECT_EQ(Load("<HEADER <TEXT STRING=\"a>b\">> <RULES <ITEM HEIGHT=\"7\">>"), 0);
    // The ">" in the value ends both tags early; the rest no longer pairs up.
    EXPECT_EQ(layout.GetHeader()->CountItems(), 1);
    EXPECT_EQ(layout.GetRules()->CountItems(), 0);
    // The explicit length keeps the zero bytes in the string. The reader goes by the length it is
    // given, and an unclosed tag with an unclosed quote still ends with 0.
    EXPECT_EQ(Load(std::string("\0<\0\"", 4)), 0);
}

// What each container reads of the text once its nested tags are blanked, with the kind of a
// tag decided anywhere inside it, at any depth.
TEST_F(LayoutText, NestedTagsAreReadOnceAndBlankedInPlace)
{
    // The outer tag is a repeat for the keyword deep inside its first nested tag, which is a
    // repeat too; its COUNT is read around that nested tag.
    Load("<BODY <BOX <a <b REPEAT>> COUNT=\"2\" <ITEM HEIGHT=\"1\">>>");
    ASSERT_EQ(layout.GetBody()->CountItems(), 1);
    auto* repeat = dynamic_cast<CLayoutRepeat*>(BodyItem(0));
    ASSERT_NE(repeat, nullptr);
    // The template holds the nested repeat and the ITEM. With COUNT 2 that makes 2 * 2 = 4 items.
    ASSERT_EQ(repeat->CountTemplate(), 2);
    EXPECT_EQ(repeat->GetTemplateItem(0)->GetClassID(), kLayoutRepeatID);
    EXPECT_EQ(repeat->GetTemplateItem(1)->GetClassID(), kLayoutItemID);
    EXPECT_EQ(repeat->CountItems(), 4);

    // A value across a nested tag reads its blanked bytes: the low 8 bits of 1 006 are 238.
    Load("<BODY <REPEAT NAME=\"ab<ITEM " + std::string(995, 'x') + ">cd\">>");
    repeat = dynamic_cast<CLayoutRepeat*>(BodyItem(0));
    ASSERT_NE(repeat, nullptr);
    unsigned char name[256];
    repeat->GetFieldName(name);
    // Only what lies between the nested brackets is blanked, so the value is ab<, 1000 blanks, and
    // >cd: 1006 bytes. A length byte keeps 1006 - 3 * 256 = 238 of them, which are ab< and 235
    // blanks.
    EXPECT_EQ(formatText(name), "ab<" + std::string(235, ' '));
    EXPECT_EQ(repeat->CountTemplate(), 1);

    // The text is changed in place: the contents of the tags a container read are blanked.
    std::string text = "<TITLE STRING=\"T\"><BODY <ITEM HEIGHT=\"1\"> <REPEAT <TEXT>> x>";
    std::string folder;
    layout.ResetForLoad();
    ASSERT_EQ(layout.LoadFromStream(text.data(), static_cast<unsigned int>(text.size()), &folder),
              0);
    // The brackets stay and the length is unchanged, so offsets into the text remain valid. ITEM
    // HEIGHT="1" is 15 characters and REPEAT <TEXT> is 13. The title and the body's own text are
    // left as they were.
    EXPECT_EQ(text, "<TITLE STRING=\"T\"><BODY <" + std::string(15, ' ') + "> <"
                        + std::string(13, ' ') + "> x>");
}

TEST_F(LayoutText, RepeatCopiesTheTemplate)
{
    Load("<BODY <REPEAT NAME=\"C\" COUNT=\"3\" ARRANGE=\"H\" "
         "<FIELD NAME=\"X\" HEIGHT=\"12\" WIDTH=\"40\" CAPTION=\"Size\">>>");
    ASSERT_EQ(layout.GetBody()->CountItems(), 1);
    auto* repeat = dynamic_cast<CLayoutRepeat*>(BodyItem(0));
    ASSERT_NE(repeat, nullptr);
    EXPECT_EQ(repeat->GetArrangement(), 1);
    ASSERT_EQ(repeat->CountItems(), 3);
    EXPECT_EQ(repeat->GetRepeatCount(), 3);
    for (int i = 0; i < 3; ++i) {
        auto* copy = static_cast<CLayoutFieldItem*>(repeat->GetItem(i));
        // The copies are stacked by the template's height of 12, although ARRANGE asks for a row:
        // they were made before that option was read.
        EXPECT_DOUBLE_EQ(copy->GetTopPt(1), 12.0 * i);
        EXPECT_FALSE(copy->IsAutoTop());
        unsigned char name[256];
        copy->GetFieldName(name);
        // Copy names carry an index from 0 after the repeat's name, as in C0_X, while captions are
        // numbered from 1, as in "Size 1".
        EXPECT_EQ(formatText(name), "C" + std::to_string(i) + "_X");
        copy->GetCaption(name);
        EXPECT_EQ(formatText(name), "Size " + std::to_string(i + 1));
    }
    CLayoutElement* first = repeat->GetItem(0);
    // Setting the count it already has rebuilds nothing, so pointers to the copies stay valid.
    repeat->SetRepeatCount(3);
    EXPECT_EQ(repeat->GetItem(0), first);
    // The arrangement read after the count takes effect at the next change.
    repeat->SetRepeatCount(2);
    // The copies are now laid side by side: copy 1 starts one template width, 40, from the left
    // and stays at the top.
    EXPECT_DOUBLE_EQ(repeat->GetItem(1)->GetLeftPt(1), 40.0);
    EXPECT_DOUBLE_EQ(repeat->GetItem(1)->GetTopPt(1), 0.0);
    repeat->SetArrangement(0);
    repeat->SetRepeatCount(4);
    EXPECT_DOUBLE_EQ(repeat->GetItem(3)->GetLeftPt(1), 0.0);
    // A negative count is taken as none and removes the copies.
    repeat->SetRepeatCount(-2);
    EXPECT_EQ(repeat->CountItems(), 0);
}

TEST_F(LayoutText, RepeatCountIsBounded)
{
    Load("<BODY <REPEAT COUNT=\"20000\" <ITEM HEIGHT=\"1\">>>");
    auto* repeat = static_cast<CLayoutRepeat*>(BodyItem(0));
    // A single repeat stops at 10000 copies, whatever its COUNT asks for.
    EXPECT_EQ(repeat->CountItems(), 10000);
    Load("<BODY <REPEAT COUNT=\"3\">>");
    repeat = static_cast<CLayoutRepeat*>(BodyItem(0));
    // Without a template there is nothing to copy, and the count itself goes back to 0.
    EXPECT_EQ(repeat->GetRepeatCount(), 0);
    EXPECT_EQ(repeat->CountItems(), 0);
}

TEST_F(LayoutText, SheetBounds)
{
    Load("<RULES <ITEM TOP=\"0\" LEFT=\"0\" WIDTH=\"10\" HEIGHT=\"20\">>"
         "<BODY WIDTH=\"100\" HEIGHT=\"50\" <ITEM TOP=\"0\" LEFT=\"0\" WIDTH=\"5\" HEIGHT=\"5\">>");
    qorTypes::DRect header{}, rules{}, body{};
    // Two bodies down and three across: 3 * 100 gives the width 300 and 2 * 50 gives the height
    // 100. The rules appear once, 20 high, so the body area runs from 20 to 120 and the whole
    // sheet ends at 120.
    qorTypes::DRect all = layout.GetBoundsPt(false, 2, 3, 1, &header, &rules, &body);
    EXPECT_EQ((std::vector<double>{rules.top, rules.left, rules.bottom, rules.right}),
              (std::vector<double>{0, 0, 20, 300}));
    EXPECT_EQ((std::vector<double>{body.top, body.left, body.bottom, body.right}),
              (std::vector<double>{20, 0, 120, 300}));
    EXPECT_EQ((std::vector<double>{all.top, all.left, all.bottom, all.right}),
              (std::vector<double>{0, 0, 120, 300}));
    // Asking for the bounds also lays the containers out: the rules take the body's width in place
    // of their item's 10, and the body moves down below the rules.
    EXPECT_DOUBLE_EQ(layout.GetRules()->GetWidthPt(1), 100.0);
    EXPECT_DOUBLE_EQ(layout.GetBody()->GetTopPt(1), 20.0);

    // At 144 dots to the inch a point is two pixels, so 120 and 300 double. The rectangles of the
    // single containers may be left out with null.
    qorTypes::VRect pix = layout.GetBoundsPix(false, 2, 3, 144, 1, nullptr, nullptr, nullptr);
    EXPECT_EQ(pix.bottom, 240);
    EXPECT_EQ(pix.right, 600);
    // With no columns there is no sheet, and the rules do not count either.
    all = layout.GetBoundsPt(false, 2, 0, 1, nullptr, nullptr, nullptr);
    EXPECT_EQ((std::vector<double>{all.top, all.left, all.bottom, all.right}),
              (std::vector<double>{0, 0, 0, 0}));
}

TEST_F(LayoutText, RootDrawsItsContainersInOrder)
{
    Load("<HEADER HEIGHT=\"10\" WIDTH=\"50\" TOP=\"0\" LEFT=\"0\" "
         "<ITEM TOP=\"0\" LEFT=\"0\" WIDTH=\"5\" HEIGHT=\"5\" BACKGROUND=\"#000001\">>"
         "<BODY WIDTH=\"50\" HEIGHT=\"10\" "
         "<ITEM TOP=\"1\" LEFT=\"1\" WIDTH=\"5\" HEIGHT=\"5\" BACKGROUND=\"#000002\">>");
    RecordingDrawer drawer;
    layout.DrawSelf(&drawer, 1);
    const auto fills = drawer.Of("fill");
    ASSERT_EQ(fills.size(), 2u);
    // The rectangles are top, left, bottom, right. The header is filled first at its own place;
    // the body follows below its 10 points, so the item at top 1 lands at 11.
    EXPECT_EQ(fills[0].rect, (NRect<long>{0, 0, 5, 5}));
    EXPECT_EQ(fills[1].rect, (NRect<long>{11, 1, 16, 6}));
    layout.Hide();
    RecordingDrawer none;
    layout.DrawSelf(&none, 1);
    EXPECT_TRUE(none.calls.empty());
}

TEST_F(LayoutText, CopyOfALayoutOwnsItsOwnTree)
{
    Load("<TITLE STRING=\"T\"><BODY <FIELD NAME=\"a\">>");
    CLayout copy(layout, nullptr);
    ASSERT_EQ(copy.GetBody()->CountItems(), 1);
    // The parent pointers must lead into the copy. Left pointing at the source, they would dangle
    // once it is gone.
    EXPECT_EQ(copy.GetBody()->GetItem(0)->GetSuper(), copy.GetBody());
    EXPECT_EQ(copy.GetBody()->GetSuper(), &copy);
    unsigned char title[256];
    copy.GetTitle(title);
    EXPECT_EQ(formatText(title), "T");
}

TEST(ULayoutFile, ReadsAFileAndKeepsItsPath)
{
    LayoutTempFolder folder;
    const std::string path = folder.path + "/sheet.lay";
    std::ofstream(path) << "<TITLE STRING=\"Sheet\"><BODY <TEXT STRING=\"x\">>";
    CNewDataController mc;
    CLayout layout(&mc, nullptr);
    // A successful read also gives the layout the path of the file, which GetPath then returns.
    EXPECT_EQ(ULayoutFile::ReadFile(&mc, &layout, path), 0);
    EXPECT_EQ(layout.GetBody()->CountItems(), 1);
    std::string kept;
    layout.GetPath(&kept);
    EXPECT_EQ(kept, path);

    // A missing file: the reader's code, the old path kept; the containers were emptied.
    EXPECT_EQ(layout.SetPath(folder.path + "/missing.lay", 1), -43);
    layout.GetPath(&kept);
    EXPECT_EQ(kept, path);
    EXPECT_EQ(ULayoutFile::ReadFile(&mc, &layout, folder.path), -36);
    const std::string empty = folder.path + "/empty.lay";
    std::ofstream(empty).close();
    // An empty file is a valid layout without contents: the read succeeds and the path is taken
    // over.
    EXPECT_EQ(layout.SetPath(empty, 1), 0);
    layout.GetPath(&kept);
    EXPECT_EQ(kept, empty);
}

namespace {

// Collects the error texts reported on this thread while it lives. It installs itself on
// construction and puts the earlier handler back on destruction, so a recorder must end in the
// scope where it began.
class MessageRecorder : public NErrorHandler
{
public:
    MessageRecorder() { previous = NErrorHandler::setForThread(this); }
    ~MessageRecorder() override { NErrorHandler::setForThread(previous); }
    using NErrorHandler::exception;
    void exception(const NException& e) override { messages.push_back(e.displayText()); }
    std::vector<std::string> messages;
    NErrorHandler* previous = nullptr;
};

// Builds a body with `depth` repeats inside one another around a single item. For depth 2 the text
// ends in four closing brackets: item, two repeats and body.
std::string nestedRepeats(int depth, int count)
{
    std::string text = "<BODY ";
    for (int i = 0; i < depth; ++i)
        text += "<REPEAT COUNT=\"" + std::to_string(count) + "\" ";
    return text + "<ITEM HEIGHT=\"1\">" + std::string(depth, '>') + ">";
}

} // namespace

// Repeats of one file share one bound of made elements, nested counts multiplied: past it the
// read fails, says so once, and the layout keeps its tree and its path.
TEST(ULayoutFile, RepeatsPastTheirBoundLeaveTheLayoutAsItWas)
{
    LayoutTempFolder folder;
    const std::string good = folder.path + "/good.lay";
    std::ofstream(good) << "<TITLE STRING=\"Sheet\"><BODY <TEXT STRING=\"x\">>";
    // 300 + 139 + 139 * 141 elements: the second repeat alone would be within the bound.
    const std::string siblings =
        "<BODY <REPEAT COUNT=\"300\" <ITEM HEIGHT=\"1\">>" + nestedRepeats(2, 139).substr(6);
    struct Case { const char* name; std::string text; bool refused; };
    // Two levels of 150 need 22500 innermost items, over the bound, though neither count is near
    // the limit of one repeat. Two levels of 60 need 3600 and pass.
    const Case cases[] = {
        {"eleven deep", nestedRepeats(11, 2), true},
        {"thirty deep", nestedRepeats(30, 40), true},
        {"two levels of 150", nestedRepeats(2, 150), true},
        {"siblings", siblings, true},
        {"two levels of 60", nestedRepeats(2, 60), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CNewDataController mc;
        CLayout layout(&mc, nullptr);
        // A good file is read first, so that a refused one has a tree, a title and a path to leave
        // alone.
        ASSERT_EQ(ULayoutFile::ReadFile(&mc, &layout, good), 0);
        const std::string path = folder.path + "/repeats.lay";
        std::ofstream(path) << c.text;
        // Installed after the good read, so the messages counted below belong to the second file.
        MessageRecorder recorder;
        const short result = ULayoutFile::ReadFile(&mc, &layout, path);
        std::string kept;
        layout.GetPath(&kept);
        if (!c.refused) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(kept, path);
            EXPECT_TRUE(recorder.messages.empty());
            ASSERT_EQ(layout.GetBody()->CountItems(), 1);
            // Every copy is there: 60 copies of a repeat of 60.
            auto* outer = dynamic_cast<CLayoutRepeat*>(layout.GetBody()->GetItem(0));
            ASSERT_NE(outer, nullptr);
            ASSERT_EQ(outer->CountItems(), 60);
            // The last outer copy is checked for its full set of inner copies, as a cut-off would
            // show there first.
            auto* inner = dynamic_cast<CLayoutRepeat*>(outer->GetItem(59));
            ASSERT_NE(inner, nullptr);
            EXPECT_EQ(inner->CountItems(), 60);
            continue;
        }
        EXPECT_EQ(result, -108);
        EXPECT_EQ(kept, good);
        ASSERT_EQ(layout.GetBody()->CountItems(), 1);
        EXPECT_EQ(layout.GetBody()->GetItem(0)->GetClassID(), kLayoutTextItemID);
        unsigned char title[256];
        layout.GetTitle(title);
        EXPECT_EQ(formatText(title), "Sheet");
        // One message for the whole file, however many repeats were under way. It names the file
        // and the bound.
        ASSERT_EQ(recorder.messages.size(), 1u);
        EXPECT_NE(recorder.messages[0].find(path), std::string::npos) << recorder.messages[0];
        EXPECT_NE(recorder.messages[0].find("20000 elements"), std::string::npos);
    }
}

// Tags nested deeper than a real layout goes are refused before anything is read: the read
// fails, says so once, and the layout keeps its tree and its path.
TEST(ULayoutFile, TextNestedTooDeepLeavesTheLayoutAsItWas)
{
    LayoutTempFolder folder;
    const std::string good = folder.path + "/good.lay";
    std::ofstream(good) << "<TITLE STRING=\"Sheet\"><BODY <TEXT STRING=\"x\">>";
    // The body, `repeats` repeats and the item: repeats + 2 levels of tags.
    auto nested = [](int repeats, const std::string& around) {
        std::string text = "<BODY ";
        for (int i = 0; i < repeats; ++i)
            text += "<REPEAT NAME=\"R\" ";
        return text + "<ITEM " + around + ">" + std::string(static_cast<size_t>(repeats), '>')
               + ">";
    };
    struct Case { const char* name; std::string text; bool refused; };
    // The edge lies between the first two rows: 254 repeats with the body and the item make 256
    // levels, and one more is refused. In the last row the body, the item and 300 nameless tags
    // make 302, so brackets count even where no element would be made.
    const Case cases[] = {
        {"256 levels", nested(254, ""), false},
        {"257 levels", nested(255, ""), true},
        {"10 000 levels", nested(9998, ""), true},
        {"deep tags inside an item", nested(0, std::string(300, '<') + std::string(300, '>')),
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CNewDataController mc;
        CLayout layout(&mc, nullptr);
        ASSERT_EQ(ULayoutFile::ReadFile(&mc, &layout, good), 0);
        const std::string path = folder.path + "/deep.lay";
        std::ofstream(path) << c.text;
        MessageRecorder recorder;
        const short result = ULayoutFile::ReadFile(&mc, &layout, path);
        std::string kept;
        layout.GetPath(&kept);
        if (!c.refused) {
            EXPECT_EQ(result, 0);
            EXPECT_TRUE(recorder.messages.empty());
            CLayoutElement* element = layout.GetBody()->GetItem(0);
            int depth = 0;
            // Follows the first template item down until the cast gives null, which happens at the
            // ITEM or at a null pointer; the check after the loop tells the two apart.
            while (auto* repeat = dynamic_cast<CLayoutRepeat*>(element)) {
                ++depth;
                element = repeat->GetTemplateItem(0);
            }
            EXPECT_EQ(depth, 254);
            ASSERT_NE(element, nullptr);
            EXPECT_EQ(element->GetClassID(), kLayoutItemID);
            continue;
        }
        EXPECT_EQ(result, -108);
        EXPECT_EQ(kept, good);
        ASSERT_EQ(layout.GetBody()->CountItems(), 1);
        EXPECT_EQ(layout.GetBody()->GetItem(0)->GetClassID(), kLayoutTextItemID);
        ASSERT_EQ(recorder.messages.size(), 1u);
        EXPECT_NE(recorder.messages[0].find(path), std::string::npos) << recorder.messages[0];
        EXPECT_NE(recorder.messages[0].find("nest more than 256 deep"), std::string::npos);
    }
    // A container read on its own is held to the same depth.
    CNewDataController mc;
    CLayoutBody body(&mc, nullptr);
    // The container expects only what stands between its own brackets, so the first "<" and the
    // last ">" are removed.
    std::string text = nested(300, "").substr(1);
    text.pop_back();
    MessageRecorder recorder;
    EXPECT_EQ(body.LoadOptionsFromStream(text.data(), static_cast<int>(text.size()), nullptr),
              -108);
    EXPECT_EQ(recorder.messages.size(), 1u);
}

TEST(ULayoutFile, ImagePathsStartInTheLayoutsFolder)
{
    LayoutTempFolder folder;
    const std::string path = folder.path + "/sheet.lay";
    std::ofstream(path) << "<BODY <IMAGE PATH=\":images:logo.tif\">>";
    // Must exist before SetPath, because the image file is already asked for during the load: one
    // path is recorded with nothing drawn.
    PictureReader reader(30, 15, 300);
    CNewDataController mc;
    CLayout layout(&mc, nullptr);
    ASSERT_EQ(layout.SetPath(path, 1), 0);
    ASSERT_EQ(reader.paths.size(), 1u);
    // The leading colon makes it a separator path, which is joined to the folder of the layout
    // file.
    EXPECT_EQ(reader.paths[0], folder.path + "/images/logo.tif");
    EXPECT_EQ(layout.GetBody()->GetItem(0)->GetClassID(), 0x4C494920u);
}
