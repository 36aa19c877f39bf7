// CVantelManager.cpp (separation)

#include "CVantelManager.h"

#include "CVantel.h"
#include "CVantelCache.h"
#include "NChecksum.h"
#include "NPath.h"
#include "NString.h"
#include "vantel_cfgs.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace
{

// Turns a base name and extra parameters into a settings object and an engine that reads it, then
// forwards pixel conversions to that engine. SetPreferences drives the path: _Load replaces the
// pair and fills the settings, then, with the cache flag set, _AttachCache loads or builds a table
// of results for each 8-bit colour. The flag and the temporary folder therefore have to be set
// before SetPreferences. The engine is handed raw pointers to settings and a lookup that this
// object owns, so releasing and replacing them follows a fixed order.
const size_t kCacheEntries = size_t(1) << 24;
// The side squared must equal kCacheEntries: 4096 * 4096 = 16777216 = 2^24. _AttachCache converts
// that many pixels of the image whose size GenerateCacheData derives from this side.
const int kImageSide = 4096;

bool _copyText(const std::string& text, char* buffer, size_t size)
{
    // A length equal to size is refused because the terminator needs a byte too: 5 characters need
    // a size of 6. On refusal the buffer stays as it was.
    if (!buffer || text.size() >= size)
        return false;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return true;
}

std::string _cacheName(const char* base, const char* extra)
{
    std::string named = base ? base : "";
    // A null and an empty extra give the same name. Otherwise the parts are joined first, so "A"
    // and "X" are hashed as "A+X".
    if (extra && *extra)
        named += std::string("+") + extra;
    NChecksum crc(1);
    crc.Update(named);
    char name[32];
    // The checksum is printed as a signed number, so a name can begin with a minus sign. The
    // longest is 11 characters plus ".dat", which fits the 32 bytes.
    std::snprintf(name, sizeof(name), "%d.dat", static_cast<int32_t>(crc.Checksum()));
    return name;
}

} // namespace

CVantelManager::CVantelManager() : temporaryFolder(NPath::Temp().ToString())
{
}

CVantelManager::~CVantelManager() = default;

void CVantelManager::_Release()
{
    // The settings go last because the engine was given a pointer to them. Member destruction
    // follows the same order.
    cacheLookup.reset();
    engine.reset();
    settings.reset();
}

int CVantelManager::SetPreferences(const char* base, const char* extra, VantelNotifyFn fn,
                                   unsigned long data)
{
    // A null base returns before _Load runs, so an engine loaded earlier stays in place.
    if (!base)
        return -1;
    int result;
    try {
        result = _Load(base, extra);
        if (result == 0) {
            // Stored before the cache is attached, because a cache build goes through
            // RGB8ToMultichannel, which passes this callback to the engine.
            notify = fn;
            notifyData = data;
            if (flags & kCacheFlag)
                _AttachCache(base, extra);
        }
    }
    catch (int code) {
        // _AttachCache reports failure by throwing its code, so a failed cache build lands here
        // and also discards the engine and settings that had loaded.
        result = code;
    }
    catch (...) {
        result = -1;
    }
    if (result != 0)
        _Release();
    return result;
}

int CVantelManager::_Load(const char* base, const char* extra)
{
    _Release();
    engine.reset(new CVantelIF);
    settings.reset(new CVantel);
    engine->SetContainer(settings.get());
    // This and the later error returns leave a partly loaded pair behind; SetPreferences releases
    // it on a nonzero code.
    if (std::strlen(base) > kMaxBase)
        return -1;

    const NPath path(base);
    // An extension marks the base as a settings file, as in "a.txt"; without one, its base name is
    // looked up among the built-in texts.
    if (!path.GetExtension().Data().empty()) {
        const int result = settings->LoadFromFile(base);
        if (result != 0)
            return result;
    }
    else {
        const std::string name = path.GetBaseName().Data();
        long length = 0;
        // The first call passes no buffer and only fetches the length; the second one copies the
        // text.
        if (!GetCfgByName(name.c_str(), length, nullptr))
            return -1;
        if (length > 0) {
            // The extra zero byte terminates the text, since GetCfgByName copies no terminator.
            std::vector<char> text(length + 1, '\0');
            GetCfgByName(name.c_str(), length, text.data());
            const int result = settings->LoadFromStream(text.data(), length);
            if (result != 0)
                return result;
        }
    }
    // Loaded after the base and into the same settings object. An empty extra is still passed on,
    // with length 0.
    if (extra) {
        const int result = settings->LoadFromStream(extra, static_cast<long>(std::strlen(extra)));
        if (result != 0)
            return result;
    }
    return 0;
}

void CVantelManager::_AttachCache(const char* base, const char* extra)
{
    const std::string path = CachePath(base, extra);
    // One byte per channel and colour: 4 channels take 4 * 16777216 = 67108864 bytes.
    const size_t size = static_cast<size_t>(GetChannels()) * kCacheEntries;
    if (size == 0)
        return;
    std::unique_ptr<CVantelCache> cache(new CVantelCache);
    if (!cache->Load(path, size)) {
        std::vector<uint8_t> image(GenerateCacheData(nullptr));
        GenerateCacheData(image.data());
        if (!cache->SetSize(size))
            throw -108;
        // No lookup is attached to the engine yet, so these results are computed by the engine and
        // not read from a cache.
        const int result = RGB8ToMultichannel(image.data(), cache->GetPtrData(),
                                              static_cast<long>(kCacheEntries));
        if (result != 0)
            throw result;
        // A cache that cannot be put in place is not used: the engine works without one.
        if (!cache->Save(path))
            return;
    }
    cacheLookup.reset(new CVantelCacheContainer(cache.release(), GetChannels()));
    // The engine gets a plain pointer; cacheLookup keeps the object alive for it.
    engine->SetCacheContainer(cacheLookup.get());
}

int CVantelManager::GetPreferences(char* base, char* extra, VantelNotifyFn*, unsigned long*) const
{
    if (base)
        std::strcpy(base, baseText.c_str());
    if (extra)
        std::strcpy(extra, extraText.c_str());
    return 0;
}

int CVantelManager::RGB2Multichannel(uint8_t r, uint8_t g, uint8_t b, uint8_t* out)
{
    if (!out)
        return -1;
    const uint8_t rgb[3] = {r, g, b};
    return RGB8ToMultichannel(rgb, out, 1);
}

int CVantelManager::RGB8ToMultichannel(const uint8_t* src, uint8_t* dst, long count)
{
    if (!src || !dst || count <= 0)
        return -1;
    // Without an engine the call returns 0 and writes nothing to dst.
    if (!engine)
        return 0;
    try {
        long progress = 0;
        return engine->RGBToMultichannel(src, dst, count, count, &progress, notify, notifyData);
    }
    catch (int code) {
        return code;
    }
    catch (...) {
        return -108;
    }
}

int CVantelManager::RGB16ToMultichannel(const uint16_t* src, uint16_t* dst, long count)
{
    if (!src || !dst || count <= 0)
        return -1;
    if (!engine)
        return 0;
    try {
        long progress = 0;
        return engine->RGB16ToMultichannel(src, dst, count, count, &progress, notify,
                                           notifyData);
    }
    catch (int code) {
        return code;
    }
    catch (...) {
        return -108;
    }
}

void CVantelManager::SetTemporaryFolder(const char* path)
{
    // A null path becomes an empty folder, and CachePath then yields a bare file name, relative to
    // the current directory.
    temporaryFolder = path ? path : "";
}

bool CVantelManager::GetTemporaryFolder(char* buffer, size_t size) const
{
    return _copyText(temporaryFolder, buffer, size);
}

int CVantelManager::GetChannels() const
{
    return settings ? static_cast<int>(settings->GetChannels()) : 0;
}

bool CVantelManager::GetCacheFileName(const char* base, const char* extra, char* buffer,
                                      size_t size) const
{
    return _copyText(_cacheName(base, extra), buffer, size);
}

std::string CVantelManager::CachePath(const char* base, const char* extra) const
{
    std::string folder = temporaryFolder;
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return folder + _cacheName(base, extra);
}

bool CVantelManager::EnumCfgs(int (*callback)(const char*, void*), void* data) const
{
    if (!callback)
        return false;
    for (const VantelCfg& cfg : vantel_cfgs)
        callback(cfg.name, data);
    return true;
}

bool CVantelManager::GetCfgByName(const char* name, long& length, char* buffer) const
{
    if (!name)
        return false;
    for (const VantelCfg& cfg : vantel_cfgs) {
        if (std::strcmp(cfg.name, name) != 0)
            continue;
        const long size = static_cast<long>(std::strlen(cfg.text));
        // A buffer that is too small stays untouched and the result is still true, so true means
        // the name is known, not that the text was copied.
        if (!buffer)
            length = size;
        else if (length >= size)
            std::memcpy(buffer, cfg.text, size);
        return true;
    }
    return false;
}

void CVantelManager::SetFilter(CVantelIF* e)
{
    // Resetting a unique_ptr to the pointer it already holds would delete the object in use.
    if (e == engine.get())
        return;
    // The lookup belonged to the previous engine; the new one, now owned here, starts without a
    // cache.
    cacheLookup.reset();
    engine.reset(e);
    if (engine)
        engine->SetContainer(settings.get());
}

void CVantelManager::SetDataContainer(CVantel* s)
{
    if (s == settings.get())
        return;
    // The engine is switched first, so it does not point at the old settings when the reset below
    // deletes them.
    if (engine)
        engine->SetContainer(s);
    settings.reset(s);
}

size_t CVantelManager::GenerateCacheData(uint8_t* buffer)
{
    const size_t size = size_t(kImageSide) * kImageSide * 3;
    if (!buffer)
        return size;
    uint8_t* p = buffer;
    // Red follows the low byte of the column, green that of the row, and blue numbers the 256 x
    // 256 tiles, 16 to a row. Row 300, column 513 gives red 1, green 44 and blue 1 * 16 + 2 = 18.
    for (int i = 0; i < kImageSide; ++i)
        for (int j = 0; j < kImageSide; ++j) {
            *p++ = static_cast<uint8_t>(j & 255);
            *p++ = static_cast<uint8_t>(i & 255);
            *p++ = static_cast<uint8_t>((i >> 8) * 16 + (j >> 8));
        }
    return size;
}
