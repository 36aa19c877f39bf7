// NDataContainerTest.cpp (qorUtilities tests)

#include "NDataContainer.h"

#include "NDataContainerArray.h"
#include "NErrorHandler.h"
#include "NException.h"
#include "NString.h"
#include "NXML.h"
#include "RecordingHandlerTest.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using NDataContainerTest = RecordingHandlerTest;

// A container whose save and load throw, to show that the text forms swallow failures.
class ThrowingContainer : public NDataContainer
{
public:
    // Writes before it throws, so that GetAsString has a partial text to discard: the test expects
    // an empty string, not "partial".
    bool SaveToStream(std::ostream& stream, unsigned long) override
    {
        stream << "partial";
        throw QorRuntimeException("save", 0);
    }
    bool LoadFromStream(std::istream&) override { throw QorSAXParseException("load", 0); }
};

// Counts the clones it receives.
class CountingContainer : public NDataContainer
{
public:
    using NDataContainer::Clone;
    // Hides the base behaviour and copies nothing; only the number of calls matters.
    void Clone(NDataContainer&) override { ++clones; }
    int clones = 0;
};

// The user data must point to an int; the count shows whether EnumKeys visited any key.
int countCall(const std::string&, void* data)
{
    ++*static_cast<int*>(data);
    return 0;
}

} // namespace

TEST_F(NDataContainerTest, FactoryContainerAnswersNoToEverything)
{
    // Made through the record's factory, so the object is a plain NDataContainer and the base
    // class's own answers are tested.
    std::unique_ptr<NBaseObject> made(NDataContainer::GetThisClass()->CreateObject());
    auto* container = dynamic_cast<NDataContainer*>(made.get());
    ASSERT_NE(container, nullptr);

    // Well-formed XML, so the refusal below comes from the container and not from bad input.
    std::stringstream stream("<A/>");
    NXML target;
    NDataContainerArray array;
    std::list<NDataContainerAttributes> attributes{{"a", "1"}};
    std::string value = "kept";
    int calls = 0;

    EXPECT_FALSE(container->LoadFromFile("/tmp/any.xml"));
    EXPECT_FALSE(container->LoadFromStream(stream));
    // 0 is also what NXML's Create returns when it succeeds, so this result does not tell that a
    // document exists; Count is still 0 below.
    EXPECT_EQ(container->Create("A"), 0);
    EXPECT_FALSE(container->SaveToFile("/tmp/never-written.xml"));
    EXPECT_FALSE(container->SaveToStream(stream, 3));
    EXPECT_FALSE(container->GetObjectForKey("A", target, -1));
    EXPECT_FALSE(container->GetObjectsForKey("A", array));
    EXPECT_FALSE(container->InsertObjectsIntoKey("A", array));
    EXPECT_FALSE(container->SetObjectForKey("A", target));
    EXPECT_FALSE(container->SetValueForKey("A", std::string("v")));
    EXPECT_FALSE(container->SetValueForKey("A", "v"));
    EXPECT_FALSE(container->SetValueForKey("A", NString("v")));
    EXPECT_FALSE(container->SetAttributesForKey("A", attributes));
    EXPECT_FALSE(container->SetAttributeForKey("A", "a", "1"));
    EXPECT_FALSE(container->RemoveAttributeForKey("A", "a"));
    EXPECT_FALSE(container->RemoveAttributesForKey("A"));
    EXPECT_FALSE(container->RemoveObjectForKey("A", 0));
    EXPECT_FALSE(container->RemoveObjectForKey("A", std::list<std::string>{"B"}));
    EXPECT_FALSE(container->EnumKeys("A", countCall, &calls));
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(container->Count(), 0);
    EXPECT_TRUE(container->Empty());
    EXPECT_EQ(container->GetMainKey(), "");
    EXPECT_EQ(container->GetMainValue(), "");
    // Null, not an empty list, so a caller must test the pointer before using it.
    EXPECT_EQ(container->GetMainAttributesPtr(), nullptr);
    EXPECT_FALSE(container->GetMainAttributeByName("a", value));
    EXPECT_EQ(container->GetAsString(3), "");
    EXPECT_FALSE(container->SetAsString("<A/>"));
    EXPECT_TRUE(array.empty());
    EXPECT_EQ(NDataContainer::EMPTY_STRING, "");
}

TEST_F(NDataContainerTest, TextFormsSwallowFailures)
{
    ThrowingContainer container;
    EXPECT_EQ(container.GetAsString(3), "");
    EXPECT_FALSE(container.SetAsString("<A/>"));
}

TEST_F(NDataContainerTest, AssignmentClonesOtherContainersOnly)
{
    CountingContainer a, b;
    // Assigning through a base reference runs the base operator alone. The implicit assignment of
    // CountingContainer would also copy the clones field and spoil the count.
    NDataContainer& base = a;
    base = a;
    EXPECT_EQ(a.clones, 0);
    base = b;
    // Clone is called on the left-hand object, with the right-hand one as its source.
    EXPECT_EQ(a.clones, 1);
}

TEST_F(NDataContainerTest, ValueSettersConvertOnlyNStrings)
{
    NXML xml;
    ASSERT_EQ(xml.Create("A"), 0);
    // B and C must exist before the setters below address them by the paths A.B and A.C.
    ASSERT_TRUE(xml.SetAsString("<A><B/><C/></A>"));

    // 0x8E is "é" in Mac OS Roman; the container keeps UTF-8.
    ASSERT_TRUE(xml.SetValueForKey("A.B", NString(std::string("caf\x8E"), 0)));
    // A C string without a byte-order mark is stored byte for byte.
    ASSERT_TRUE(xml.SetValueForKey("A.C", "caf\xC3\xA9"));

    NXML b, c;
    ASSERT_TRUE(xml.GetObjectForKey("A.B", b, -1));
    ASSERT_TRUE(xml.GetObjectForKey("A.C", c, -1));
    // Both routes end in the same bytes: the labelled 0x8E is converted to C3 A9, while the C
    // string's C3 A9 passes through as it is.
    EXPECT_EQ(b.GetMainValue(), "caf\xC3\xA9");
    EXPECT_EQ(c.GetMainValue(), "caf\xC3\xA9");

    // A text that cannot be converted is refused instead of corrupting the document.
    EXPECT_FALSE(xml.SetValueForKey("A.B", NString(std::string("x"), 3)));
    // Read again into the same object to show that the refused setter left the earlier value in
    // the document.
    ASSERT_TRUE(xml.GetObjectForKey("A.B", b, -1));
    EXPECT_EQ(b.GetMainValue(), "caf\xC3\xA9");
}

TEST_F(NDataContainerTest, AttributeIntoNStringIsLabelledOrLeftAlone)
{
    NXML xml;
    ASSERT_TRUE(xml.SetAsString("<A unit='dpi'/>"));
    // Starts with a text and a label that differ from the attribute's, so any change by the failed
    // lookup would show.
    NString value(std::string("untouched"), 0);
    EXPECT_FALSE(xml.GetMainAttributeByName("missing", value));
    EXPECT_EQ(value.Data(), "untouched");
    EXPECT_EQ(value.Encoding(), 0);

    // The document spells the name "unit"; the lookup ignores case.
    EXPECT_TRUE(xml.GetMainAttributeByName("UNIT", value));
    EXPECT_EQ(value.Data(), "dpi");
    // On success the label changes along with the text, from 0 to 4. Keeping the old label would
    // make later conversions misread the bytes.
    EXPECT_EQ(value.Encoding(), 4);
}

TEST_F(NDataContainerTest, TextFormsMatchTheStreamForms)
{
    NXML xml;
    ASSERT_EQ(xml.Create("Job"), 0);
    std::stringstream stream;
    ASSERT_TRUE(xml.SaveToStream(stream, 3));
    // Both forms get the same option value, since the outputs are compared byte for byte.
    EXPECT_EQ(xml.GetAsString(3), stream.str());

    // A text that is no XML leaves the container without a document, and nothing is reported.
    EXPECT_FALSE(xml.SetAsString("not xml"));
    // The "Job" document made above is gone too, so a caller that may need the old content must
    // save it before trying a new text.
    EXPECT_EQ(xml.GetAsString(0), "");
    EXPECT_EQ(xml.Count(), 0);
}
