/* qorRipEngine.h (qorRipEngine)
 * The plain-function interface of the RIP engine library, for C99 and C++ hosts.
 *
 * Results and errors
 * - 0 is success and -1 is failure. A null handle gives -1 without a report; qorRE_Abort(NULL)
 *   gives 0. No exception leaves a call.
 * - A failure reaches the handle's error callback as a code and a text. For an engine failure the
 *   text is its name text, ": ", the message and "\n"; a wrapped failure gives the inner code and
 *   message under the outer name.
 * - The error callback runs on the failing thread under the library's error lock, so it must not
 *   call into the library. Its result is ignored.
 * - Job calls need a started library: before qorRE_InitLibrary* or after qorRE_DoneLibrary they
 *   give -1 without a report (qorRE_CloseJob still frees the handle).
 *
 * Threads
 * - Any thread may call. Calls on one handle are serialised by a recursive lock; calls on
 *   different handles run in parallel.
 * - qorRE_Abort may be called from any thread at any time: it marks the handle cancelled, stops
 *   the image computations and waits up to about 3 s for a running call on the handle to end.
 *   Every later call on the handle fails with 103 "Cancel exception: Process cancelled\n".
 * - qorRE_CloseJob must not overlap another call on the same handle.
 * - Tile, file and end callbacks run on the calling thread with the handle locked: they must not
 *   wait for another thread's call on that handle.
 * - The progress callback may run on a worker thread; its percent is at most 100 and its result
 *   is ignored.
 *
 * Rectangles: re_RECT is left, top, right, bottom; right and bottom are exclusive and clamped to
 * the page; -1 in left or top means 0, -1 in right or bottom means the full width or height.
 */

#ifndef QOR_RIP_ENGINE_H
#define QOR_RIP_ENGINE_H

#include <stdbool.h>
#include <stdint.h>

#if defined(__GNUC__)
#define QOR_RE_API __attribute__((visibility("default")))
#else
#define QOR_RE_API
#endif

#ifdef __cplusplus
extern "C" {
class CRipEngineData;                                   /* opaque job handle */
#else
typedef struct CRipEngineData CRipEngineData;           /* opaque job handle */
#endif

typedef struct re_RECT
{
    int32_t left, top, right, bottom;
} re_RECT;

/* Host callbacks. */
typedef int (*qorRE_ErrorFn)(int code, const char* text, void* user);
typedef int (*qorRE_ProgressFn)(double percent, void* user);
typedef int (*qorRE_PageProgressFn)(int page, int count, void* user);
typedef void (*qorRE_WarningFn)(const char* text, void* user);
/* Called with (file-name part, reference, &NULL, user); *result must come from malloc. */
typedef int (*qorRE_SourcePathFn)(const char* name, const char* path, char** result, void* user);
typedef int (*qorRE_ColorSubstFn)(void* values, int position, int* format, char* profile,
                                  int profileSize, char* name, int nameSize,
                                  unsigned long* options, void* user);
/* Header call: the first seven pointers are filled, pixels and rect are NULL, rowSamples 0.
 * Tile call: the first seven are NULL; rect is int32_t[4] top, left, bottom, right (exclusive);
 * rows one after another, rowSamples = tile width x bands. 0 means success. */
typedef int (*qorRE_ImageProviderFn)(int* width, int* height, int* bands, int* bits, int* space,
                                     double* xdpi, double* ydpi, void* pixels, void* rect,
                                     unsigned long rowSamples, void* user);
/* A finished tile; pixels are valid during the call only; rowBytes = width x bands x bits / 8.
 * A non-zero result stops the read. */
typedef int (*qorRE_TileFn)(int left, int top, int width, int height, void* pixels,
                            int rowBytes, int bands, int bitsPerSample, void* user);
/* A tile written to disk; the path is UTF-8 with a byte-order mark in front. */
typedef int (*qorRE_FileTileFn)(int left, int top, int width, int height, const char* path);
typedef void (*qorRE_EndFn)(void* user);

/* --- fib --- */
/* Library life. Job calls need a started library. Init, Done, Init works; a second Init only
 * sets the working profiles up again. cacheMiB <= 0 means 64 MiB; the budget is cacheMiB x
 * 1,048,576 bytes, at most 2,147,483,647. Library flag 0x2000 turns on the image library's file
 * cache. The three texts are reserved and ignored. Done leaves open handles open. */
QOR_RE_API const char* qorRE_VersionLibrary(void);                          /* "2.3.46" */
QOR_RE_API int qorRE_InitLibrary(const char* reserved1, const char* reserved2,
                                 const char* reserved3);
QOR_RE_API int qorRE_InitLibraryWithCache(const char* reserved1, const char* reserved2,
                                          const char* reserved3, int cacheMiB);
QOR_RE_API int qorRE_InitLibraryWithCacheEx(const char* reserved1, const char* reserved2,
                                            const char* reserved3, int cacheMiB,
                                            unsigned int flags);
QOR_RE_API int qorRE_DoneLibrary(void);                                     /* always 0 */

/* Job formats: -1 unusable, 0 an existing .xml/.tjb file whose root is "Job" (any case), 1 an
 * existing .xjb archive (not opened), 2 XML text whose root is "Job". The Ex form reports a
 * failure to onError with the job argument pointer as user data. */
QOR_RE_API int qorRE_GetJobFormat(const char* job);
QOR_RE_API int qorRE_GetJobFormatEx(const char* job, qorRE_ErrorFn onError);

/* Creates a handle: the job (a file path or XML text), then ticket1, then ticket2 merged over it
 * (each a path to an XML file or XML text; NULL or empty is skipped). user is passed to all
 * three callbacks. NULL on failure. Creation flags:
 *   0x4 elapsed times on stdout        0x200 force 8 bits per component
 *   0x8 "Job.xml", "RefactorJob.xml"   0x400 force 16 bits per component (wins over 0x200)
 *       in the current directory       0x800 cache transform before the automatic repeat
 *   0x10 one trace line per call,      0x1000 refactor at creation (failure: NULL)
 *        and the handler also logs     0x8000 reserved: the library's stale mark */
QOR_RE_API CRipEngineData* qorRE_CreateJob(const char* job, const char* ticket2,
                                           const char* ticket1, unsigned int flags,
                                           qorRE_ErrorFn onError,
                                           qorRE_SourcePathFn onSourcePath,
                                           qorRE_ColorSubstFn onColorSubst, void* user);
/* Aborts and frees the handle and sets *handle to NULL; NULL or *handle NULL does nothing. */
QOR_RE_API void qorRE_CloseJob(CRipEngineData** handle);
/* 0 once no call runs on the handle, -1 after waiting about 3 s; 0 for NULL. */
QOR_RE_API int qorRE_Abort(CRipEngineData* h);
/* With 1, stops the PostScript conversions running in the process, those of calls without a
 * handle (image information) included, and fails new ones until as many calls with 0 follow.
 * Any thread may call. Always 0. */
QOR_RE_API int qorRE_CancelConversions(int cancel);

/* Callback setters: 0, or -1 for a NULL handle or a failure. SetErrorHandlerCB replaces the
 * handle's error callback and its user data. */
QOR_RE_API int qorRE_SetProgressCB(CRipEngineData* h, qorRE_ProgressFn fn, void* user);
QOR_RE_API int qorRE_SetPageProgressCB(CRipEngineData* h, qorRE_PageProgressFn fn, void* user);
/* Warnings: a placed object that the page leaves out (no source has its SourceID, or its source
 * is a folder, a pipe or a file that is no image) is told once, on the calling thread, with a
 * text naming the object, its page and the reason. */
QOR_RE_API int qorRE_SetWarningCB(CRipEngineData* h, qorRE_WarningFn fn, void* user);
QOR_RE_API int qorRE_SetErrorHandlerCB(CRipEngineData* h, qorRE_ErrorFn fn, void* user);
QOR_RE_API int qorRE_SetSourceProviderCB(CRipEngineData* h, const char* name,
                                         qorRE_ImageProviderFn fn, void* user);

/* The image library's interpretation for an engine space code (-1 when unknown). */
QOR_RE_API int qorRE_ImageProviderSpace(int spaceCode);
/* The image library's worker-thread count, for every job of the process. */
QOR_RE_API void qorRE_SetActiveThreads(int threads);
/* --- end fib --- */

/* --- rr --- */
/* Pixels of page `page` (negative: page 0) in rect (see Rectangles) into buffer: width and
 * height receive the clamped size and *size the bytes needed. With a buffer, *size holds its
 * capacity on entry; too small fails with 127 "Should be N bytes long" and leaves the buffer
 * untouched; a buffer without size gives -1. A NULL buffer only measures. Layout: rows top to
 * bottom, pixels left to right, bands interleaved, samples in native byte order, no padding. */
QOR_RE_API int qorRE_GetRect(CRipEngineData* h, const re_RECT* rect, unsigned char* buffer,
                             long* size, int* width, int* height, int page);
/* As qorRE_GetRect, from the image entering (after 0) or leaving transform `transform` of object
 * `object`; interpretation (a libvips interpretation), bands and bits describe that image. */
QOR_RE_API int qorRE_GetRectTransform(CRipEngineData* h, const re_RECT* rect,
                                      unsigned char* buffer, long* size, int* width,
                                      int* height, int* interpretation, int* bands, int* bits,
                                      int page, int object, int transform, int after);
/* Tiles of 128 x 128 on a grid from the page origin, edge tiles smaller, in the order they
 * finish; then onEnd once. A non-zero onTile result stops the read, and onEnd then comes only
 * if that tile was the last one. Returns when the read ended: 0, or -1. */
QOR_RE_API int qorRE_GetRectAsync(CRipEngineData* h, const re_RECT* rect, qorRE_TileFn onTile,
                                  qorRE_EndFn onEnd, int page, void* user);
/* As qorRE_GetRectAsync with tiles of tileWidth x tileHeight written to
 * folder/<baseName>_<column>_<row>.<extension>, each at the full tile size (edge tiles padded
 * white), the format following the extension. An empty folder or base name writes no file and
 * calls no onFile, but onEnd still comes. */
QOR_RE_API int qorRE_GetRectAsyncToDisk(CRipEngineData* h, const re_RECT* rect,
                                        qorRE_FileTileFn onFile, qorRE_EndFn onEnd, int page,
                                        void* user, const char* folder, const char* baseName,
                                        const char* extension, int tileWidth, int tileHeight);
/* --- end rr --- */

/* --- info --- */
/* Text results: the text's length plus one; the text and its zero are copied only into a
 * buffer that is not NULL and holds both, otherwise the buffer is left untouched. A NULL buffer
 * measures. Options of JobInfo and PageInfo: 0x2 adds the output profile ("Profile", hex in
 * "Data" chunks); 0x4000000 adds the coverage document (JobInfo only) and always builds the
 * document instead of answering from a stored information file. */
QOR_RE_API long qorRE_GetJobInfo(CRipEngineData* h, char* buffer, unsigned long size,
                                 unsigned long options);
/* A page the job does not have is reported (126) and gives -1; a failed preprocess reports
 * code 0 "Preprocess failed: \n". */
QOR_RE_API long qorRE_PageInfo(CRipEngineData* h, char* buffer, unsigned long size, int page,
                               unsigned long options);
/* The coverage and histogram document ("ImageInfo") of the page image: its size with the zero,
 * or -1 unreported (also when the buffer is too small). */
QOR_RE_API long qorRE_PageHistogram(CRipEngineData* h, char* buffer, unsigned long size,
                                    int page);
/* --- end info --- */

/* --- query --- */
/* The job's output file name, output path and output format, each in UTF-8 behind the three
 * bytes of the UTF-8 byte-order mark, into the buffers that are not NULL: 0, or -1 unreported.
 * The old form writes at most 4096 bytes per buffer (mark and zero included), cut at a
 * character boundary; the Ex form takes each buffer's capacity and gives -1, writing nothing,
 * when a text with its mark and zero does not fit. */
QOR_RE_API int qorRE_GetJobOutputFileName(CRipEngineData* h, char* name, char* path,
                                          char* format);
QOR_RE_API int qorRE_GetJobOutputFileNameEx(CRipEngineData* h, char* name,
                                            unsigned long nameSize, char* path,
                                            unsigned long pathSize, char* format,
                                            unsigned long formatSize);
/* The output profile's size in bytes (the job's profile file, else the profile cached for the
 * page image), 0 when there is none, -1 unreported on failure. The bytes are copied when buffer
 * is not NULL and size holds them. */
QOR_RE_API long qorRE_GetJobProfile(CRipEngineData* h, void* buffer, unsigned long size,
                                    int page);
/* Saves the refactored job to path: 0, or -1 unreported. */
QOR_RE_API int qorRE_SaveRefactoredJob(CRipEngineData* h, const char* path);

/* Text results return the text's length plus one and copy it only into a buffer that holds it
 * with its zero; a NULL buffer measures.
 * Image information: flags bit 0 adds coverages and histograms, bit 1 the quantizer palette,
 * whose colour count and tree depth are palette[0] and palette[1] (NULL means 0, 0). Failures
 * reach onError with the file pointer as user data; a buffer without room for the zero fails
 * with 127 "Size error". -1 on failure. */
QOR_RE_API long qorRE_GetImageInformation(const char* file, unsigned long flags, char* buffer,
                                          int size, qorRE_ErrorFn onError, int* palette);
QOR_RE_API long qorRE_GetImageInfo(const char* file, unsigned char flags, char* buffer,
                                   int size);
QOR_RE_API long qorRE_GetImageInfoEx(const char* file, unsigned char flags, char* buffer,
                                     int size, qorRE_ErrorFn onError);
/* Image resources. The calls below take no handle: failures reach the handler of the most
 * recently used open handle, or the default one. The block's size, or -1; the block is copied
 * when buffer is not NULL and size holds it. A name of "Colorations" (any case) selects id 0
 * for index -1 and id 1 otherwise; every other name selects id 7. */
QOR_RE_API long qorRE_GetImageResourceEx(const char* file, int id, short index, void* buffer,
                                         long size);
QOR_RE_API long qorRE_GetImageResource(const char* file, const char* name, short index,
                                       void* buffer, int size);
/* Rewrites the block in the file (failure: 100 "Update resource failed", -1); then, given a
 * buffer and a size, reads the updated block back as qorRE_GetImageResourceEx, else 0. The
 * name form always uses id 7 and ignores the name. */
QOR_RE_API long qorRE_UpdateImageResourceEx(const char* file, int id, short index,
                                            void* buffer, long size);
QOR_RE_API long qorRE_UpdateImageResource(const char* file, const char* name, short index,
                                          void* buffer, int size);
/* The texture point of the model image's point (x, y) through a panel: 0, or -1 with 100
 * "Texture is not valid". */
QOR_RE_API int qorRE_CalculateVirtualTexturePt(const char* file, int panel, long x, long y,
                                               long* tx, long* ty);
/* The image package's comparison of two image files; 0 on any failure (a file that cannot be
 * opened reports 120). */
QOR_RE_API int qorRE_ImageCompare(const char* fileA, const char* fileB);
QOR_RE_API int qorRE_ImageCompareEx(const char* fileA, const char* fileB, char* output);
/* --- end query --- */

/* --- archive --- */
/* Packed job archives. qorRE_CreateJob with a ".xjb" file unpacks it into a private folder that
 * outlives the handle; these calls drop those folders once no handle of the archive is open.
 * qorRE_FlushJob forgets one archive (paths compared without case), qorRE_Flush all of them.
 * 0, or -1 on failure. */
QOR_RE_API int qorRE_Flush(void);
QOR_RE_API int qorRE_FlushJob(const char* archive);
/* Writes the job into folder/name/ or, with flag 0x02, as the archive "<name>.xjb" (placed in
 * folder's parent when folder has no trailing "/"). 0x08/0x10/0x20/0x800/0x1000 add JPEG
 * previews of 128/256/512/1024/2048 pixels, 0x80 the information documents, 0x40 never
 * replaces an archive ("name-k.xjb"), 0x10000000 (without 0x40) fails rather than replace an
 * archive or folder (an archive also when it appears during the export). A name that is empty,
 * ".", ".." or holds "/" gives -1 with 116 before anything is removed. 0, or -1. */
QOR_RE_API int qorRE_ExportJob(CRipEngineData* h, const char* folder, const char* name,
                               unsigned long flags);
/* --- end archive --- */

/* --- preview --- */
/* Previews: the page fitted into width x height, proofed to sRGB, 8-bit RGB, laid out as in
 * qorRE_GetRect. A packed job's stored preview of the page is used unless the handle's stale
 * mark is set; it is fitted into the box keeping its aspect. Options:
 *   0x1 compose a preview when no stored one is usable (otherwise -1)
 *   0x10 trace line with the temporary file (to disk)
 *   0x20 write the target directly, with no temporary file (to disk)
 *   0x40000 / 0x80000 / 0x100000 demand style 0 / 1 / 2 (to disk; the style persists)
 * Failures give -1 and are not reported. */
/* A NULL buffer measures: width and height receive the preview's size, the result is its byte
 * count. With a buffer, size is its capacity; too small gives -1. */
QOR_RE_API long qorRE_PreviewToMemEx(CRipEngineData* h, int* width, int* height,
                                     unsigned char* buffer, long size, unsigned long options,
                                     int page);
QOR_RE_API long qorRE_PreviewToMem(CRipEngineData* h, int* width, int* height,
                                   unsigned char* buffer, long size, unsigned long options);
/* Writes the preview to target ("file.ext[:options]" as qorRE_ExportToDisk); page -1 writes
 * every page (base name as qorRE_ExportToDisk's names), calling the page-progress callback with
 * (page, page count) before each. An extension the writer lacks becomes "tif". 0, or -1. */
QOR_RE_API int qorRE_PreviewToDiskEx(CRipEngineData* h, int width, int height,
                                     const char* target, unsigned long options, int page);
QOR_RE_API int qorRE_PreviewToDisk(CRipEngineData* h, int width, int height,
                                   const char* target, unsigned long options);
/* Always 1, for any handle (the page count is JobInfo's "SourcePages"). */
QOR_RE_API int qorRE_GetPages(CRipEngineData* h);
/* Always 0. */
QOR_RE_API int qorRE_GetPrintRect(CRipEngineData* h);
QOR_RE_API int qorRE_GetPrintInfo(CRipEngineData* h);
/* Resizes page `page` (-1: every page) to width and height (texts with units, as in the job)
 * and sets the stale mark: 0, or -1. */
QOR_RE_API int qorRE_ResizePageEx(CRipEngineData* h, int page, const char* width,
                                  const char* height, unsigned long options);
QOR_RE_API int qorRE_ResizePage(CRipEngineData* h, int page, const char* width,
                                const char* height);
/* --- end preview --- */

/* --- settings --- */
/* The user data of qorRE_SendMessage's notification. "UpdateColorations" takes the source Id
 * as value and the XCM text as pointer. */
typedef struct re_MESSAGE
{
    int32_t value;
    void* pointer;
} re_MESSAGE;

/* Settings take effect at the next pixel call; 0, or -1 after the failure was reported. */
/* Clears the job's output print scheme and restarts it: every source opens again. */
QOR_RE_API int qorRE_Reset(CRipEngineData* h);
/* Page view scale; a zoom of 0 or less fails with code 0 "Invalid zoom value". Sets the stale
 * mark. */
QOR_RE_API int qorRE_SetZoom(CRipEngineData* h, double zoom);
QOR_RE_API int qorRE_SetZoomEx(CRipEngineData* h, double zoomX, double zoomY);
/* Proofing of the pages through a profile opened as a file, else by its file name in the
 * profile folders (110 with the path when neither opens). The short form proofs to sRGB. */
QOR_RE_API int qorRE_SetProofingProfile(CRipEngineData* h, const char* profile,
                                        const char* engine, const char* intent, bool bpc);
QOR_RE_API int qorRE_SetProofingProfileEx(CRipEngineData* h, const char* profile,
                                          const char* secondProfile, const char* engine,
                                          const char* intent, bool bpc, bool whiteProof,
                                          bool blackProof);
/* Output profile of the job; sets the stale mark. Ex numbers: engine 0 lcms, 1 adobe, 2 native,
 * other ""; intent 0 perceptual, 1 saturation, 2 relative, 3 absolute, 4 match, other
 * relative; quality 0 draft, 1 normal, 2 hq, other normal. */
QOR_RE_API int qorRE_SetOutputProfile(CRipEngineData* h, const char* profile);
QOR_RE_API int qorRE_SetOutputProfileEx(CRipEngineData* h, const char* profile,
                                        unsigned long engine, const char* space,
                                        unsigned long intent, bool bpc, bool wpf, bool bpf,
                                        bool hipc, bool lopc, unsigned long quality,
                                        bool gamutCheck);
/* Not available on this platform: always -1, reported with code 0. */
QOR_RE_API int qorRE_SetOutputDuvEVE(CRipEngineData* h, const char* file);
QOR_RE_API int qorRE_SetOutputDuvEVEEx(CRipEngineData* h, const char* engine, const char* file,
                                       const char* curve, unsigned long flags);
/* Always 0. */
QOR_RE_API int qorRE_VantelCMM_GetChannels(CRipEngineData* h);
/* Posts a notification to the job's elements with an re_MESSAGE {value, pointer}. "Zoom",
 * "ProofingProfile", "OutputProfile", "OutputDuvEVE" and "PageMatrixChanged" are refused
 * (116). */
QOR_RE_API int qorRE_SendMessage(CRipEngineData* h, const char* name, int value, void* pointer);
/* Sends a message to the element a dotted key addresses ("Page@0.Object@2.Transformation@1.x",
 * "Page@0.Object@0.value" for an object's text): 0 whenever the handle has a job. */
QOR_RE_API int qorRE_SendObjectMessage(CRipEngineData* h, const char* message, const char* key,
                                       const char* value);
/* Post transforms (XML text) of page `page`, or of every page for -1; sets the stale mark. */
QOR_RE_API int qorRE_SetPagePostTransform(CRipEngineData* h, int page,
                                          const char* transformationsXml);
/* Print-scheme settings (XML text) merged into the job as a ticket; the job restarts. */
QOR_RE_API int qorRE_UpdateRipSettings(CRipEngineData* h, const char* printSchemeXml);
/* Output print scheme from a file whose root is "PrintScheme": 128 when missing, 118 when not
 * XML, of another root or without children. */
QOR_RE_API int qorRE_SetOutputPrintScheme(CRipEngineData* h, const char* file);
/* --- end settings --- */

/* --- export --- */
/* Writes page `page` (from 0; -1 for every page) to target: "folder/name.ext", optionally
 * followed by up to three ":" options of the format ("x.tif:lzw:tile,256x256:pyramid",
 * "x.jpg:90", "x.png:90"). Several pages, copies or (with the job's split, in TIFF) channels
 * give several files named "<base>_p<page>_c<copy>", "<base>_p<page>", "<base>_c<copy>" or
 * "<base>_<n>", from 1. An extension that is not written becomes "tif". Flags: 0x10 trace,
 * 0x20 render straight into the target, 0x40000/0x80000/0x100000 demand style, 0x1000000 move
 * the work file without an intermediate file, 0x2000000 never replace a file ("<base>-<n>"),
 * 0x4000000 (without 0x2000000) fail rather than replace a file. A failed export removes the
 * files it made and gives back those it replaced. 0, or -1. */
QOR_RE_API int qorRE_ExportToDisk(CRipEngineData* h, const char* target, int page,
                                  unsigned long flags);
/* The files the last qorRE_ExportToDisk on the handle put in place (none after a failure), in
 * the order placed: each whole path followed by a zero byte, the list ended by one more zero.
 * Returns the list's size in bytes and copies it only into a buffer that holds it whole; a NULL
 * buffer measures. -1 for a NULL handle. */
QOR_RE_API long qorRE_GetExportedFiles(CRipEngineData* h, char* buffer, unsigned long size);
/* Whether an extension ("tif", "TIF"; not "Tif") is written or read by the image library. */
QOR_RE_API bool qorRE_IsSupportedWriteEncoder(const char* extension);
QOR_RE_API bool qorRE_IsSupportedReadEncoder(const char* extension);
/* As qorRE_IsSupportedWriteEncoder, the text taken through Mac OS Roman first. */
QOR_RE_API bool qorRE_GetIsSupportedWriteEncoder(const char* extension);
/* --- end export --- */

#ifdef __cplusplus
}
#endif

#endif
