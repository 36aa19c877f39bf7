/* vantelCMM.h (vantelCMM)
 * The workflow colour-transformation engine: a transform built from a workflow XML text (and
 * an optional variables text) converts rows of RGB or CMYK pixels into the channels of an ink
 * set. Each transform is used by one thread at a time; create, query, convert, close. */

#pragma once

#include "qorExport.h"

/* Creates a transform from a workflow and a variables text, each a text or a file path; the
 * variables may be null. Null on failure, with the reason on standard output. */
QOR_API void* vntCreateTransform(const char* workflow, const char* variables);
QOR_API void* vntCreateTransformEx(const char* workflow, int workflowLength,
                                   const char* variables, int variablesLength);

/* Converts rows of pixels; alignments round each row up to a multiple (0: packed rows).
 * 0, or -1 without a transform. */
QOR_API int vntConvertColors(void* transform, const void* input, void* output, int pixelsPerRow,
                             int rows, int inputAlignment, int outputAlignment);

/* Destroys the transform and sets the handle to null; null does nothing. */
QOR_API void vntCloseTransform(void** transform);

/* Channel counts and bits per channel of the source and destination; -1 without a transform. */
QOR_API int vntGetInChannels(void* transform);
QOR_API int vntGetInBPC(void* transform);
QOR_API int vntGetOutChannels(void* transform);
QOR_API int vntGetOutBPC(void* transform);

/* Deciphers Blowfish ECB data: *size becomes the padded length + 1; with a buffer of that size
 * the plain text is written into it, zero-terminated. 0, or -1 for an empty key. */
QOR_API int vntDecodeXMLData(const unsigned char* key, int keyLength, const unsigned char* data,
                             int length, unsigned char* buffer, int* size);

/* The setting "Separation.WorkflowKey": the 32-byte key of enciphered workflow files for the
 * whole process. Null restores the built-in key. 0, or -1 when the key is not 32 bytes. */
QOR_API int vntSetWorkflowKey(const unsigned char* key, int length);
