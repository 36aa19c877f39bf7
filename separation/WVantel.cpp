// WVantel.cpp (separation)

#include "WVantel.h"

#include "CVantelIF.h"
#include "CVantelManager.h"

namespace
{

// Wraps CVantelManager in C functions that work on an opaque handle. A caller creates the handle,
// sets flags before preferences because loading the preferences reads them, asks for the channel
// count to size its output, converts pixels and ends the handle.
CVantelManager* _manager(void* engine)
{
    return static_cast<CVantelManager*>(engine);
}

} // namespace

extern "C" {

void* qor_InitVantel(void)
{
    try {
        // Exceptions must not cross the C boundary, so a failed construction becomes a null
        // handle.
        return new CVantelManager;
    }
    catch (...) {
        return nullptr;
    }
}

int qor_SetFlags(void* engine, long flags)
{
    if (engine)
        _manager(engine)->SetFlags(flags);
    return 0;
}

int qor_SetPreferences(void* engine, const char* base, const char* extra)
{
    if (engine)
        _manager(engine)->SetPreferences(base, extra, nullptr, 0);
    return 0;
}

int qor_GetChannels(void* engine)
{
    return engine ? _manager(engine)->GetChannels() : 0;
}

int qor_RGB2Multichannel(void* engine, const unsigned short* in, unsigned short* out, int count)
{
    if (!engine || !in || !out || count == 0)
        return -1;
    // The engine is called directly because the manager's own RGB16ToMultichannel returns 0 when
    // there is no engine, while this function has to return -1.
    CVantelIF* filter = _manager(engine)->GetFilter();
    if (!filter || count < 0)
        return -1;
    try {
        long progress = 0;
        return filter->RGB16ToMultichannel(in, out, count, count, &progress, nullptr, 0);
    }
    catch (int code) {
        return code;
    }
    catch (...) {
        return -108;
    }
}

void qor_EndVantel(void* engine)
{
    delete _manager(engine);
}

} // extern "C"
