// ProbeLayoutFillBoundTest.cpp (qorOlderLayer tests)
// Outside checks of two bounds of layouts: the elements that repeats filled from a coloration
// make, nested or beside repeats counted from the file, and how deep layout text may nest
// through every kind of tag. A refused fill or read leaves the layout exactly as it was.

#include "CColoration.h"
#include "CColorationItem.h"
#include "CLayout.h"
#include "CLayoutBody.h"
#include "CLayoutFieldItem.h"
#include "CLayoutHeader.h"
#include "CLayoutRepeat.h"
#include "CLayoutRules.h"
#include "CLayoutTextItem.h"
#include "CNewDataController.h"
#include "ULayoutFillerIData.h"

#include "NErrorHandler.h"
#include "NException.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace fillbound {



class Messages : public NErrorHandler
{
public:
    Messages() { previous = NErrorHandler::setForThread(this); }
    ~Messages() override { NErrorHandler::setForThread(previous); }
    using NErrorHandler::exception;
    void exception(const NException& e) override { texts.push_back(e.displayText()); }
    std::vector<std::string> texts;
    NErrorHandler* previous = nullptr;
};

std::string pascal(const unsigned char* p)
{
    return std::string(reinterpret_cast<const char*>(p + 1), p[0]);
}

// n items, item i named "Ch<i>".
std::unique_ptr<CColoration> coloration(CMemoryController* controller, int items)
{
    auto c = std::make_unique<CColoration>(controller, nullptr, 0, nullptr, nullptr);
    for (int i = 0; i < items; ++i) {
        CColorationItem* item = c->NewItem(nullptr);
        const std::string name = "Ch" + std::to_string(i);
        unsigned char text[256] = {static_cast<unsigned char>(name.size())};
        name.copy(reinterpret_cast<char*>(text + 1), name.size());
        item->SetChannelName(text);
        item->SetChannelNo(static_cast<short>(i));
    }
    return c;
}

short load(CLayout& layout, const std::string& text)
{
    std::vector<char> bytes(text.begin(), text.end());
    std::string folder;
    return layout.LoadFromStream(bytes.data(), static_cast<unsigned int>(bytes.size()), &folder);
}

short fill(CLayoutContainer* container, CColoration* c)
{
    return ULayoutFillerIData::FillLayout(container, nullptr, reinterpret_cast<char*>(c), nullptr,
                                          nullptr, nullptr);
}

// Everything observable of an element and all it holds, templates included.
std::string dump(CLayoutElement* e)
{
    if (!e)
        return "null";
    std::string s = std::to_string(e->GetClassID()) + "(" + std::to_string(e->GetTopPt(1)) + ","
                    + std::to_string(e->GetLeftPt(1)) + "," + std::to_string(e->GetWidthPt(1))
                    + "," + std::to_string(e->GetHeightPt(1)) + ")";
    unsigned char text[256] = {};
    const uint32_t id = e->GetClassID();
    if (id == kLayoutTextItemID || id == kLayoutFieldItemID) {
        static_cast<CLayoutTextItem*>(e)->GetString(text);
        s += "'" + pascal(text) + "'";
    }
    if (id == kLayoutFieldItemID) {
        static_cast<CLayoutFieldItem*>(e)->GetFieldName(text);
        s += "#" + pascal(text);
    }
    if (!IsLayoutContainerID(id))
        return s;
    auto* c = static_cast<CLayoutContainer*>(e);
    s += "[";
    for (int i = 0; i < c->CountItems(); ++i)
        s += dump(c->GetItem(i)) + ";";
    s += "]";
    if (id == kLayoutRepeatID) {
        auto* r = static_cast<CLayoutRepeat*>(e);
        r->GetFieldName(text);
        s += "{" + pascal(text) + ":";
        for (int i = 0; i < r->CountTemplate(); ++i)
            s += dump(r->GetTemplateItem(i)) + ";";
        s += "}";
    }
    return s;
}

std::string dump(CLayout& layout)
{
    unsigned char title[256];
    layout.GetTitle(title);
    return pascal(title) + "|" + dump(layout.GetHeader()) + "|" + dump(layout.GetBody()) + "|"
           + dump(layout.GetRules());
}

long allElements(CLayoutElement* e)
{
    long n = 1;
    if (!e || !IsLayoutContainerID(e->GetClassID()))
        return n;
    auto* c = static_cast<CLayoutContainer*>(e);
    for (int i = 0; i < c->CountItems(); ++i)
        n += allElements(c->GetItem(i));
    if (e->GetClassID() == kLayoutRepeatID) {
        auto* r = static_cast<CLayoutRepeat*>(e);
        for (int i = 0; i < r->CountTemplate(); ++i)
            n += allElements(r->GetTemplateItem(i));
    }
    return n;
}

// The elements the layout holds by repetition: all that the copies of its repeats hold.
long copies(CLayout& layout)
{
    long n = 0;
    for (CLayoutContainer* c : {static_cast<CLayoutContainer*>(layout.GetHeader()),
                                static_cast<CLayoutContainer*>(layout.GetBody()),
                                static_cast<CLayoutContainer*>(layout.GetRules())}) {
        for (int i = 0; i < c->CountItems(); ++i) {
            CLayoutElement* e = c->GetItem(i);
            if (e && e->GetClassID() == kLayoutRepeatID) {
                auto* r = static_cast<CLayoutRepeat*>(e);
                for (int k = 0; k < r->CountItems(); ++k)
                    n += allElements(r->GetItem(k));
            }
        }
    }
    return n;
}

// `depth` repeats of coloration items, one inside the other, around one field.
std::string colourRepeats(int depth)
{
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += "<REPEAT NAME=\"__CLR_ITM_\" ";
    return text + "<FIELD NAME=\"ChannelName\" STRING=\"unfilled\">" + std::string(depth, '>');
}

std::string fileRepeat(long count)
{
    return "<REPEAT NAME=\"__USR_DOC_Kept\" COUNT=\"" + std::to_string(count) + "\" <ITEM>>";
}


// Filled from colorations of n items, d levels of repeats hold n·(n+2) elements for two levels
// and n·(3 + n·(n+2)) for three; copies counted from the file in other containers add to them.
TEST(ProbeLayoutFillBound, FillsAtAndPastTheBoundOfTheWholeLayout)
{
    struct Case
    {
        const char* what;
        std::string header;
        std::string body;
        int items;        // -1: no coloration
        long expected;    // elements held by repetition once filled; -1: refused
    };
    const std::vector<Case> cases = {
        {"two levels of 140", "", colourRepeats(2), 140, 140 * 142},
        {"two levels of 141", "", colourRepeats(2), 141, -1},
        {"two levels of 140 and 120 in the header", fileRepeat(120), colourRepeats(2), 140,
         20000},
        {"two levels of 140 and 121 in the header", fileRepeat(121), colourRepeats(2), 140, -1},
        {"three levels of 26", "", colourRepeats(3), 26, 26 * (3 + 26 * 28)},
        {"three levels of 27", "", colourRepeats(3), 27, -1},
        {"one level of 1000 beside 19000 from the file", fileRepeat(10000) + fileRepeat(9000),
         colourRepeats(1), 1000, 20000},
        {"one level of 1001 beside 19000 from the file", fileRepeat(10000) + fileRepeat(9000),
         colourRepeats(1), 1001, -1},
        {"the same body twice over", "",
         colourRepeats(1) + fileRepeat(9999) + colourRepeats(1), 5001, -1},
        {"no coloration: one copy per level", "", colourRepeats(40), -1, 40 * 41 / 2},
        {"an empty coloration", fileRepeat(10000) + fileRepeat(10000), colourRepeats(5), 0, 20000},
        {"sixty levels of 2", "", colourRepeats(60), 2, -1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        CNewDataController controller;
        CLayout layout(&controller, nullptr);
        const std::string text = "<TITLE STRING=\"Sheet\">"
                                 + (k.header.empty() ? "" : "<HEADER " + k.header + ">")
                                 + "<BODY " + k.body + ">";
        ASSERT_EQ(load(layout, text), 0);
        auto c = k.items < 0 ? nullptr : coloration(&controller, k.items);
        const std::string before = dump(layout);
        Messages messages;
        const short result = fill(layout.GetBody(), c.get());
        if (k.expected < 0) {
            EXPECT_EQ(result, -108);
            ASSERT_EQ(messages.texts.size(), 1u);
            EXPECT_NE(messages.texts[0].find("20000"), std::string::npos) << messages.texts[0];
            EXPECT_EQ(dump(layout), before);
            continue;
        }
        EXPECT_EQ(result, 0);
        EXPECT_TRUE(messages.texts.empty());
        EXPECT_EQ(copies(layout), k.expected);
    }
}

// The innermost copies show the coloration item of their own index; a refused fill keeps the
// values an earlier fill gave, and a fill of 0 items removes the copies.
TEST(ProbeLayoutFillBound, RefusedFillKeepsTheEarlierFill)
{
    CNewDataController controller;
    CLayout layout(&controller, nullptr);
    ASSERT_EQ(load(layout, "<BODY " + colourRepeats(2) + ">"), 0);
    CLayoutBody* body = layout.GetBody();
    auto small = coloration(&controller, 3);
    ASSERT_EQ(fill(body, small.get()), 0);
    auto* outer = dynamic_cast<CLayoutRepeat*>(body->GetItem(0));
    ASSERT_NE(outer, nullptr);
    ASSERT_EQ(outer->CountItems(), 3);
    auto* inner = dynamic_cast<CLayoutRepeat*>(outer->GetItem(2));
    ASSERT_NE(inner, nullptr);
    ASSERT_EQ(inner->CountItems(), 3);
    unsigned char value[256];
    static_cast<CLayoutFieldItem*>(inner->GetItem(1))->GetFieldAsString(value);
    EXPECT_EQ(pascal(value), "Ch1");

    const std::string filled = dump(layout);
    auto big = coloration(&controller, 1000);
    {
        Messages messages;
        EXPECT_EQ(fill(body, big.get()), -108);
        EXPECT_EQ(messages.texts.size(), 1u);
    }
    EXPECT_EQ(dump(layout), filled);

    auto none = coloration(&controller, 0);
    ASSERT_EQ(fill(body, none.get()), 0);
    EXPECT_EQ(outer->CountItems(), 0);
    EXPECT_EQ(copies(layout), 0);
    // Filled again, the copies come back.
    ASSERT_EQ(fill(body, small.get()), 0);
    EXPECT_EQ(dump(layout), filled);
}

// Containers filled one after the other share the bound: the copies one holds count against
// the fill of another.
TEST(ProbeLayoutFillBound, ContainersFilledInTurnShareTheBound)
{
    CNewDataController controller;
    CLayout layout(&controller, nullptr);
    ASSERT_EQ(load(layout, "<HEADER " + colourRepeats(1) + "><BODY " + colourRepeats(2)
                               + "><RULES " + colourRepeats(1) + ">"),
              0);
    auto wide = coloration(&controller, 140);    // the body then holds 19 880
    ASSERT_EQ(fill(layout.GetBody(), wide.get()), 0);
    ASSERT_EQ(copies(layout), 19880);

    const std::string before = dump(layout);
    {
        Messages messages;
        EXPECT_EQ(fill(layout.GetHeader(), wide.get()), -108);
        EXPECT_EQ(messages.texts.size(), 1u);
    }
    EXPECT_EQ(dump(layout), before);
    auto fits = coloration(&controller, 120);
    ASSERT_EQ(fill(layout.GetHeader(), fits.get()), 0);
    EXPECT_EQ(copies(layout), 20000);
    {
        Messages messages;
        auto one = coloration(&controller, 1);
        EXPECT_EQ(fill(layout.GetRules(), one.get()), -108);
    }
    // Emptying the header makes room for the rules.
    auto none = coloration(&controller, 0);
    ASSERT_EQ(fill(layout.GetHeader(), none.get()), 0);
    ASSERT_EQ(fill(layout.GetRules(), fits.get()), 0);
    EXPECT_EQ(copies(layout), 20000);
}


// Text whose tags nest `depth` deep inside a top-level tag of `kind`, through repeats when the
// kind holds elements and through an item's content otherwise.
std::string deepText(const std::string& kind, int depth)
{
    if (kind == "TITLE")
        return "<TITLE STRING=\"Deep\" " + std::string(depth - 1, '<') + std::string(depth, '>');
    std::string text = "<" + kind + " ";
    for (int i = 0; i < depth - 2; ++i)
        text += "<REPEAT NAME=\"R\" ";
    text += "<TEXT STRING=\"deep\">";
    return text + std::string(depth - 2, '>') + ">";
}

// The text item at the end of a chain of templates, and how many repeats lead to it.
std::string innermost(CLayoutRepeat* r, int* levels)
{
    *levels = 0;
    while (r && r->CountItems() == 0 && r->CountTemplate() == 1) {
        CLayoutElement* e = r->GetTemplateItem(0);
        if (auto* t = dynamic_cast<CLayoutTextItem*>(e)) {
            unsigned char text[256];
            t->GetString(text);
            return pascal(text);
        }
        r = dynamic_cast<CLayoutRepeat*>(e);
        ++*levels;
    }
    return "<none>";
}

CLayoutContainer* containerOf(CLayout& layout, const std::string& kind)
{
    if (kind == "HEADER")
        return layout.GetHeader();
    if (kind == "RULES")
        return layout.GetRules();
    return layout.GetBody();
}


TEST(ProbeLayoutFillBound, NestingAtAndPastTheDeepestThatIsRead)
{
    for (const std::string kind : {"TITLE", "HEADER", "BODY", "RULES"}) {
        for (int depth : {255, 256, 257, 300}) {
            SCOPED_TRACE(kind + " " + std::to_string(depth));
            CNewDataController controller;
            CLayout layout(&controller, nullptr);
            ASSERT_EQ(load(layout, "<TITLE STRING=\"Kept\"><HEADER <TEXT STRING=\"h\">>"
                                   "<BODY <TEXT STRING=\"b\">><RULES <TEXT STRING=\"r\">>"),
                      0);
            const std::string before = dump(layout);
            Messages messages;
            // Good tags before and after the deep one are read with it or not at all.
            const short result = load(layout, "<TITLE STRING=\"New\">" + deepText(kind, depth)
                                                  + "<BODY <TEXT STRING=\"after\">>");
            if (depth > 256) {
                EXPECT_EQ(result, -108);
                ASSERT_EQ(messages.texts.size(), 1u);
                EXPECT_NE(messages.texts[0].find("256"), std::string::npos) << messages.texts[0];
                EXPECT_EQ(dump(layout), before);
                continue;
            }
            EXPECT_EQ(result, 0);
            EXPECT_TRUE(messages.texts.empty());
            unsigned char title[256];
            layout.GetTitle(title);
            EXPECT_EQ(pascal(title), kind == "TITLE" ? "Deep" : "New");
            CLayoutBody* body = layout.GetBody();
            ASSERT_GE(body->CountItems(), 2);
            unsigned char text[256];
            static_cast<CLayoutTextItem*>(body->GetItem(body->CountItems() - 1))->GetString(text);
            EXPECT_EQ(pascal(text), "after");
            if (kind == "TITLE")
                continue;
            // Every level made its repeat, the deepest its text.
            CLayoutContainer* c = containerOf(layout, kind);
            ASSERT_GE(c->CountItems(), 2);
            auto* top = dynamic_cast<CLayoutRepeat*>(c->GetItem(1));
            ASSERT_NE(top, nullptr);
            int levels = 0;
            EXPECT_EQ(innermost(top, &levels), "deep");
            EXPECT_EQ(levels, depth - 3);
        }
    }
}

// Deep nesting inside items, values and stray brackets: items read their options and never
// make elements of what they hold, so depth there is refused the same way, and brackets that
// do not match never read outside the text.
TEST(ProbeLayoutFillBound, DeepAndUnmatchedBracketsInsideItems)
{
    struct Case
    {
        const char* what;
        std::string text;
        short result;
        std::string bodyTexts;    // the strings of the body's text items, in order
    };
    auto deepItem = [](const std::string& kind, int depth) {
        return "<BODY <" + kind + " STRING=\"x\" " + std::string(depth - 2, '<')
               + std::string(depth - 2, '>') + ">>";
    };
    const std::vector<Case> cases = {
        {"text 256 deep", deepItem("TEXT", 256), 0, "x"},
        {"text 257 deep", deepItem("TEXT", 257), -108, "kept"},
        {"field 256 deep", deepItem("FIELD", 256), 0, "x"},
        {"filter colour 257 deep", deepItem("FILTERCOLOR", 257), -108, "kept"},
        {"image 257 deep", deepItem("IMAGE", 257), -108, "kept"},
        {"a value holding 257 brackets",
         "<BODY <TEXT STRING=\"" + std::string(257, '<') + "\">>", -108, "kept"},
        {"257 unmatched brackets after the body",
         "<BODY <TEXT STRING=\"a\">>" + std::string(257, '<'), -108, "kept"},
        {"256 unmatched brackets after the body",
         "<BODY <TEXT STRING=\"a\">>" + std::string(256, '<'), 0, "a"},
        {"a stray > closes the body early",
         "<BODY <TEXT STRING=\"a\"> > <TEXT STRING=\"b\">>", 0, "a"},
        {"many stray > before the body",
         std::string(5000, '>') + "<BODY <TEXT STRING=\"a\">>", 0, ""},
        {"stray > then balanced brackets",
         "><BODY > <<TEXT STRING=\"a\">", 0, ""},
        {"an unmatched < inside the body",
         "<BODY <TEXT STRING=\"a\"> <TEXT STRING=\"b\"", 0, ""},
        {"alternating brackets", [] {
             std::string s = "<BODY ";
             for (int i = 0; i < 20000; ++i)
                 s += "<>";
             return s + "<TEXT STRING=\"a\">>";
         }(), 0, "a"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        CNewDataController controller;
        CLayout layout(&controller, nullptr);
        ASSERT_EQ(load(layout, "<BODY <TEXT STRING=\"kept\">>"), 0);
        layout.ResetForLoad();
        ASSERT_EQ(load(layout, "<BODY <TEXT STRING=\"kept\">>"), 0);
        Messages messages;
        EXPECT_EQ(load(layout, k.text), k.result);
        EXPECT_EQ(messages.texts.size(), k.result == 0 ? 0u : 1u);
        std::string shown;
        CLayoutBody* body = layout.GetBody();
        for (int i = 0; i < body->CountItems(); ++i) {
            auto* t = dynamic_cast<CLayoutTextItem*>(body->GetItem(i));
            if (!t)
                continue;
            unsigned char text[256];
            t->GetString(text);
            if (pascal(text) != "kept" || k.result != 0)
                shown += (shown.empty() ? "" : ",") + pascal(text);
        }
        EXPECT_EQ(shown, k.bodyTexts);
    }
}

// A container inside the layout filled on its own counts against the bound of the whole
// layout too: the copies the other containers and its neighbours hold stay.
TEST(ProbeLayoutFillBound, FillOfANestedContainerCountsTheWholeLayout)
{
    CNewDataController controller;
    CLayout layout(&controller, nullptr);
    ASSERT_EQ(load(layout, "<HEADER " + fileRepeat(10000) + fileRepeat(9000)
                               + "><BODY <REPEAT NAME=\"__USR_DOC_Kept\" COUNT=\"1\" "
                               + colourRepeats(1) + ">>"),
              0);
    auto* outer = dynamic_cast<CLayoutRepeat*>(layout.GetBody()->GetItem(0));
    ASSERT_NE(outer, nullptr);
    ASSERT_EQ(outer->CountItems(), 1);
    ASSERT_EQ(copies(layout), 19000 + 2);
    // The body's repeat keeps its one copy; that copy's repeat takes one copy per item:
    // 19 000 + 2 + n elements in all.
    auto past = coloration(&controller, 999);
    const std::string before = dump(layout);
    for (CLayoutContainer* target :
         {static_cast<CLayoutContainer*>(layout.GetBody()), static_cast<CLayoutContainer*>(outer)}) {
        Messages messages;
        EXPECT_EQ(fill(target, past.get()), -108);
        EXPECT_EQ(messages.texts.size(), 1u);
        EXPECT_TRUE(dump(layout) == before);
    }
    auto fits = coloration(&controller, 998);
    EXPECT_EQ(fill(outer, fits.get()), 0);
    EXPECT_EQ(copies(layout), 20000);
}

// A container's own option whose value runs across a nested tag reads that tag's content as
// blanks: the value keeps the low 8 bits of its whole length and its first bytes, also when
// the nested content is 256 bytes or more.
TEST(ProbeLayoutFillBound, OwnValuesAcrossNestedTagsOfAnySize)
{
    for (int n : {0, 200, 240, 241, 242, 243, 300, 497, 498, 499, 1000}) {
        SCOPED_TRACE(n);
        const std::string nested = "TEXT STRING=\"" + std::string(n, 'x') + "\"";
        CNewDataController controller;
        CLayout layout(&controller, nullptr);
        ASSERT_EQ(load(layout, "<BODY <REPEAT NAME=\"ab<" + nested + ">cd\" >>"), 0);
        auto* repeat = dynamic_cast<CLayoutRepeat*>(layout.GetBody()->GetItem(0));
        ASSERT_NE(repeat, nullptr);
        ASSERT_EQ(repeat->CountTemplate(), 1);
        const std::string value = "ab<" + std::string(nested.size(), ' ') + ">cd";
        unsigned char name[256];
        repeat->GetFieldName(name);
        EXPECT_EQ(pascal(name), value.substr(0, value.size() & 0xFF));
    }
}

} // namespace fillbound
