// qorVirtualVision.h (qorVirtualVision)
// The plain functions of virtual vision and of the image-resource controller.
//
// Results are 16-bit codes in an int: 0 success, -43 not a model file, -36 a model file that is
// not XML, -19 a legacy panel that cannot be read, -108 a buffer too small (or a failure while
// setting parameters), -109 a stored model that is not XML, -887 / -888 a panel index out of
// range in the prefilter / filter, -999 an unexpected failure, -1 any other failure.
//
// Handles are opaque. Only the functions that end a handle accept null (they return 0).
// Size queries of the resource readers: a null buffer stores the needed size through `size` and
// gives 0; a buffer smaller than *size needs gives -108; a missing resource gives -1.
//
// The simulation is not locked: the caller holds one lock around each prefilter and filter
// pair, and runs parameters and preparation while no pair is running.

#pragma once

#include "qorTypes.h"

typedef struct _VipsImage VipsImage;
struct vvTxtrPrms;

extern "C" {

// ---- Model holder ----
void* qor_InitVirtualVisionData();
int qor_LoadVirtualVisionData(void* holder, const char* path);
int qor_RsrcVirtualVisionData(void* holder, VipsImage* image, double resolution, int width,
                              int height);
// The model (owned by the holder), or null.
void* qor_GetModelVirtualVisionData(void* holder);
int qor_CountPanelsVirtualVisionData(void* holder);
int qor_EndVirtualVisionData(void* holder);

// ---- Simulation ----
void* qor_InitVirtualVisionSimulation();
int qor_SetModelVirtualVisionSimulation(void* simulation, void* model);
// Flags: 0x1 squares preview (without 0x2), 0x2 normal, 0x4 point sampling, 0x100 no shading.
int qor_DoParametersVirtualVisionSimulation(void* simulation, VipsImage* image,
                                            const vvTxtrPrms* records, int count, double factor,
                                            double offsetX, double offsetY, int flags);
// textures holds one image per record (null where a record has none), already in memory.
int qor_DoPrepareVirtualVisionSimulation(void* simulation, VipsImage** textures,
                                         const vvTxtrPrms* records, int count, int flags);
// kind: 1 grey, 2 indexed, 3 RGB, 4 CMYK.
int qor_DoPrefilterVirtualVisionSimulation(void* simulation, int panel,
                                           qorTypes::TImageRect* source,
                                           qorTypes::TImageRect* texture, int kind,
                                           float resolution, int direction, int fractionHigh,
                                           int fractionLow);
int qor_DoFilterVirtualVisionSimulation(void* simulation, int panel,
                                        qorTypes::TImageRect* source,
                                        qorTypes::TImageRect* destination);
int qor_DoFinishVirtualVisionSimulation(void* simulation);
int qor_EndVirtualVisionSimulation(void* simulation);

// ---- Image-resource controller ----
// Changes made through a controller change the image it was made for.
void* qor_RsrcCtrl_Init(VipsImage* image);
int qor_RsrcCtrl_Dispose(void* controller);
// The 520-byte repeat record in native order ("VRap", else a converted "Rapp").
int qor_RsrcCtrl_GetVRapResource(void* controller, unsigned long* size, void* buffer);
// Replaces every "VRap" by the record; any size but 520 gives -1.
int qor_RsrcCtrl_SetVRapResource(void* controller, unsigned long size, const void* record);
int qor_RsrcCtrl_GetChannelNames(void* controller, unsigned long* size, void* buffer);
// 14-byte native records (colour space, four components, opacity, kind, pad).
int qor_RsrcCtrl_GetChannelColors(void* controller, unsigned long* size, void* buffer);
int qor_RsrcCtrl_GetThumbnail(void* controller, unsigned long* size, void* buffer);
// A 32-bit version (1 legacy panels, 2 model), then per panel its name (256 bytes, UTF-8 with
// its byte-order mark, zero-terminated) and group id (32-bit).
int qor_RsrcCtrl_GetVirtualPanelInfo(void* controller, unsigned long* size, void* buffer);
// Converts legacy panels into a stored model of that size and resolution.
int qor_RsrcCtrl_UpdateVirtualPanelInfo(void* controller, int width, int height,
                                        double resolution, bool* updated);
// Per coloration its name (256 bytes) and position (32-bit).
int qor_RsrcCtrl_GetColorationsInfo(void* controller, unsigned long* size, void* buffer);
// A coloration set of the colour library, handed out even on failure (the caller deletes it).
int qor_RsrcCtrl_GetColorationsHndl(void* controller, short position, void** set,
                                    const char* name, int flags);
int qor_RsrcCtrl_GetColorations(void* controller, short position, unsigned long* size,
                                void* buffer, const void* channelMap,
                                unsigned long channelMapSize, const void* channelNames,
                                unsigned long channelNamesSize, const char* name);
// A new model owned by the caller (delete with qor_RsrcCtrl_DeleteVirtualVision) and the
// version of its source (0 none, 1 legacy panels, 2 model).
int qor_RsrcCtrl_GetVirtualVisionHndl(void* controller, void** model, int* version);
void qor_RsrcCtrl_DeleteVirtualVision(void* model);
// The model as UTF-8 XML text with its byte-order mark, no terminating zero.
int qor_RsrcCtrl_GetVirtualVision(void* controller, unsigned long* size, void* buffer);
int qor_RsrcCtrl_CalculateVirtualTexturePt(void* controller, int panel, long x, long y,
                                           long* outX, long* outY, double angle);

// Fills the image layer's record of these functions and its resource reader, keeping entries
// already set. Called once at the engine's start-up.
void qorVV_install();

} // extern "C"
