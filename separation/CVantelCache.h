// CVantelCache.h (separation)
// The result cache: the 8-bit conversion of every 8-bit RGB colour, read from or written to
// one headerless file, and its lookup by colour.

#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class CVantelCache
{
public:
    CVantelCache() = default;
    ~CVantelCache() { Dispose(); }

    // Reads the whole file; accepted only as a regular file of this user, not a symbolic link,
    // of exactly `size` bytes. False otherwise, with no data kept.
    bool Load(const std::string& path, size_t size);
    // Writes all bytes to a temporary file beside `path`, then renames it over `path`. False
    // when the file cannot be written or renamed (nothing is left behind).
    bool Save(const std::string& path) const;
    // Replaces the data by n zero bytes; false when they cannot be had.
    bool SetSize(size_t n);
    uint8_t* GetPtrData() { return data; }
    const uint8_t* GetPtrData() const { return data; }
    size_t GetSize() const { return size; }
    void Dispose();

private:
    CVantelCache(const CVantelCache&) = delete;
    CVantelCache& operator=(const CVantelCache&) = delete;
    uint8_t* data = nullptr;
    size_t size = 0;
};

class CVantelCacheContainer
{
public:
    // Takes over `cache`; entries are `entrySize` bytes.
    CVantelCacheContainer(CVantelCache* cache, int entrySize);
    ~CVantelCacheContainer();

    bool HasData() const;
    // The entry of an 8-bit colour, or null without a cache.
    const uint8_t* GetFromRGBColor(uint8_t r, uint8_t g, uint8_t b) const;
    // The entry index of a colour: r | (b & 15) << 8 | g << 12 | (b >> 4) << 20.
    static uint32_t Index(uint8_t r, uint8_t g, uint8_t b)
    {
        return r | (b & 15u) << 8 | uint32_t(g) << 12 | uint32_t(b >> 4) << 20;
    }
    // The first entry, or null without a cache.
    const uint8_t* Entries() const { return cache ? cache->GetPtrData() : nullptr; }
    int EntrySize() const { return entrySize; }

private:
    CVantelCacheContainer(const CVantelCacheContainer&) = delete;
    CVantelCacheContainer& operator=(const CVantelCacheContainer&) = delete;
    CVantelCache* cache;
    int entrySize;
};
