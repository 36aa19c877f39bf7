// QorColorFake.cpp (qorRipEngine tests)

#include "QorColorFake.h"

#include "qorCMM.h"
#include "qorColor.h"

#include <cstring>

namespace QorColorFake
{

// Loads look their text or path up as an exact key in these maps; an unscripted key makes the load
// return null.
std::map<std::string, Set> streams;
std::map<std::string, Set> files;
std::map<std::string, std::string> profiles;
int propagateResult = 0;
int prepareResult = 0;
std::vector<std::string> calls;
// Raised when a handle is given out and lowered when it is deleted, so a test that starts from
// Reset and ends at 0 has released what it took.
int liveSets = 0;
int liveFilters = 0;

// Handles still open are not freed, and deleting one afterwards takes its count to -1, so release
// them first. Filter serials run on across a reset.
void Reset()
{
    streams.clear();
    files.clear();
    profiles.clear();
    propagateResult = 0;
    prepareResult = 0;
    calls.clear();
    liveSets = 0;
    liveFilters = 0;
}

std::vector<std::string> CallsOf(const std::string& prefix)
{
    std::vector<std::string> found;
    // Functions that share a beginning are found together: "GetColorations" matches the notes of
    // GetColorationsData and of GetColorationsXMLObject. A call shorter than the prefix never
    // matches.
    for (const std::string& call : calls)
        if (call.compare(0, prefix.size(), prefix) == 0)
            found.push_back(call);
    return found;
}

} // namespace QorColorFake

namespace
{

using namespace QorColorFake;

// A set handed out: the script's copy, its colorations at stable addresses.
struct LoadedSet
{
    // Data and profile texts are answered from script, colorations from the separate vector. That
    // vector is not resized after construction, so addresses into it hold until the set is
    // deleted.
    explicit LoadedSet(const Set& set) : script(set), colorations(set.colorations) {}
    Set script;
    std::vector<Coloration> colorations;
};

// Counts on for the whole process, so tests should compare serials with each other and not expect
// the first filter to be #1.
int filterSerial = 0;

void* newSet(const Set& set)
{
    ++liveSets;
    // The set is copied, so later changes to the script do not reach a handle already given out.
    return new LoadedSet(set);
}

// The library's caller-buffer rule: copy when text and zero fit, capacity = length + 1; a null
// buffer only stores the size.
int copyOut(const std::string& text, char* buffer, unsigned long* capacity)
{
    if (!capacity)
        return -1;
    if (!buffer) {
        *capacity = text.size() + 1;
        return 0;
    }
    // Equality is already too short because the final zero needs a byte: "abc" fits a capacity of
    // 4, while 3 gives -4 and leaves buffer and capacity unchanged.
    if (text.size() >= *capacity)
        return -4;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    *capacity = text.size() + 1;
    return 0;
}

LoadedSet* setOf(void* handle)
{
    return static_cast<LoadedSet*>(handle);
}

} // namespace

void* qorColor_LoadColorationsFromFile(const char* path, int index, NameResolver, void* context,
                                       int engine)
{
    // The context is noted only as "job" or "none", which keeps the text free of addresses that
    // differ between runs. The note is made before the lookup, so a failed load is recorded too.
    calls.push_back("LoadColorationsFromFile " + std::string(path ? path : "") + " " +
                    std::to_string(index) + " " + (context ? "job" : "none") + " " +
                    std::to_string(engine));
    auto found = files.find(path ? path : "");
    return found == files.end() ? nullptr : newSet(found->second);
}

void* qorColor_LoadColorationsFromStream(const char* data, unsigned long length, int index,
                                         NameResolver, void* context, int engine)
{
    // The text is taken by length and needs no closing zero; null data counts as empty text
    // whatever the length.
    const std::string text(data ? data : "", data ? length : 0);
    calls.push_back("LoadColorationsFromStream " + text + " " + std::to_string(index) + " " +
                    (context ? "job" : "none") + " " + std::to_string(engine));
    auto found = streams.find(text);
    return found == streams.end() ? nullptr : newSet(found->second);
}

void qorColor_DeleteColorations(void** set)
{
    // A null handle is ignored without a note, so the notes count real deletions only.
    if (!set || !*set)
        return;
    calls.push_back("DeleteColorations");
    delete setOf(*set);
    --liveSets;
    *set = nullptr;
}

int qorColor_PropagateWorkingProfiles(void* set)
{
    // Noted even for a null set, unlike the getters below, which return -5 before they note
    // anything.
    calls.push_back("PropagateWorkingProfiles");
    return set ? propagateResult : -5;
}

void* qorColor_GetColorationAddr(void* set, int index)
{
    if (!set || index < 0 || index >= static_cast<int>(setOf(set)->colorations.size()))
        return nullptr;
    // Points into the set itself: the caller must not free it or use it after the set is deleted.
    return &setOf(set)->colorations[static_cast<size_t>(index)];
}

uint32_t qorColor_ChecksumColoration(void* coloration)
{
    // Null gives 0, which differs from the default checksum of 1.
    return coloration ? static_cast<Coloration*>(coloration)->checksum : 0;
}

int qorColor_GetColorationsData(void* set, const char* key, char* buffer,
                                unsigned long* capacity)
{
    if (!set)
        return -5;
    // A caller that first asks for the size and then fetches the text leaves two notes for one
    // value.
    calls.push_back("GetColorationsData " + std::string(key ? key : ""));
    auto found = setOf(set)->script.data.find(key ? key : "");
    if (found == setOf(set)->script.data.end())
        return -1;
    return copyOut(found->second, buffer, capacity);
}

int qorColor_GetColorationsXMLObject(void* set, const char* name, char* buffer,
                                     unsigned long* capacity)
{
    if (!set)
        return -5;
    calls.push_back("GetColorationsXMLObject " + std::string(name ? name : ""));
    // Only "Profiles" is known, and an empty scripted text counts as absent.
    if (std::string(name ? name : "") != "Profiles" || setOf(set)->script.profiles.empty())
        return -1;
    return copyOut(setOf(set)->script.profiles, buffer, capacity);
}

int qorColor_GetColorationXMLObjectAttr(void* coloration, void*, const char* object,
                                        const char* attribute, char* buffer,
                                        unsigned long* capacity)
{
    if (!coloration)
        return -5;
    // The incoming capacity is part of the note, so a test can tell which buffer size the caller
    // offered; a null capacity is noted as 0.
    calls.push_back("GetColorationXMLObjectAttr " + std::string(object) + " " + attribute + " " +
                    std::to_string(capacity ? *capacity : 0));
    const std::string& digital = static_cast<Coloration*>(coloration)->digital;
    if (std::string(object) != "Coloration" || std::string(attribute) != "Digital" ||
        digital.empty())
        return -1;
    return copyOut(digital, buffer, capacity);
}

void* qorColor_CreateFilter(void)
{
    ++liveFilters;
    auto* filter = new Filter;
    filter->serial = ++filterSerial;
    calls.push_back("CreateFilter #" + std::to_string(filter->serial));
    return filter;
}

int qorColor_PrepareFilter(void* filter, void* coloration, void* scheme, unsigned space,
                           unsigned short depth, int mode, unsigned stages)
{
    if (!filter || !coloration)
        return -5;
    auto* f = static_cast<Filter*>(filter);
    calls.push_back("PrepareFilter #" + std::to_string(f->serial) + " space " +
                    std::to_string(space));
    // A scripted failure returns before any field is written: a new filter stays unprepared, and
    // one prepared earlier keeps its former values.
    if (prepareResult != 0)
        return prepareResult;
    f->prepared = true;
    // The checksum is copied, so a test can still see which coloration was used after its set is
    // gone. The scheme is kept as a bare pointer and is not read here.
    f->preparedChecksum = static_cast<Coloration*>(coloration)->checksum;
    f->inkScheme = scheme;
    f->space = space;
    f->depth = depth;
    f->mode = mode;
    f->stages = stages;
    return 0;
}

void qorColor_DeleteFilter(void** filter)
{
    if (!filter || !*filter)
        return;
    auto* f = static_cast<Filter*>(*filter);
    calls.push_back("DeleteFilter #" + std::to_string(f->serial));
    delete f;
    --liveFilters;
    *filter = nullptr;
}

void* qorColor_ResolveProfile(const char* path, const char* name, NameResolver, void* context,
                              int flags)
{
    calls.push_back("ResolveProfile " + std::string(path ? path : "") + " " +
                    std::string(name ? name : "") + " " + (context ? "job" : "none") + " " +
                    std::to_string(flags));
    // The path is tried before the name, and the first scripted match decides. Null and empty keys
    // are passed over, and the substitute "" keeps a null pointer from becoming a string.
    for (const char* key : {path, name}) {
        auto found = profiles.find(key ? key : "");
        if (key && *key && found != profiles.end())
            return qorCMM_LoadProfileFromFile(found->second.c_str());
    }
    return nullptr;
}
