// CStPrefColorSettings.h (qorOlderLayer)
// The process-wide colour preferences of the older colour layer: working profiles, black-point
// compensation, rendering intents, soft-proof and gamut-warning settings, the standard profile
// names of the colour-management module, and their items in a tagged data container.

#pragma once

#include <cstdint>

class CDataContainer;

// An instance is a reference to the class-level state; the first instance (count 0 -> 1) resets
// it. Names, intent rows and the gamut colour move under one lock; the switches are atomics.
// Profile names hold at most 63 characters: a longer or null name empties the field. Getters
// copy the name when it and its zero fit in size bytes, otherwise an empty string (nothing
// for a null dst or a size below 1).
class CStPrefColorSettings
{
public:
    CStPrefColorSettings();
    virtual ~CStPrefColorSettings();

    static void InitPrefColorSettings();

    static void SetRGBWorkingProfile(char* name);
    static void SetCMYKWorkingProfile(char* name);
    static void SetLabWorkingProfile(char* name);
    static void SetGrayWorkingProfile(char* name);
    static void SetSoftproofProfile(char* name);
    static void GetRGBWorkingProfile(char* dst, long size);
    static void GetCMYKWorkingProfile(char* dst, long size);
    static void GetLabWorkingProfile(char* dst, long size);
    static void GetGrayWorkingProfile(char* dst, long size);
    static void GetSoftproofProfile(char* dst, long size);

    static void SetPreserveColorNumbers(bool value);
    static bool GetPreserveColorNumbers();
    static void SetBlackPtCompensation(bool value);
    static bool GetBlackPtCompensation();
    static void SetSoftproofRenderingIntent(long value);
    static long GetSoftproofRenderingIntent();
    static void SetSoftproofWhitePaper(bool value);
    static bool GetSoftproofWhitePaper();
    static void SetSoftproofBlackInk(bool value);
    static bool GetSoftproofBlackInk();
    static void SetShowGamutFromMonitorProfile(bool value);
    static bool GetShowGamutFromMonitorProfile();
    static void SetShowGamutFromPrinterProfile(bool value);
    static bool GetShowGamutFromPrinterProfile();
    static void SetRGBColorGamut(unsigned char* color);
    static void GetRGBColorGamut(unsigned char* color);
    // Row r of the rendering-intent table (four bytes), persisted only.
    static void GetRenderingIntents(int row, unsigned char* out);

    // The module's identifier of a standard profile name (compared without case); any other
    // name comes back as it is.
    static const char* PS2CMMProfileNames(char* name);
    // A null or empty name: the working profile of space 0, 2, 3 or 4 (other spaces leave dst).
    static void ResolveProfileNames(char* name, short space, char* dst, int size);
    // The module's default intent between the two profiles, mapped onto 0 to 3; 2 when a
    // profile cannot be opened or no default is reported. The spaces are not used.
    static long GetRenderingIntentForConversion(char* srcProfile, short srcSpace,
                                                char* dstProfile, short dstSpace);

    static void GetSettingsAsContainer(CDataContainer* container);
    static void SetSettingsFromContainer(CDataContainer* container);
};
