// JsonWebTokenTest.cpp (qormatch_model tests)

#include "JsonWebToken.h"

#include "ModelTestSupport.h"

namespace {

// Checks Base64 coding against fixed pairs, then the compact text and assertions of JsonWebToken.
// Header and body are decoded from the compact form and compared as exact JSON text, so key order
// and spacing count. The signature is recomputed over the text before the last dot.
std::string text(const std::vector<uint8_t>& data)
{
    return std::string(data.begin(), data.end());
}

std::vector<uint8_t> data(const std::string& text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

// Skips index dots, then decodes up to the next dot or the end: in "aa.bb.cc", index 1 gives start
// 3 and end 5, so "bb". The part must exist, because a failed find plus 1 wraps to 0. value()
// throws if the part does not decode.
std::string decodedPart(const std::string& token, int index)
{
    size_t start = 0;
    for (int i = 0; i < index; ++i)
        start = token.find('.', start) + 1;
    const size_t end = token.find('.', start);
    return text(dataWithBase64Encoding_xcd(token.substr(start, end - start)).value());
}

using JsonWebTokenTest = ModelTest;

} // namespace

TEST(Base64, EncodesAndDecodes)
{
    struct Case { const char* plain; const char* encoded; };
    // The lengths cover each remainder modulo 3: one byte left over gives two padding signs, two
    // give one, and none gives no padding.
    const Case cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
                          {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plain);
        EXPECT_EQ(base64Encoding_xcd(data(c.plain)), std::string(c.encoded));
        EXPECT_EQ(dataWithBase64Encoding_xcd(c.encoded), data(c.plain));
    }
    // The bits split into 63, 63 and 56, which shows that the standard alphabet with '/' is used,
    // not the URL one with '_'.
    const std::string two = *base64Encoding_xcd({0xFF, 0xFE});
    EXPECT_EQ(two, "//4=");
    // In turn: a length that is no multiple of 4, a foreign character, too much padding, data
    // after padding, and padding inside a group.
    for (const char* bad : {"Zm9", "Zm9v!A==", "Z===", "Zg==Zm8=", "Zm=v"})
        EXPECT_FALSE(dataWithBase64Encoding_xcd(bad)) << bad;
}

TEST_F(JsonWebTokenTest, SignsWithHMACSHA256)
{
    JsonWebToken token;
    token.sharedSecret = "Jefe";
    // A well-known HMAC-SHA256 test vector, so the expected value does not depend on this
    // implementation.
    EXPECT_EQ(token.computeHmac256WithString("what do ya want for nothing?"),
              std::string("W9zBRr9gdU5qBCQmCJV1x1oAPwidJzmDnexYuWTsOEM="));

    std::shared_ptr<JsonWebToken> signed_ =
        JsonWebToken::jwtWithDict({{"sub", std::string("user-7")}, {"role", std::string("x")},
                                   {"exp", int64_t(2000000000)}}, "secret");
    const std::string compact = signed_->jwtAsString();
    EXPECT_EQ(signed_->body()->subject, std::string("user-7"));
    EXPECT_TRUE(signed_->body()->expirationTime);
    EXPECT_EQ(decodedPart(compact, 0), "{\"alg\":\"HS256\",\"typ\":\"JWT\"}");
    // The keys come out sorted although the dictionary was given in another order, and the integer
    // is written without quotes.
    EXPECT_EQ(decodedPart(compact, 1), "{\"exp\":2000000000,\"role\":\"x\",\"sub\":\"user-7\"}");
    const size_t lastDot = compact.rfind('.');
    EXPECT_EQ(compact.substr(lastDot + 1),
              *signed_->computeHmac256WithString(compact.substr(0, lastDot)));
}

TEST_F(JsonWebTokenTest, UnsignedTokensAndAssertions)
{
    JsonWebToken token;
    const std::string compact = token.jwtAsString();
    // An unsigned token keeps its second dot, with an empty signature after it.
    EXPECT_EQ(compact.back(), '.');
    EXPECT_EQ(std::count(compact.begin(), compact.end(), '.'), 2);
    EXPECT_EQ(decodedPart(compact, 0), "{\"alg\":\"none\",\"typ\":\"JWT\"}");

    struct Case { std::function<void()> call; const char* message; };
    const Case cases[] = {
        {[&] { token.header()->setCEKEncryption(std::string("RS256")); },
         "Must provide a supported CEKEncryption type"},
        {[&] { token.header()->setClaimsEncryption(std::string("XYZ")); },
         "Must provide a supported Claims Encryption type"},
        {[&] { token.setHeader(nullptr); }, "Header cannot be nil"},
        {[&] { token.setBody(nullptr); }, "Body cannot be nil"},
        {[&] {
             // Writing to extraFields goes round the setter's check, so the same assertion is
             // expected when the header is encoded.
             token.header()->extraFields["alg"] = std::string("RS256");
             token.header()->encodedString();
         },
         "Must provide a supported CEKEncryption type"},
    };
    // The cases share one token, so a refused call must leave it usable: after setHeader(nullptr)
    // throws, the last case still goes through header().
    for (const Case& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << "no assertion for " << c.message;
        } catch (const JsonWebTokenAssertion& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    token.header()->setClaimsEncryption(std::string("A128KW"));
    EXPECT_EQ(token.header()->claimsEncryption, std::string("A128KW"));
}
