// NRipSourcesTest.cpp (qorRipEngine tests)
// The sources list: load and save, ids, the refactor and export passes, and the
// "${SourceID@n.attribute}" variables.

#include "NRipSources.h"

#include "JobModelTestSupport.h"
#include "NDataContainerArray.h"
#include "SourceTestSupport.h"

#include <memory>

namespace {

std::string sourcesAttribute(NRipBaseObject& element, const char* key, int which)
{
    NString value;
    return element.AttributeForKey(key, value, which) ? value.Data() : "<none>";
}

} // namespace

class NRipSourcesTest : public JobModelTest
{
protected:
    NPath folder{NPath("/jobs/j1/")};
};

TEST_F(NRipSourcesTest, LoadKeepsOtherChildrenAndSavesEverySourceOnce)
{
    std::unique_ptr<NXML> data(makeXML(
        "<Sources kind=\"k\"><Source Id=\"3\"/><Other n=\"1\"/><source Id=\"AB\"/></Sources>"));
    // The constructor loads the list. "Source" and "source" both count as sources, so the element
    // name is matched without regard to case, and "Other" gets no place in the list.
    NRipSources sources(data.get(), folder, nullptr, nullptr, nullptr);
    ASSERT_EQ(sources.Size(), 2u);
    EXPECT_EQ(sources[0]->Parent(), &sources);
    // An index past the end gives null: with two sources, 2 is the first such index.
    EXPECT_EQ(sources[2], nullptr);
    EXPECT_EQ(sources[1]->ParentURL().Data(), "/jobs/j1/");
    EXPECT_EQ(sourcesAttribute(sources, "kind", 0), "k");

    std::unique_ptr<NDataContainer> saved(sources.GetData(0));
    ASSERT_NE(saved, nullptr);
    NDataContainerArray children;
    ASSERT_TRUE(saved->GetObjectsForKey("Sources", children));
    std::vector<std::string> names;
    for (NDataContainer* child : children)
        names.push_back(child->GetMainKey());
    // The other children come first, then the sources in their loaded order and with their own
    // spelling, although "Other" stood between them in the input. A source that was also kept
    // among the other children would show up twice here.
    EXPECT_EQ(names, (std::vector<std::string>{"Other", "Source", "source"}));

    NRipSources empty;
    std::unique_ptr<NXML> bare(makeXML("<Sources/>"));
    // An element without children loads successfully and leaves the list empty. Null data is
    // refused with -1.
    EXPECT_EQ(empty.SetData(bare.get()), 0);
    EXPECT_TRUE(empty.Empty(0));
    EXPECT_EQ(empty.NewSourceId().Data(), "1");
    EXPECT_EQ(empty.SetData(nullptr), -1);
}

TEST_F(NRipSourcesTest, IdsAfterTheRefactor)
{
    std::unique_ptr<NXML> data(
        makeXML("<Sources><Source Id=\"3\"/><Source Id=\"12\"/><Source Id=\"AB\"/></Sources>"));
    NRipSources sources(data.get(), folder, nullptr, nullptr, nullptr);
    // Ids are collected by Refactor, not by loading. Until then the list knows none of 3, 12 and
    // AB, so the next free id is 1 and a lookup finds nothing.
    EXPECT_EQ(sources.NewSourceId().Data(), "1");
    EXPECT_EQ(sources.SourceById(NString("ab")), nullptr);
    ASSERT_EQ(sources.Refactor(0, nullptr), 0);
    // The next id is the highest numeric one plus 1, so 12 gives 13. "AB" does not count as a
    // number; read as hexadecimal it would give 172.
    EXPECT_EQ(sources.NewSourceId().Data(), "13");
    // Ids are compared without regard to case.
    EXPECT_EQ(sources.SourceById(NString("ab")), sources[2]);
    EXPECT_EQ(sources.SourceById(NString("12")), sources[1]);

    // A second refactor leaves the sources as they are.
    sources[0]->SetAttributeForKey("Id", "40", 1);
    // The 40 was written to the working copy only. The second pass keeps that copy but collects
    // the ids again, so the answer is 41. Copying the loaded data anew would bring back 3 and give
    // 13.
    ASSERT_EQ(sources.Refactor(0, nullptr), 0);
    EXPECT_EQ(sources.NewSourceId().Data(), "41");

    // Unrefactor with bit 0 cascades into the sources.
    sources.Unrefactor(1);
    EXPECT_EQ(sources._getById(1), nullptr);
    EXPECT_EQ(sources[0]->_getById(1), nullptr);
    // The collected ids go with the working copies, so counting starts at 1 again until the next
    // Refactor.
    EXPECT_EQ(sources.NewSourceId().Data(), "1");
}

TEST_F(NRipSourcesTest, UnrefactorTravelsUpFromASource)
{
    NRipBaseObject job("Job", nullptr);
    // The parent is refactored before the list, so that the way up from a source also has a
    // working copy to drop here.
    ASSERT_EQ(job.Refactor(0, nullptr), 0);
    std::unique_ptr<NXML> data(makeXML("<Sources><Source Id=\"1\"/><Source Id=\"2\"/></Sources>"));
    NRipSources sources(data.get(), folder, &job, nullptr, nullptr);
    ASSERT_EQ(sources.Refactor(0, nullptr), 0);
    // Without bit 0 only the source itself and the elements above it drop their working copies.
    sources[0]->Unrefactor(0);
    EXPECT_EQ(sources[0]->_getById(1), nullptr);
    // The sibling is not on the way up and keeps its working copy.
    EXPECT_NE(sources[1]->_getById(1), nullptr);
    EXPECT_EQ(sources._getById(1), nullptr);
    EXPECT_EQ(job._getById(1), nullptr);
}

TEST_F(NRipSourcesTest, SourceWithoutIdFailsTheRefactor)
{
    std::unique_ptr<NXML> data(makeXML("<Sources><Source Id=\"1\"/><Source/></Sources>"));
    NRipSources sources(data.get(), folder, nullptr, nullptr, nullptr);
    // One source without an id fails the whole list with a single report.
    EXPECT_EQ(sources.Refactor(0, nullptr), -1);
    EXPECT_EQ(handler.reports, std::vector<std::string>{"Runtime exception: Source ID not found"});
    handler.reports.clear();
    // The failure undoes nothing: the source refactored before the faulty one keeps its working
    // copy.
    EXPECT_NE(sources[0]->_getById(1), nullptr);
}

TEST_F(NRipSourcesTest, TemporarySourcesAreNeitherSavedNorExported)
{
    ScratchFolder scratch;
    scratch.Write("in/yes.tif", "y");
    scratch.Write("in/no.tif", "n");
    scratch.Write("in/maybe.tif", "m");
    scratch.Write("in/plain.tif", "p");
    std::unique_ptr<NXML> data(makeXML(
        "<Sources><Source Id=\"1\" URL=\"yes.tif\" Temporay=\"yes\"/>"
        "<Source Id=\"2\" URL=\"no.tif\" Temporay=\"no\"/>"
        "<Source Id=\"3\" URL=\"maybe.tif\" Temporay=\"maybe\"/>"
        "<Source Id=\"4\" URL=\"plain.tif\"/></Sources>"));
    NPath in(scratch.Path() + "in/");
    NRipSources sources(data.get(), in, nullptr, nullptr, nullptr);
    ASSERT_EQ(sources.Refactor(0, nullptr), 0);

    // This saves the working copies, so Refactor has to come first.
    std::unique_ptr<NDataContainer> saved(sources.GetData(1));
    NDataContainerArray children;
    ASSERT_TRUE(saved->GetObjectsForKey("Sources", children));
    std::vector<std::string> ids;
    for (NDataContainer* child : children) {
        std::string id;
        child->GetMainAttributeByName("Id", id);
        ids.push_back(id);
    }
    // Saving and exporting treat the value "maybe" differently. Only sources with "no" or without
    // the attribute are saved, which leaves out 1 and 3, while the export below skips just the
    // "yes" source and still copies maybe.tif.
    EXPECT_EQ(ids, (std::vector<std::string>{"2", "4"}));

    NPath out(scratch.Path() + "out/");
    NString name("job");
    EXPECT_EQ(sources.Export(out, name, 0, nullptr), 0);
    EXPECT_FALSE(scratch.Exists("out/yes.tif"));
    EXPECT_TRUE(scratch.Exists("out/no.tif"));
    EXPECT_TRUE(scratch.Exists("out/maybe.tif"));
    EXPECT_TRUE(scratch.Exists("out/plain.tif"));
}

TEST_F(NRipSourcesTest, SourceVariables)
{
    TestJob job;
    auto* cached = new ScriptedObject;
    cached->keys["Width"] = "640";
    NString id("2", 4);
    // Cached under the id of the second source, whose XML has no Width. The 640 expected for
    // SourceID@1 or @2 style lookups therefore depends on the source's id leading to this object.
    job.cache.PushBack(cached, id, nullptr, false);
    std::unique_ptr<NXML> data(makeXML("<Sources><Source Id=\"1\"/><Source Id=\"2\" a=\"x\"/>"
                                       "<Source Id=\"3\" URL=\"\" note=\"third\"/></Sources>"));
    NRipSources sources(data.get(), folder, &job, nullptr, nullptr);
    ASSERT_EQ(sources.Refactor(0, nullptr), 0);

    struct Case { const char* text; const char* expected; int result; const char* report; };
    // The number after "@" is a position counted from 0, not an id: @2 reads note from the source
    // with Id 3. A failing variable stays in the text as it was. A foreign prefix such as Other
    // fails silently, while a missing index or one past the end is reported.
    const Case cases[] = {
        {"${SourceID@2.note}", "third", 0, nullptr},
        {"[${SourceID@2.Width}]", "[640]", 0, nullptr},
        {"${sourceid@1.a}", "x", 0, nullptr},
        {"${Other.URL}", "${Other.URL}", -1, nullptr},
        {"${SourceID.URL}", "${SourceID.URL}", -1,
         "Runtime exception: NRipSources::_provider of var 'SourceID.URL' not found"},
        {"${SourceID@5.URL}", "${SourceID@5.URL}", -1,
         "Runtime exception: NRipSources::_provider of var 'SourceID@5.URL' not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string text = c.text;
        EXPECT_EQ(sources.ReplaceStringVariables(&text, -1, 2), c.result);
        EXPECT_EQ(text, c.expected);
        std::vector<std::string> expected;
        if (c.report)
            expected.push_back(c.report);
        EXPECT_EQ(handler.reports, expected);
        handler.reports.clear();
    }
    // Asked with flags 0 the list's own replace mode (1) gives an unknown key an empty value.
    std::string text = "[${SourceID@2.Height}]";
    // Height is neither an attribute of the third source nor in the cache, and the call still
    // succeeds.
    EXPECT_EQ(sources.ReplaceStringVariables(&text, -1, 0), 0);
    EXPECT_EQ(text, "[]");
}

TEST_F(NRipSourcesTest, CopiesOwnTheirSources)
{
    std::unique_ptr<NXML> data(makeXML("<Sources><Source Id=\"7\"/></Sources>"));
    NRipSources sources(data.get(), folder, nullptr, nullptr, nullptr);
    NRipSources copy(sources, nullptr);
    ASSERT_EQ(copy.Size(), 1u);
    // The copy holds new source objects whose parent is the copy. Sharing them would let Clear on
    // the copy take them away from the original.
    EXPECT_NE(copy[0], sources[0]);
    EXPECT_EQ(copy[0]->Parent(), &copy);
    EXPECT_EQ(sourcesAttribute(*copy[0], "Id", 0), "7");
    copy.Clear();
    EXPECT_EQ(copy.Size(), 0u);
    EXPECT_TRUE(copy.Empty(0));
    EXPECT_EQ(sources.Size(), 1u);
}
