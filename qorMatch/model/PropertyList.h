// PropertyList.h (qormatch_model)
// Property-list values with the binary "bplist00" codec and a reader of the XML form, both
// checked against limits since document files come from outside.

#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

class PlistValue;
using PlistRef = std::shared_ptr<const PlistValue>;

// A file that is no property list or breaks a limit.
class PlistError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

class PlistValue
{
public:
    enum class Type { Boolean, Integer, Real, String, Array, Dictionary, Uid };

    static PlistRef boolean(bool value);
    static PlistRef integer(int64_t value);
    // single: written as a 4-byte real
    static PlistRef real(double value, bool single = false);
    static PlistRef string(std::string utf8);
    static PlistRef uid(uint64_t value);
    static PlistRef array(std::vector<PlistRef> items);
    static PlistRef dictionary(std::vector<std::pair<std::string, PlistRef>> entries);

    Type type() const { return mType; }
    bool isNumber() const;
    bool booleanValue() const { return mBoolean; }
    int64_t integerValue() const { return mInteger; }
    double realValue() const { return mReal; }
    bool isSingle() const { return mSingle; }
    // Integer, real or boolean as a double.
    double numberValue() const;
    const std::string& stringValue() const { return mText; }
    uint64_t uidValue() const { return mUid; }
    const std::vector<PlistRef>& items() const { return mItems; }
    const std::vector<std::pair<std::string, PlistRef>>& entries() const { return mEntries; }
    // The value of a dictionary key, or null.
    const PlistValue* find(const std::string& key) const;

private:
    Type mType = Type::Boolean;
    bool mBoolean = false;
    bool mSingle = false;
    int64_t mInteger = 0;
    double mReal = 0;
    uint64_t mUid = 0;
    std::string mText;
    std::vector<PlistRef> mItems;
    std::vector<std::pair<std::string, PlistRef>> mEntries;
};

namespace PropertyList
{
// Limits of the readers.
constexpr size_t kMaxFileSize = 256u * 1024 * 1024;
constexpr int kMaxDepth = 32;

// Binary form: smallest integers, objects in depth-first order, no sharing.
std::vector<uint8_t> writeBinary(const PlistValue& root);

// Binary or XML form, told apart by the header. Throws PlistError.
PlistRef read(const uint8_t* data, size_t size);
PlistRef readBinary(const uint8_t* data, size_t size);
PlistRef readXML(const uint8_t* data, size_t size);
}
