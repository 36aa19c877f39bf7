// NBaseObjectTest.cpp (qorUtilities tests)

#include "NBaseObject.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace {

// Exercises the run-time class records on a small hierarchy declared with the macros. Each record
// carries a name, a size, an optional factory and a getter for the base class's record; the tests
// walk these getters to the root, ask objects and records about kinship, and create objects
// through the factories. The last test joins the parts: an object known only by its base is
// recreated from its record and then filled by assignment, which ends in Clone.
class Shape : public NBaseObject
{
    QOR_DECLARE_RUNTIME_CLASS(Shape)
};
QOR_IMPLEMENT_RUNTIME_CLASS(Shape, NBaseObject)

class Circle : public Shape
{
    QOR_DECLARE_CREATABLE_CLASS(Circle)
public:
    // The cast is unchecked, so the source must be a Circle; the copy test assigns one Circle to
    // another.
    void Clone(NBaseObject& source) override
    {
        // Counts on the receiver, so a copy shows 1 while its source stays at 0.
        ++clones;
        radius = static_cast<Circle&>(source).radius;
    }
    int radius = 0;
    int clones = 0;
};
QOR_IMPLEMENT_CREATABLE_CLASS(Circle, Shape)

class Square : public Shape
{
    QOR_DECLARE_CREATABLE_CLASS(Square)
};
QOR_IMPLEMENT_CREATABLE_CLASS(Square, Shape)

class Faulty : public NBaseObject
{
    QOR_DECLARE_CREATABLE_CLASS(Faulty)
public:
    // Makes the factory fail in the constructor; the creation test expects null from it, not an
    // exception.
    Faulty() { throw std::runtime_error("no"); }
};
QOR_IMPLEMENT_CREATABLE_CLASS(Faulty, NBaseObject)

// A class without a record of its own.
class Plain : public NBaseObject
{
};

}  // namespace

TEST(NBaseObject, RecordsDescribeTheirClass)
{
    const NRuntimeClass* root = NBaseObject::GetThisClass();
    EXPECT_EQ(root->name, "NBaseObject");
    EXPECT_EQ(root->schema, 0xffff);
    EXPECT_EQ(root->factory, nullptr);
    EXPECT_EQ(root->baseClassGetter, nullptr);
    EXPECT_EQ(root->objectSize, static_cast<int32_t>(sizeof(NBaseObject)));

    const NRuntimeClass* circle = Circle::GetThisClass();
    EXPECT_EQ(circle, &Circle::classCircle);
    EXPECT_EQ(circle->name, "Circle");
    EXPECT_EQ(circle->objectSize, static_cast<int32_t>(sizeof(Circle)));
    EXPECT_EQ(circle->baseClassGetter(), Shape::GetThisClass());
    EXPECT_EQ(Shape::classShape.factory, nullptr);

    // Every chain ends at the root.
    for (const NRuntimeClass* record : {circle, Square::GetThisClass(), Shape::GetThisClass()}) {
        const NRuntimeClass* last = record;
        // The root has no getter, which ends the walk: Circle, Shape, NBaseObject.
        while (last->baseClassGetter)
            last = last->baseClassGetter();
        EXPECT_EQ(last, root);
    }
}

TEST(NBaseObject, IsKindOfFollowsTheBaseChain)
{
    Circle circle;
    Square square;
    Plain plain;
    struct Case { const NBaseObject* object; const NRuntimeClass* record; bool expected; };
    const Case cases[] = {
        {&circle, NBaseObject::GetThisClass(), true},
        {&circle, Shape::GetThisClass(), true},
        {&circle, Circle::GetThisClass(), true},
        {&circle, Square::GetThisClass(), false},
        {&square, Circle::GetThisClass(), false},
        {&plain, NBaseObject::GetThisClass(), true},
        {&plain, Shape::GetThisClass(), false},
        {&circle, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record ? c.record->name : "null");
        EXPECT_EQ(c.object->IsKindOf(c.record), c.expected);
    }
    // Plain inherits GetRuntimeClass, so its objects report the root's record and cannot be told
    // from a bare NBaseObject by it.
    EXPECT_EQ(plain.GetRuntimeClass(), NBaseObject::GetThisClass());
    EXPECT_FALSE(Shape::GetThisClass()->IsDerivedFrom(Circle::GetThisClass()));
    EXPECT_TRUE(Circle::GetThisClass()->IsDerivedFrom(Shape::GetThisClass()));
}

TEST(NBaseObject, CreateObjectFromRecords)
{
    EXPECT_EQ(NRuntimeClass::CreateObject(nullptr), nullptr);
    EXPECT_EQ(NBaseObject::GetThisClass()->CreateObject(), nullptr);
    EXPECT_EQ(Shape::GetThisClass()->CreateObject(), nullptr);
    EXPECT_EQ(Faulty::GetThisClass()->CreateObject(), nullptr);

    std::unique_ptr<NBaseObject> made(Square::GetThisClass()->CreateObject());
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetRuntimeClass(), Square::GetThisClass());
}

TEST(NBaseObject, CopyOfAnUnnamedClassGoesThroughClone)
{
    Circle source;
    source.radius = 7;
    NBaseObject& asBase = source;

    // The reference is to the base, but the record comes from the object itself, so the factory
    // makes a Circle.
    std::unique_ptr<NBaseObject> copy(asBase.GetRuntimeClass()->CreateObject());
    ASSERT_NE(copy, nullptr);
    *copy = asBase;
    auto* circle = static_cast<Circle*>(copy.get());
    // The new Circle starts with radius 0; a base assignment that skipped Clone would leave it
    // there.
    EXPECT_EQ(circle->radius, 7);
    EXPECT_EQ(circle->clones, 1);

    // Self-assignment does not call Clone.
    asBase = asBase;
    EXPECT_EQ(source.clones, 0);
}
