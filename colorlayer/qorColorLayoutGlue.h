// qorColorLayoutGlue.h (qorOlderLayer)
// Plain functions over the colour-layout holders: the layout read from a layout file, and the
// filter that lays out and renders the layout sheet of a coloration, or its mask. Every handle
// is an opaque wrapper address; the qor_End functions accept null and return 0.

#pragma once

#ifdef __cplusplus
namespace qorTypes { struct TImageRect; }
typedef qorTypes::TImageRect qorLayoutBand;
extern "C" {
#else
typedef struct TImageRect qorLayoutBand;
#endif

struct _VipsImage;

// A new holder with an empty layout, or null.
void* qor_InitColorLayout(void);
// Reads the layout file into the holder's layout unless it is the file already read: 0, or
// the reader's code (-43 not found, -36 other input errors); -50 for a null handle.
int qor_LoadLYTColorLayout(void* holder, char* path);
// The holder's layout (valid while the holder lives), or null.
void* qor_GetColorLayout(void* holder);
int qor_EndColorLayout(void* holder);

void* qor_InitColorLayoutFilter(void);
int qor_SetColorationColorLayoutFilter(void* filter, void* coloration);
int qor_SetLayoutColorLayoutFilter(void* filter, void* layout);
// The image and its file name fill the document fields; the image must outlive the filter.
int qor_SetPropertiesDOCColorLayoutFilter(void* filter, struct _VipsImage* image, char* text);
// The system data file fills the system fields; its load result is not passed on.
int qor_SetPropertiesSYSColorLayoutFilter(void* filter, char* path);
// Lays out the sheet from the six inputs read through their pointers: its colour mode (3 RGB,
// 4 CMYK, 9 Lab; unchanged for other spaces), width, height, item count and the coloration
// profile's bytes (the caller's, freed with free(); null and 0 without). -1 without a
// coloration or layout, -50 for a null handle or input.
int qor_DoParametersColorLayoutFilter(void* filter, int keepMarks, int mask, double* scale,
                                      double* resolution, int* withHeader, int* rowOrder,
                                      int* skipMarked, int* skipBackground, short* mode,
                                      int* width, int* height, int* count, void** profileBytes,
                                      unsigned long* profileSize);
int qor_DoPrepareColorLayoutFilter(void* filter);
// Renders a band of the sheet (bounds in sheet pixels). Changes process-wide state of the
// layout classes: calls must not overlap (the image operations hold the global lock).
int qor_DoFilterColorLayoutFilter(void* filter, qorLayoutBand* band);
// Renders a band of the mask, one channel per item; the same rule on overlapping calls.
int qor_DoMaskColorLayoutFilter(void* filter, qorLayoutBand* band);
int qor_DoFinishColorLayoutFilter(void* filter);
int qor_EndColorLayoutFilter(void* filter);

// Fills this library's colour-layout entries of the image layer's services, keeping entries
// already set. Called before the image layer starts.
void qor_colorLayoutGlue_install(void);

#ifdef __cplusplus
} // extern "C"
#endif
