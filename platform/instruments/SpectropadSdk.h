/* SpectropadSdk.h (instruments)
 * The Spectropad device library the driver calls: the instrument is opened and closed, driven
 * by text commands ending in a carriage return, measures spots (whose printed reply is read
 * character by character) and strips (measured against a parsed chart definition into a
 * target record). A waiting measurement returns when the cancel flag is set.
 * Which implementation answers (none, or the simulator) is chosen by the C++ side; with none
 * no instrument is ever connected. */

#ifndef QOR_SPECTROPADSDK_H
#define QOR_SPECTROPADSDK_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One patch of a measured strip (7,872 bytes). The spectrum is indexed by wavelength / 10. */
typedef struct SpectroPatchResult
{
    unsigned char reserved0[48];
    double L;                                   /* 48 */
    unsigned char reserved1[16];
    double a;                                   /* 72 */
    double b;                                   /* 80 */
    unsigned char reserved2[2672 - 88];
    double spectrum[100];                       /* 2672: 0 to 990 nm */
    unsigned char reserved3[7872 - 3472];
} SpectroPatchResult;

/* The target record (6,824 bytes) that parsing a chart fills and a line measurement reads. */
typedef struct SpectroTarget
{
    unsigned char reserved0[32];
    int32_t patchCount;                         /* 32: patches of the strip */
    int32_t rowCount;                           /* 36 */
    int32_t columnCount;                        /* 40 */
    int32_t stripCount;                         /* 44 */
    int32_t lineState;                          /* 48: 1 before every line measurement */
    unsigned char reserved1[4];
    double stripLength;                         /* 56: mm */
    unsigned char reserved2[704 - 64];
    SpectroPatchResult* patches;                /* 704: one per patch */
    unsigned char reserved3[1044 - 712];
    int32_t illuminant;                         /* 1044: the V17 code */
    int32_t observer;                           /* 1048: the V18 flag */
    unsigned char reserved4[6652 - 1052];
    int32_t filter;                             /* 6652: 2 with the UV filter, else 0 */
    unsigned char reserved5[6824 - 6656];
} SpectroTarget;

#ifdef __cplusplus
static_assert(sizeof(SpectroPatchResult) == 7872, "patch result size");
static_assert(offsetof(SpectroPatchResult, L) == 48, "L");
static_assert(offsetof(SpectroPatchResult, a) == 72, "a");
static_assert(offsetof(SpectroPatchResult, b) == 80, "b");
static_assert(offsetof(SpectroPatchResult, spectrum) == 2672, "spectrum");
static_assert(sizeof(SpectroTarget) == 6824, "target size");
static_assert(offsetof(SpectroTarget, patchCount) == 32, "patchCount");
static_assert(offsetof(SpectroTarget, rowCount) == 36, "rowCount");
static_assert(offsetof(SpectroTarget, columnCount) == 40, "columnCount");
static_assert(offsetof(SpectroTarget, stripCount) == 44, "stripCount");
static_assert(offsetof(SpectroTarget, lineState) == 48, "lineState");
static_assert(offsetof(SpectroTarget, stripLength) == 56, "stripLength");
static_assert(offsetof(SpectroTarget, patches) == 704, "patches");
static_assert(offsetof(SpectroTarget, illuminant) == 1044, "illuminant");
static_assert(offsetof(SpectroTarget, observer) == 1048, "observer");
static_assert(offsetof(SpectroTarget, filter) == 6652, "filter");
#endif

typedef int (*Spectro_ErrorHandler)(const char* message);
typedef void (*Spectro_DoEventsHandler)(void);
typedef void (*Spectro_Progressor)(int percent);

/* Non-zero when an instrument is connected and now open. */
int Spectro_Init(int port, int options);
void Spectro_Close(void);
void Spectro_Set_s_pSpectroPath(const char* folder);
const char* Spectro_Get_s_pSpectroPath(void);
const char* Spectro_Get_s_pModel(void);
void Spectro_SetErrorHandler(Spectro_ErrorHandler handler);
void Spectro_SetDoEventsHandler(Spectro_DoEventsHandler handler);
void Spectro_SetProgressor(Spectro_Progressor progressor);
void Spectro_SendCommand(const char* command);
/* Non-zero on success. */
int Spectro_Calibrate(void);
int Spectro_ErrorGetLast(void);
void Spectro_Set_s_bCancel(int cancel);
int Spectro_Get_s_bCancel(void);
/* 1 on success; the target's patch results are allocated. */
int Spectro_ParseFile(SpectroTarget* target, const char* path);
/* Waits for a strip (or the cancel flag) and fills the target's patch results. */
void Spectro_MeasureLine(SpectroTarget* target, void* reserved);
void Spectro_FreeTarget(SpectroTarget* target);
/* Waits for a spot reading (or the cancel flag); 1 when one was taken. */
int Spectro_Measure(int wait);
/* Non-zero when a character of the printed reply was delivered into c; count receives how
 * many characters of the reply remain. */
int Spectro_GetChar(char* c, int* count);

#ifdef __cplusplus
}
#endif

#endif
