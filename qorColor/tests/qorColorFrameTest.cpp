// qorColorFrameTest.cpp (qorColor tests)
// The frame functions in the test's own process, on colour objects of the test.

#include "qorColor.h"

#include "NColorBaseXML.h"
#include "NProfile.h"
#include "NString.h"
#include "RecordingHandlerTest.h"

#include "qorCMM.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>

namespace {

// A colour object whose reads and writes throw.
class ThrowingObject : public NColorBaseXML
{
public:
    bool AttributeForKey(const std::string&, NString&) override
    {
        throw std::runtime_error("read");
    }
    bool SetAttributeForKey(const std::string&, NString&) override
    {
        throw std::runtime_error("write");
    }
};

// Takes the base reference first, so that the void pointer holds the address of the NColorBaseXML
// part. The functions get no type with the pointer, so an address taken from the derived object
// could differ.
void* handle(NColorBaseXML& object)
{
    return static_cast<void*>(&object);
}

}   // namespace

using qorColorFrame = RecordingHandlerTest;

// The capacity counts the closing zero byte: "Default" needs 7 + 1 = 8, so 7 fails with -4 and
// leaves buffer and capacity alone, while 30 succeeds and comes back as 8. A null buffer asks for
// the size: the result is -1, but the capacity still becomes 8.
TEST_F(qorColorFrame, GetAttributeLengthConvention)
{
    NProfile profile;        // "Intent" reads "Default" (7 bytes) from the defaults
    char buffer[32];
    struct Case { bool withBuffer; unsigned long capacity; int result; unsigned long after;
                  const char* text; };
    const Case cases[] = {
        {true, 7, -4, 7, "xxxx"},
        {true, 8, 0, 8, "Default"},
        {true, 30, 0, 8, "Default"},
        {false, 3, -1, 8, "xxxx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.withBuffer << ", capacity " << c.capacity);
        // Refilled in each round, so that a failing call can be seen to leave the buffer
        // untouched.
        std::strcpy(buffer, "xxxx");
        unsigned long capacity = c.capacity;
        EXPECT_EQ(qorColor_GetAttribute(handle(profile), "Intent",
                                        c.withBuffer ? buffer : nullptr, &capacity),
                  c.result);
        EXPECT_EQ(capacity, c.after);
        EXPECT_STREQ(buffer, c.text);
    }
    unsigned long capacity = 30;
    // A missing attribute also gives -1, but the capacity stays at 30, which tells it apart from a
    // size question.
    EXPECT_EQ(qorColor_GetAttribute(handle(profile), "Absent", buffer, &capacity), -1);
    EXPECT_EQ(capacity, 30u);
    EXPECT_EQ(qorColor_GetAttribute(nullptr, "Intent", buffer, &capacity), -5);
    EXPECT_EQ(qorColor_GetAttribute(handle(profile), "Intent", buffer, nullptr), -1);
}

TEST_F(qorColorFrame, TextsAreMacRomanOutside)
{
    NProfile profile;
    // 0x8E is "é" in Mac OS Roman.
    const char roman[] = "Caf\x8E";
    EXPECT_EQ(qorColor_SetAttribute(handle(profile), "ProfileName", roman, 4), 0);
    NString stored;
    ASSERT_TRUE(profile.AttributeForKey("ProfileName", stored));
    // The single byte 0x8E has become the two UTF-8 bytes C3 A9, so the 4 bytes passed in are held
    // as 5.
    EXPECT_EQ(stored.Data(4), "Caf\xC3\xA9");

    char buffer[16] = {};
    unsigned long capacity = 5;     // the UTF-8 form is 5 bytes: too small
    EXPECT_EQ(qorColor_GetAttribute(handle(profile), "ProfileName", buffer, &capacity), -4);
    // The check goes by the UTF-8 size, 5 + 1 = 6, although the Mac OS Roman result fills just 4 +
    // 1 = 5 bytes.
    capacity = 6;
    EXPECT_EQ(qorColor_GetAttribute(handle(profile), "ProfileName", buffer, &capacity), 0);
    EXPECT_STREQ(buffer, roman);
    EXPECT_EQ(capacity, 6u);

    // Characters Mac OS Roman lacks come out as "?".
    NString japanese("\xE6\x97\xA5\xE6\x9C\xAC", 4);
    profile.SetAttributeForKey("Description", japanese);
    capacity = sizeof buffer;
    EXPECT_EQ(qorColor_GetAttribute(handle(profile), "Description", buffer, &capacity), 0);
    EXPECT_STREQ(buffer, "??");
    EXPECT_EQ(capacity, 7u);

    // The lower half is ASCII both ways, tab, line feed and return included.
    const char controls[] = "a\tb\nc\rd";
    EXPECT_EQ(qorColor_SetAttribute(handle(profile), "Description", controls, 7), 0);
    capacity = sizeof buffer;
    EXPECT_EQ(qorColor_GetAttribute(handle(profile), "Description", buffer, &capacity), 0);
    EXPECT_STREQ(buffer, controls);

    // The length decides, not the text: with 0 the value becomes empty. A null text is accepted
    // with length 0 and refused with -1 once a length is claimed.
    EXPECT_EQ(qorColor_SetAttribute(handle(profile), "Alias", "ignored", 0), 0);
    NString empty("unset");
    ASSERT_TRUE(profile.AttributeForKey("Alias", empty));
    EXPECT_TRUE(empty.Empty());
    EXPECT_EQ(qorColor_SetAttribute(handle(profile), "Alias", nullptr, 0), 0);
    EXPECT_EQ(qorColor_SetAttribute(handle(profile), "Alias", nullptr, 3), -1);
    EXPECT_EQ(qorColor_SetAttribute(nullptr, "Alias", "a", 1), -5);
}

TEST_F(qorColorFrame, NoExceptionLeaves)
{
    ThrowingObject object;
    char buffer[8];
    unsigned long capacity = sizeof buffer;
    // An exception thrown by the object reaches the caller as the plain result -1.
    EXPECT_EQ(qorColor_GetAttribute(handle(object), "Any", buffer, &capacity), -1);
    EXPECT_EQ(qorColor_SetAttribute(handle(object), "Any", "v", 1), -1);
    EXPECT_TRUE(handler.reports.empty()) << "the functions report nothing themselves";
}

TEST_F(qorColorFrame, ErrorHandler)
{
    RecordingHandler other;
    // A null argument only asks: the next call still returns the fixture's handler, so this one
    // did not remove it.
    EXPECT_EQ(qorColor_SetErrorHandler(nullptr), static_cast<void*>(&handler));
    EXPECT_EQ(qorColor_SetErrorHandler(&other), static_cast<void*>(&handler));
    EXPECT_EQ(qorColor_SetErrorHandler(nullptr), static_cast<void*>(&other));

    EXPECT_EQ(qorColor_ResolveProfile("/nonexistent/x.icc", "", nullptr, nullptr, 0), nullptr);
    ASSERT_EQ(other.messages.size(), 1u);
    EXPECT_EQ(other.messages[0], "Profile '/nonexistent/x.icc' not found");
    // The recorder "other" is a local, so it has to be taken out of the library before the test
    // ends.
    EXPECT_EQ(qorColor_SetErrorHandler(&handler), static_cast<void*>(&other));
}

TEST_F(qorColorFrame, ResolveProfileAndImageRect)
{
    void* profile = qorColor_ResolveProfile("", "sRGB IEC61966-2.1", nullptr, nullptr, 0);
    ASSERT_NE(profile, nullptr);
    qorCMM_CloseProfile(&profile);
    EXPECT_EQ(qorColor_ResolveProfile("", "", nullptr, nullptr, 0), nullptr);
    ASSERT_EQ(handler.messages.size(), 1u);
    EXPECT_EQ(handler.messages[0], "Profile '' not found");
    handler.reports.clear();
    handler.messages.clear();

    qorColor_IMAGERECT rect;
    // Filling with 0xFF first makes each byte that the function leaves unset show up in the
    // comparison; the expected result is all zero apart from version 2.
    std::memset(&rect, 0xFF, sizeof rect);
    qorColor_InitImageRect(&rect);
    qorColor_IMAGERECT zero;
    std::memset(&zero, 0, sizeof zero);
    zero.version = 2;
    EXPECT_EQ(std::memcmp(&rect, &zero, sizeof rect), 0);
}
