// QorBase64Test.cpp (qorVips tests)
// The Base64 text layout, round trips and bounds.

#include "QorBase64.h"

#include "LayerTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <string>

using testing::HasSubstr;

namespace
{

class QorBase64 : public LayerTest
{
};

// A null from the encoder becomes the text "<null>", so a refusal can be compared like an ordinary
// result; g_free accepts null, so both outcomes share one path.
std::string _encode(const std::string& bytes)
{
    char* text = qor_encoder64(reinterpret_cast<const unsigned char*>(bytes.data()),
                               unsigned(bytes.size()));
    std::string result = text ? text : "<null>";
    g_free(text);
    return result;
}

// Takes the length from the count the decoder reports, not from a terminator, so decoded zero
// bytes stay in the result.
std::string _decode(const std::string& text)
{
    size_t count = 0;
    unsigned char* data = qor_decoder64_sized(text.c_str(), &count);
    std::string result(reinterpret_cast<char*>(data), count);
    g_free(data);
    return result;
}

} // namespace

TEST_F(QorBase64, KnownTextsAndLayout)
{
    EXPECT_EQ(_encode("f"), "\nZg==\n");
    EXPECT_EQ(_encode("fo"), "\nZm8=\n");
    EXPECT_EQ(_encode("foobar"), "\nZm9vYmFy\n");
    // 57 bytes fill one line of 76 characters exactly; one byte more starts a second line.
    const std::string line(57, '\xff');
    // 57 bytes of 0xFF are 456 set bits, or 76 groups of six ones, and the group value 63 is
    // written as '/'.
    EXPECT_EQ(_encode(line), "\n" + std::string(76, '/') + "\n");
    EXPECT_EQ(_encode(line + "f"), "\n" + std::string(76, '/') + "\nZg==\n");
}

TEST_F(QorBase64, RoundTripsAndSkipsWhatIsNotInTheAlphabet)
{
    std::mt19937 random(3);
    // Lengths 1 to 3 cover both padding forms and no padding, and 56 to 58 lie around the line
    // break. The fixed seed gives the same bytes on each run.
    for (size_t length : {1, 2, 3, 56, 57, 58, 1000, 4099}) {
        std::string bytes(length, '\0');
        for (char& c : bytes)
            c = char(random());
        EXPECT_EQ(_decode(_encode(bytes)), bytes) << length << " bytes";
    }
    EXPECT_EQ(_decode("Zm9v\r\n Y m\tF y!!"), "foobar");
    // With a length of 0 the decoder still reads the whole text, finding its end itself.
    unsigned char* data = qor_decoder64("Zm9vYmFy", 0);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), 6), "foobar");
    g_free(data);
}

TEST_F(QorBase64, Bounds)
{
    EXPECT_EQ(qor_encoder64(reinterpret_cast<const unsigned char*>(""), 0), nullptr);
    EXPECT_THAT(takeError(), HasSubstr("too little data"));
    const std::string big(800000, 'x');
    EXPECT_EQ(_encode(big), "<null>");
    EXPECT_THAT(takeError(), HasSubstr("too much data"));
    const std::string text(1400000, 'A');
    EXPECT_EQ(qor_decoder64(text.c_str(), int(text.size())), nullptr);
    EXPECT_THAT(takeError(), HasSubstr("too much data"));
}
