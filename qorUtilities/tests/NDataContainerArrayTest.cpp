// NDataContainerArrayTest.cpp (qorUtilities tests)

#include "NDataContainerArray.h"

#include "NDataContainer.h"
#include "NException.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A container whose whole document is one text; counts live objects.
class TextContainer : public NDataContainer
{
    QOR_DECLARE_CREATABLE_CLASS(TextContainer)
public:
    // Both constructors raise the count and the destructor lowers it, so a leaked container leaves
    // live above the expected number.
    TextContainer() { ++live; }
    explicit TextContainer(std::string text) : text(std::move(text)) { ++live; }
    ~TextContainer() override { --live; }
    using NDataContainer::Clone;
    void Clone(NDataContainer& source) override
    {
        text = static_cast<TextContainer&>(source).text;
    }
    std::string text;
    static int live;
};
int TextContainer::live = 0;
QOR_IMPLEMENT_CREATABLE_CLASS(TextContainer, NDataContainer)

// A container class whose record has no factory.
class FixedContainer : public NDataContainer
{
    // Declared without the creatable macro, so copying a list that holds one cannot make a new
    // object of its class.
    QOR_DECLARE_RUNTIME_CLASS(FixedContainer)
};
QOR_IMPLEMENT_RUNTIME_CLASS(FixedContainer, NDataContainer)

}  // namespace

TEST(NDataContainer, RecordAndDefaults)
{
    const NRuntimeClass* record = NDataContainer::GetThisClass();
    EXPECT_EQ(record->name, "NDataContainer");
    EXPECT_EQ(record->baseClassGetter(), NBaseObject::GetThisClass());
    std::unique_ptr<NBaseObject> made(record->CreateObject());
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetRuntimeClass(), record);
    EXPECT_EQ(static_cast<NDataContainer*>(made.get())->Encoding(), 4);
}

TEST(NDataContainerArray, CopyMakesIndependentContainersOfTheSameClass)
{
    {
        // The inner block destroys all three lists before the final count is read.
        NDataContainerArray source;
        source.push_back(new TextContainer("one"));
        source.push_back(nullptr);
        source.push_back(new TextContainer("three"));
        NDataContainerArray target;
        target.push_back(new TextContainer("old"));

        target.copy(source);
        ASSERT_EQ(target.size(), 3u);
        // Two objects in the source and two copies; the null entry keeps its place but adds no
        // object, and "old" has been destroyed.
        EXPECT_EQ(TextContainer::live, 4);
        auto it = target.begin();
        // The dynamic cast shows that the copy has the source's own class, not just the base
        // class.
        auto* first = dynamic_cast<TextContainer*>(*it++);
        EXPECT_EQ(*it++, nullptr);
        auto* third = dynamic_cast<TextContainer*>(*it);
        ASSERT_NE(first, nullptr);
        ASSERT_NE(third, nullptr);
        EXPECT_NE(first, source.front());
        EXPECT_EQ(first->text, "one");
        EXPECT_EQ(third->text, "three");

        // Changing the copy leaves the source untouched.
        first->text = "changed";
        EXPECT_EQ(static_cast<TextContainer*>(source.front())->text, "one");

        NDataContainerArray cloned;
        cloned.Clone(target);
        EXPECT_EQ(static_cast<TextContainer*>(cloned.front())->text, "changed");
    }
    // At the end of the block six objects were alive, two in each list; each list must have
    // deleted its own.
    EXPECT_EQ(TextContainer::live, 0);
}

TEST(NDataContainerArray, CopyOntoItselfKeepsTheList)
{
    NDataContainerArray list;
    list.push_back(new TextContainer("a"));
    list.push_back(new TextContainer("b"));
    // A copy that emptied the target before reading the source would lose both entries here.
    list.copy(list);
    list.Clone(list);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(static_cast<TextContainer*>(list.back())->text, "b");
    EXPECT_EQ(TextContainer::live, 2);
    list.Clear();
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(TextContainer::live, 0);
    // Clearing an already empty list must be harmless, with nothing deleted twice.
    list.Clear();
    EXPECT_TRUE(list.empty());
}

TEST(NDataContainerArray, ContainerWithoutFactoryFailsAndKeepsTheTarget)
{
    NDataContainerArray source;
    source.push_back(new TextContainer("a"));
    // Placed second, so that an entry which can be copied precedes the one that fails.
    source.push_back(new FixedContainer);
    NDataContainerArray target;
    target.push_back(new TextContainer("kept"));

    EXPECT_THROW(target.copy(source), QorBadCastException);
    // The target keeps its old content when the copy throws, so the new entries must not replace
    // the old before all of them are made.
    ASSERT_EQ(target.size(), 1u);
    EXPECT_EQ(static_cast<TextContainer*>(target.front())->text, "kept");
    // Only "a" and "kept" are counted. A copy of "a" left over from the failed attempt would make
    // this 3.
    EXPECT_EQ(TextContainer::live, 2);
}
