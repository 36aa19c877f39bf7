// KeyedArchive.h (qormatch_model)
// The keyed-archive layer over property lists: "$objects" addressed by UIDs, classes by
// "$class" records, absent values as UID 0. The reader refuses foreign classes, cycles,
// UIDs out of range, deep nesting and shared containers that would multiply the work.

#pragma once

#include "PropertyList.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

class KeyedArchiver
{
public:
    // The keys of one archived object (or of "$top").
    class Encoder
    {
    public:
        void encodeInt(const std::string& key, int64_t value);
        void encodeBool(const std::string& key, bool value);
        void encodeFloat(const std::string& key, float value);
        void encodeObject(const std::string& key, uint64_t uid);

    private:
        friend class KeyedArchiver;
        std::vector<std::pair<std::string, PlistRef>> mEntries;
    };

    KeyedArchiver();

    // Each returns the UID of the new object; absent values give UID 0.
    uint64_t encodeString(const std::optional<std::string>& text);
    uint64_t encodeInteger(const std::optional<int64_t>& value);
    uint64_t encodeFloat(const std::optional<float>& value);
    // Integral values as integers, others as 8-byte reals.
    uint64_t encodeNumber(const std::optional<double>& value);
    uint64_t encodeArray(const std::vector<uint64_t>& uids);
    uint64_t encodeURL(const std::optional<std::string>& url);
    uint64_t encodeObject(const std::string& className,
                          const std::function<void(Encoder&)>& encode);

    // The finished archive in binary form.
    std::vector<uint8_t> finish(const Encoder& top);

private:
    uint64_t _add(PlistRef value);
    uint64_t _classUid(const std::string& name);

    std::vector<PlistRef> mObjects;
    std::map<std::string, uint64_t> mClasses;
};

// A broken archive or one that breaks a limit.
class ArchiveError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

class KeyedUnarchiver
{
public:
    // The keys of one archived object (or of "$top"). Missing keys read as 0, false or UID 0.
    class Decoder
    {
    public:
        bool contains(const std::string& key) const;
        int64_t decodeInt(const std::string& key) const;
        bool decodeBool(const std::string& key) const;
        double decodeDouble(const std::string& key) const;
        uint64_t decodeUid(const std::string& key) const;

    private:
        friend class KeyedUnarchiver;
        const PlistValue* _find(const std::string& key) const;
        const PlistValue* mDict = nullptr;
        mutable size_t mHint = 0;       // keys are mostly asked in the order they were written
    };

    // An object being decoded: refuses cycles and depth past the limit while it lives.
    class Scope
    {
    public:
        Scope(KeyedUnarchiver& owner, uint64_t uid);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        KeyedUnarchiver& mOwner;
        uint64_t mUid;
    };

    // Throws ArchiveError when the plist is no keyed archive.
    explicit KeyedUnarchiver(PlistRef root);

    Decoder top() const;

    // Absent for UID 0; throws for another kind of object.
    std::optional<std::string> decodeString(uint64_t uid);
    std::optional<double> decodeNumber(uint64_t uid);
    std::optional<std::vector<uint64_t>> decodeArray(uint64_t uid);
    std::optional<std::string> decodeURL(uint64_t uid);
    // The keys of an object of that class; absent for UID 0.
    std::optional<Decoder> decodeObject(uint64_t uid, const std::string& className);

private:
    const PlistValue& _object(uint64_t uid);
    std::string _className(const PlistValue& object);
    void _visit();

    PlistRef mRoot;
    const PlistValue* mObjects = nullptr;
    const PlistValue* mTop = nullptr;
    std::vector<uint64_t> mOpen;       // the objects being decoded, outermost first
    uint64_t mBudget = 0;
};
