// QorSeparationEngines.h (qorVips)
// What the separation operations call of the two colour-separation engines: the settings-text
// engine and the workflow engine. The engines' library defines these functions; until it is
// linked in, the declarations stay unresolved (weak) and the operations report the engines
// missing.

#pragma once

extern "C" {

void* qor_InitVantel(void) __attribute__((weak));
int qor_SetFlags(void* engine, long flags) __attribute__((weak));
int qor_SetPreferences(void* engine, const char* base, const char* extra) __attribute__((weak));
int qor_GetChannels(void* engine) __attribute__((weak));
int qor_RGB2Multichannel(void* engine, const unsigned short* in, unsigned short* out, int count)
    __attribute__((weak));
void qor_EndVantel(void* engine) __attribute__((weak));

void* vntCreateTransform(const char* settings, const char* variables) __attribute__((weak));
int vntGetInChannels(void* transform) __attribute__((weak));
int vntGetOutChannels(void* transform) __attribute__((weak));
int vntGetOutBPC(void* transform) __attribute__((weak));
int vntGetInBPC(void* transform) __attribute__((weak));
int vntConvertColors(void* transform, const void* input, void* output, int pixelsPerRow,
    int rows, int inputRowBytes, int outputRowBytes) __attribute__((weak));
void vntCloseTransform(void** transform) __attribute__((weak));

} // extern "C"
