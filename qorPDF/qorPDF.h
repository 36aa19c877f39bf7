/* qorPDF.h (qorPDF)
 * The PDF library: questions about PDF and PostScript files, and one page rendered in bands.
 *
 * A renderer is made for one page from a settings text ("RenderPdfSettings" XML, or the path of
 * such a file), asked for its sizes, read by rectangles and closed. Rectangles are cut out of a
 * band the library renders on a worker thread of the renderer; a rectangle must lie inside the
 * page and inside one band (horizontal bands: full page width, at least 64 rows; vertical
 * bands: full page height, at least 64 columns). Pixels are interleaved, colour channels
 * composited over white paper, then the extra channel (the page's coverage) when there is one.
 * 16-bit samples are in host order.
 *
 * Colour models: 0 RGB, 1 CMYK, 2 multichannel, 3 Lab, 4 gray.
 *
 * A colour callback takes the colour work of a renderer (codes 100 to 104, records below). Its
 * (function, user) pair must be registered with qorPDF_registerColorCallback before a settings
 * text names it in "QorColorLib" ("pFn", "pData" written with "%p"); an unregistered pair is
 * ignored. The callback runs on the renderer's worker thread.
 *
 * Failures return -1 (or null); no exception leaves the library. */

#pragma once

#include "qorExport.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#include <cstddef>
#endif

typedef struct qorPDF_RENDERER qorPDF_RENDERER;

/* int callback(int code, void* block, void* user): 0 means success. */
typedef int (*qorPDF_ColorCallback)(int code, void* block, void* user);
typedef int (*qorPDF_ProgressCallback)(int percent, void* user);

/* One colorant of a page. space: 0 RGB, 1 CMYK, 3 Lab, 4 gray, -1 other. */
typedef struct qorPDF_COLORANT
{
    char name[256];
    double values[4];
    int32_t space;
} qorPDF_COLORANT;

typedef struct qorPDF_CLR_CHANNEL
{
    int32_t index;
    char name[258];
    int32_t subtractive;
} qorPDF_CLR_CHANNEL;

/* Code 100 answer (kind 0 or 1 gray, 2 RGB, 3 CMYK, 4 Lab, 5 multichannel) and the first part
 * of a code 101 request (kind 1 gray, 2 RGB, 3 CMYK, 4 Lab). */
typedef struct qorPDF_CLR_SPACE
{
    int32_t kind;
    int32_t channelCount;
    int32_t bitsPerComponent;
    qorPDF_CLR_CHANNEL channels[32];
    char reserved[8512];
    void* profile;
    char reserved2[4];
} qorPDF_CLR_SPACE;

/* Code 101: the source space, then the object type (0 image, 1 vector). */
typedef struct qorPDF_CLR_REQUEST
{
    qorPDF_CLR_SPACE space;
    int32_t objectType;
} qorPDF_CLR_REQUEST;

typedef struct qorPDF_CLR_PROFILE
{
    char name[513];
    char name2[513];
    const void* data;
    int64_t length;
} qorPDF_CLR_PROFILE;

#pragma pack(push, 1)
/* Code 102: count pixels from the source space of the last 101 into the output space. */
typedef struct qorPDF_CLR_CONVERT
{
    int32_t count;
    const void* source;
    void* destination;
} qorPDF_CLR_CONVERT;
#pragma pack(pop)

/* Code 103: alternate kind 2 RGB, 4 Lab, 3 CMYK; alternate values as four floats. The caller
 * fills one float per output channel at output, and may set tableFlag at the first call. */
typedef struct qorPDF_CLR_SEPARATION
{
    char name[514];
    int32_t alternateKind;
    float alternate[4];
    float tint;
    float* output;
    int32_t tableFlag;
} qorPDF_CLR_SEPARATION;

#ifdef __cplusplus
static_assert(sizeof(qorPDF_COLORANT) == 296, "colorant entry");
static_assert(sizeof(qorPDF_CLR_CHANNEL) == 268, "channel entry");
static_assert(offsetof(qorPDF_CLR_SPACE, reserved) == 8588, "space description");
static_assert(offsetof(qorPDF_CLR_SPACE, profile) == 17104, "space description");
static_assert(sizeof(qorPDF_CLR_SPACE) == 17120, "space description");
static_assert(offsetof(qorPDF_CLR_REQUEST, objectType) == 17120, "transform request");
static_assert(sizeof(qorPDF_CLR_PROFILE) == 1048, "profile record");
static_assert(sizeof(qorPDF_CLR_CONVERT) == 20, "conversion block");
static_assert(offsetof(qorPDF_CLR_SEPARATION, alternateKind) == 516, "separation block");
static_assert(offsetof(qorPDF_CLR_SEPARATION, output) == 544, "separation block");
static_assert(sizeof(qorPDF_CLR_SEPARATION) == 560, "separation block");
#endif

/* 1 for a regular, available PDF (AI included) with at least one page, or PostScript file
   (DOS-EPS included), else 0. A PDF that needs a user password is no document. */
QOR_API int qorPDF_isValid(const char* path);
/* Why the last qorPDF_isValid or qorPDF_createRenderer of the calling thread refused its file
   (the document library's or Ghostscript's own words where they gave any), without the file's
   name; empty after an accepted file or where there is nothing to say. */
QOR_API const char* qorPDF_lastFailure(void);
/* The page count: the pages a PDF's page tree holds (0 included), PostScript "%%Pages:" of
   the file's own header or trailer, else 1; -1 for a PDF that needs a password. */
QOR_API int qorPDF_getPages(const char* path);
/* 1 and the page's crop box as displayed (rotation applied), in points; for PostScript 0 and
   the "%%BoundingBox:" of the file's own header or trailer (0 0 595 842 without one); -1 for
   a PDF that needs a password. */
QOR_API int qorPDF_getBoundingBox(const char* path, double box[4], int page);
/* Null for an empty page box, a page too large in pixels, a PDF that needs a password, or no
   band memory. "PostScriptTimeLimit" (seconds, 300 by default) stops a PostScript conversion
   that takes longer; "PostScriptMemoryLimit" (MiB of address space, 2048 by default) and
   "PostScriptFileLimit" (MiB it writes in all, 4096 by default) fail one that needs
   more; its bands then fail. Settings that cannot be read are ignored (RGB, 3
   channels); no settings give RGB with the extra channel. A PostScript page is its
   "%%BoundingBox:" (converted at the first pixels asked for); without one, it is converted
   here and is as large as its page device (A4 when the conversion fails). */
QOR_API qorPDF_RENDERER* qorPDF_createRenderer(const char* path, const char* settings,
                                               int page);
/* 0; every out-pointer is optional. */
QOR_API int qorPDF_getSizes(qorPDF_RENDERER* renderer, int* model, int* channels, int* bits,
                            float* resX, float* resY, int* width, int* height,
                            size_t* rowBytes);
/* 0 with height packed rows of width pixels in dst; -1 outside the page or one band, for bit
   depths other than 8 and 16, and when the band cannot be rendered. */
QOR_API int qorPDF_getRect(qorPDF_RENDERER* renderer, int x, int y, int width, int height,
                           void* dst);
/* The output profile's size and its bytes in *profile (free them with free()), or 0. */
QOR_API long qorPDF_getOutputProfile(qorPDF_RENDERER* renderer, void** profile);
/* 0; closes *renderer and sets it to null. Null addresses and handles do nothing. */
QOR_API int qorPDF_closeRenderer(qorPDF_RENDERER** renderer);
/* 1 stops every PostScript conversion running in the process (its helper is killed and its
   folders removed; its bands fail) and fails every conversion asked for until a call with 0
   for each call with 1; 0 ends one such call. A cancelled conversion is not remembered as a
   failure of its file. Returns 0. */
QOR_API int qorPDF_cancelConversions(int cancel);
/* 1 while the page's pixels wait for a PostScript conversion that has not run: its size came
   from the file's comments (a bounding box) alone; else 0, also for a null handle. */
QOR_API int qorPDF_isDeferred(qorPDF_RENDERER* renderer);
/* 0 when the pair is registered (or unregistered); -1 for a null function. */
QOR_API int qorPDF_registerColorCallback(qorPDF_ColorCallback fn, void* user);
QOR_API int qorPDF_unregisterColorCallback(qorPDF_ColorCallback fn, void* user);

/* Built but not exported. */
QOR_EXTERN_C int qorPDF_setProgressCB(qorPDF_RENDERER* renderer,
                                      qorPDF_ProgressCallback callback, void* user);
QOR_EXTERN_C int qorPDF_getColorants(qorPDF_RENDERER* renderer, qorPDF_COLORANT* list);
QOR_EXTERN_C long qorPDF_getPdfXMP(const char* path, void** xmp);
