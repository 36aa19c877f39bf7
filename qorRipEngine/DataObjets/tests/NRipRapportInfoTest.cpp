// NRipRapportInfoTest.cpp (qorRipEngine tests)
// The repeat description's refactor.

#include "NRipRapportInfo.h"

#include "JobModelTestSupport.h"

#include <memory>

class NRipRapportInfoTest : public JobModelTest
{
};

TEST_F(NRipRapportInfoTest, FillsInAndMarksDefaults)
{
    struct Case
    {
        const char* attributes;
        const char* direction;
        const char* high;
        const char* low;
        // "yes" as soon as one of the three attributes was missing and had to be filled in, even
        // if others were given.
        const char* isDefault;
    };
    // Missing values become "1". "V" and "vertical" turn into "0", "horizontal" into "1", but a
    // lower-case "v" is passed through unchanged. In the fourth row the given 3 is kept, the
    // absent fraction_low becomes 1, and that alone sets the mark to "yes".
    const Case cases[] = {
        {"", "1", "1", "1", "yes"},
        {"direction=\"V\" fraction_high=\"1\" fraction_low=\"2\"", "0", "1", "2", "no"},
        {"direction=\"horizontal\" fraction_high=\"3\" fraction_low=\"4\"", "1", "3", "4", "no"},
        {"direction=\"vertical\" fraction_high=\"3\"", "0", "3", "1", "yes"},
        {"direction=\"v\" fraction_high=\"1\" fraction_low=\"1\"", "v", "1", "1", "no"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        std::unique_ptr<NXML> data(makeXML(std::string("<RapportInfo ") + c.attributes + "/>"));
        NRipRapportInfo info(data.get(), nullptr);
        ASSERT_EQ(info.Refactor(0, nullptr), 0);
        NString value;
        ASSERT_TRUE(info.AttributeForKey("direction", value, 1));
        EXPECT_EQ(value.Data(), c.direction);
        ASSERT_TRUE(info.AttributeForKey("fraction_high", value, 1));
        EXPECT_EQ(value.Data(), c.high);
        ASSERT_TRUE(info.AttributeForKey("fraction_low", value, 1));
        EXPECT_EQ(value.Data(), c.low);
        ASSERT_TRUE(info.AttributeForKey("default", value, 1));
        EXPECT_EQ(value.Data(), c.isDefault);
        // The mark exists in the refactored state alone, so it is not saved with the loaded data.
        EXPECT_FALSE(info.AttributeForKey("default", value, 0));
    }
}
