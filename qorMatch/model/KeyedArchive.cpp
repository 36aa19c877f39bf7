// KeyedArchive.cpp (qormatch_model)

#include "KeyedArchive.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace {

// Writes and reads keyed archives on top of property list values. The writer appends each value to
// one object list and hands back its index as the UID, so parts are normally encoded before the
// container that names them, and finish wraps the list into a binary plist. The reader checks the
// root once, then callers start at top() and follow UIDs through the decode methods, which draw on
// one shared visit budget. Decoders look into the plist held by the unarchiver and must not
// outlive it. A caller that descends into arrays or objects holds a Scope for each one it has
// entered.
const char* const kAllowedClasses[] = {"DeltaColor", "NameCounter", "NSArray", "NSMutableArray",
                                       "NSURL", "NSString", "NSMutableString", "NSNumber"};

// Throws on every call; callers rely on that and use the checked value straight afterwards.
void refuse(const std::string& what)
{
    throw ArchiveError("Keyed archive: " + what);
}

// Object references held by the distinct containers of the plist: each object may be entered
// once per reference that names it, so their count bounds the work of a sound archive.
uint64_t countUids(const PlistValue& value, std::unordered_set<const PlistValue*>& seen)
{
    if (value.type() != PlistValue::Type::Array && value.type() != PlistValue::Type::Dictionary)
        return 0;
    // Identity is the address, so a container reached by two paths is counted once: an array of
    // three UIDs shared by two dictionaries adds 3, not 6.
    if (!seen.insert(&value).second)
        return 0;
    uint64_t count = 0;
    auto visit = [&](const PlistValue& child) {
        // Repeated references to one object each count, and so do "$class" references.
        count += child.type() == PlistValue::Type::Uid ? 1 : countUids(child, seen);
    };
    for (const PlistRef& item : value.items())
        visit(*item);
    for (const auto& entry : value.entries())
        visit(*entry.second);
    return count;
}

} // namespace

// ---- KeyedArchiver -------------------------------------------------------------------------

void KeyedArchiver::Encoder::encodeInt(const std::string& key, int64_t value)
{
    // Entries stay in the order of the calls, with no check for a repeated key.
    mEntries.emplace_back(key, PlistValue::integer(value));
}

void KeyedArchiver::Encoder::encodeBool(const std::string& key, bool value)
{
    mEntries.emplace_back(key, PlistValue::boolean(value));
}

void KeyedArchiver::Encoder::encodeFloat(const std::string& key, float value)
{
    mEntries.emplace_back(key, PlistValue::real(value, true));
}

void KeyedArchiver::Encoder::encodeObject(const std::string& key, uint64_t uid)
{
    // Only the reference is kept, so the object must already have its UID from the archiver; 0
    // stands for an absent value.
    mEntries.emplace_back(key, PlistValue::uid(uid));
}

KeyedArchiver::KeyedArchiver()
{
    // Slot 0 must be taken before anything else is added, because UID 0 means absent. The first
    // real object therefore gets UID 1.
    mObjects.push_back(PlistValue::string("$null"));
}

uint64_t KeyedArchiver::_add(PlistRef value)
{
    // Slots are never removed or reordered, so a UID stays valid for the archiver's life. Equal
    // values are not merged.
    mObjects.push_back(std::move(value));
    return mObjects.size() - 1;
}

uint64_t KeyedArchiver::_classUid(const std::string& name)
{
    // One record serves all objects of a class: a second array reuses the UID made for the first.
    auto found = mClasses.find(name);
    if (found != mClasses.end())
        return found->second;
    uint64_t uid = _add(PlistValue::dictionary(
        {{"$classname", PlistValue::string(name)},
         {"$classes", PlistValue::array({PlistValue::string(name),
                                         PlistValue::string("NSObject")})}}));
    mClasses[name] = uid;
    return uid;
}

uint64_t KeyedArchiver::encodeString(const std::optional<std::string>& text)
{
    // An empty string is still a value and gets its own slot; only an absent one gives 0.
    return text ? _add(PlistValue::string(*text)) : 0;
}

uint64_t KeyedArchiver::encodeInteger(const std::optional<int64_t>& value)
{
    return value ? _add(PlistValue::integer(*value)) : 0;
}

uint64_t KeyedArchiver::encodeFloat(const std::optional<float>& value)
{
    return value ? _add(PlistValue::real(*value, true)) : 0;
}

uint64_t KeyedArchiver::encodeNumber(const std::optional<double>& value)
{
    if (!value)
        return 0;
    const double v = *value;
    // Below 9.0e15 a double holds every whole number exactly, so the cast loses nothing: 3.0 is
    // stored as integer 3, 2.5 as a real. NaN and infinities fail the first test and stay reals.
    if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 9.0e15)
        return _add(PlistValue::integer(int64_t(v)));
    return _add(PlistValue::real(v));
}

uint64_t KeyedArchiver::encodeArray(const std::vector<uint64_t>& uids)
{
    std::vector<PlistRef> items;
    items.reserve(uids.size());
    for (uint64_t uid : uids)
        items.push_back(PlistValue::uid(uid));
    // Fetched before the array is added, so on first use the class record comes first: in a fresh
    // archiver an empty array gets UID 2 and its class UID 1.
    const uint64_t classUid = _classUid("NSMutableArray");
    return _add(PlistValue::dictionary({{"NS.objects", PlistValue::array(std::move(items))},
                                        {"$class", PlistValue::uid(classUid)}}));
}

uint64_t KeyedArchiver::encodeURL(const std::optional<std::string>& url)
{
    if (!url)
        return 0;
    const uint64_t relative = _add(PlistValue::string(*url));
    const uint64_t classUid = _classUid("NSURL");
    // The base is always the null object; the whole text sits in "NS.relative", the only part
    // decodeURL reads.
    return _add(PlistValue::dictionary({{"NS.base", PlistValue::uid(0)},
                                        {"NS.relative", PlistValue::uid(relative)},
                                        {"$class", PlistValue::uid(classUid)}}));
}

uint64_t KeyedArchiver::encodeObject(const std::string& className,
                                     const std::function<void(Encoder&)>& encode)
{
    // The object's own slot comes first, so that its parts follow it in the list.
    const uint64_t uid = _add(nullptr);
    Encoder encoder;
    // The callback may call the archiver again and grow mObjects, which is why the slot is kept as
    // an index and not as a reference.
    encode(encoder);
    encoder.encodeObject("$class", _classUid(className));
    // Until this line the slot holds a null pointer, so finish must not be called from inside the
    // callback.
    mObjects[uid] = PlistValue::dictionary(std::move(encoder.mEntries));
    return uid;
}

std::vector<uint8_t> KeyedArchiver::finish(const Encoder& top)
{
    // The reader's constructor demands "$archiver", "$top" and a non-empty "$objects"; it does not
    // look at "$version".
    PlistRef root = PlistValue::dictionary(
        {{"$version", PlistValue::integer(100000)},
         {"$archiver", PlistValue::string("NSKeyedArchiver")},
         {"$top", PlistValue::dictionary(top.mEntries)},
         {"$objects", PlistValue::array(mObjects)}});
    return PropertyList::writeBinary(*root);
}

// ---- KeyedUnarchiver -----------------------------------------------------------------------

const PlistValue* KeyedUnarchiver::Decoder::_find(const std::string& key) const
{
    const auto& entries = mDict->entries();
    for (size_t i = 0; i < entries.size(); ++i) {
        // The search starts at the hint and wraps: with 4 entries and a hint of 2 the order is 2,
        // 3, 0, 1. An empty dictionary never enters the loop, so there is no division by zero.
        const size_t at = (mHint + i) % entries.size();
        if (entries[at].first == key) {
            // May equal the entry count after the last key; the modulo above brings it back to 0.
            mHint = at + 1;
            return entries[at].second.get();
        }
    }
    return nullptr;
}

bool KeyedUnarchiver::Decoder::contains(const std::string& key) const
{
    // Moves the hint past the key, so decoding the same key next goes round all other entries
    // first.
    return _find(key) != nullptr;
}

int64_t KeyedUnarchiver::Decoder::decodeInt(const std::string& key) const
{
    const PlistValue* value = _find(key);
    if (!value || !value->isNumber())
        return 0;
    // Taken directly, since a detour through double would round integers beyond 2^53.
    if (value->type() == PlistValue::Type::Integer)
        return value->integerValue();
    const double d = value->numberValue();
    // The bound lies just under 2^63, which keeps the cast defined. Fractions are cut towards
    // zero, so -2.7 gives -2.
    return std::isfinite(d) && std::fabs(d) < 9.2e18 ? int64_t(d) : 0;
}

bool KeyedUnarchiver::Decoder::decodeBool(const std::string& key) const
{
    const PlistValue* value = _find(key);
    return value && value->isNumber() && value->numberValue() != 0.0;
}

double KeyedUnarchiver::Decoder::decodeDouble(const std::string& key) const
{
    const PlistValue* value = _find(key);
    return value && value->isNumber() ? value->numberValue() : 0.0;
}

uint64_t KeyedUnarchiver::Decoder::decodeUid(const std::string& key) const
{
    const PlistValue* value = _find(key);
    if (!value)
        return 0;
    // Stricter than the number readers: a value of the wrong type throws here instead of reading
    // as 0.
    if (value->type() != PlistValue::Type::Uid)
        refuse("\"" + key + "\" is no object reference");
    return value->uidValue();
}

KeyedUnarchiver::Scope::Scope(KeyedUnarchiver& owner, uint64_t uid) : mOwner(owner), mUid(uid)
{
    if (owner.mOpen.size() >= size_t(PropertyList::kMaxDepth))
        refuse("objects nested deeper than 32");
    // Only objects still open are compared, so two siblings may share an object while an object
    // inside itself is refused.
    if (std::find(owner.mOpen.begin(), owner.mOpen.end(), uid) != owner.mOpen.end())
        refuse("cycle of objects");
    // Comes last, so a refused Scope leaves mOpen as it was; its destructor will not run.
    owner.mOpen.push_back(uid);
}

KeyedUnarchiver::Scope::~Scope()
{
    // Removes the last entry whatever its UID, so Scopes must end in the reverse order of their
    // creation, as nested locals do.
    mOwner.mOpen.pop_back();
}

KeyedUnarchiver::KeyedUnarchiver(PlistRef root) : mRoot(std::move(root))
{
    if (mRoot->type() != PlistValue::Type::Dictionary)
        refuse("no archive");
    const PlistValue* archiver = mRoot->find("$archiver");
    // These raw pointers look into the tree that mRoot holds.
    mObjects = mRoot->find("$objects");
    mTop = mRoot->find("$top");
    if (!archiver || archiver->type() != PlistValue::Type::String
        || archiver->stringValue() != "NSKeyedArchiver")
        refuse("no keyed archive");
    if (!mObjects || mObjects->type() != PlistValue::Type::Array || mObjects->items().empty())
        refuse("no \"$objects\"");
    if (!mTop || mTop->type() != PlistValue::Type::Dictionary)
        refuse("no \"$top\"");
    std::unordered_set<const PlistValue*> seen;
    seen.reserve(mObjects->items().size() * 2);
    // Counts from the root, so references in "$top" are included; one visit is spare. Five
    // references give a budget of 6.
    mBudget = countUids(*mRoot, seen) + 1;
}

KeyedUnarchiver::Decoder KeyedUnarchiver::top() const
{
    Decoder decoder;
    decoder.mDict = mTop;
    return decoder;
}

void KeyedUnarchiver::_visit()
{
    // Depth and cycle checks do not stop fan-out: ten arrays that each name the next one twice
    // hold 20 item references but unfold to 1024 visits at the end. The budget is never refilled,
    // so decoding an object again costs again.
    if (mBudget == 0)
        refuse("objects shared more often than the archive names them");
    --mBudget;
}

const PlistValue& KeyedUnarchiver::_object(uint64_t uid)
{
    if (uid >= mObjects->items().size())
        refuse("UID " + std::to_string(uid) + " outside \"$objects\"");
    _visit();
    return *mObjects->items()[uid];
}

std::string KeyedUnarchiver::_className(const PlistValue& object)
{
    const PlistValue* classRef = object.find("$class");
    if (!classRef || classRef->type() != PlistValue::Type::Uid)
        refuse("object without \"$class\"");
    const uint64_t uid = classRef->uidValue();
    if (uid >= mObjects->items().size())
        refuse("class UID outside \"$objects\"");
    // Read directly and not through _object, so looking up a class costs no budget.
    const PlistValue& record = *mObjects->items()[uid];
    const PlistValue* name = record.type() == PlistValue::Type::Dictionary
                                 ? record.find("$classname") : nullptr;
    if (!name || name->type() != PlistValue::Type::String)
        refuse("class record without \"$classname\"");
    // Only "$classname" counts; the ancestors listed in "$classes" are not consulted.
    for (const char* allowed : kAllowedClasses)
        if (name->stringValue() == allowed)
            return name->stringValue();
    refuse("class \"" + name->stringValue() + "\" not allowed");
    return {};
}

std::optional<std::string> KeyedUnarchiver::decodeString(uint64_t uid)
{
    if (uid == 0)
        return std::nullopt;
    const PlistValue& object = _object(uid);
    if (object.type() == PlistValue::Type::String)
        return object.stringValue();
    // The wrapped form carries its text directly under "NS.string", not as a UID. A class off the
    // list is refused by _className before the text is considered.
    if (object.type() == PlistValue::Type::Dictionary) {
        const std::string name = _className(object);
        const PlistValue* text = object.find("NS.string");
        if ((name == "NSString" || name == "NSMutableString") && text
            && text->type() == PlistValue::Type::String)
            return text->stringValue();
    }
    refuse("UID " + std::to_string(uid) + " is no string");
    return std::nullopt;
}

std::optional<double> KeyedUnarchiver::decodeNumber(uint64_t uid)
{
    if (uid == 0)
        return std::nullopt;
    const PlistValue& object = _object(uid);
    if (!object.isNumber())
        refuse("UID " + std::to_string(uid) + " is no number");
    return object.numberValue();
}

std::optional<std::vector<uint64_t>> KeyedUnarchiver::decodeArray(uint64_t uid)
{
    if (uid == 0)
        return std::nullopt;
    const PlistValue& object = _object(uid);
    // Anything but a dictionary gets an empty name, which matches neither array class and ends in
    // the refusal below.
    const std::string name = object.type() == PlistValue::Type::Dictionary
                                 ? _className(object) : std::string();
    const PlistValue* items = name == "NSArray" || name == "NSMutableArray"
                                  ? object.find("NS.objects") : nullptr;
    if (!items || items->type() != PlistValue::Type::Array)
        refuse("UID " + std::to_string(uid) + " is no array");
    // Only the UIDs are gathered. Range checks and budget apply when the caller decodes each item.
    std::vector<uint64_t> uids;
    for (const PlistRef& item : items->items()) {
        if (item->type() != PlistValue::Type::Uid)
            refuse("array item is no object reference");
        uids.push_back(item->uidValue());
    }
    return uids;
}

std::optional<std::string> KeyedUnarchiver::decodeURL(uint64_t uid)
{
    if (uid == 0)
        return std::nullopt;
    const PlistValue& object = _object(uid);
    if (object.type() != PlistValue::Type::Dictionary || _className(object) != "NSURL")
        refuse("UID " + std::to_string(uid) + " is no URL");
    const PlistValue* relative = object.find("NS.relative");
    if (!relative || relative->type() != PlistValue::Type::Uid)
        refuse("URL without \"NS.relative\"");
    // Keeps the URL open while its text is read, so it counts towards the depth limit.
    Scope scope(*this, uid);
    return decodeString(relative->uidValue());
}

std::optional<KeyedUnarchiver::Decoder> KeyedUnarchiver::decodeObject(
    uint64_t uid, const std::string& className)
{
    if (uid == 0)
        return std::nullopt;
    const PlistValue& object = _object(uid);
    // The class must match exactly and also be on the allowed list.
    if (object.type() != PlistValue::Type::Dictionary || _className(object) != className)
        refuse("UID " + std::to_string(uid) + " is no " + className);
    Decoder decoder;
    decoder.mDict = &object;
    return decoder;
}
