// NRipLocatorTest.cpp (qorRipEngine tests)

#include "NRipLocator.h"

#include "JobModelTestSupport.h"

// Assignment and Clone carry over x, y, width and height but leave the keyed attribute behind,
// whereas the copy constructor takes the attribute as well and answers the main key Locator.
TEST(NRipLocator, AssignmentCopiesTheFourValuesOnly)
{
    NRipLocator a;
    a.x = 1;
    a.y = 2;
    a.width = 3;
    a.height = 4;
    a.SetAttributeForKey("tag", "a", 0);
    NRipLocator b;
    b = a;
    EXPECT_EQ(b.x, 1);
    EXPECT_EQ(b.height, 4);
    NString tag;
    EXPECT_FALSE(b.AttributeForKey("tag", tag, 0));

    NRipLocator c;
    c.Clone(a);
    EXPECT_EQ(c.width, 3);
    EXPECT_FALSE(c.AttributeForKey("tag", tag, 0));

    NRipLocator d(a);
    EXPECT_EQ(d.y, 2);
    EXPECT_TRUE(d.AttributeForKey("tag", tag, 0));
    EXPECT_EQ(d.MainKey(), "Locator");
}
