// NRipSystemTest.cpp (qorRipEngine tests)
// The "System" provider on a fixed clock.

#include "NRipSystem.h"

#include "NDateTime.h"
#include "SettingsTestSupport.h"

namespace {

// Month, day, hour and minute have one digit each, so the expected texts also show the padding
// with zeros.
NDateTime fixedClock()
{
    return NDateTime(2024, 3, 5, 9, 7, 30, 0, 0);
}

class NRipSystemTest : public JobModelTest
{
protected:
    void SetUp() override
    {
        JobModelTest::SetUp();
        // The clock is set on the class, not on one object, so it applies to each NRipSystem a
        // test creates and has to be taken back in TearDown.
        NRipSystem::SetClock(&fixedClock);
    }
    void TearDown() override
    {
        NRipSystem::SetClock(nullptr);
        JobModelTest::TearDown();
    }
};

} // namespace

TEST_F(NRipSystemTest, DateAndTime)
{
    NRipSystem system;
    struct Case { const char* name; unsigned long flags; const char* expected; };
    // Text after "#" is used as the format only if a part ending in "formater" stands before it.
    const Case cases[] = {
        {"System.Date", 0, "05-03-24"},
        {"system.time", 0, "09:07"},
        {"System.Date.formater#%Y-%m-%d", 0, "2024-03-05"},
        {"System.Time.myformater#%H.%M.%S", 0, "09.07.30"},
        {"System.Date.formater", 0, "05-03-24"},          // no "#": the own format
        {"System.Date.%Y", 0, "05-03-24"},                // no "formater"
        {"System.Year", 1, ""},
        {"Date", 3, "<-1>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NString name(c.name, 4);
        // The starting text proves that System.Year with flags 1 really writes an empty value.
        NString value("unchanged", 4);
        const int result = system.ReplaceValue(name, value, -1, c.flags);
        // A failure is shown as its code in angle brackets, so one column can hold both outcomes.
        EXPECT_EQ(result == 0 ? value.Data() : "<" + std::to_string(result) + ">", c.expected);
    }

    NString unknown("System.Year", 4);
    NString value;
    try {
        // With flags 2 an unknown name throws instead of returning.
        system.ReplaceValue(unknown, value, -1, 2);
        ADD_FAILURE() << "no exception";
    }
    catch (const QorRuntimeException& e) {
        EXPECT_EQ(e.message(), "NRipSystem::_provider of var 'System.Year' not found");
    }
    system.SetReplaceMode(1);
    // Flags 0 falls back on the mode set on the object.
    EXPECT_EQ(system.ReplaceValue(unknown, value, -1, 0), 0);
    EXPECT_EQ(value.Data(), "");
}

TEST_F(NRipSystemTest, InTexts)
{
    NRipSystem system;
    std::string text = "run-${System.Date.formater#%Y%m%d}-${System.Time}.tif";
    EXPECT_EQ(system.ReplaceStringVariables(&text, -1, 0), 0);
    EXPECT_EQ(text, "run-20240305-09:07.tif");
}
