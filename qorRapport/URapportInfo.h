// URapportInfo.h (qorRapport)
// Resets, rescales, converts and byte-swaps the repeat records; the auto-repeat layer slots.

#pragma once

#include "qorTypes.h"

#include <cstdint>

// Gathers stateless operations on repeat records that the caller allocates and keeps. A record is
// either reset to defaults or brought in by the swapping and copying functions, and only then
// updated to a new size or searched for layers. No instance is needed, as every member is static.
class URapportInfo
{
public:
    // A double moved 0.5 away from zero, truncated, and held to the 32-bit range.
    static int32_t Round(double value);

    static void ResetVRapport(qorTypes::TVRapportInfo* record, int32_t width, int32_t height,
                              int32_t limit);
    // The return value is 0 in every case.
    static int32_t UpdateVRapport(qorTypes::TVRapportInfo* record, int32_t width, int32_t height);
    static void Rapport2VRapport(qorTypes::TVRapportInfo* destination,
                                 const qorTypes::TRapportInfo* source);
    static void EndianRapport(qorTypes::TRapportInfo* record);
    static void EndianVRapport(qorTypes::TVRapportInfo* record);

    static void ResetRepeat(qorTypes::TRepeatInfo* record, double size);
    // A size of 0 leaves the record unchanged.
    static void UpdateRepeat(qorTypes::TRepeatInfo* record, double size);
    static void EndianRepeat(qorTypes::TRepeatInfo* record);

    static void ResetAutoRapport(qorTypes::TAutoRapportInfo* record);
    static void EndianAutoRapport(qorTypes::TAutoRapportInfo* record);
    // Takes the record as stored; calling EndianAutoRapport on the result would swap it a second
    // time.
    static void CopyAutoRapport(qorTypes::TAutoRapportInfo* destination, const void* stored);
    static int32_t GetAutoRapportLayerIDIndex(const qorTypes::TAutoRapportInfo* record,
                                              uint32_t layerID);
    // The returned slot also indexes the layer's values, which start at zero.
    static int32_t AddAutoRapportLayerIDIndex(qorTypes::TAutoRapportInfo* record,
                                              uint32_t layerID);
    static void RemoveAutoRapportLayerIDIndex(qorTypes::TAutoRapportInfo* record,
                                              uint32_t layerID);

private:
    static void _copyOldAutoRapport(qorTypes::TAutoRapportInfo* destination,
                                    const unsigned char* stored);
};
