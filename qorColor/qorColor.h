// qorColor.h (qorColor)
// The colour library: colorations, ink schemes, image-data dictionaries and the coloration
// filter, as plain C functions on opaque handles.

#pragma once

#include <stdint.h>

#include "qorExport.h"

/*
 * Handles
 * -------
 * Every handle is an object of the library, opaque to the caller. What a create, load, clone or
 * copying get function returns is the caller's until the matching delete function, which takes
 * the address of the handle, destroys the object and sets the handle to null (a null handle is
 * accepted and only cleared). The Addr functions lend an object owned by its container: never
 * delete it. The append functions copy what they are given. GetAttribute and SetAttribute take
 * any colour-object handle: set, coloration, item or ink scheme. Profiles are handles of the
 * colour-management module (qorCMM) and are closed there.
 *
 * Texts
 * -----
 * Texts given and handed out are Mac OS Roman; the library keeps UTF-8 inside. A character that
 * Mac OS Roman cannot write is handed out as "?", so a text handed out is never longer than its
 * UTF-8 form, whose size is the one asked, compared and reported. Names and keys pass unchanged.
 * The save functions hand out UTF-8 with its byte-order mark.
 *
 * Caller buffers: the caller passes a buffer and the address of its capacity in bytes. When the
 * text and its terminating zero fit (length below the capacity), they are copied, the capacity
 * becomes length + 1 and the result is 0; otherwise -4 (-108 for the save functions) and nothing
 * changes. A null buffer only stores the size needed (length + 1): the result is 0, except for
 * qorColor_GetAttribute, which answers -1. A null capacity address gives -1.
 *
 * Results
 * -------
 *     0     success
 *    -1     any other failure (absent attribute or object, unknown query, wrong size, an
 *           exception caught)
 *    -4     the caller's buffer is too small for a text
 *    -5     a null handle where one is required
 *   -108    the caller's buffer is too small for a saved coloration set or coloration
 *   -109    qorColor_LoadInkSchemeFolder without a folder, or an exception outside its walk
 *   -999    an unexpected exception in the functions that pass integer codes on
 * Functions returning handles give null on failure, the checksum functions 0. Codes of the
 * colour model pass through: -100 unknown colour space, -103 unsupported depth, -104 no direct
 * transform, -105 and -108 no profile transform, -106 no profile, -200 no ink scheme, -201 ink
 * positions unreadable, -300 to -305 separation-engine configuration, -307 no substitution
 * callback, -308 unsupported substitute format. No exception leaves the library.
 *
 * The library has its own error handler (qorColor_SetErrorHandler), apart from the engine's.
 */

/* Asks the host for a file the library cannot open itself. Both names receive the path as
   written, UTF-8 with its byte-order mark. A result above 0 means found: *resolved then holds a
   path allocated with malloc, which the library frees. The resolver must not throw. */
typedef int (*NameResolver)(const char* name, const char* sameName, char** resolved,
                            void* context);

/* The host's colour substitution for one stop of a gradient: values (the stop's colour as
   floats in, the substitute out; room for 64 bytes), position 0..255, format (the qorCMM
   format code in and out), profile path (in and out) with its size 512, the channel name
   (UTF-8 with its byte-order mark) with its size 256, the options word, the context.
   0 substitutes, above 0 keeps the stop's colour, below 0 stops with that result. */
typedef int (*ColorSubstitutionCallback)(void* values, int position, int* format, char* profile,
                                         int profileSize, char* channelName, int nameSize,
                                         unsigned long* options, void* context);

/* A band of pixels owned by the caller. Version 2 (qorColor_InitImageRect) has the colour space
   and profile fields; version 1 records end after data. */
typedef struct qorColor_IMAGERECT
{
    int32_t version;
    uint32_t width;             /* pixels per row */
    uint32_t height;            /* rows */
    uint16_t depth;             /* bits per sample, 8 or 16 */
    uint16_t channels;          /* colour components first, then design channels */
    int32_t colStep;            /* bytes from one pixel to the next */
    uint32_t rowStep;           /* bytes from one row to the next */
    uint32_t sampleStep;        /* bytes per sample */
    void* data;                 /* first sample of the first pixel */
    uint16_t colorSpace;        /* qorCMM space code of the colour components */
    void* profile;              /* qorCMM profile of the pixels */
} qorColor_IMAGERECT;

/* ---- Frame ------------------------------------------------------------------------------- */

/* Installs the library's error handler (an NErrorHandler of the host) and returns the previous
   one. Null changes nothing and returns the handler in use. */
QOR_API void* qorColor_SetErrorHandler(void* handler);

/* An attribute of a colour object (defaults apply). -5 null object; -1 absent (capacity
   untouched); null buffer: capacity = length + 1 and -1; else 0, or -4 when it does not fit. */
QOR_API int qorColor_GetAttribute(void* object, const char* name, char* buffer,
                                  unsigned long* capacity);

/* Sets an attribute to `length` bytes of value (no terminator needed). 0; -1 refused or on an
   exception; -5 null object. */
QOR_API int qorColor_SetAttribute(void* object, const char* name, const char* value,
                                  unsigned long length);

/* ---- Ink schemes ------------------------------------------------------------------------- */

/* Replaces the process-wide ink-scheme list by the valid ".xml" schemes of the folder (walked
   recursively). 0; -1 when the walk failed; -109 for a null folder or an exception. */
QOR_API int qorColor_LoadInkSchemeFolder(const char* folder, int engine);
/* A new scheme from XML text (not checked for validity; not added to the list); null when the
   text is not XML. */
QOR_API void* qorColor_LoadInkSchemeFromStream(const char* text, unsigned long length,
                                               int engine);
/* A copy of the first listed scheme whose "Name" equals name without regard to case; or null. */
QOR_API void* qorColor_GetInkSchemeByName(const char* name);
QOR_API void qorColor_DeleteInkScheme(void** scheme);

/* ---- Coloration sets --------------------------------------------------------------------- */

/* index -1 loads every coloration, 0 or more only that one. "XCM" files load as XML, "XCL"
   files through the binary reader; null for another extension, a missing file or a failure. */
QOR_API void* qorColor_LoadColorationsFromFile(const char* path, int index,
                                               NameResolver resolver, void* context,
                                               int engine);
/* XML when the bytes parse, else the XCL stream; null on failure. */
QOR_API void* qorColor_LoadColorationsFromStream(const char* data, unsigned long length,
                                                 int index, NameResolver resolver,
                                                 void* context, int engine);
/* The legacy coloration blocks of an image's resources (either may be null). */
QOR_API void* qorColor_LoadColorationsFromRsrc(const char* block, unsigned long length,
                                               const char* extension,
                                               unsigned long extensionLength, int engine);
/* A new empty set, named when name is not null. */
QOR_API void* qorColor_CreateColorations(const char* name, int engine);
/* The whole set as UTF-8 XML with its byte-order mark. Null buffer: *capacity = twice the size
   (length + 1). -108 when it does not fit; a thrown code, or -999. */
QOR_API int qorColor_SaveColorationsToStream(void* set, char* buffer, unsigned long* capacity,
                                             unsigned long options);
/* The same for a set holding only the coloration at index (all for -1). Null buffer: *capacity =
   the size; after a copy the capacity is left as it was. */
QOR_API int qorColor_SaveColorationToStream(void* set, int index, char* buffer,
                                            unsigned long* capacity, unsigned long options);
QOR_API void qorColor_DeleteColorations(void** set);
QOR_API int qorColor_PropagateWorkingProfiles(void* set);
/* A copy of the coloration at index, or null. */
QOR_API void* qorColor_GetColoration(void* set, int index);
/* The set's own coloration at index (never deleted by the caller), or null. */
QOR_API void* qorColor_GetColorationAddr(void* set, int index);
/* Appends a copy; -5 for a null set or coloration. */
QOR_API int qorColor_AppendColoration(void* set, void** coloration);
QOR_API int qorColor_ColorationsColorSubstitution(void* set, ColorSubstitutionCallback callback,
                                                  void* context);

/* ---- Colorations and coloration items ---------------------------------------------------- */

QOR_API void* qorColor_CreateColoration(const char* name, int engine);
/* As LoadColorationFromRsrc; the two pointers are ignored, the extension read with no resolver
   and engine 0. */
QOR_API void* qorColor_LoadColorationFromStream(const char* block, unsigned long length,
                                                const char* extension,
                                                unsigned long extensionLength, void* unused1,
                                                void* unused2, int engine);
QOR_API void* qorColor_LoadColorationFromRsrc(const char* block, unsigned long length,
                                              const char* extension,
                                              unsigned long extensionLength,
                                              NameResolver resolver, void* context, int engine);
QOR_API void qorColor_DeleteColoration(void** coloration);
/* 0 for null or on failure. */
QOR_API uint32_t qorColor_ChecksumColoration(void* coloration);
/* Always 0. */
QOR_API int qorColor_SetMonitorProfile(void* coloration, void* profile);
QOR_API int qorColor_ColorationColorProfile(void* coloration, void* profile, int flag);
QOR_API int qorColor_ColorationColorSubstitution(void* coloration,
                                                 ColorSubstitutionCallback callback,
                                                 void* context);
QOR_API void* qorColor_GetColorationItem(void* coloration, int index);
QOR_API void* qorColor_GetColorationItemAddr(void* coloration, int index);
QOR_API int qorColor_AppendColorationItem(void* coloration, void** item);
QOR_API void* qorColor_CreateColorationItem(const char* channelName, unsigned channelNo,
                                            int engine);
QOR_API void qorColor_DeleteColorationItem(void** item);
QOR_API uint32_t qorColor_ChecksumColorationItem(void* item);

/* ---- Numbered queries (0; -5 null handle; -1 unknown query or wrong size) ----------------- */

QOR_API int qorColor_GetColorationsInformation(void* set, int query, void* buffer,
                                               unsigned long size);
QOR_API int qorColor_GetColorationInformation(void* coloration, int query, void* buffer,
                                              unsigned long size);
QOR_API int qorColor_GetColorationItemInformation(void* item, int query, void* buffer,
                                                  unsigned long size);
/* Query 13, size 2372: the ink-scheme record. -1 for a null scheme. */
QOR_API int qorColor_GetInkSchemeInformation(void* scheme, int query, void* buffer,
                                             unsigned long size);
/* Size 4: 1 output space code, 2 output channels, 3 output depth. -1 for a null filter. */
QOR_API int qorColor_GetFilterInformation(void* filter, int query, void* buffer,
                                          unsigned long size);

/* ---- Sub-objects as XML, image data ------------------------------------------------------ */

QOR_API int qorColor_GetColorationsXMLObject(void* set, const char* name, char* buffer,
                                             unsigned long* capacity);
QOR_API int qorColor_SetColorationsXMLObject(void* set, const char* name, const char* text,
                                             unsigned long length);
QOR_API int qorColor_GetColorationXMLObject(void* coloration, void* unused, const char* name,
                                            char* buffer, unsigned long* capacity);
QOR_API int qorColor_SetColorationXMLObject(void* coloration, const char* name, const char* text,
                                            unsigned long length);
QOR_API int qorColor_GetColorationXMLObjectAttr(void* coloration, void* unused,
                                                const char* object, const char* attribute,
                                                char* buffer, unsigned long* capacity);
QOR_API int qorColor_SetColorationXMLObjectAttr(void* coloration, const char* object,
                                                const char* attribute, const char* value,
                                                unsigned long length);
QOR_API int qorColor_GetColorationItemXMLObject(void* item, void* coloration, const char* name,
                                                char* buffer, unsigned long* capacity);
QOR_API int qorColor_SetColorationItemXMLObject(void* item, const char* name, const char* text,
                                                unsigned long length);
QOR_API int qorColor_GetColorationItemXMLObjectAttr(void* item, void* coloration,
                                                    const char* object, const char* attribute,
                                                    char* buffer, unsigned long* capacity);
QOR_API int qorColor_SetColorationItemXMLObjectAttr(void* item, const char* object,
                                                    const char* attribute, const char* value,
                                                    unsigned long length);
QOR_API int qorColor_GetColorationIData(void* coloration, const char* key, char* buffer,
                                        unsigned long* capacity);
QOR_API int qorColor_SetColorationIData(void* coloration, const char* key, const char* value,
                                        unsigned long length);
QOR_API int qorColor_GetColorationItemIData(void* item, const char* key, char* buffer,
                                            unsigned long* capacity);
QOR_API int qorColor_SetColorationItemIData(void* item, const char* key, const char* value,
                                            unsigned long length);
QOR_API void* qorColor_LoadIDataFromRsrc(const char* block, unsigned long length);
QOR_API int qorColor_GetIDataElement(void* dictionary, const char* key, char* buffer,
                                     unsigned long* capacity);
QOR_API int qorColor_SetIDataElement(void* dictionary, const char* key, const char* value,
                                     unsigned long length);
QOR_API void qorColor_DeleteIData(void** dictionary);

/* ---- Dotted data queries ----------------------------------------------------------------- */

/* A text answer for a key such as "Colorations.Coloration@1.Name". */
QOR_API int qorColor_GetColorationsData(void* set, const char* key, char* buffer,
                                        unsigned long* capacity);

/* ---- Channel tables ---------------------------------------------------------------------- */

/* Renumbers the items of every coloration by the image's channels (a qorTypes::TChannelMap, used
   only with a non-null pointer) and their names (length byte, then the bytes, per name). */
QOR_API int qorColor_UpdateColorations(void* set, const void* channelMap, const void* pointer,
                                       const char* names, unsigned long length);
QOR_API int qorColor_UpdateColoration(void* coloration, int composite, const void* channelMap,
                                      const void* pointer, const char* names,
                                      unsigned long length);

/* ---- Filters and profiles ---------------------------------------------------------------- */

QOR_API void* qorColor_CreateFilter(void);
/* A copy of a prepared filter for one worker thread. */
QOR_API void* qorColor_CloneFilter(void* filter);
/* A copy sharing the source's channel filters; the source must outlive it. */
QOR_API void* qorColor_CloneFilterAsChild(void* filter);
/* stages: 1 coloration, 2 separation, 4 ink levels. 0, a stage's code, or -999. */
QOR_API int qorColor_PrepareFilter(void* filter, void* coloration, void* scheme, unsigned space,
                                   unsigned short depth, int mode, unsigned stages);
QOR_API int qorColor_DoFilter(void* filter, qorColor_IMAGERECT* source,
                              qorColor_IMAGERECT* destination);
/* Clones first (children before their source), then the prepared filter. */
QOR_API void qorColor_DeleteFilter(void** filter);
/* Version 2, every other field zero. */
QOR_API void qorColor_InitImageRect(qorColor_IMAGERECT* rect);
/* The profile of a file path and/or a name: the file at the path, the path through the
   resolver, the path's file name, then the name. The caller closes it with qorCMM_CloseProfile.
   Null when nothing is found (the error handler receives "Profile '...' not found"). */
QOR_API void* qorColor_ResolveProfile(const char* path, const char* name, NameResolver resolver,
                                      void* context, int flags);
