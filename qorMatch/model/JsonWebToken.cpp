// JsonWebToken.cpp (qormatch_model)

#include "JsonWebToken.h"

#include "Logger.h"

#include <Poco/JSON/Object.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cmath>
#include <sstream>
#include <typeinfo>

namespace {

// Builds signed web tokens: header and body each become JSON, then Base64, and are joined by dots
// with an HMAC-SHA256 signature. Entries in extraFields and privateClaims that carry a reserved
// name are first moved into the matching named field, so encoding can change the header or body.
// The text is encoded once for the token and again for the signature, and both passes must give
// the same result. Failures while writing JSON are logged and come back as nullopt, while
// unsupported algorithm names throw.
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The reverse of kAlphabet: 'b' gives 1 + 26 = 27. Characters outside it, '=' included, give -1,
// so the decoder has to handle padding before calling this.
int sextet(char c)
{
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

std::optional<std::string> base64OfText(const std::string& text)
{
    return base64Encoding_xcd(std::vector<uint8_t>(text.begin(), text.end()));
}

// Fractions of a second are cut off, so 1.9 s after the epoch gives 1.
int64_t secondsOf(const JwtDate& date)
{
    return std::chrono::duration_cast<std::chrono::seconds>(date.time_since_epoch()).count();
}

Poco::Dynamic::Var jsonValue(const JwtValue& value)
{
    // Dates are taken out first so that they reach the JSON as whole seconds since the epoch.
    if (const auto* date = std::get_if<JwtDate>(&value))
        return Poco::Dynamic::Var(secondsOf(*date));
    return std::visit([](const auto& v) { return Poco::Dynamic::Var(v); }, value);
}

std::optional<std::string> textOf(const JwtValue& value)
{
    if (const auto* text = std::get_if<std::string>(&value))
        return *text;
    // Other kinds go through Poco's conversion: the number 5 becomes "5", and a date becomes its
    // seconds as text.
    return jsonValue(value).convert<std::string>();
}

// Numbers are read as seconds since the epoch, and a double loses its fraction. A value that is
// neither date nor number gives nullopt.
std::optional<JwtDate> dateOf(const JwtValue& value)
{
    if (const auto* date = std::get_if<JwtDate>(&value))
        return *date;
    if (const auto* seconds = std::get_if<int64_t>(&value))
        return JwtDate(std::chrono::seconds(*seconds));
    if (const auto* seconds = std::get_if<double>(&value))
        return JwtDate(std::chrono::seconds(int64_t(*seconds)));
    return std::nullopt;
}

std::optional<std::string> encodeClaims(Poco::JSON::Object& object, const char* failure)
{
    // JSON has no NaN or infinity; Poco would write them as bare words.
    for (const auto& [key, value] : object)
        if (value.type() == typeid(double) && !std::isfinite(value.extract<double>())) {
            Logger::shared().log(std::string(failure) + "the number \"" + key
                                 + "\" cannot be written as JSON");
            return std::nullopt;
        }
    try {
        std::ostringstream json;
        object.stringify(json);
        return base64OfText(json.str());
    } catch (const std::exception& e) {
        Logger::shared().log(std::string(failure) + e.what());
        return std::nullopt;
    }
}

} // namespace

// ---- Base64 ---------------------------------------------------------------------------------

std::optional<std::string> base64Encoding_xcd(const std::vector<uint8_t>& data)
{
    std::string text;
    // Each started group of three bytes takes four characters: 4 bytes need (4 + 2) / 3 * 4 = 8.
    text.reserve((data.size() + 2) / 3 * 4);
    size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap round for fewer than two bytes.
    for (; i + 2 < data.size(); i += 3) {
        // Three bytes form 24 bits, cut into four groups of six: "Man" (77, 97, 110) gives 19, 22,
        // 5, 46, which is "TWFu".
        const uint32_t v = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8 | data[i + 2];
        text += kAlphabet[v >> 18];
        text += kAlphabet[(v >> 12) & 63];
        text += kAlphabet[(v >> 6) & 63];
        text += kAlphabet[v & 63];
    }
    // One or two bytes are left over. The missing bits count as zero and '=' fills the group: "M"
    // gives "TQ==" and "Ma" gives "TWE=".
    if (i < data.size()) {
        const bool two = i + 1 < data.size();
        const uint32_t v = uint32_t(data[i]) << 16 | (two ? uint32_t(data[i + 1]) << 8 : 0);
        text += kAlphabet[v >> 18];
        text += kAlphabet[(v >> 12) & 63];
        text += two ? kAlphabet[(v >> 6) & 63] : '=';
        text += '=';
    }
    return text;
}

std::optional<std::vector<uint8_t>> dataWithBase64Encoding_xcd(const std::string& text)
{
    // Encoded text comes in whole groups of four. Empty text passes and gives empty data, so
    // nullopt always means malformed input.
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::vector<uint8_t> data;
    data.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int v[4];
        int padding = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + size_t(k)];
            // Padding counts just in the third and fourth place of the last group; elsewhere '='
            // reaches sextet and is refused.
            if (c == '=' && last && k >= 2) {
                v[k] = 0;
                ++padding;
                continue;
            }
            v[k] = sextet(c);
            // The padding test refuses a character that follows '=', as in "TQ=u". Line breaks and
            // spaces fail through sextet.
            if (v[k] < 0 || padding)
                return std::nullopt;
        }
        const uint32_t bits = uint32_t(v[0]) << 18 | uint32_t(v[1]) << 12 | uint32_t(v[2]) << 6
                              | uint32_t(v[3]);
        // Each '=' takes one byte off the group: "TQ==" has padding 2 and gives the single byte
        // 77.
        data.push_back(uint8_t(bits >> 16));
        if (padding < 2)
            data.push_back(uint8_t(bits >> 8));
        if (padding < 1)
            data.push_back(uint8_t(bits));
    }
    return data;
}

// ---- Header ---------------------------------------------------------------------------------

JsonWebTokenHeader::JsonWebTokenHeader()
    : type("JWT"),
      reservedFields{{"typ", "type"}, {"cty", "contentType"}, {"alg", "CEKEncryption"},
                     {"enc", "claimsEncryption"}},
      mCEKEncryption("none")
{
}

// Checks before storing, so the former algorithm stays in place when this throws. An "alg" entry
// in extraFields comes through here too, so encoding the header can throw.
void JsonWebTokenHeader::setCEKEncryption(const std::optional<std::string>& value)
{
    if (!value || (*value != "HS256" && *value != "none"))
        throw JsonWebTokenAssertion("Must provide a supported CEKEncryption type");
    mCEKEncryption = value;
}

void JsonWebTokenHeader::setClaimsEncryption(const std::optional<std::string>& value)
{
    static const char* const supported[] = {"RSA1_5", "A128KW", "A256KW", "A128CBC-HS256",
                                            "A256CBC-HS512"};
    for (const char* name : supported)
        if (value && *value == name) {
            claimsEncryption = value;
            return;
        }
    // Reached for a missing value as well as for an unknown name; claimsEncryption is then
    // unchanged.
    throw JsonWebTokenAssertion("Must provide a supported Claims Encryption type");
}

std::optional<std::string> JsonWebTokenHeader::encodedString()
{
    Poco::JSON::Object object;
    // A reserved key here replaces the named field and stays replaced after the call, so a
    // repeated call gives the same values.
    for (const auto& [key, value] : extraFields) {
        if (key == "typ")
            type = textOf(value);
        else if (key == "cty")
            contentType = textOf(value);
        else if (key == "alg")
            setCEKEncryption(textOf(value));
        else if (key == "enc")
            setClaimsEncryption(textOf(value));
        else
            object.set(key, jsonValue(value));
    }
    const std::pair<const char*, const std::optional<std::string>*> reserved[] = {
        {"typ", &type}, {"cty", &contentType}, {"alg", &mCEKEncryption},
        {"enc", &claimsEncryption}};
    // Fields without a value are left out instead of being written as null. Poco sorts the keys by
    // default, so the order of the set calls does not affect the text.
    for (const auto& [key, field] : reserved)
        if (*field)
            object.set(key, **field);
    return encodeClaims(object, "ERROR ENCODING HEADER DATA: ");
}

// ---- Body -------------------------------------------------------------------------------------

JsonWebTokenBody::JsonWebTokenBody()
    : reservedFields{{"iss", "issuer"}, {"sub", "subject"}, {"aud", "audience"},
                     {"exp", "expirationTime"}, {"nbf", "notBefore"}, {"iat", "issuedAt"},
                     {"jti", "jwtIdentifier"}}
{
}

std::optional<std::string> JsonWebTokenBody::encodedString()
{
    Poco::JSON::Object object;
    // Pointers to the members, so that the loops below can both fill and read the fields; a new
    // reserved claim needs a row in the table for its kind.
    const std::pair<const char*, std::optional<std::string>*> texts[] = {
        {"iss", &issuer}, {"sub", &subject}, {"aud", &audience}, {"jti", &jwtIdentifier}};
    const std::pair<const char*, std::optional<JwtDate>*> dates[] = {
        {"exp", &expirationTime}, {"nbf", &notBefore}, {"iat", &issuedAt}};
    for (const auto& [key, value] : privateClaims) {
        // Reserved names go into their fields and are written from there; the rest go straight
        // into the object.
        bool isReserved = false;
        for (const auto& [name, field] : texts)
            if (key == name) {
                *field = textOf(value);
                isReserved = true;
            }
        for (const auto& [name, field] : dates)
            if (key == name) {
                *field = dateOf(value);
                isReserved = true;
            }
        if (!isReserved)
            object.set(key, jsonValue(value));
    }
    for (const auto& [name, field] : texts)
        if (*field)
            object.set(name, **field);
    for (const auto& [name, field] : dates)
        if (*field)
            object.set(name, secondsOf(**field));
    return encodeClaims(object, "ERROR ENCODING BODY DATA: ");
}

// ---- Token --------------------------------------------------------------------------------------

JsonWebToken::JsonWebToken()
{
    // Header and body exist from the start and the setters refuse null, so the other methods use
    // both without a check.
    setHeader(std::make_shared<JsonWebTokenHeader>());
    setBody(std::make_shared<JsonWebTokenBody>());
}

void JsonWebToken::setHeader(std::shared_ptr<JsonWebTokenHeader> header)
{
    if (!header)
        throw JsonWebTokenAssertion("Header cannot be nil");
    mHeader = std::move(header);
}

void JsonWebToken::setBody(std::shared_ptr<JsonWebTokenBody> body)
{
    if (!body)
        throw JsonWebTokenAssertion("Body cannot be nil");
    mBody = std::move(body);
}

std::shared_ptr<JsonWebToken> JsonWebToken::initSignedJWTWithSharedSecret(const std::string& secret)
{
    auto token = std::make_shared<JsonWebToken>();
    token->sharedSecret = secret;
    // Without this the header would keep "none" and computeSignature would return nothing.
    token->mHeader->setCEKEncryption(std::string("HS256"));
    return token;
}

std::shared_ptr<JsonWebToken> JsonWebToken::jwtWithDict(const JwtClaims& claims,
                                                        const std::string& secret)
{
    std::shared_ptr<JsonWebToken> token = initSignedJWTWithSharedSecret(secret);
    // Reserved names such as "iss" may be among the claims; they are sorted into their fields when
    // the body is encoded.
    token->mBody->privateClaims = claims;
    return token;
}

std::string JsonWebToken::jwtAsString()
{
    // The header is encoded before computeSignature runs, so an "alg" entry in extraFields has
    // already reached the field that decides on signing.
    const std::string header = mHeader->encodedString().value_or("");
    const std::string body = mBody->encryptedString().value_or("");
    // A part that could not be made becomes empty text while both dots stay; with the algorithm
    // "none" the token ends in a dot.
    return header + "." + body + "." + computeSignature().value_or("");
}

std::optional<std::string> JsonWebToken::computeSignature()
{
    const std::optional<std::string>& algorithm = mHeader->CEKEncryption();
    if (!algorithm || *algorithm != "HS256")
        return std::nullopt;
    // Must be built from the same calls and the same dot as in jwtAsString, since the signature
    // covers exactly that text.
    return computeHmac256WithString(mHeader->encodedString().value_or("") + "."
                                    + mBody->encryptedString().value_or(""));
}

std::optional<std::string> JsonWebToken::computeHmac256WithString(const std::string& text) const
{
    // Room for OpenSSL's largest digest; SHA-256 fills 32 bytes, which become 44 Base64
    // characters.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // The secret is passed as raw bytes with its length, so a zero byte inside it does not cut it
    // short.
    if (!HMAC(EVP_sha256(), sharedSecret.data(), int(sharedSecret.size()),
              reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest, &length))
        return std::nullopt;
    return base64Encoding_xcd(std::vector<uint8_t>(digest, digest + length));
}
