// JsonWebToken.h (qormatch_model)
// A signed JSON web token: header claims, body claims and a shared secret, in the compact text
// form signed with HMAC-SHA256; and the Base64 of data it uses.

#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

// Standard Base64 (RFC 4648) with padding and no line breaks. Absent on failure.
std::optional<std::string> base64Encoding_xcd(const std::vector<uint8_t>& data);
// Absent when the length is not a multiple of 4 or the text is not Base64.
std::optional<std::vector<uint8_t>> dataWithBase64Encoding_xcd(const std::string& text);

// A programming error of the caller (an unsupported algorithm, a missing header or body).
class JsonWebTokenAssertion : public std::logic_error
{
public:
    using std::logic_error::logic_error;
};

using JwtDate = std::chrono::system_clock::time_point;
// A claim's value; dates are written as seconds since 1970.
using JwtValue = std::variant<std::string, int64_t, double, bool, JwtDate>;
using JwtClaims = std::map<std::string, JwtValue>;

class JsonWebTokenHeader
{
public:
    JsonWebTokenHeader();
    std::optional<std::string> type, contentType, claimsEncryption;
    const std::optional<std::string>& CEKEncryption() const { return mCEKEncryption; }
    // "HS256" or "none"; anything else throws.
    void setCEKEncryption(const std::optional<std::string>& value);
    void setClaimsEncryption(const std::optional<std::string>& value);
    JwtClaims extraFields;
    std::map<std::string, std::string> reservedFields;
    // Base64 of the header's JSON; absent when it cannot be written.
    std::optional<std::string> encodedString();

private:
    std::optional<std::string> mCEKEncryption;
};

class JsonWebTokenBody
{
public:
    JsonWebTokenBody();
    std::optional<std::string> issuer, subject, audience, jwtIdentifier;
    std::optional<JwtDate> expirationTime, notBefore, issuedAt;
    JwtClaims privateClaims;
    std::map<std::string, std::string> reservedFields;
    std::optional<std::string> encodedString();
    // No encryption is applied: the encoded string.
    std::optional<std::string> encryptedString() { return encodedString(); }
};

class JsonWebToken
{
public:
    JsonWebToken();
    static std::shared_ptr<JsonWebToken> initSignedJWTWithSharedSecret(const std::string& secret);
    static std::shared_ptr<JsonWebToken> jwtWithDict(const JwtClaims& claims,
                                                     const std::string& secret);

    const std::shared_ptr<JsonWebTokenHeader>& header() const { return mHeader; }
    const std::shared_ptr<JsonWebTokenBody>& body() const { return mBody; }
    void setHeader(std::shared_ptr<JsonWebTokenHeader> header);
    void setBody(std::shared_ptr<JsonWebTokenBody> body);
    std::string sharedSecret;

    // "header.body.signature"; the signature is empty when there is none.
    std::string jwtAsString();
    std::optional<std::string> computeSignature();
    std::optional<std::string> computeHmac256WithString(const std::string& text) const;

private:
    std::shared_ptr<JsonWebTokenHeader> mHeader;
    std::shared_ptr<JsonWebTokenBody> mBody;
};
