// ProbeLayoutRepeatBudgetTest.cpp (qorOlderLayer tests)
// Outside checks of the bound on elements that the repeats of one layout text or file make:
// nested counts multiply, siblings add, and a refused read leaves the layout as it was.

#include "CLayout.h"
#include "CLayoutBody.h"
#include "CLayoutRepeat.h"
#include "CLayoutTextItem.h"
#include "CNewDataController.h"
#include "ULayoutFile.h"

#include "NErrorHandler.h"
#include "NString.h"
#include "NException.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Collects the messages reported on this thread while it lives. Objects must end in the reverse
// order of their creation, because each one puts back the handler it found.
class Messages : public NErrorHandler
{
public:
    Messages() { previous = NErrorHandler::setForThread(this); }
    ~Messages() override { NErrorHandler::setForThread(previous); }
    using NErrorHandler::exception;
    // The using line above keeps the other overloads of the base visible, which this override
    // would otherwise hide.
    void exception(const NException& e) override { texts.push_back(e.displayText()); }
    std::vector<std::string> texts;
    NErrorHandler* previous = nullptr;
};

// Children stand inside the angle brackets of their parent: repeat(2, "<ITEM>") gives <REPEAT
// COUNT="2" <ITEM>>.
std::string repeat(long count, const std::string& inner)
{
    return "<REPEAT COUNT=\"" + std::to_string(count) + "\" " + inner + ">";
}

// Wraps from the inside out. Depth 2 with count 99 asks for 99 * 99 = 9801 innermost items, and
// depth 0 gives the bare item.
std::string nested(int depth, long count)
{
    std::string text = "<ITEM HEIGHT=\"1\">";
    for (int i = 0; i < depth; ++i)
        text = repeat(count, text);
    return text;
}

// All elements below a container, copies and templates included.
long allElements(CLayoutElement* element)
{
    // The element itself counts as one, and so does a null pointer.
    long n = 1;
    if (!element || !IsLayoutContainerID(element->GetClassID()))
        return n;
    auto* c = static_cast<CLayoutContainer*>(element);
    for (int i = 0; i < c->CountItems(); ++i)
        n += allElements(c->GetItem(i));
    // A repeat holds its templates apart from its copies, so both lists are walked. With a count
    // of 1 each level gives 1 + 2n: an item is 1, one level is 3, two levels are 7.
    if (element->GetClassID() == kLayoutRepeatID) {
        auto* r = static_cast<CLayoutRepeat*>(element);
        for (int i = 0; i < r->CountTemplate(); ++i)
            n += allElements(r->GetTemplateItem(i));
    }
    return n;
}

std::string title(CLayout& layout)
{
    unsigned char buffer[256];
    layout.GetTitle(buffer);
    return std::string(reinterpret_cast<char*>(buffer + 1), buffer[0]);
}

// LoadFromStream gets a writable copy of the text, which lives only for the call, and an empty
// folder.
short load(CLayout& layout, const std::string& text)
{
    std::vector<char> bytes(text.begin(), text.end());
    std::string folder;
    return layout.LoadFromStream(bytes.data(), static_cast<unsigned int>(bytes.size()),
                                 &folder);
}

} // namespace

TEST(ProbeLayoutRepeatBudget, TextsWithinAndPastTheBound)
{
    struct Case
    {
        const char* what;
        std::string body;
        // True means result 0 and the new title. False means result -108, one message, and the old
        // content still in place.
        bool accepted;
    };
    // The cases sit on both sides of 20000. Templates weigh in when repeats are nested: eleven
    // levels of 2 have only 2048 innermost copies, but each level holds two copies and a template,
    // which makes (3^12 - 1) / 2 = 265720 elements. With a count of 1, thirteen levels make 16383
    // elements and fourteen make 32767.
    const std::vector<Case> cases = {
        {"two siblings of 10000", repeat(10000, "<ITEM>") + repeat(10000, "<ITEM>"), true},
        {"one more sibling", repeat(10000, "<ITEM>") + repeat(10000, "<ITEM>")
                                 + repeat(1, "<ITEM>"), false},
        {"20000 as two items per copy", repeat(10000, "<ITEM><ITEM>"), true},
        {"20001 as three sibling repeats",
         repeat(10000, "<ITEM><ITEM>") + repeat(1, "<ITEM>"), false},
        {"many narrow siblings", [] {
             std::string s;
             // 200 * 100 copies reach the bound of 20000 exactly.
             for (int i = 0; i < 200; ++i)
                 s += repeat(100, "<ITEM>");
             return s;
         }(), true},
        {"one narrow sibling too many", [] {
             std::string s;
             // One repeat more makes 20100, although none of them is large by itself.
             for (int i = 0; i < 201; ++i)
                 s += repeat(100, "<ITEM>");
             return s;
         }(), false},
        {"two levels that fit", nested(2, 99), true},
        {"two levels of 10000", nested(2, 10000), false},
        {"eleven levels of 2", nested(11, 2), false},
        {"forty levels of 2", nested(40, 2), false},
        // Each level keeps its template beside its copy: the elements double per level.
        {"thirteen levels of 1", nested(13, 1), true},
        {"fourteen levels of 1", nested(14, 1), false},
        {"counts 0, -1 and text", repeat(0, "<ITEM>") + repeat(-1, "<ITEM>")
                                      + "<REPEAT COUNT=\"many\" <ITEM>>", true},
        {"a huge count alone is cut", repeat(99999999999L, "<ITEM>"), true},
        {"huge counts nested", nested(3, 99999999999L), false},
    };
    for (const Case& c : cases) {
        CNewDataController controller;
        CLayout layout(&controller, nullptr);
        // Gives the layout known content first, so a refused read can be seen to leave it alone.
        ASSERT_EQ(load(layout, "<TITLE STRING=\"Kept\"><BODY <TEXT STRING=\"k\">>"), 0);
        Messages messages;
        const short result =
            load(layout, "<TITLE STRING=\"New\"><BODY " + c.body + ">");
        if (c.accepted) {
            EXPECT_EQ(result, 0) << c.what;
            EXPECT_TRUE(messages.texts.empty()) << c.what;
            EXPECT_EQ(title(layout), "New") << c.what;
            // The extra 1000 leaves room for elements other than the copies. The 200 narrow
            // siblings make 20401: the body, 200 repeats, 200 templates and 20000 copies.
            EXPECT_LE(allElements(layout.GetBody()), 20000 + 1000) << c.what;
        }
        else {
            EXPECT_EQ(result, -108) << c.what;
            ASSERT_EQ(messages.texts.size(), 1u) << c.what;
            EXPECT_NE(messages.texts[0].find("20000"), std::string::npos) << messages.texts[0];
            EXPECT_EQ(title(layout), "Kept") << c.what;
            ASSERT_EQ(layout.GetBody()->CountItems(), 1) << c.what;
            EXPECT_NE(dynamic_cast<CLayoutTextItem*>(layout.GetBody()->GetItem(0)), nullptr)
                << c.what;
        }
        // The next read of the same layout has a bound of its own.
        layout.ResetForLoad();
        // Would be refused if the copies of the read before still counted: after an accepted case
        // of 20000 nothing would be left for these 10000.
        EXPECT_EQ(load(layout, "<TITLE STRING=\"Again\"><BODY " + repeat(10000, "<ITEM>") + ">"),
                  0)
            << c.what;
        EXPECT_EQ(title(layout), "Again") << c.what;
        // The copies belong to the repeat, so the body has one item, not 10000.
        EXPECT_EQ(layout.GetBody()->CountItems(), 1) << c.what;
    }
}

TEST(ProbeLayoutRepeatBudget, CountsOfAcceptedRepeats)
{
    CNewDataController controller;
    CLayout layout(&controller, nullptr);
    ASSERT_EQ(load(layout, "<BODY " + nested(2, 99) + ">"), 0);
    auto* outer = dynamic_cast<CLayoutRepeat*>(layout.GetBody()->GetItem(0));
    ASSERT_NE(outer, nullptr);
    ASSERT_EQ(outer->CountItems(), 99);
    // The last copy is checked because a bound reached midway would show there first, as a missing
    // or shorter inner repeat.
    auto* inner = dynamic_cast<CLayoutRepeat*>(outer->GetItem(98));
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->CountItems(), 99);
}

TEST(ProbeLayoutRepeatBudget, FilesRefusedTruncatedAndGood)
{
    // A writable array, because mkdtemp replaces the X characters in place.
    char dir[] = "/tmp/probe-layout-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    auto write = [&](const std::string& name, const std::string& text) {
        const std::string path = std::string(dir) + "/" + name;
        // The temporary stream closes at the end of this statement, so the file is complete before
        // its path is returned.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    };
    const std::string good =
        write("good.lyt", "<TITLE STRING=\"Good\"><BODY " + repeat(3, "<ITEM>") + ">");
    const std::string bad =
        write("bad.lyt", "<TITLE STRING=\"Bad\"><BODY " + nested(11, 2) + ">");
    // Uncut, this is over the bound: 50 * 50 * 50 = 125000 innermost copies. A cut may remove
    // enough of it to be accepted, so both results are allowed below.
    const std::string full = "<TITLE STRING=\"Cut\"><BODY " + nested(3, 50) + ">";

    CNewDataController controller;
    CLayout layout(&controller, nullptr);
    ASSERT_EQ(layout.SetPath(good, 1), 0);
    {
        Messages messages;
        EXPECT_EQ(layout.SetPath(bad, 1), -108);
        ASSERT_EQ(messages.texts.size(), 1u);
        EXPECT_NE(messages.texts[0].find("bad.lyt"), std::string::npos) << messages.texts[0];
    }
    std::string path;
    layout.GetPath(&path);
    // The path must still be that of the good file: a refused SetPath may not replace it.
    EXPECT_EQ(NString::RemoveBOMEncoding(path), good);
    EXPECT_EQ(title(layout), "Good");
    ASSERT_EQ(layout.GetBody()->CountItems(), 1);
    auto* kept = dynamic_cast<CLayoutRepeat*>(layout.GetBody()->GetItem(0));
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->CountItems(), 3);

    // Cut anywhere inside the repeats: read without crash, never past the bound.
    for (size_t cut = 0; cut <= full.size(); cut += 3) {
        // The cuts start with an empty file and go on in steps of three characters, through tag
        // names, counts and closing brackets.
        const std::string cutPath = write("cut.lyt", full.substr(0, cut));
        // A new layout for each cut, so that nothing read from a longer or shorter text is
        // counted.
        CLayout fresh(&controller, nullptr);
        Messages messages;
        const short r = ULayoutFile::ReadFile(&controller, &fresh, cutPath);
        EXPECT_TRUE(r == 0 || r == -108) << cut;
        EXPECT_LE(allElements(fresh.GetBody()), 21000) << cut;
    }

    // A good read after a refused one.
    EXPECT_EQ(layout.SetPath(bad, 1), -108);
    // Loads again after the refusal, which shows that the failed read left no used-up bound
    // behind.
    EXPECT_EQ(layout.SetPath(good, 1), 0);
    EXPECT_EQ(title(layout), "Good");
    // rmdir removes only an empty directory, so the three files go first.
    for (const char* name : {"good.lyt", "bad.lyt", "cut.lyt"})
        std::remove((std::string(dir) + "/" + name).c_str());
    rmdir(dir);
}
