// WVantel.h (separation)
// The plain functions through which the colour library and the image operations reach the
// settings-text separation engine. The handle is a CVantelManager; every function accepts a
// null handle.

#pragma once

extern "C" {

// A new engine, owned by the caller until qor_EndVantel.
void* qor_InitVantel(void);
// The engine's flags (bit 0: result cache); always 0.
int qor_SetFlags(void* engine, long flags);
// Loads a built-in name or settings file and extra parameters; always 0 (a failure leaves an
// engine with 0 channels).
int qor_SetPreferences(void* engine, const char* base, const char* extra);
// The number of ink channels; 0 for a null handle.
int qor_GetChannels(void* engine);
// `count` pixels of 16-bit R, G, B into qor_GetChannels() 16-bit inks each. -1 for a null
// handle or buffer, a count of 0 or no engine; else the engine's result.
int qor_RGB2Multichannel(void* engine, const unsigned short* in, unsigned short* out, int count);
void qor_EndVantel(void* engine);

} // extern "C"
