// CVantelManager.h (separation)
// What callers hold of the settings-text separation engine: builds the settings from a
// built-in name or a settings file plus extra parameters, creates the pixel engine and, on
// flag bit 0, keeps a result cache file of every 8-bit RGB colour in the temporary folder.

#pragma once

#include "CVantelIF.h"

#include <cstdint>
#include <memory>
#include <string>

class CVantel;
class CVantelCacheContainer;

class CVantelManager
{
public:
    static constexpr long kCacheFlag = 1;
    static constexpr size_t kMaxBase = 255;

    CVantelManager();
    virtual ~CVantelManager();

    // 0, or the failing step's code; on failure the manager has no engine and no settings.
    virtual int SetPreferences(const char* base, const char* extra, VantelNotifyFn notify,
                               unsigned long data);
    // The stored base and extra texts (SetPreferences stores none); 0.
    virtual int GetPreferences(char* base, char* extra, VantelNotifyFn* notify,
                               unsigned long* data) const;
    // One 8-bit colour into `out` (GetChannels() bytes); -1 when `out` is null.
    virtual int RGB2Multichannel(uint8_t r, uint8_t g, uint8_t b, uint8_t* out);
    // -1 for missing arguments or a count of 0, 0 without an engine, -108 for an unexpected
    // failure; else the engine's result.
    virtual int RGB8ToMultichannel(const uint8_t* src, uint8_t* dst, long count);
    virtual int RGB16ToMultichannel(const uint16_t* src, uint16_t* dst, long count);

    virtual void SetFlags(int64_t f) { flags = f; }
    virtual int64_t GetFlags() const { return flags; }
    virtual void SetTemporaryFolder(const char* path);
    // Copies the folder when its length is below `size`.
    virtual bool GetTemporaryFolder(char* buffer, size_t size) const;
    virtual int GetChannels() const;
    // The cache file name (no folder) when its length is below `size`.
    virtual bool GetCacheFileName(const char* base, const char* extra, char* buffer,
                                  size_t size) const;
    // Calls `callback` with each built-in name in table order, whatever it returns; false
    // without a callback.
    virtual bool EnumCfgs(int (*callback)(const char* name, void* data), void* data) const;
    // Whether `name` is a built-in name (exact). With no buffer `length` receives the text's
    // length; with one, the text is copied (no terminator) when `length` is large enough.
    virtual bool GetCfgByName(const char* name, long& length, char* buffer) const;

    virtual void SetFilter(CVantelIF* engine);
    virtual CVantelIF* GetFilter() const { return engine.get(); }
    virtual void SetDataContainer(CVantel* settings);
    virtual CVantel* GetDataContainer() const { return settings.get(); }
    virtual void SetNotifyFnPtr(VantelNotifyFn fn) { notify = fn; }
    virtual VantelNotifyFn GetNotifyFnPtr() const { return notify; }
    virtual void SetExtraDataPtr(unsigned long d) { notifyData = d; }
    virtual unsigned long GetExtraDataPtr() const { return notifyData; }

    // The full path of the cache file of these preferences.
    std::string CachePath(const char* base, const char* extra) const;

    // The generated image: 4096 x 4096 RGB pixels whose order is the cache's entry order.
    // Without a buffer it only reports the size.
    static size_t GenerateCacheData(uint8_t* buffer);

private:
    CVantelManager(const CVantelManager&) = delete;
    CVantelManager& operator=(const CVantelManager&) = delete;
    int _Load(const char* base, const char* extra);
    void _AttachCache(const char* base, const char* extra);
    void _Release();

    // Released in reverse: cache lookup, engine, settings.
    std::unique_ptr<CVantel> settings;
    std::unique_ptr<CVantelIF> engine;
    std::unique_ptr<CVantelCacheContainer> cacheLookup;
    std::string baseText;
    std::string extraText;
    std::string temporaryFolder;
    int64_t flags = 0;
    VantelNotifyFn notify = nullptr;
    unsigned long notifyData = 0;
};
