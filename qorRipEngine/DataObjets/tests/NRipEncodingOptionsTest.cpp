// NRipEncodingOptionsTest.cpp (qorRipEngine tests)
// The encoder options: one option per child, keys without case, composite keys, merge.

#include "NRipEncodingOptions.h"

#include "SettingsTestSupport.h"

namespace {

class NRipEncodingOptionsTest : public JobModelTest
{
};

// Separates an option that is missing from one that is present with an empty value, which would
// give an empty string.
std::string option(NRipEncodingOptions& options, const std::string& key)
{
    NString value;
    return options.ValueForKey(key, value, 0) ? value.Data(4) : "<none>";
}

// GetData hands over a container that the caller must delete, hence the unique_ptr; the text for
// null makes a missing container visible in a failed comparison.
std::string entries(NRipEncodingOptions& options)
{
    std::unique_ptr<NDataContainer> data(options.GetData(0));
    return data ? data->GetAsString(0) : "<null>";
}

} // namespace

TEST_F(NRipEncodingOptionsTest, LoadKeepsTheFirstSpellingAndTheLastValue)
{
    NRipEncodingOptions options;
    // TileWidth and tilewidth are one option: the later 512 replaces 256, but the name and the
    // position of the first remain. Three children therefore give a size of 2.
    ASSERT_EQ(load(options, "<OutputEncodingOptions mode=\"a\"><TileWidth>256</TileWidth>"
                            "<ByteOrder>MM</ByteOrder><tilewidth>512</tilewidth>"
                            "</OutputEncodingOptions>"),
              0);
    EXPECT_EQ(options.Size(), 2);
    EXPECT_EQ(option(options, "TILEWIDTH"), "512");
    EXPECT_EQ(entries(options), "<OutputEncodingOptions mode=\"a\"><TileWidth>512</TileWidth>"
                                "<ByteOrder>MM</ByteOrder></OutputEncodingOptions>");

    // One set of options serves both containers.
    ASSERT_EQ(options.Refactor(0, nullptr), 0);
    NString value("LZW", 4);
    options.SetValueForKey("CompressionType", value, 0);
    NString read;
    ASSERT_TRUE(options.ValueForKey("compressiontype", read, 1));
    EXPECT_EQ(read.Data(), "LZW");
    std::unique_ptr<NDataContainer> working(options.GetData(1));
    ASSERT_TRUE(working);
    EXPECT_NE(working->GetAsString(0).find("<CompressionType>LZW</CompressionType>"),
              std::string::npos);
}

// A child named with a namespace prefix is kept with its namespace, whether the element or the
// document above it declared the prefix: what is saved loads again, also after a copy.
TEST_F(NRipEncodingOptionsTest, PrefixedChildrenKeepTheirNamespace)
{
    struct Case { const char* document; const char* key; };
    const Case cases[] = {
        {"<OutputEncodingOptions xmlns:q=\"urn:q\"><q:Level>7</q:Level><TileWidth>2"
         "</TileWidth></OutputEncodingOptions>",
         "OutputEncodingOptions"},
        {"<Job xmlns:q=\"urn:q\"><OutputEncodingOptions><q:Level>7</q:Level><TileWidth>2"
         "</TileWidth></OutputEncodingOptions></Job>",
         "Job.OutputEncodingOptions"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.document);
        std::unique_ptr<NXML> document(makeXML(c.document));
        NXML element;
        // The element is taken out of its document, so in the second case the prefix is declared
        // on a parent that the options never receive.
        ASSERT_TRUE(document->GetObjectForKey(c.key, element, -1));
        NRipEncodingOptions options;
        ASSERT_EQ(options.SetData(&element), 0);
        EXPECT_EQ(option(options, "TileWidth"), "2");
        NRipEncodingOptions copy;
        copy = options;
        // The copy is held to the same text as the original, so an assignment that lost the
        // namespace would fail here.
        for (NRipEncodingOptions* each : {&options, &copy}) {
            std::unique_ptr<NDataContainer> data(each->GetData(0));
            ASSERT_TRUE(data);
            const std::string text = data->GetAsString(0);
            // The declaration moves from the outer element to the child that uses it, which lets
            // the saved text be loaded without its former parents.
            EXPECT_EQ(text, "<OutputEncodingOptions><q:Level xmlns:q=\"urn:q\">7</q:Level>"
                            "<TileWidth>2</TileWidth></OutputEncodingOptions>");
            NRipEncodingOptions again;
            ASSERT_EQ(again.SetData(data.get()), 0);
            EXPECT_EQ(entries(again), text);
        }
    }
}

// Saved as a file is written, loaded and saved again, the options give the same text; an
// option in a namespace, or with a prefixed attribute, is kept whole.
TEST_F(NRipEncodingOptionsTest, SaveLoadSaveGivesTheSameText)
{
    struct Case
    {
        const char* in;
        const char* out;        // the compact form of the first save
        int size;               // options as loaded
    };
    // The size counts only plain options. An element in a namespace, or one with a prefixed
    // attribute, is saved but not counted, so the last three cases have size 1. The default
    // namespace comes back under a generated prefix, and the plain TileWidth loses its y
    // attribute, while Level keeps its own because it is stored whole.
    const Case cases[] = {
        {"<OutputEncodingOptions mode=\"a\"><TileWidth>2</TileWidth><ByteOrder>MM</ByteOrder>"
         "</OutputEncodingOptions>",
         "<OutputEncodingOptions mode=\"a\"><TileWidth>2</TileWidth><ByteOrder>MM</ByteOrder>"
         "</OutputEncodingOptions>",
         2},
        {"<OutputEncodingOptions xmlns:q=\"urn:q\"><q:Level>7</q:Level><TileWidth>2"
         "</TileWidth></OutputEncodingOptions>",
         "<OutputEncodingOptions><q:Level xmlns:q=\"urn:q\">7</q:Level><TileWidth>2</TileWidth>"
         "</OutputEncodingOptions>",
         1},
        {"<OutputEncodingOptions xmlns=\"urn:d\"><Level>3</Level><TileWidth xmlns=\"\">2"
         "</TileWidth></OutputEncodingOptions>",
         "<ns1:OutputEncodingOptions xmlns:ns1=\"urn:d\"><ns1:Level>3</ns1:Level><TileWidth>2"
         "</TileWidth></ns1:OutputEncodingOptions>",
         1},
        {"<OutputEncodingOptions xmlns:q=\"urn:q\"><Level q:x=\"1\" y=\"2\">3</Level>"
         "<TileWidth y=\"3\">2</TileWidth></OutputEncodingOptions>",
         "<OutputEncodingOptions><Level q:x=\"1\" xmlns:q=\"urn:q\" y=\"2\">3</Level><TileWidth>2"
         "</TileWidth></OutputEncodingOptions>",
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        NRipEncodingOptions options;
        ASSERT_EQ(load(options, c.in), 0);
        EXPECT_EQ(options.Size(), c.size);
        EXPECT_EQ(entries(options), c.out);
        std::string text;
        // The first round has nothing to compare with and only sets the text; the next two must
        // repeat it. Loading into the same object also shows that a load replaces the options: if
        // it added to them, the text would grow.
        for (int round = 0; round < 3; ++round) {
            std::unique_ptr<NDataContainer> data(options.GetData(0));
            ASSERT_TRUE(data);
            const std::string file = data->GetAsString(3);
            if (round > 0)
                EXPECT_EQ(file, text);
            text = file;
            ASSERT_EQ(load(options, file), 0);
            EXPECT_EQ(options.Size(), c.size);
        }
    }
}

TEST_F(NRipEncodingOptionsTest, CompositeKeys)
{
    NRipEncodingOptions options;
    ASSERT_EQ(load(options, "<OutputEncodingOptions><ByteOrder>II</ByteOrder>"
                            "</OutputEncodingOptions>"),
              0);
    struct Case { const char* key; const char* expected; };
    // A leading element name is optional and matched without case, but it must be the options'
    // own: ByteOrder exists, yet it is not found under RenderPdfSettings.
    const Case cases[] = {
        {"outputencodingoptions.ByteOrder", "II"},
        {"ByteOrder", "II"},
        {"RenderPdfSettings.ByteOrder", "<none>"},
        {"OutputEncodingOptions.TileWidth", "<none>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        NString value;
        const bool found = options.ChildAttributeForKey(c.key, value, 0);
        EXPECT_EQ(found ? value.Data() : "<none>", c.expected);
    }
}

TEST_F(NRipEncodingOptionsTest, MergeOverlaysInOrder)
{
    NRipEncodingOptions mine;
    NRipEncodingOptions other;
    ASSERT_EQ(load(mine, "<OutputEncodingOptions><B>9</B><C>3</C></OutputEncodingOptions>"), 0);
    ASSERT_EQ(load(other, "<OutputEncodingOptions x=\"1\"><A>1</A><b>2</b>"
                          "</OutputEncodingOptions>"),
              0);
    // The other side wins on value and this side on spelling and place: b=2 turns B=9 into B=2. C
    // is untouched, A is appended, and the x attribute of the other element is not taken over.
    mine.Merge(other);
    EXPECT_EQ(entries(mine), "<OutputEncodingOptions><B>2</B><C>3</C><A>1</A>"
                             "</OutputEncodingOptions>");
    // Merging with itself must neither duplicate entries nor lose them while the same list is
    // being read and written.
    mine.Merge(mine);
    EXPECT_EQ(mine.Size(), 3);
}

TEST_F(NRipEncodingOptionsTest, EmptyCopyAndClear)
{
    NRipEncodingOptions options;
    EXPECT_TRUE(options.Empty(0));
    // Without options the container is still there and holds the bare element, not null.
    EXPECT_EQ(entries(options), "<OutputEncodingOptions/>");
    NString value("8", 4);
    options.SetValueForKey("TileWidth", value, 0);
    EXPECT_FALSE(options.Empty(0));

    NRipEncodingOptions copy(options, nullptr);
    EXPECT_EQ(option(copy, "tilewidth"), "8");
    NRipEncodingOptions assigned;
    // The target begins with three options of its own, so the size of 1 after the assignment
    // proves that they were replaced and not merged.
    ASSERT_EQ(load(assigned, "<OutputEncodingOptions><X>1</X><Y>2</Y><Z>3</Z>"
                             "</OutputEncodingOptions>"),
              0);
    assigned = options;
    EXPECT_EQ(assigned.Size(), 1);
    EXPECT_EQ(option(assigned, "X"), "<none>");

    options.Clear();
    EXPECT_TRUE(options.Empty(0));
    EXPECT_EQ(options.Size(), 0);
}
