// qorRapport.h (qorRapport)
// The repeat library's plain-function interface: repeat records and the rapport handle.

#pragma once

#include "qorExport.h"
#include "qorTypes.h"

#include <stdint.h>

// A rapport handle: one repeat and the state of one walk over it.
typedef void* qorRappHandle;

// Repeat records (the caller's; never null).
QOR_API void qorRapp_ResetVRapport(qorTypes::TVRapportInfo* record, int32_t width, int32_t height,
                                   int32_t limit);
QOR_API void qorRapp_EndianRapport(qorTypes::TRapportInfo* record);
QOR_API void qorRapp_EndianVRapport(qorTypes::TVRapportInfo* record);
QOR_API int32_t qorRapp_UpdateVRapport(qorTypes::TVRapportInfo* record, int32_t width,
                                       int32_t height);
QOR_API void qorRapp_Rapport2VRapport(qorTypes::TVRapportInfo* destination,
                                      qorTypes::TRapportInfo* source);
QOR_API void qorRapp_ResetRepeat(qorTypes::TRepeatInfo* record, double size);
QOR_API void qorRapp_EndianRepeat(qorTypes::TRepeatInfo* record);
QOR_API void qorRapp_UpdateRepeat(qorTypes::TRepeatInfo* record, double size);
QOR_API void qorRapp_ResetAutoRapport(qorTypes::TAutoRapportInfo* record);
QOR_API void qorRapp_EndianAutoRapport(qorTypes::TAutoRapportInfo* record);
QOR_API void qorRapp_CopyAutoRapport(qorTypes::TAutoRapportInfo* destination, void* stored);
QOR_API int32_t qorRapp_GetAutoRapportLayerIDIndex(qorTypes::TAutoRapportInfo* record,
                                                   uint32_t layerID);
QOR_API int32_t qorRapp_AddAutoRapportLayerIDIndex(qorTypes::TAutoRapportInfo* record,
                                                   uint32_t layerID);
QOR_API void qorRapp_RemoveAutoRapportLayerIDIndex(qorTypes::TAutoRapportInfo* record,
                                                   uint32_t layerID);

// The rapport handle. A walk: InitRepeat gives the first piece (1) or none (0), then
// GetNextRect gives one piece per call until it returns 0. Pieces are x, y, width, height:
// the source in tile coordinates, the destination in the output shifted by offsetX, offsetY.
QOR_API qorRappHandle qorRapp_InitRapport(int32_t areaWidth, int32_t areaHeight,
                                          int32_t tileWidth, int32_t tileHeight,
                                          int32_t direction, int32_t fractionHigh,
                                          int32_t fractionLow, int32_t extra1, int32_t extra2,
                                          int32_t offsetX, int32_t offsetY);
QOR_API int qorRapp_InitRepeat(qorRappHandle handle, int x, int y, int width, int height,
                               int* srcX, int* srcY, int* srcWidth, int* srcHeight, int* dstX,
                               int* dstY, int* dstWidth, int* dstHeight);
QOR_API int qorRapp_GetNextRect(qorRappHandle handle, int* srcX, int* srcY, int* srcWidth,
                                int* srcHeight, int* dstX, int* dstY, int* dstWidth,
                                int* dstHeight);
// The parts of the tile that fill a destination no larger than the tile: a mask of the
// entries of sources (four) that were filled.
QOR_API int qorRapp_CalculateSrc4VRects(qorRappHandle handle, qorTypes::VRect* destination,
                                        qorTypes::VRect* sources);
QOR_API void qorRapp_EndRapport(qorRappHandle handle);
