// NRipBaseObject.cpp (qorRipEngine)

#include "NRipBaseObject.h"

#include "NDataContainer.h"
#include "NDataContainerArray.h"
#include "NErrorHandler.h"
#include "NException.h"
#include "NRipOptionSet.h"
#include "NXML.h"
#include "QorRipEngineExceptions.h"
#include "QorVImage.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <sstream>
#include <typeinfo>
#include <vector>

// Gives an element of a tree two data containers and the reading, writing and copying around them.
// Container 0 is the loaded data; container 1 is the working copy that Refactor makes from it, and
// the settings getters read that copy. Container 0 starts as a debt: its empty document is built
// only when _getById first needs it. The Parent... lookups try the element itself and then climb
// to its ancestors. References of the form ${name} are replaced by ReplaceStringVariables, which
// asks ReplaceValue for each value and calls itself for nested ones, under limits shared by the
// thread's running calls.
const std::string gVarPrefix = "${";
const std::string gVarSufix = "}";

QOR_IMPLEMENT_CREATABLE_CLASS(NRipBaseObject, NBaseObject)

namespace {

// An empty document named `name`, sharing the name pool of `poolOf` when that is a document:
// a pool is costly to make, and every element starts with an empty document.
NDataContainer* emptyContainer(const std::string& name, NDataContainer* poolOf)
{
    auto* xml = new NXML;
    auto* source = dynamic_cast<NXML*>(poolOf);
    xml->Create(name, source ? source->Pool() : nullptr);
    return xml;
}

// Guards what an element owes (see _getById) against a first use on two threads at once, and
// the pool holders its children take.
std::mutex& owedMutex()
{
    // One mutex serves the elements of the whole process. As a local static it is built on first
    // use, so an element created while other globals are being set up can already lock it. It is
    // not recursive: a method that holds it must not call another that takes it.
    static std::mutex mutex;
    return mutex;
}

// A document that keeps `pool` (a new one when null) alive for the documents owed in it.
std::shared_ptr<NXML> newPoolHolder(const std::string& name, Poco::XML::NamePool* pool)
{
    auto holder = std::make_shared<NXML>();
    holder->Create(name, pool);
    return holder;
}

bool equalsNoCase(const std::string& a, const char* b)
{
    return strcasecmp(a.c_str(), b) == 0;
}

bool oneOfNoCase(const std::string& text, const char* const* words)
{
    for (const char* const* w = words; *w; ++w)
        if (equalsNoCase(text, *w))
            return true;
    return false;
}

// Each list ends in nullptr, which is where oneOfNoCase stops. The on and off lists know more
// words than the yes and no lists: "on" and "enabled" satisfy IsOnWord, yet _resolveAttributeBool
// recognises neither.
const char* const kOnWords[] = {"yes", "true", "on", "enabled", "1", "Y", nullptr};
const char* const kOffWords[] = {"no", "false", "off", "disabled", "0", "N", nullptr};
const char* const kYesWords[] = {"yes", "y", "true", "1", nullptr};
const char* const kNoWords[] = {"no", "n", "false", "0", nullptr};

char asciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// `list` packed as AttributeReads keeps it; false for a length past 4 bytes.
bool packAttributes(const std::vector<NDataContainerAttributes>& list, std::string& packed)
{
    // Each entry takes two 4-byte lengths, then the name, then the value, with no terminators:
    // a="bc" packs into 8 + 1 + 2 = 11 bytes. Summing first lets the string reserve once.
    size_t size = 0;
    for (const NDataContainerAttributes& attribute : list) {
        if (attribute.name.size() > UINT32_MAX || attribute.value.size() > UINT32_MAX)
            return false;
        size += 8 + attribute.name.size() + attribute.value.size();
    }
    std::string text;
    text.reserve(size);
    for (const NDataContainerAttributes& attribute : list) {
        const uint32_t lengths[] = {uint32_t(attribute.name.size()),
                                    uint32_t(attribute.value.size())};
        text.append(reinterpret_cast<const char*>(lengths), sizeof lengths);
        text += attribute.name;
        text += attribute.value;
    }
    packed.swap(text);
    return true;
}

// The value of the first packed attribute named `key`, ASCII case aside.
bool findPacked(const std::string& packed, const std::string& key, std::string& value)
{
    const char* at = packed.data();
    const char* const end = at + packed.size();
    while (end - at >= 8) {
        uint32_t lengths[2];
        // An entry starts wherever the last one ended, so its lengths may be unaligned; copying
        // them out avoids reading a uint32_t through a misaligned pointer.
        std::memcpy(lengths, at, sizeof lengths);
        const char* const name = at + 8;
        const char* const text = name + lengths[0];
        at = text + lengths[1];
        if (lengths[0] == key.size() &&
            std::equal(key.begin(), key.end(), name,
                       [](char a, char b) { return a == b || asciiLower(a) == asciiLower(b); })) {
            value.assign(text, lengths[1]);
            return true;
        }
    }
    return false;
}

// The access family answers "not available" instead of letting a container's failure out.
template <class Body>
bool quietly(Body body)
{
    try {
        return body();
    }
    catch (...) {
        return false;
    }
}

// A new container of `source`'s class holding a deep copy of it.
NDataContainer* cloneContainer(NDataContainer* source)
{
    return NRipBaseObject::NewCopyOf(*source).release();
}

// Limits of one replacement call: they stop a value that refers to itself.
size_t countOf(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// One guard serves a call and the nested calls it makes: the references they replace stay
// within a budget proportional to the references of the text, and the text within a length.
// Questions that a provider cannot answer change nothing and are not counted.
struct ReplaceGuard
{
    // The limits come from the text of the outermost call. A 100-byte text with two references may
    // have 64 * 3 = 192 references replaced and grow to 1600 + 1048576 = 1050176 bytes; exceeding
    // either limit throws.
    explicit ReplaceGuard(const std::string& text)
        : maxReplacements(64 * (1 + countOf(text, gVarPrefix))),
          maxLength(16 * text.size() + (1u << 20))
    {
    }

    // A reference of `text` was replaced by its value.
    void replaced(const std::string& text, const std::string& name)
    {
        // For a text with one reference the limit is 128, so a short value that contains its own
        // reference is put in 128 times and the 129th replacement trips the guard.
        if (++replacements > maxReplacements)
            trip(name);
        grew(text, name);
    }

    // `text` took in what a nested call replaced (counted there).
    void grew(const std::string& text, const std::string& name)
    {
        if (text.size() > maxLength)
            trip(name);
    }

    [[noreturn]] void trip(const std::string& name)
    {
        // The flag outlives the throw: a nested call's handler reads it to tell this end from an
        // ordinary failure and passes the exception on.
        tripped = true;
        throw QorCircularReferenceException(name);
    }

    size_t maxReplacements;
    size_t maxLength;
    size_t replacements = 0;
    bool tripped = false;
};

// Null when no replacement runs on this thread. It points at the guard owned by the outermost
// GuardScope, so nested calls, including ones made from within ReplaceValue on the same thread,
// draw on one budget.
thread_local ReplaceGuard* gGuard = nullptr;
// Whether the outermost replacement call of this thread, or one nested in it, caught an
// exception.
thread_local bool gRaised = false;

// The guard of the outermost call, made by it and dropped when it returns.
class GuardScope
{
public:
    explicit GuardScope(const std::string& text)
    {
        // Only the scope that finds no guard makes one. A nested scope leaves own empty, which is
        // what outermost() reports and what stops its destructor from clearing the pointer too
        // early.
        if (!gGuard) {
            own = std::make_unique<ReplaceGuard>(text);
            gGuard = own.get();
        }
    }
    ~GuardScope()
    {
        if (own)
            gGuard = nullptr;
    }
    ReplaceGuard& guard() { return *gGuard; }
    bool outermost() const { return own != nullptr; }

private:
    std::unique_ptr<ReplaceGuard> own;
};

// How deep nested references are followed; a deeper one counts as unknown.
constexpr int kMaxNesting = 16;
// Counted per thread by NestingLevel. Sixteen calls may be active inside one another; the
// seventeenth returns -1 at once.
thread_local int gNesting = 0;

struct NestingLevel
{
    NestingLevel() { ++gNesting; }
    ~NestingLevel() { --gNesting; }
};

// A byte's stand-in: U+10FF00 plus the byte, in UTF-8.
constexpr unsigned char kStandInLead0 = 0xF4;
constexpr unsigned char kStandInLead1 = 0x8F;

bool allowedInDocument(uint32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c < 0x10FF00);
}

// The length of the well-formed UTF-8 sequence at p (n bytes left) that a document may hold;
// 0 when the byte there starts none.
size_t documentCharacter(const unsigned char* p, size_t n)
{
    // Indexed by length: the smallest code point that needs that many bytes. A lower one is an
    // overlong form and is refused; C0 80 decodes to 0, below 0x80.
    static const uint32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
    const size_t length = p[0] < 0x80    ? 1
                          : p[0] >= 0xF8 ? 0
                          : p[0] >= 0xF0 ? 4
                          : p[0] >= 0xE0 ? 3
                          : p[0] >= 0xC0 ? 2
                                         : 0;
    if (length == 0 || length > n)
        return 0;
    // The lead byte keeps the bits below its length marker. In hex, C3 A9 has length 2, so C3 & 1F
    // gives 3, and the loop makes (3 << 6) | 29 = E9.
    uint32_t c = length == 1 ? p[0] : p[0] & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        c = (c << 6) | (p[i] & 0x3F);
    }
    if (c < kMinimum[length] || !allowedInDocument(c))
        return 0;
    return length;
}

} // namespace

// ---- Construction and lifetime --------------------------------------------------------------

NRipBaseObject::NRipBaseObject()
{
    _init("UNKNOW", nullptr);
}

NRipBaseObject::NRipBaseObject(const std::string& name, NBaseObject* parentObject)
{
    _init(name, parentObject);
}

NRipBaseObject::NRipBaseObject(const std::string& name, NDataContainer* data,
                               NBaseObject* parentObject)
{
    _init(name, parentObject);
    if (data)
        _load(data);
}

NRipBaseObject::NRipBaseObject(const std::string& name, const NRipBaseObject& source,
                               NBaseObject* parentObject)
{
    _init(name, parentObject);
    _copy(source);
}

NRipBaseObject::~NRipBaseObject()
{
    _dispose();
}

void NRipBaseObject::_init(const std::string& name, NBaseObject* parentObject)
{
    elementName = name;
    parent = parentObject;
    // Nulled before _owe, which takes over whatever container 0 points at and deletes it.
    containers[0] = containers[1] = nullptr;
    // An element of a tree keeps its names in its parent's pool.
    auto* up = dynamic_cast<NRipBaseObject*>(parentObject);
    // _poolForChild returns before _owe is entered, so each takes owedMutex in turn and neither
    // waits for the other's lock. Without an element above, the pool is null and the document gets
    // one of its own.
    _owe(name, up ? up->_poolForChild() : nullptr);
    replaceMode = 0;
    observing = false;
    flags = 0;
}

void NRipBaseObject::_dispose()
{
    // Dropped first, so that a later _getById(0) does not build an empty document in place of the
    // data just deleted. Afterwards both slots are null until something is loaded, set or owed
    // again.
    _dropOwed();
    for (NDataContainer*& c : containers) {
        delete c;
        c = nullptr;
    }
}

// ---- Load, save and copy --------------------------------------------------------------------

int NRipBaseObject::_load(NDataContainer* data)
{
    if (!data)
        return -1;
    try {
        // Both containers go, so no working copy of the old data stays behind; Refactor has to run
        // again before container 1 can answer. A null `data` has already returned and changed
        // nothing.
        _dispose();
        containers[0] = cloneContainer(data);
        return 0;
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (...) {
    }
    return -1;
}

int NRipBaseObject::SetData(NDataContainer* data)
{
    return _load(data);
}

int NRipBaseObject::_save(NDataContainer** out, int which)
{
    // An owed container 0 is built by this call, so saving a fresh element gives its empty
    // document. On -1 `*out` is left alone.
    NDataContainer* source = _getById(which);
    if (!source || !out)
        return -1;
    try {
        *out = cloneContainer(source);
        return 0;
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (...) {
    }
    return -1;
}

NDataContainer* NRipBaseObject::GetData(int which)
{
    NDataContainer* copy = nullptr;
    return _save(&copy, which) == 0 ? copy : nullptr;
}

NDataContainer* NRipBaseObject::_getById(int which) const
{
    // The acquire load pairs with the release store in _payOwed: a thread that reads false also
    // sees the container stored before it. Container 1 is never owed, and an index other than 0 or
    // 1 answers null.
    if (which == 0 && owed.load(std::memory_order_acquire))
        _payOwed();
    return which == 0 || which == 1 ? containers[which] : nullptr;
}

void NRipBaseObject::_deleteById(int which)
{
    if (which != 0 && which != 1)
        return;
    if (which == 0)
        _dropOwed();
    delete containers[which];
    containers[which] = nullptr;
}

void NRipBaseObject::_setById(int which, NDataContainer* data)
{
    // Takes ownership from the first line: with a bad index `data` is deleted, not leaked.
    std::unique_ptr<NDataContainer> owned(data);
    if (which != 0 && which != 1)
        return;
    if (which == 0)
        _dropOwed();
    if (containers[which] != data)
        delete containers[which];
    containers[which] = owned.release();
}

// ---- The owed container 0 -------------------------------------------------------------------

void NRipBaseObject::_owe(const std::string& name, std::shared_ptr<NXML> pool)
{
    // Declared before the lock, so it is destroyed after the unlock and a large document is not
    // torn down while other elements wait for the mutex.
    std::unique_ptr<NDataContainer> old;
    std::lock_guard<std::mutex> lock(owedMutex());
    old.reset(containers[0]);
    containers[0] = nullptr;
    owedName = name;
    poolHolder = std::move(pool);
    owed.store(true, std::memory_order_release);
}

void NRipBaseObject::_payOwed() const
{
    std::lock_guard<std::mutex> lock(owedMutex());
    // Another thread may have paid between the unlocked test in _getById and this lock. A second
    // document would displace the one that thread already returned.
    if (!owed.load(std::memory_order_relaxed))
        return;
    auto made = std::make_unique<NXML>();
    made->Create(owedName, poolHolder ? poolHolder->Pool() : nullptr);
    // The pointer is stored before the flag is cleared. Reversed, a thread reading without the
    // lock could see no debt and still find container 0 null. If Create throws, the flag stays set
    // and the next read tries again.
    containers[0] = made.release();
    owed.store(false, std::memory_order_release);
}

void NRipBaseObject::_dropOwed()
{
    if (!owed.load(std::memory_order_acquire))
        return;
    std::lock_guard<std::mutex> lock(owedMutex());
    // Only the flag changes. poolHolder stays, so _clear and _poolForChild can go on using it when
    // the pool still matches.
    owed.store(false, std::memory_order_release);
}

std::shared_ptr<NXML> NRipBaseObject::_poolForChild()
{
    std::lock_guard<std::mutex> lock(owedMutex());
    if (owed.load(std::memory_order_relaxed)) {
        // The owed document will use the pool the child gets.
        if (!poolHolder)
            poolHolder = newPoolHolder(owedName, nullptr);
        return poolHolder;
    }
    auto* xml = dynamic_cast<NXML*>(containers[0]);
    Poco::XML::NamePool* pool = xml ? xml->Pool() : nullptr;
    if (!pool)
        return nullptr;
    // The holder keeps its pool alive, so an equal address is the same pool.
    if (!poolHolder || poolHolder->Pool() != pool)
        poolHolder = newPoolHolder("Pool", pool);
    return poolHolder;
}

std::string NRipBaseObject::GetAsString(int which, unsigned long options)
{
    std::unique_ptr<NDataContainer> copy(GetData(which));
    return copy ? copy->GetAsString(options) : std::string();
}

bool NRipBaseObject::SetAsString(int which, const std::string& text)
{
    NDataContainer* c = _getById(which);
    return c ? c->SetAsString(text) : false;
}

void NRipBaseObject::_copy(const NRipBaseObject& source)
{
    // Disposing first would destroy the source of a self copy.
    if (&source == this)
        return;
    _dispose();
    // A copy of an owed empty document is the same debt, in the same pool.
    bool sourceOwes = false;
    std::string name;
    std::shared_ptr<NXML> pool;
    {
        // Name and pool are read together under the mutex, so they belong to the same debt. The
        // mutex is released again before _owe, which locks it itself.
        std::lock_guard<std::mutex> lock(owedMutex());
        sourceOwes = source.owed.load(std::memory_order_relaxed);
        if (sourceOwes) {
            name = source.owedName;
            pool = source.poolHolder;
        }
    }
    // The copy's empty document keeps the source's owed name, while elementName and parent are not
    // copied. An owed source has null in container 0, so the loop below then copies only container
    // 1.
    if (sourceOwes)
        _owe(name, std::move(pool));
    for (int i = 0; i < 2; ++i)
        if (source.containers[i])
            containers[i] = cloneContainer(source.containers[i]);
    replaceMode = source.replaceMode;
    flags = source.flags;
}

void NRipBaseObject::Clone(NRipBaseObject& source)
{
    try {
        _copy(source);
    }
    catch (...) {
    }
}

NRipBaseObject& NRipBaseObject::operator=(const NRipBaseObject& source)
{
    _copy(source);
    return *this;
}

void NRipBaseObject::Clear()
{
    _clear();
}

void NRipBaseObject::_clear()
{
    // The new empty document keeps the old one's pool; it is owed unless that pool has no
    // holder here yet.
    std::shared_ptr<NXML> pool;
    // A built document is replaced in one of two ways. If poolHolder already holds its pool, a new
    // debt in that pool is enough. Otherwise `old` is kept alive while emptyContainer takes its
    // pool, and the new document is built at once.
    if (!owed.load(std::memory_order_acquire)) {
        auto* xml = dynamic_cast<NXML*>(containers[0]);
        Poco::XML::NamePool* kept = xml ? xml->Pool() : nullptr;
        if (kept) {
            std::lock_guard<std::mutex> lock(owedMutex());
            if (poolHolder && poolHolder->Pool() == kept)
                pool = poolHolder;
        }
        if (kept && !pool) {
            // Taken out of the slot so that _dispose can't delete it before its pool has been
            // passed on; it is freed on return.
            std::unique_ptr<NDataContainer> old(containers[0]);
            containers[0] = nullptr;
            _dispose();
            containers[0] = emptyContainer(elementName, old.get());
            return;
        }
    }
    else {
        std::lock_guard<std::mutex> lock(owedMutex());
        pool = poolHolder;
    }
    _dispose();
    _owe(elementName, std::move(pool));
}

bool NRipBaseObject::Empty(int which)
{
    // An owed document is an empty root.
    if (which == 0 && owed.load(std::memory_order_acquire))
        return true;
    NDataContainer* c = _getById(which);
    if (!c)
        return true;
    try {
        return c->Empty();
    }
    catch (...) {
        return true;
    }
}

// ---- Identity and tree ----------------------------------------------------------------------

std::string NRipBaseObject::MainKey() const
{
    return elementName;
}

NRipBaseObject* NRipBaseObject::_parentElement() const
{
    return dynamic_cast<NRipBaseObject*>(parent);
}

NBaseObject* NRipBaseObject::ParentKindOf(const NRuntimeClass* cls) const
{
    // The search starts above this element. An ancestor that is not an NRipBaseObject is still
    // tested, but it ends the climb, since the next step needs an element's parent.
    for (NBaseObject* up = parent; up;) {
        if (up->IsKindOf(cls))
            return up;
        auto* element = dynamic_cast<NRipBaseObject*>(up);
        up = element ? element->parent : nullptr;
    }
    return nullptr;
}

int NRipBaseObject::IterateObjects(const std::string& name, IterateCallback callback, int,
                                   void* userData)
{
    if (callback && equalsNoCase(elementName, name.c_str()))
        return callback(this, userData);
    return 0;
}

int NRipBaseObject::_iterateObjects(const NBaseObject* object, void* vectorOfElements)
{
    // Serves as a callback that collects elements. Its user data must be a vector of
    // NRipBaseObject pointers, because the void pointer is cast unchecked. An object that isn't an
    // element is skipped.
    auto* list = static_cast<std::vector<NRipBaseObject*>*>(vectorOfElements);
    auto* element = dynamic_cast<const NRipBaseObject*>(object);
    if (list && element)
        list->push_back(const_cast<NRipBaseObject*>(element));
    return 0;
}

void NRipBaseObject::AddObservers()
{
    observing = true;
}

void NRipBaseObject::RemoveObservers()
{
    observing = false;
}

NRipFonts* NRipBaseObject::FontsCenter()
{
    // This lookup and the three after it have no answer at this level: each asks the parent, and
    // the climb ends in null at the root unless an element on the way supplies one.
    NRipBaseObject* up = _parentElement();
    return up ? up->FontsCenter() : nullptr;
}

NRipCache* NRipBaseObject::CacheCenter()
{
    NRipBaseObject* up = _parentElement();
    return up ? up->CacheCenter() : nullptr;
}

NPath* NRipBaseObject::TempCenter()
{
    NRipBaseObject* up = _parentElement();
    return up ? up->TempCenter() : nullptr;
}

NNotificationCenter* NRipBaseObject::NotificationCenter()
{
    NRipBaseObject* up = _parentElement();
    return up ? up->NotificationCenter() : nullptr;
}

// ---- Words and keys -------------------------------------------------------------------------

bool NRipBaseObject::_resolveAttributeBool(NString& text, bool* out)
{
    // `out` is written only for a known word. For others, such as "maybe", false tells the caller
    // the attribute gave no boolean, so a default it set stays.
    const std::string& word = text.Data();
    if (oneOfNoCase(word, kYesWords)) {
        *out = true;
        return true;
    }
    if (oneOfNoCase(word, kNoWords)) {
        *out = false;
        return true;
    }
    return false;
}

bool NRipBaseObject::IsOnWord(const NString& text)
{
    return oneOfNoCase(text.Data(), kOnWords);
}

bool NRipBaseObject::IsOffWord(const NString& text)
{
    return oneOfNoCase(text.Data(), kOffWords);
}

void NRipBaseObject::DecomposeKey(NString& key, NString& head, NString& rest, int* index)
{
    const std::string text = key.Data();
    const size_t dot = text.find('.');
    if (dot == std::string::npos) {
        head.Assign(text, key.Encoding());
    } else {
        head.Assign(text.substr(0, dot), key.Encoding());
        rest.Assign(text.substr(dot + 1), key.Encoding());
    }
    if (index)
        *index = -1;
    const std::string name = head.Data();
    const size_t at = name.find('@');
    if (at != std::string::npos) {
        head.Assign(name.substr(0, at), key.Encoding());
        if (index)
            *index = NString::IntValue(name.substr(at + 1));
    }
}

// ---- Attributes -----------------------------------------------------------------------------

const NRipBaseObject::AttributeReads* NRipBaseObject::_reads(NDataContainer* c,
                                                            int which) const
{
    // Only the exact NXML class is kept, since a subclass could answer its attribute calls
    // differently. Other containers give null and the callers ask them directly.
    if (typeid(*c) != typeid(NXML))
        return nullptr;
    auto* xml = static_cast<NXML*>(c);
    AttributeReads& reads = attributeReads[which];
    if (reads.container == c && reads.generation == xml->Generation())
        return &reads;
    // The entry is marked unusable before it is refilled: if reading fails midway, no later call
    // can match the half-written one.
    reads.container = nullptr;
    // Taken before the read, so a change that happens during it leaves an older number behind and
    // the next call reads again.
    const uint64_t generation = xml->Generation();
    if (!quietly([&] {
            std::vector<NDataContainerAttributes> list;
            reads.mainKey = xml->GetMainKey();
            return xml->MainAttributes(list) && packAttributes(list, reads.attributes);
        }))
        return nullptr;
    reads.container = c;
    reads.generation = generation;
    return &reads;
}

bool NRipBaseObject::_attributesState(int which, const void*& container,
                                      uint64_t& generation) const
{
    NDataContainer* c = _getById(which);
    if (!c)
        return false;
    // _reads returns a pointer into attributeReads, which another call may refill, so the lock is
    // held until the fields are copied out. The answer is false for a container whose reads can't
    // be kept.
    std::lock_guard<std::mutex> lock(readsLock);
    const AttributeReads* reads = _reads(c, which);
    if (!reads)
        return false;
    container = reads->container;
    generation = reads->generation;
    return true;
}

bool NRipBaseObject::AttributeForKey(const std::string& key, NString& value, int which)
{
    NDataContainer* c = _getById(which);
    if (!c)
        return false;
    // Elements read the same few attributes again and again: a document's main attributes
    // are read once for as long as it stays the same. The first of a name answers.
    std::unique_lock<std::mutex> lock(readsLock);
    // An attribute missing from the kept list is a final no; the container is asked directly only
    // when nothing could be kept.
    if (const AttributeReads* reads = _reads(c, which)) {
        std::string text;
        if (!findPacked(reads->attributes, key, text))
            return false;
        value.Assign(BytesOfText(text), 4);
        return true;
    }
    lock.unlock();
    return quietly([&] {
        std::string text;
        if (!c->GetMainAttributeByName(key, text))
            return false;
        value.Assign(BytesOfText(text), 4);
        return true;
    });
}

bool NRipBaseObject::AttributeForKey(const std::string& key, double* value, int which)
{
    // The typed readers fetch the text and convert it. `*value` is written only when the key is
    // found, so a default put there beforehand survives a miss.
    NString text;
    if (!AttributeForKey(key, text, which))
        return false;
    *value = text.DoubleValue();
    return true;
}

bool NRipBaseObject::AttributeForKey(const std::string& key, float* value, int which)
{
    NString text;
    if (!AttributeForKey(key, text, which))
        return false;
    *value = text.FloatValue();
    return true;
}

bool NRipBaseObject::AttributeForKey(const std::string& key, int* value, int which)
{
    NString text;
    if (!AttributeForKey(key, text, which))
        return false;
    *value = text.IntValue();
    return true;
}

bool NRipBaseObject::AttributeForKey(const std::string& key, bool* value, int which)
{
    NString text;
    return AttributeForKey(key, text, which) && _resolveAttributeBool(text, value);
}

bool NRipBaseObject::ParentAttributeForKey(const std::string& key, NString& value, int which)
{
    // The nearest element wins: this one is asked first, then each ancestor, with the same
    // container index all the way up.
    if (AttributeForKey(key, value, which))
        return true;
    NRipBaseObject* up = _parentElement();
    return up ? up->ParentAttributeForKey(key, value, which) : false;
}

bool NRipBaseObject::ParentAttributeForKey(const std::string& key, double* value, int which)
{
    NString text;
    if (!ParentAttributeForKey(key, text, which))
        return false;
    *value = text.DoubleValue();
    return true;
}

bool NRipBaseObject::ParentAttributeForKey(const std::string& key, float* value, int which)
{
    NString text;
    if (!ParentAttributeForKey(key, text, which))
        return false;
    *value = text.FloatValue();
    return true;
}

bool NRipBaseObject::ParentAttributeForKey(const std::string& key, int* value, int which)
{
    NString text;
    if (!ParentAttributeForKey(key, text, which))
        return false;
    *value = text.IntValue();
    return true;
}

bool NRipBaseObject::ParentAttributeForKey(const std::string& key, bool* value, int which)
{
    NString text;
    // The nearest element that has the attribute decides: if its word is unknown the answer is
    // false, and the search does not go on to the elements above.
    return ParentAttributeForKey(key, text, which) && _resolveAttributeBool(text, value);
}

bool NRipBaseObject::ChildAttributeForKey(const std::string& key, NString& value, int which)
{
    return AttributeForKey(key, value, which);
}

bool NRipBaseObject::ChildAttributeForKey(const std::string& key, double* value, int which)
{
    NString text;
    if (!ChildAttributeForKey(key, text, which))
        return false;
    *value = text.DoubleValue();
    return true;
}

bool NRipBaseObject::ChildAttributeForKey(const std::string& key, float* value, int which)
{
    NString text;
    if (!ChildAttributeForKey(key, text, which))
        return false;
    *value = text.FloatValue();
    return true;
}

bool NRipBaseObject::ChildAttributeForKey(const std::string& key, int* value, int which)
{
    NString text;
    if (!ChildAttributeForKey(key, text, which))
        return false;
    *value = text.IntValue();
    return true;
}

bool NRipBaseObject::ChildAttributeForKey(const std::string& key, bool* value, int which)
{
    NString text;
    return ChildAttributeForKey(key, text, which) && _resolveAttributeBool(text, value);
}

bool NRipBaseObject::SetAttributeForKey(const std::string& key, NString& value, int which)
{
    NDataContainer* c = _getById(which);
    if (!c)
        return false;
    // StorableText replaces bytes a document can't hold, and AttributeForKey turns them back. This
    // form addresses the root by elementName, where SetAttributeAsSpelled asks the container for
    // the root's actual name.
    const std::string text = StorableText(value.Data(4));
    return quietly([&] { return c->SetAttributeForKey(elementName, key, text); });
}

// The root whatever its name, as the reads take it.
bool NRipBaseObject::SetAttributeAsSpelled(const std::string& key, NString& value, int which)
{
    NDataContainer* c = _getById(which);
    if (!c)
        return false;
    const std::string text = StorableText(value.Data(4));
    // Reads ignore case and take the first match, so a write under another spelling could add a
    // second attribute that reads never reach. SpelledAttribute reuses the spelling already there:
    // with "Width" present, the key "width" writes "Width".
    return quietly(
        [&] { return c->SetAttributeForKey(c->GetMainKey(), SpelledAttribute(c, key), text); });
}

bool NRipBaseObject::SetAttributeAsSpelled(const std::string& key, const char* value, int which)
{
    NString text(value ? value : "", 4);
    return SetAttributeAsSpelled(key, text, which);
}

std::string NRipBaseObject::StorableText(const std::string& bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    std::string text;
    size_t done = 0; // bytes before this are in text
    for (size_t at = 0; at < n;) {
        if (p[at] >= 0x20 && p[at] < 0x80) {
            ++at;
            continue;
        }
        const size_t length = documentCharacter(p + at, n - at);
        if (length > 0) {
            at += length;
            continue;
        }
        text.append(bytes, done, at - done);
        // The byte's top two bits go into the third byte and the low six into the fourth. In hex,
        // E9 becomes F4 8F BF A9, since BC + 3 = BF and 80 | 29 = A9.
        text += char(kStandInLead0);
        text += char(kStandInLead1);
        text += char(0xBC + (p[at] >> 6));
        text += char(0x80 | (p[at] & 0x3F));
        done = ++at;
    }
    // `done` moves past a byte only after replacing it, so 0 means nothing was replaced and the
    // input goes back as it is.
    if (done == 0)
        return bytes;
    text.append(bytes, done, n - done);
    return text;
}

std::string NRipBaseObject::BytesOfText(const std::string& text)
{
    const size_t first = text.find(char(kStandInLead0));
    if (first == std::string::npos)
        return text;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    std::string bytes(text, 0, first);
    for (size_t at = first; at < n;) {
        if (p[at] == kStandInLead0 && n - at >= 4 && p[at + 1] == kStandInLead1 &&
            p[at + 2] >= 0xBC && p[at + 2] <= 0xBF && (p[at + 3] & 0xC0) == 0x80) {
            bytes += char(((p[at + 2] - 0xBC) << 6) | (p[at + 3] & 0x3F));
            at += 4;
        } else {
            bytes += char(p[at++]);
        }
    }
    return bytes;
}

std::string NRipBaseObject::SpelledAttribute(NDataContainer* data, const std::string& key)
{
    if (const auto* attributes = data ? data->GetMainAttributesPtr() : nullptr)
        for (const NDataContainerAttributes& a : *attributes)
            if (strcasecmp(a.name.c_str(), key.c_str()) == 0)
                return a.name;
    return key;
}

std::unique_ptr<NDataContainer> NRipBaseObject::NewContainerLike(NDataContainer& like)
{
    // The runtime class makes the object, so a container keeps its own type without this code
    // naming it. `made` still owns the object if the cast fails and the exception leaves;
    // release() comes only after the cast has succeeded.
    std::unique_ptr<NBaseObject> made(like.GetRuntimeClass()->CreateObject());
    auto* container = dynamic_cast<NDataContainer*>(made.get());
    if (!container)
        throw QorBadCastException("Can't create a container of class " +
                                  like.GetRuntimeClass()->name);
    made.release();
    return std::unique_ptr<NDataContainer>(container);
}

std::unique_ptr<NDataContainer> NRipBaseObject::NewCopyOf(NDataContainer& source)
{
    std::unique_ptr<NDataContainer> copy = NewContainerLike(source);
    copy->Clone(source);
    return copy;
}

std::unique_ptr<NDataContainer> NRipBaseObject::NewCopyWithout(NDataContainer& source,
                                                               const std::list<std::string>& names)
{
    std::unique_ptr<NDataContainer> copy = NewContainerLike(source);
    auto* xml = dynamic_cast<NXML*>(copy.get());
    auto* from = dynamic_cast<NXML*>(&source);
    // Leaving the named objects out while copying needs two NXML documents and a copy of exactly
    // that class; otherwise the whole source is copied and they are removed afterwards.
    if (xml && from && copy->GetRuntimeClass() == NXML::GetThisClass()) {
        xml->CloneWithout(*from, names);
        return copy;
    }
    copy->Clone(source);
    if (!names.empty())
        copy->RemoveObjectForKey(source.GetMainKey(), names);
    return copy;
}

std::unique_ptr<NDataContainer> NRipBaseObject::NewDocumentLike(NDataContainer& like,
                                                                const std::string& name)
{
    std::unique_ptr<NDataContainer> made = NewContainerLike(like);
    auto* xml = dynamic_cast<NXML*>(made.get());
    auto* likeXml = dynamic_cast<NXML*>(&like);
    // Two XML documents share the pool of `like`; in other cases the new container is created from
    // the name alone. Create answers 0 on success and anything else throws, so the caller never
    // gets a document that failed to start.
    const long created = xml && likeXml ? xml->Create(name, likeXml->Pool()) : made->Create(name);
    if (created != 0)
        throw QorRuntimeException("Can't create the element '" + name + "'", 0);
    return made;
}

bool NRipBaseObject::InsertTaken(NDataContainer& out, const std::string& key,
                                 NDataContainerArray& items)
{
    if (typeid(out) == typeid(NXML))
        return static_cast<NXML&>(out).AdoptObjectsIntoKey(key, items);
    return out.InsertObjectsIntoKey(key, items);
}

bool NRipBaseObject::TakeObjectsForKey(NDataContainer& data, const std::string& key,
                                       const std::list<std::string>& names,
                                       NDataContainerArray& items)
{
    if (typeid(data) == typeid(NXML))
        return static_cast<NXML&>(data).TakeObjectsForKey(key, names, items);
    NDataContainerArray all;
    if (!data.GetObjectsForKey(key, all))
        return false;
    // Removal compares names exactly: the names go as written in the document.
    std::list<std::string> taken;
    // `item` is a reference into `all`: clearing it leaves the pointer in `items` alone. Wanted
    // names match apart from case, and the break takes an object once even if two of them match
    // it.
    for (NDataContainer*& item : all) {
        const std::string name = item->GetMainKey();
        for (const std::string& wanted : names) {
            if (strcasecmp(name.c_str(), wanted.c_str()) == 0) {
                taken.push_back(name);
                items.push_back(item);
                item = nullptr;
                break;
            }
        }
    }
    if (!taken.empty())
        data.RemoveObjectForKey(key, taken);
    return true;
}

bool NRipBaseObject::SetAttributeForKey(const std::string& key, const char* value, int which)
{
    NString text;
    text.Assign(value ? value : "", 4);
    return SetAttributeForKey(key, text, which);
}

bool NRipBaseObject::SetAttributeForKey(const std::string& key, double value, int which)
{
    NString text;
    text.InitWithDoubleFP(value);
    return SetAttributeForKey(key, text, which);
}

bool NRipBaseObject::SetAttributeForKey(const std::string& key, float value, int which)
{
    NString text;
    text.InitWithFloatFP(value);
    return SetAttributeForKey(key, text, which);
}

bool NRipBaseObject::SetAttributeForKey(const std::string& key, int value, int which)
{
    NString text;
    text.InitWithInt(value);
    return SetAttributeForKey(key, text, which);
}

// ---- Values (element texts) -----------------------------------------------------------------

bool NRipBaseObject::ValueForKey(const std::string& key, NString& value, int which)
{
    NDataContainer* c = _getById(which);
    if (!c)
        return false;
    {
        std::lock_guard<std::mutex> lock(readsLock);
        // A kept root name that differs settles the question cheaply, which helps when
        // ParentValueForKey walks past many elements. A match, or no kept reads, goes on to ask
        // the container outside the lock.
        if (const AttributeReads* reads = _reads(c, which))
            if (!equalsNoCase(reads->mainKey, key.c_str()))
                return false;
    }
    return quietly([&] {
        // An element has one value here: the text of its root, found only when `key` is the root's
        // name apart from case.
        if (!equalsNoCase(c->GetMainKey(), key.c_str()))
            return false;
        value.Assign(c->GetMainValue(), 4);
        return true;
    });
}

bool NRipBaseObject::ValueForKey(const std::string& key, double* value, int which)
{
    NString text;
    if (!ValueForKey(key, text, which))
        return false;
    *value = text.DoubleValue();
    return true;
}

bool NRipBaseObject::ValueForKey(const std::string& key, float* value, int which)
{
    NString text;
    if (!ValueForKey(key, text, which))
        return false;
    *value = text.FloatValue();
    return true;
}

bool NRipBaseObject::ValueForKey(const std::string& key, int* value, int which)
{
    NString text;
    if (!ValueForKey(key, text, which))
        return false;
    *value = text.IntValue();
    return true;
}

bool NRipBaseObject::SetValueForKey(const std::string& key, NString& value, int which)
{
    NDataContainer* c = _getById(which);
    if (!c)
        return false;
    const std::string text = value.Data(4);
    return quietly([&] { return c->SetValueForKey(key, text); });
}

bool NRipBaseObject::SetValueForKey(const std::string& key, const char* value, int which)
{
    NString text;
    text.Assign(value ? value : "", 4);
    return SetValueForKey(key, text, which);
}

bool NRipBaseObject::SetValueForKey(const std::string& key, double value, int which)
{
    NString text;
    text.InitWithDoubleFP(value);
    return SetValueForKey(key, text, which);
}

bool NRipBaseObject::SetValueForKey(const std::string& key, float value, int which)
{
    NString text;
    text.InitWithFloatFP(value);
    return SetValueForKey(key, text, which);
}

bool NRipBaseObject::SetValueForKey(const std::string& key, int value, int which)
{
    NString text;
    text.InitWithInt(value);
    return SetValueForKey(key, text, which);
}

namespace
{

// What parents answered within a scope, and the count of changes then.
struct ParentValues
{
    // element, key and which identify the question put to a parent, and changes dates the answer.
    // A miss is kept as well, through `found`, so a key that no ancestor has is not searched for
    // again.
    struct Entry
    {
        const NRipBaseObject* element;
        std::string key;
        int which;
        uint64_t changes;
        bool found;
        NString value;
    };
    std::vector<Entry> entries;
};

// Null outside any ParentValuesScope, and then nothing is kept. Being per thread, the entries need
// no lock, but a scope has to end on the thread that began it.
thread_local ParentValues* tParentValues = nullptr;

// Moves with every change of a document or an option set of the process: parents answer from
// both. Each count only grows, so their sum stays put only while neither moves.
uint64_t parentStateChanges()
{
    return NXML::Changes() + NRipOptionSet::Changes();
}

} // namespace

NRipBaseObject::ParentValuesScope::ParentValuesScope() : outermost(tParentValues == nullptr)
{
    if (outermost)
        tParentValues = new ParentValues;
}

NRipBaseObject::ParentValuesScope::~ParentValuesScope()
{
    if (outermost) {
        delete tParentValues;
        tParentValues = nullptr;
    }
}

bool NRipBaseObject::ParentValueForKey(const std::string& key, NString& value, int which)
{
    if (ValueForKey(key, value, which))
        return true;
    NRipBaseObject* up = _parentElement();
    if (!up)
        return false;
    ParentValues* kept = tParentValues;
    if (!kept)
        return up->ParentValueForKey(key, value, which);
    // Read before the parents are asked: a change made during their walk leaves an old count in
    // the entry, so it is not used afterwards.
    const uint64_t changes = parentStateChanges();
    size_t index = 0;
    while (index < kept->entries.size()) {
        const ParentValues::Entry& entry = kept->entries[index];
        if (entry.element == up && entry.which == which && entry.key == key)
            break;
        ++index;
    }
    // A hit needs an unchanged count. One change to a document or option set anywhere in the
    // process makes the kept answers stale, and a stale entry is filled again in place.
    if (index < kept->entries.size() && kept->entries[index].changes == changes) {
        const ParentValues::Entry& entry = kept->entries[index];
        if (entry.found)
            value = entry.value;
        return entry.found;
    }
    // The parent's own walk may keep entries of its own meanwhile.
    NString found;
    const bool answered = up->ParentValueForKey(key, found, which);
    if (answered)
        value = found;
    if (index < kept->entries.size())
        kept->entries[index] = {up, key, which, changes, answered, found};
    else
        kept->entries.push_back({up, key, which, changes, answered, found});
    return answered;
}

bool NRipBaseObject::ParentValueForKey(const std::string& key, double* value, int which)
{
    NString text;
    if (!ParentValueForKey(key, text, which))
        return false;
    *value = text.DoubleValue();
    return true;
}

bool NRipBaseObject::ParentValueForKey(const std::string& key, float* value, int which)
{
    NString text;
    if (!ParentValueForKey(key, text, which))
        return false;
    *value = text.FloatValue();
    return true;
}

bool NRipBaseObject::ParentValueForKey(const std::string& key, int* value, int which)
{
    NString text;
    if (!ParentValueForKey(key, text, which))
        return false;
    *value = text.IntValue();
    return true;
}

bool NRipBaseObject::ChildValueForKey(const std::string& key, NString& value, int which)
{
    return ValueForKey(key, value, which);
}

bool NRipBaseObject::ChildValueForKey(const std::string& key, double* value, int which)
{
    NString text;
    if (!ChildValueForKey(key, text, which))
        return false;
    *value = text.DoubleValue();
    return true;
}

bool NRipBaseObject::ChildValueForKey(const std::string& key, float* value, int which)
{
    NString text;
    if (!ChildValueForKey(key, text, which))
        return false;
    *value = text.FloatValue();
    return true;
}

bool NRipBaseObject::ChildValueForKey(const std::string& key, int* value, int which)
{
    NString text;
    if (!ChildValueForKey(key, text, which))
        return false;
    *value = text.IntValue();
    return true;
}

bool NRipBaseObject::ObjectForKey(const std::string& key, NDataContainer& out, int which)
{
    NDataContainer* c = _getById(which);
    return c ? quietly([&] { return c->GetObjectForKey(key, out, -1); }) : false;
}

bool NRipBaseObject::SetObjectForKey(const std::string& key, NDataContainer& object, int which)
{
    NDataContainer* c = _getById(which);
    return c ? quietly([&] { return c->SetObjectForKey(key, object); }) : false;
}

// ---- Settings getters -----------------------------------------------------------------------

bool NRipBaseObject::_resolveOnWord(const std::string& key, bool missing)
{
    NString text;
    // Container 1 is read, so these settings answer from the copy made by Refactor. `missing`
    // counts only when no element has the attribute: a present word that isn't an on word gives
    // false even where the default is true.
    if (!ParentAttributeForKey(key, text, 1))
        return missing;
    return IsOnWord(text);
}

NString NRipBaseObject::_attributeText(const std::string& key, const char* missing)
{
    NString text;
    if (!ParentAttributeForKey(key, text, 1))
        text.Assign(missing, 4);
    return text;
}

double NRipBaseObject::OutputResolutionX()
{
    float resolution = 0.0f;
    NString units;
    // Value and units are looked up separately and can come from different elements. If either is
    // missing the answer is 72. 100 pixel/cm becomes 254; other units leave the number as it is.
    if (!ParentValueForKey("ResolutionX", &resolution, 1) ||
        !ParentValueForKey("ResolutionUnits", units, 1))
        return 72.0;
    if (equalsNoCase(units.Data(), "pixel/cm"))
        resolution = static_cast<float>(resolution * 2.54);
    return resolution;
}

double NRipBaseObject::OutputResolutionY()
{
    float resolution = 0.0f;
    NString units;
    if (!ParentValueForKey("ResolutionY", &resolution, 1) ||
        !ParentValueForKey("ResolutionUnits", units, 1))
        return 72.0;
    if (equalsNoCase(units.Data(), "pixel/cm"))
        resolution = static_cast<float>(resolution * 2.54);
    return resolution;
}

int NRipBaseObject::OutputSpace()
{
    struct Space { const char* name; int code; };
    static const Space kSpaces[] = {
        {"RGB", 6},   {"CMYK", 4},  {"LAB", 3},   {"GRAY", 1},  {"MULTICHANNEL", 0},
        {"NCHA5", 14}, {"NCHA6", 15}, {"NCHA7", 16}, {"NCHA8", 17},
    };
    NString text;
    if (!ParentValueForKey("Space", text, 1))
        return -1;
    // The names in the table are upper case, so the text is raised to let "cmyk" match as well. An
    // unknown name gives -1, the same as a missing one.
    text.Uppercase();
    for (const Space& s : kSpaces)
        if (text.Data() == s.name)
            return s.code;
    return -1;
}

int NRipBaseObject::OutputBPC()
{
    int bits = 8;
    return ParentValueForKey("BitsPerComponent", &bits, 1) ? bits : 8;
}

int NRipBaseObject::OutputChannels()
{
    int channels = 0;
    // An explicit NumChannels wins over the space. Otherwise the count follows from the code
    // OutputSpace returns: "CMYK" gives code 4 and 4 channels, "NCHA6" gives code 15 and 6
    // channels. MULTICHANNEL, unknown and missing spaces give 0.
    if (ParentAttributeForKey("NumChannels", &channels, 1))
        return channels;
    switch (OutputSpace()) {
    case 1: return 1;
    case 3:
    case 6: return 3;
    case 4: return 4;
    case 14: return 5;
    case 15: return 6;
    case 16: return 7;
    case 17: return 8;
    default: return 0;
    }
}

NString NRipBaseObject::OutputProfileEngine()
{
    NString text;
    if (ParentAttributeForKey("OutputProfile.CMM", text, 1) ||
        ParentAttributeForKey("WorkingProfile.CMM", text, 1))
        return text;
    text.Assign("lcms", 4);
    return text;
}

// The dotted names are passed on whole as attribute keys; these getters don't split them with
// DecomposeKey.
NString NRipBaseObject::OutputProfileFilename() { return _attributeText("OutputProfile.Filename", ""); }
NString NRipBaseObject::OutputProfileSpace() { return _attributeText("OutputProfile.Space", ""); }
NString NRipBaseObject::OutputProfileIntent()
{
    return _attributeText("OutputProfile.intent", "relative");
}
bool NRipBaseObject::OutputProfileBPC() { return _resolveOnWord("OutputProfile.blackPoint", true); }
bool NRipBaseObject::OutputProfileWPF() { return _resolveOnWord("OutputProfile.whiteProof", false); }
bool NRipBaseObject::OutputProfileBPF() { return _resolveOnWord("OutputProfile.blackProof", false); }
bool NRipBaseObject::OutputProfileHIPC()
{
    return _resolveOnWord("OutputProfile.hiResPreCalc", true);
}
bool NRipBaseObject::OutputProfileLOPC()
{
    return _resolveOnWord("OutputProfile.loResPreCalc", false);
}
NString NRipBaseObject::OutputProfileQuality()
{
    return _attributeText("OutputProfile.quality", "normal");
}
bool NRipBaseObject::OutputProfileGamutchk()
{
    return _resolveOnWord("OutputProfile.GamutCheck", false);
}

bool NRipBaseObject::OutputInkSet(NDataContainerArray& out)
{
    // The inks are the parent's to answer, here and in the two getters below; at the root the
    // answer is false and `out` is untouched.
    NRipBaseObject* up = _parentElement();
    return up ? up->OutputInkSet(out) : false;
}

bool NRipBaseObject::OutputInkNames(std::list<NString>& out)
{
    NRipBaseObject* up = _parentElement();
    return up ? up->OutputInkNames(out) : false;
}

bool NRipBaseObject::OutputInkColors(std::list<_DisplayInfo>& out)
{
    NRipBaseObject* up = _parentElement();
    return up ? up->OutputInkColors(out) : false;
}

NString NRipBaseObject::OutputPath() { return _attributeText("Output.OutputPath", ""); }

NString NRipBaseObject::OutputFileName()
{
    NString text;
    if (!ParentAttributeForKey("Output.OutputFileName", text, 1))
        return NString(std::string(), 4);
    NPath path(text);
    NString format = OutputFormat();
    // A format sets the file name's extension, so the name follows OutputFormat; with no format
    // the name keeps the extension it came with.
    if (!format.Empty())
        path.SetExtension(format);
    return NString(path.Data(), path.Encoding());
}

NString NRipBaseObject::OutputFormat() { return _attributeText("Output.OutputFormat", ""); }
NString NRipBaseObject::OutputCompressionType()
{
    return _attributeText("OutputEncodingOptions.CompressionType", "");
}

int NRipBaseObject::OutputCompressionValue()
{
    int value = 0;
    return ParentAttributeForKey("OutputEncodingOptions.CompressionValue", &value, 1) ? value : 0;
}

int NRipBaseObject::OutputEncodingTileWidth()
{
    int value = 0;
    return ParentAttributeForKey("OutputEncodingOptions.TileWidth", &value, 1) ? value : 0;
}

int NRipBaseObject::OutputEncodingTileHeight()
{
    int value = 0;
    return ParentAttributeForKey("OutputEncodingOptions.TileHeight", &value, 1) ? value : 0;
}

NString NRipBaseObject::OutputByteOrder()
{
    return _attributeText("OutputEncodingOptions.ByteOrder", "");
}
bool NRipBaseObject::OutputAntialiasing() { return _resolveOnWord("Output.Antialiasing", false); }
NString NRipBaseObject::OutputRipEngine() { return _attributeText("Output.DuvEVE", ""); }
NString NRipBaseObject::OutputExtraParams()
{
    return _attributeText("OutputEncodingOptions.ExtraParams", "");
}

int NRipBaseObject::OutputCopies()
{
    NString text;
    return ParentValueForKey("Copies", text, 1) ? text.IntValue() : 0;
}

// Absent means collated; a true word keeps it, anything else turns it off.
bool NRipBaseObject::OutputCollateCopies() { return _resolveOnWord("collate", true); }
bool NRipBaseObject::OutputSplit() { return _resolveOnWord("Output.Split", false); }

NPath NRipBaseObject::OutputDuvEVESchema()
{
    NString text;
    return ParentAttributeForKey("DuvEVE.Filename", text, 1) ? NPath(text) : NPath(4);
}

NPath NRipBaseObject::OutputRipSettingsFolder()
{
    NString text;
    return ParentAttributeForKey("RipSettings.Foldername", text, 1) ? NPath(text) : NPath(4);
}

int NRipBaseObject::WorkingCMM()
{
    NRipBaseObject* up = _parentElement();
    return up ? up->WorkingCMM() : 0;
}

NPath NRipBaseObject::WorkingRGBProfile()
{
    NRipBaseObject* up = _parentElement();
    return up ? up->WorkingRGBProfile() : NPath(4);
}

NPath NRipBaseObject::WorkingCMYKProfile()
{
    NRipBaseObject* up = _parentElement();
    return up ? up->WorkingCMYKProfile() : NPath(4);
}

// ---- Variable replacement -------------------------------------------------------------------

bool NRipBaseObject::NeedStringReplace(std::string* text)
{
    // Only the prefix is looked for, so an unclosed "${" also counts as needing replacement.
    return text && text->find(gVarPrefix) != std::string::npos;
}

bool NRipBaseObject::NeedContainerReplace(NDataContainer* data)
{
    if (!data)
        return false;
    try {
        std::ostringstream stream;
        if (!data->SaveToStream(stream, 0xFFFFFFFF))
            return false;
        std::string text = stream.str();
        return NeedStringReplace(&text);
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (...) {
    }
    return false;
}

int NRipBaseObject::ReplaceContainerVariables(NDataContainer* data, int index,
                                              unsigned long replaceFlags)
{
    if (!data)
        return -1;
    try {
        std::ostringstream stream;
        if (!data->SaveToStream(stream, 0xFFFFFFFF))
            return 0;
        std::string text = stream.str();
        // The whole saved text is treated as one string, markup included. On a non-zero result the
        // container is not touched, even if some references in the text had been replaced.
        int result = ReplaceStringVariables(&text, index, replaceFlags);
        if (result != 0)
            return result;
        // Parse into a fresh container first: a value that breaks the XML must not cost the
        // element its data.
        std::unique_ptr<NBaseObject> made(data->GetRuntimeClass()->CreateObject());
        auto* parsed = dynamic_cast<NDataContainer*>(made.get());
        if (!parsed)
            return -1;
        std::istringstream in(text);
        parsed->LoadFromStream(in);
        data->Clone(*parsed);
        return 0;
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (...) {
    }
    return -1;
}

int NRipBaseObject::ReplaceStringVariables(std::string* text, int index,
                                           unsigned long replaceFlags)
{
    if (!text)
        return -1;
    // Counted before the guard is touched. Past the limit the answer is -1, which an enclosing
    // replacement handles like an unknown reference.
    NestingLevel level;
    if (gNesting > kMaxNesting)
        return -1;
    GuardScope scope(*text);
    if (scope.outermost())
        gRaised = false;
    try {
        ReplaceGuard& guard = scope.guard();
        int result = 0;
        bool changed = false;
        size_t position = 0;
        for (;;) {
            const size_t p = text->find(gVarPrefix, position);
            if (p == std::string::npos)
                return result;
            const size_t start = p + gVarPrefix.size();
            size_t inner = 0;
            size_t q = 0;
            bool exhausted = true;
            std::string name;
            // Suppose b stands for x and ax for 7. In "${a${b}}" the first suffix closes "${b}",
            // whose prefix lies inside the name "a${b", so a nested call turns it into x. The text
            // is now "${ax}"; the scan runs again because the suffix has moved, finds no inner
            // prefix, and the whole reference becomes 7.
            for (;;) {
                q = text->find(gVarSufix, start);
                // A prefix without a suffix ends the call with -1; references replaced before it
                // stay replaced in `text`.
                if (q == std::string::npos)
                    return -1;
                name = text->substr(start, q - start);
                const size_t j = inner == std::string::npos ? inner : name.find(gVarPrefix, inner);
                if (j == std::string::npos)
                    break;
                // The nested reference runs from its prefix up to the first suffix.
                const size_t from = start + j;
                const size_t length = q + gVarSufix.size() - from;
                std::string nested = text->substr(from, length);
                if (ReplaceStringVariables(&nested, index, replaceFlags) == 0) {
                    text->replace(from, length, nested);
                    changed = true;
                    guard.grew(*text, name);
                } else if (text->compare(from, length, nested) == 0) {
                    // A nested reference that failed without replacing anything has tried
                    // every reference inside it: they need no second try.
                    inner = std::string::npos;
                } else {
                    inner = j + gVarPrefix.size();
                    exhausted = false;
                }
            }
            NString key(name, 4);
            NString value(std::string(), 4);
            const int r = ReplaceValue(key, value, index, replaceFlags);
            if (r == 0) {
                text->replace(p, gVarPrefix.size() + name.size() + gVarSufix.size(),
                              value.Data(4));
                result = 0;
                // Resume at the start of the inserted value, so references it holds are
                // replaced in this call too.
                position = p;
                guard.replaced(*text, name);
            } else {
                // A nested replacement already altered the text, so this counts as success even
                // though the outer name is unknown.
                result = changed ? 0 : r;
                // When every reference inside this one has been tried, go on after it.
                position = exhausted ? q + gVarSufix.size() : start;
            }
        }
    }
    catch (const NException& e) {
        // A tripped guard ends the outermost call, which reports it once.
        if (scope.guard().tripped && !scope.outermost())
            throw;
        gRaised = true;
        NErrorHandler::handle(e);
    }
    catch (...) {
        gRaised = true;
    }
    return -1;
}

bool NRipBaseObject::ReplaceRaised()
{
    // Tells a -1 that came from an exception apart from one for an unclosed or unknown reference.
    // The flag covers the last outermost call on this thread, which clears it at its start.
    return gRaised;
}

int NRipBaseObject::ReplaceValue(NString&, NString& value, int, unsigned long)
{
    // The base answer is empty text with success, so an element that supplies no values of its own
    // turns "a${x}b" into "ab".
    value.Assign(std::string(), 4);
    return 0;
}

// ---- Passes ---------------------------------------------------------------------------------

int NRipBaseObject::Refactor(unsigned long, NRipBasePtrArray*)
{
    // Container 0 is copied and stays as loaded, so changes to container 1 can be thrown away by
    // Unrefactor and a new copy made from it.
    NDataContainer* loaded = _getById(0);
    if (!loaded)
        return -1;
    // The old working copy goes first; when no new one can be made, container 1 stays null and
    // getters that read it find nothing here.
    _deleteById(1);
    std::unique_ptr<NBaseObject> made(loaded->GetRuntimeClass()->CreateObject());
    auto* copy = dynamic_cast<NDataContainer*>(made.get());
    if (!copy)
        return -1;
    made.release();
    // Stored before Clone runs, so the element owns the copy if Clone throws.
    containers[1] = copy;
    copy->Clone(*loaded);
    return 0;
}

void NRipBaseObject::Unrefactor(unsigned long)
{
    _deleteById(1);
}

int NRipBaseObject::Export(NPath&, NString&, unsigned long, NRipBasePtrArray*)
{
    return 0;
}

bool NRipBaseObject::SourceImagebyID(const NString& id, QorVImage& image,
                                     NRipBasePtrArray* scope)
{
    // Source images, like the source objects below, are left to an ancestor; at the root the
    // answer is false with `image` untouched.
    NRipBaseObject* up = _parentElement();
    return up ? up->SourceImagebyID(id, image, scope) : false;
}

NRObject* NRipBaseObject::GetSourceObjectByID(const NString& id)
{
    NRipBaseObject* up = _parentElement();
    return up ? up->GetSourceObjectByID(id) : nullptr;
}

QorVImage NRipBaseObject::CreateImage(bool)
{
    return QorVImage();
}

int NRipBaseObject::SendMessage(const char*, const char* key, const char* value)
{
    NString name;
    name.Assign(key ? key : "", 4);
    NString text;
    text.Assign(value ? value : "", 4);
    bool done;
    // The key "value", in any case, means the element's text; every other key is an attribute
    // name. Container 1 is written before container 0 and the && stops after a failure, so an
    // element without a working copy answers -1 and its loaded data stays unchanged.
    if (equalsNoCase(name.Data(), "value"))
        done = SetValueForKey(elementName, text, 1) && SetValueForKey(elementName, text, 0);
    else
        done = SetAttributeForKey(name.Data(), text, 1) && SetAttributeForKey(name.Data(), text, 0);
    return done ? 0 : -1;
}
