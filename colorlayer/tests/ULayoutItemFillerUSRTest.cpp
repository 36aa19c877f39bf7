// ULayoutItemFillerUSRTest.cpp (qorOlderLayer tests)
// User data fields of the document, the coloration and the system: lookup under the short and
// the prefixed name, write-back in place, container errors.

#include "ULayoutItemFillerUSR_CLR.h"

#include "CLayoutFieldItem.h"
#include "FieldsFixture.h"
#include "ULayoutItemFillerUSR_DOC.h"
#include "ULayoutItemFillerUSR_SYS.h"

#include <gtest/gtest.h>

using fields::Pascal;
using fields::text;

namespace
{

const uint32_t kUserIDuC = ULayoutItemFillerUSR_CLR::kUserColorationTag;

using Filler = short (*)(CLayoutFieldItem*, const unsigned char*, CDataContainer*);

struct UserUnit
{
    const char* name;
    uint32_t tag;
    Filler fill;
    Filler store;
};

const UserUnit kUnits[] = {
    {"document", ULayoutItemFillerUSR_DOC::kUserDocumentTag,
     ULayoutItemFillerUSR_DOC::FillLayoutItem, ULayoutItemFillerUSR_DOC::FillDataItem},
    {"coloration", kUserIDuC, ULayoutItemFillerUSR_CLR::FillLayoutItem,
     ULayoutItemFillerUSR_CLR::FillDataItem},
    {"system", ULayoutItemFillerUSR_SYS::kUserSystemTag, ULayoutItemFillerUSR_SYS::FillLayoutItem,
     ULayoutItemFillerUSR_SYS::FillDataItem},
};

class UserFields : public OlderLayerTest
{
protected:
    void Add(CDataContainer& data, uint32_t tag, const std::string& name, const std::string& v)
    {
        Pascal key(name), value(v);
        int at = 0;
        ASSERT_EQ(data.AddItem(tag, 1, key.bytes, reinterpret_cast<char*>(value.bytes),
                               value.bytes[0] + 1u, &at), 0);
    }
    std::string Shown()
    {
        unsigned char value[256] = {};
        field.GetFieldAsString(value);
        return text(value);
    }
    void Preset()
    {
        Pascal preset("-");
        field.SetFieldAsString(preset);
    }

    CLayoutFieldItem field{&controller, nullptr};
};

} // namespace

TEST_F(UserFields, EachSetReadsAndWritesItsOwnElements)
{
    for (const UserUnit& u : kUnits) {
        SCOPED_TRACE(u.name);
        CDataContainer data(&controller);
        Add(data, u.tag, "Client", "North");
        Add(data, u.tag + 1, "Other", "Wrong tag");
        Pascal client("Client"), other("Other"), fresh("Fresh");
        Preset();
        EXPECT_EQ(u.fill(&field, client, &data), 0);
        EXPECT_EQ(Shown(), "North");
        // Not found (also under another tag) leaves the field; no container, nothing.
        Preset();
        EXPECT_EQ(u.fill(&field, other, &data), 0);
        EXPECT_EQ(Shown(), "-");
        EXPECT_EQ(u.fill(&field, client, nullptr), 0);
        EXPECT_EQ(Shown(), "-");

        Pascal south("South");
        field.SetFieldAsString(south);
        EXPECT_EQ(u.store(&field, client, &data), 0);
        EXPECT_EQ(u.store(&field, fresh, &data), 0);
        EXPECT_EQ(data.CountItems(), 3);
        EXPECT_EQ(fields::stored(data, u.tag, "Client"), "South");
        EXPECT_EQ(fields::stored(data, u.tag, "Fresh"), "South");
        EXPECT_EQ(u.store(&field, fresh, nullptr), 0);
    }
}

TEST_F(UserFields, ValuesTakeTheFieldsType)
{
    CDataContainer data(&controller);
    Add(data, kUserIDuC, "Count", "42");
    field.SetFieldType(8);
    Pascal count("Count");
    ASSERT_EQ(ULayoutItemFillerUSR_CLR::FillLayoutItem(&field, count, &data), 0);
    EXPECT_EQ(field.GetFieldAsLong(), 42);
    // Written back, the displayed text is stored, cut to the field's maximum length.
    field.SetMaxLength(1);
    ASSERT_EQ(ULayoutItemFillerUSR_CLR::FillDataItem(&field, count, &data), 0);
    EXPECT_EQ(fields::stored(data, kUserIDuC, "Count"), "4");
}

TEST_F(UserFields, ColorationFieldsAlsoUnderThePrefixedName)
{
    CDataContainer data(&controller);
    Add(data, kUserIDuC, "__USR_CLR_Batch", "B7");
    Pascal batch("Batch");
    Preset();
    ASSERT_EQ(ULayoutItemFillerUSR_CLR::FillLayoutItem(&field, batch, &data), 0);
    EXPECT_EQ(Shown(), "B7");
    // The other sets know only the short name.
    Preset();
    ASSERT_EQ(ULayoutItemFillerUSR_DOC::FillLayoutItem(&field, batch, &data), 0);
    EXPECT_EQ(Shown(), "-");

    // Written back, the element found under the long name is replaced under that name; one
    // under the short name is replaced in place.
    Add(data, kUserIDuC, "Client", "North");
    Add(data, kUserIDuC, "Last", "End");
    Pascal b8("B8"), south("South"), client("Client");
    field.SetFieldAsString(b8);
    ASSERT_EQ(ULayoutItemFillerUSR_CLR::FillDataItem(&field, batch, &data), 0);
    field.SetFieldAsString(south);
    ASSERT_EQ(ULayoutItemFillerUSR_CLR::FillDataItem(&field, client, &data), 0);
    ASSERT_EQ(data.CountItems(), 3);
    EXPECT_EQ(fields::stored(data, kUserIDuC, "__USR_CLR_Batch"), "B8");
    EXPECT_EQ(fields::stored(data, kUserIDuC, "Batch"), "<missing>");
    EXPECT_EQ(data.GetItemIndexByName(kUserIDuC, 1, client.bytes), 2);
    EXPECT_EQ(fields::stored(data, kUserIDuC, "Client"), "South");

    // A key too long for the prefix is cut so that the whole name fits.
    const std::string longKey(250, 'k');
    Add(data, kUserIDuC, "__USR_CLR_" + longKey.substr(0, 245), "Cut");
    Pascal key(longKey);
    Preset();
    ASSERT_EQ(ULayoutItemFillerUSR_CLR::FillLayoutItem(&field, key, &data), 0);
    EXPECT_EQ(Shown(), "Cut");
}

TEST_F(UserFields, ContainerErrorsOtherThanNotFoundAreReturned)
{
    for (const UserUnit& u : kUnits) {
        SCOPED_TRACE(u.name);
        fields::FailingContainer missing(&controller, -192), broken(&controller, -108);
        Pascal key("Client");
        Preset();
        EXPECT_EQ(u.fill(&field, key, &missing), 0);
        EXPECT_EQ(u.fill(&field, key, &broken), -108);
        EXPECT_EQ(Shown(), "-");
        // Only the coloration's set looks twice.
        EXPECT_EQ(broken.calls, u.tag == kUserIDuC ? 2 : 1);
    }
}

TEST_F(UserFields, StoredTextLongerThanItsElementIsCut)
{
    CDataContainer data(&controller);
    // A Pascal length byte that claims more than the element holds.
    unsigned char bad[4] = {200, 'a', 'b', 'c'};
    int at = 0;
    Pascal key("Broken");
    ASSERT_EQ(data.AddItem(kUserIDuC, 1, key.bytes, reinterpret_cast<char*>(bad), 4, &at), 0);
    ASSERT_EQ(ULayoutItemFillerUSR_CLR::FillLayoutItem(&field, key, &data), 0);
    EXPECT_EQ(Shown(), "abc");
}
