// NColorBaseXMLTest.cpp (qorColor tests)

#include "NColorBaseXML.h"

#include "NString.h"

#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A colour object with two defaults and a default child, as subclasses declare them.
class TestObject : public NColorBaseXML
{
public:
    // A virtual call made while the base class is being constructed does not reach this class's
    // _init(). Each constructor therefore calls it itself, after the base has taken in its element
    // or text.
    TestObject() { _init(); }
    explicit TestObject(NXML& element) : NColorBaseXML(element) { _init(); }
    TestObject(const char* text, unsigned length) : NColorBaseXML(text, length) { _init(); }

    // The name given to the root when a first write has to create one.
    std::string MainKey() override { return "TestObject"; }

    // Counts the writes that reach the text form.
    using NColorBaseXML::SetAttributeForKey;
    // Declaring this overload alone would hide the base class's overloads for numbers and
    // character pointers. The using line above keeps them callable on a TestObject.
    bool SetAttributeForKey(const std::string& name, NString& value) override
    {
        ++textWrites;
        return NColorBaseXML::SetAttributeForKey(name, value);
    }

    int textWrites = 0;

protected:
    void _init() override
    {
        // Paths in mDefaults start at its root: "TestObject" names the root itself and
        // "TestObject.Child" a child below it. Callers of ObjectForKey on the object leave the
        // root name out.
        mDefaults.Create("TestObject");
        mDefaults.SetAttributeForKey("TestObject", "Alpha", "1");
        mDefaults.SetAttributeForKey("TestObject", "Beta", "two");
        NXML child;
        child.Create("Child");
        child.SetAttributeForKey("Child", "Kind", "default");
        mDefaults.SetObjectForKey("TestObject.Child", child);
    }
};

NXML parsed(const std::string& text)
{
    NXML document;
    std::istringstream stream(text);
    document.LoadFromStream(stream);
    return document;
}

// Attribute names and values of a document's root, in document order.
std::vector<std::string> attributes(NXML& document)
{
    // Joining name and value into one string lets a single vector comparison check names, values
    // and their order.
    std::vector<std::string> out;
    for (const NDataContainerAttributes& a : *document.GetMainAttributesPtr())
        out.push_back(a.name + "=" + a.value);
    return out;
}

std::string attribute(NColorBaseXML& object, const char* name)
{
    // The starting text would show up in a failure if a lookup returned true without writing a
    // value.
    NString value("untouched");
    return object.AttributeForKey(name, value) ? value.Data(4) : "absent";
}

}   // namespace

TEST(NColorBaseXML, NewObjectSeesItsDefaults)
{
    TestObject object;
    EXPECT_TRUE(object.Empty());
    EXPECT_EQ(attribute(object, "Alpha"), "1");
    // The default is declared as "Beta", so this lookup shows that case does not matter in
    // attribute names.
    EXPECT_EQ(attribute(object, "beta"), "two");
    EXPECT_EQ(attribute(object, "Gamma"), "absent");

    // Data() hands over a new document that the caller must delete. The defaults are merged into
    // that document, not into the object, which therefore stays empty.
    std::unique_ptr<NXML> data(object.Data());
    EXPECT_EQ(data->GetMainKey(), "TestObject");
    EXPECT_EQ(attributes(*data), (std::vector<std::string>{"Alpha=1", "Beta=two"}));
    EXPECT_TRUE(object.Empty()) << "a read never makes the root";
}

TEST(NColorBaseXML, FirstWriteMakesTheRoot)
{
    TestObject object;
    // The number is stored as the text "2.5" and comes first in the saved document, with the
    // defaults added behind it.
    EXPECT_TRUE(object.SetAttributeForKey("Gamma", 2.5));
    EXPECT_FALSE(object.Empty());
    std::unique_ptr<NXML> data(object.Data());
    EXPECT_EQ(data->GetMainKey(), "TestObject");
    EXPECT_EQ(attributes(*data), (std::vector<std::string>{"Gamma=2.5", "Alpha=1", "Beta=two"}));
}

TEST(NColorBaseXML, StoredAttributesComeFirstThenMissingDefaultsInTheirOrder)
{
    // Beta is both stored and a default. The stored value wins and keeps its place, so just Alpha
    // is added at the end.
    NXML element = parsed("<TestObject Zeta=\"z\" Beta=\"mine\"/>");
    TestObject object;
    EXPECT_EQ(object.SetData(element), 0);
    EXPECT_EQ(attribute(object, "Beta"), "mine");
    EXPECT_EQ(attribute(object, "Alpha"), "1");
    std::unique_ptr<NXML> data(object.Data());
    EXPECT_EQ(attributes(*data),
              (std::vector<std::string>{"Zeta=z", "Beta=mine", "Alpha=1"}));
    // Saving leaves the object's own element as it was.
    EXPECT_EQ(attribute(object, "Zeta"), "z");
    // A second save must not find defaults left behind by the first, or the two lists would
    // differ.
    std::unique_ptr<NXML> again(object.Data());
    EXPECT_EQ(attributes(*again), attributes(*data));
}

TEST(NColorBaseXML, TypedAccessGoesThroughTheTextForms)
{
    NXML element = parsed("<TestObject Number=\"12\" Word=\"abc\" Real=\"0.25\"/>");
    TestObject object(element);

    // The result tells whether the attribute exists, not whether it is a number. A missing one
    // leaves the variable at -7, while "abc" is found and reads as 0.
    int i = -7;
    EXPECT_FALSE(object.AttributeForKey("Missing", &i));
    EXPECT_EQ(i, -7);
    EXPECT_TRUE(object.AttributeForKey("Word", &i));
    EXPECT_EQ(i, 0);
    EXPECT_TRUE(object.AttributeForKey("Number", &i));
    EXPECT_EQ(i, 12);
    double d = 0;
    float f = 0;
    EXPECT_TRUE(object.AttributeForKey("Real", &d));
    EXPECT_TRUE(object.AttributeForKey("Real", &f));
    // 0.25 has an exact binary form, so exact comparison works for both double and float.
    EXPECT_EQ(d, 0.25);
    EXPECT_EQ(f, 0.25f);
    EXPECT_TRUE(object.AttributeForKey("Alpha", &i)) << "defaults are read too";
    EXPECT_EQ(i, 1);

    char text[] = "t";
    object.SetAttributeForKey("A", 3);
    object.SetAttributeForKey("B", 0.5);
    object.SetAttributeForKey("C", 0.5f);
    object.SetAttributeForKey("D", text);
    // Each of the four typed writes passes once through the virtual NString overload. A subclass
    // can thus watch or change them by overriding that one.
    EXPECT_EQ(object.textWrites, 4);
    EXPECT_EQ(attribute(object, "A"), "3");
    EXPECT_EQ(attribute(object, "B"), "0.5");
    EXPECT_EQ(attribute(object, "C"), "0.5");
    EXPECT_EQ(attribute(object, "D"), "t");
}

TEST(NColorBaseXML, ChildrenFromTheElementOrTheDefaults)
{
    TestObject object;
    NXML child;
    // Nothing has been stored yet, so the child comes from the defaults.
    ASSERT_TRUE(object.ObjectForKey("Child", child));
    EXPECT_EQ(child.GetMainKey(), "Child");
    std::string kind;
    EXPECT_TRUE(child.GetMainAttributeByName("Kind", kind));
    EXPECT_EQ(kind, "default");
    NXML none;
    EXPECT_FALSE(object.ObjectForKey("Nothing", none));

    NXML mine = parsed("<Child Kind=\"mine\"/>");
    // Once the object has a child of its own, that one is returned in place of the default child.
    EXPECT_TRUE(object.SetObjectForKey("Child", mine));
    NXML read;
    ASSERT_TRUE(object.ObjectForKey("Child", read));
    EXPECT_TRUE(read.GetMainAttributeByName("Kind", kind));
    EXPECT_EQ(kind, "mine");
}

TEST(NColorBaseXML, TextConstructor)
{
    const std::string xml = "<TestObject Alpha=\"9\"/>trailing";
    // The element is exactly 23 characters long, so the constructor must stop at the given length
    // and leave "trailing" unread.
    TestObject loaded(xml.c_str(), 23);
    EXPECT_FALSE(loaded.Empty());
    EXPECT_EQ(attribute(loaded, "Alpha"), "9");

    // Text that gives no element leaves the object as if it were new: empty, with its defaults
    // still readable.
    for (const char* text : {"not xml", "<TestObject", ""}) {
        SCOPED_TRACE(text);
        TestObject object(text, static_cast<unsigned>(std::string(text).size()));
        EXPECT_TRUE(object.Empty());
        EXPECT_EQ(attribute(object, "Alpha"), "1");
    }
}

TEST(NColorBaseXML, AssignmentCopiesElementAndDefaults)
{
    NXML element = parsed("<TestObject Gamma=\"g\"/>");
    TestObject source(element);
    NColorBaseXML plain;
    // The target is of the base class and has no Alpha default of its own, so reading "1" from it
    // shows that the defaults were copied too.
    plain = source;
    EXPECT_EQ(attribute(plain, "Gamma"), "g");
    EXPECT_EQ(attribute(plain, "Alpha"), "1");
    source.SetAttributeForKey("Gamma", 1);
    EXPECT_EQ(attribute(plain, "Gamma"), "g") << "the copy is independent";
    // Assignment moves data, not type: the virtual MainKey() and the runtime class remain those of
    // the plain object.
    EXPECT_EQ(plain.MainKey(), "BaseObject");
    EXPECT_STREQ(plain.GetRuntimeClass()->name.c_str(), "NColorBaseXML");
}
