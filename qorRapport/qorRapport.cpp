// qorRapport.cpp (qorRapport)
// The exported functions: record conversions and the rapport handle over NRapport.

#include "qorRapport.h"

#include "NRapport.h"
#include "URapportInfo.h"

#include <new>

namespace {

// Exposes the record operations and the NRapport walk as plain functions. Record calls pass their
// pointers straight to URapportInfo without checking them. Handle calls cast the opaque pointer
// back to NRapport, and a null handle gives 0 or does nothing. A handle is created once, can start
// walks with qorRapp_InitRepeat, is stepped with qorRapp_GetNextRect, and is released once by
// qorRapp_EndRapport.
NRapport* rapport(qorRappHandle handle)
{
    return static_cast<NRapport*>(handle);
}

} // namespace

void qorRapp_ResetVRapport(qorTypes::TVRapportInfo* record, int32_t width, int32_t height,
                           int32_t limit)
{
    URapportInfo::ResetVRapport(record, width, height, limit);
}

// The swap is done in place and leaves no mark in the record, so the caller must keep track of
// which order it is in.
void qorRapp_EndianRapport(qorTypes::TRapportInfo* record)
{
    URapportInfo::EndianRapport(record);
}

void qorRapp_EndianVRapport(qorTypes::TVRapportInfo* record)
{
    URapportInfo::EndianVRapport(record);
}

int32_t qorRapp_UpdateVRapport(qorTypes::TVRapportInfo* record, int32_t width, int32_t height)
{
    return URapportInfo::UpdateVRapport(record, width, height);
}

// The source is only read, although its pointer is not const.
void qorRapp_Rapport2VRapport(qorTypes::TVRapportInfo* destination,
                              qorTypes::TRapportInfo* source)
{
    URapportInfo::Rapport2VRapport(destination, source);
}

void qorRapp_ResetRepeat(qorTypes::TRepeatInfo* record, double size)
{
    URapportInfo::ResetRepeat(record, size);
}

void qorRapp_EndianRepeat(qorTypes::TRepeatInfo* record)
{
    URapportInfo::EndianRepeat(record);
}

void qorRapp_UpdateRepeat(qorTypes::TRepeatInfo* record, double size)
{
    URapportInfo::UpdateRepeat(record, size);
}

void qorRapp_ResetAutoRapport(qorTypes::TAutoRapportInfo* record)
{
    URapportInfo::ResetAutoRapport(record);
}

void qorRapp_EndianAutoRapport(qorTypes::TAutoRapportInfo* record)
{
    URapportInfo::EndianAutoRapport(record);
}

// The stored bytes are taken as const by the call below, and the byte order is handled there.
void qorRapp_CopyAutoRapport(qorTypes::TAutoRapportInfo* destination, void* stored)
{
    URapportInfo::CopyAutoRapport(destination, stored);
}

int32_t qorRapp_GetAutoRapportLayerIDIndex(qorTypes::TAutoRapportInfo* record, uint32_t layerID)
{
    return URapportInfo::GetAutoRapportLayerIDIndex(record, layerID);
}

// A result of -1 means no free slot, so it must be checked before it is used as an index.
int32_t qorRapp_AddAutoRapportLayerIDIndex(qorTypes::TAutoRapportInfo* record, uint32_t layerID)
{
    return URapportInfo::AddAutoRapportLayerIDIndex(record, layerID);
}

void qorRapp_RemoveAutoRapportLayerIDIndex(qorTypes::TAutoRapportInfo* record, uint32_t layerID)
{
    URapportInfo::RemoveAutoRapportLayerIDIndex(record, layerID);
}

// The one allocation of the library: out of memory gives no handle.
qorRappHandle qorRapp_InitRapport(int32_t areaWidth, int32_t areaHeight, int32_t tileWidth,
                                  int32_t tileHeight, int32_t direction, int32_t fractionHigh,
                                  int32_t fractionLow, int32_t extra1, int32_t extra2,
                                  int32_t offsetX, int32_t offsetY)
{
    // An allocation failure becomes a null handle instead of an exception crossing the
    // plain-function interface. Other exception types are not caught here.
    try {
        return new NRapport(areaWidth, areaHeight, tileWidth, tileHeight, direction,
                            fractionHigh, fractionLow, extra1, extra2, offsetX, offsetY);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

int qorRapp_InitRepeat(qorRappHandle handle, int x, int y, int width, int height, int* srcX,
                       int* srcY, int* srcWidth, int* srcHeight, int* dstX, int* dstY,
                       int* dstWidth, int* dstHeight)
{
    // A handle that could not be created thus reads as a walk without pieces, and the output
    // values are not written.
    if (!handle)
        return 0;
    return rapport(handle)->InitRepeater(x, y, width, height, srcX, srcY, srcWidth, srcHeight,
                                         dstX, dstY, dstWidth, dstHeight);
}

int qorRapp_GetNextRect(qorRappHandle handle, int* srcX, int* srcY, int* srcWidth,
                        int* srcHeight, int* dstX, int* dstY, int* dstWidth, int* dstHeight)
{
    if (!handle)
        return 0;
    // Every handle is an NRapport made above: its step is called without dispatch.
    return rapport(handle)->NRapport::GetNextVRect(srcX, srcY, srcWidth, srcHeight, dstX, dstY,
                                                   dstWidth, dstHeight);
}

int qorRapp_CalculateSrc4VRects(qorRappHandle handle, qorTypes::VRect* destination,
                                qorTypes::VRect* sources)
{
    // Mask 0 tells the caller that no entry was filled; sources is left untouched.
    if (!handle)
        return 0;
    return rapport(handle)->CalculateSrc4VRects(destination, sources);
}

void qorRapp_EndRapport(qorRappHandle handle)
{
    if (!handle)
        return;
    // Done runs while the object is still whole. The cast matters for the delete as well, since
    // deleting a void pointer would not run the destructor. The handle must not be used
    // afterwards.
    rapport(handle)->Done();
    delete rapport(handle);
}
