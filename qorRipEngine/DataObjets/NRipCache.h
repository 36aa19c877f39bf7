// NRipCache.h (qorRipEngine)
// The job's source cache: one loaded source object per Source element, kept under the source's
// Id, shared between sources (and with the cache center) whose content checksums agree.

#pragma once

#include "NRipBaseObject.h"
#include "NSharedPtr.h"

#include "NPath.h"
#include "NString.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class NRObject;
class NRipBasePtrArray;
class NRJob;
class NRipJob;
class NRipSource;
class NRipSources;
struct NRuntimeClass;

// One entry: the source's Id, the Source element it was made for (not owned) and a share of
// the source object.
class NRipCacheItem
{
public:
    NRipCacheItem(NRObject* object, const NString& key, NRipBaseObject* owner);
    NRipCacheItem(const NRipCacheItem& other) = default;
    NRipCacheItem& operator=(const NRipCacheItem& other) = default;

    const NString& Key() const { return key; }
    NRipBaseObject* Owner() const { return owner; }
    NRObject* Object() const { return object.get(); }

    NString key;
    NRipBaseObject* owner;
    NSharedPtr<NRObject> object;
};

// Used on the thread that holds the job handle's lock. Abort may run on any thread at the same
// time: the item list is changed, and copied out by Abort, under a small lock of the cache's.
class NRipCache : public NRipBaseObject
{
    QOR_DECLARE_CREATABLE_CLASS(NRipCache)
public:
    using Resolver = int (*)(const char*, const char*, char**, void*);
    using Items = std::vector<NRipCacheItem>;
    using Iterator = Items::iterator;

    NRipCache();
    NRipCache(NPath& parentURL, NBaseObject* parent, Resolver resolver, void* userData);
    // An empty cache under `parent` holding its own copies of `other`'s objects.
    NRipCache(const NRipCache& other, NBaseObject* parent);
    ~NRipCache() override;

    using NRipBaseObject::Clone;
    using NRipBaseObject::operator=;
    // _copy(source) when it is a cache; every exception is dropped.
    void Clone(NRipBaseObject& source) override;
    void AddObservers() override;
    void RemoveObservers() override;
    void Clear() override;
    bool Empty(int which) override;
    // The export pass over the objects: 0, or -1 at the first object that fails.
    int Export(NPath& folder, NString& name, unsigned long flags, NRipBasePtrArray* array) override;
    virtual NRipCache& operator=(const NRipCache& other);

    // Loads every source of `sources`; `engine` goes to profile sources, `flags` is unused,
    // `array` goes to nested jobs. 0, or -1 after reporting (the items added so far stay).
    int Start(NRipSources* sources, int engine, unsigned long flags, NRipBasePtrArray* array);
    // Closes every image source and drops all items.
    void Stop();
    // Stops the image sources' running computations: 0 once they are idle (at once without
    // image sources), -1 after about 3 s.
    int Abort();

    // Adds `object` (taken) under `key` for `owner`; with `reuse` an unchanged object already
    // kept under the key stays and `object` is destroyed.
    void PushBack(NRObject* object, NString& key, NRipSource* owner, bool reuse);

    // The object of the first item whose key equals `id` without case; null when none.
    NRObject* ObjectCacheByID(NString const& id);
    // The first file source whose file name equals `url` byte for byte; null when none.
    NRObject* ObjectCacheByURL(NPath& url);
    // The object at `index`; null out of range.
    NRObject* operator[](unsigned int index);

    Iterator Begin() { return items.begin(); }
    Iterator End() { return items.end(); }
    unsigned int Size() const { return static_cast<unsigned int>(items.size()); }
    // Items whose object is of `cls` or derived from it.
    unsigned int Size(const NRuntimeClass* cls) const;

    // Summaries over the image sources that open.
    bool MaxResolution(double* x, double* y);
    bool MaxChannels(int* n);
    bool MaxSpace(int* space);

    NPath ParentURL() const { return parentURL; }
    void SetParentURL(NPath& url) { parentURL = url; }
    Resolver GetResolver() const { return resolver; }
    void* GetResolverData() const { return resolverData; }

    // The "UpdateColorations" callback: `observer` is the cache, `data` a TColorationsMessage.
    static int32_t OnUpdateColorations(void* observer, void* data);

    // The source class for a source the image library does not recognise: "type" with case,
    // else the URL's extension without case (NRUrl when not in the table); null for none.
    static const NRuntimeClass* _sourceType(NRipSource* source);
    // The source class for the image library's format suffix (".tif"), without case; NRImage
    // when the table has none.
    static const NRuntimeClass* _formatType(const std::string& suffix);

    void _copy(const NRipCache& other);

private:
    void _init();
    void _addObservers();
    void _removeObservers();
    void _dropItems();
    int _export(NPath& folder, NString& name, unsigned long flags, NRipBasePtrArray* array);
    // The first suffix of the image library's format for each file of one Start (none for a
    // file no format reads): files named by several sources are examined once.
    using FormatSuffixes = std::map<std::string, std::optional<std::string>>;
    // One source of Start; throws on failure.
    void _startSource(NRipSources* sources, NRipSource* source, int engine, NRipBasePtrArray* array,
                      bool reuse, FormatSuffixes& formats);
    static std::optional<std::string> _formatSuffix(const std::string& path);
    // A source fed by a host provider, one whose file the image library recognises, and one
    // typed by the table.
    void _startProvided(NRipSource* source, NString& id, bool reuse);
    void _startRecognised(NRipSource* source, NString& id, const NString& url,
                          const std::string& suffix, bool reuse);
    void _startTyped(NRipSources* sources, NRipSource* source, NString& id, const NString& url,
                     int engine, NRipBasePtrArray* array, bool reuse);
    // A nested job's arguments ("SetID", "keepOutput", `array`) and folder.
    void _startNested(NRJob* nested, NRipSource* source, NRipBasePtrArray* array);
    // The job above the cache, or null.
    NRipJob* _job() const;
    // Whether an object with `object`'s checksum is held here or in the center already (the
    // new object is then dropped by PushBack and need not open its file).
    bool _held(NRObject* object);
    // The first item keyed `key` without case, or End().
    Iterator _itemReuse(const NString& key);
    // An item whose object has `checksum`, among this cache's items, then the center's; null
    // when none.
    const NRipCacheItem* _itemByHash(uint32_t checksum, NRipCache* center);

    Items items;
    // Held only while items are added or removed, and while Abort copies out its objects.
    std::mutex itemsMutex;
    NPath parentURL;
    Resolver resolver = nullptr;
    void* resolverData = nullptr;
};
