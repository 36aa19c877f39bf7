// CStProfileList.h (qorOlderLayer)
// The process-wide lists of profile descriptors (RGB, CMYK, grey, Lab and the profiles that
// coloration files and print schemes register): lookups by name, file name, path or with the
// profile's bytes, the one enumeration of installed profiles, and the display's profile.

#pragma once

#include "TProfileDesc.h"

#include <string>

class CList;
class CNewDataController;

// Instances are references to the class-level lists: the first creates them with five
// built-in entries, the last frees them. One recursive lock covers every operation on the
// lists and the scan flag. Mask bits: 1 RGB, 2 CMYK, 4 grey, 8 Lab, 16 registered; -1 all.
// Lookups that miss leave out untouched; `scan` allows one enumeration of the installed
// profiles on a miss. Descriptors added with bytes get their own copy, freed with the lists.
class CStProfileList
{
public:
    explicit CStProfileList(bool scan);
    virtual ~CStProfileList();

    static void FillAllProfileList();
    // False for a colour space without a list (registered false) or a missing list.
    static bool AddProfileDescriptor(TProfileDesc desc, bool registered);

    static bool GetProfileItemByName(const char* name, TProfileDesc* out, bool scan, long mask);
    static bool GetProfileItemByName(const std::string& name, TProfileDesc* out, bool scan,
                                     long mask);
    static bool GetProfileItemByFileName(const char* name, TProfileDesc* out, bool scan,
                                         long mask);
    static bool GetProfileItemByFileName(const std::string& name, TProfileDesc* out, bool scan,
                                         long mask);
    // The found descriptor holds the bytes (owned by the lists).
    static bool GetProfileRawContentByName(const char* name, TProfileDesc* out, bool scan,
                                           long mask);
    static bool GetProfileRawContentByName(const std::string& name, TProfileDesc* out,
                                           bool scan, long mask);
    // A path that is not listed yet is opened and added to its space's list.
    static bool GetProfileItemByFullPath(const char* path, TProfileDesc* out, const char* base,
                                         bool scan, long mask);
    static bool GetProfileItemByFullPath(const std::string& path, TProfileDesc* out,
                                         const std::string& base, bool scan, long mask);
    // Modes: 0 name, 1 file name of the path, 2 whole path, 3 name with the bytes.
    static bool SeachProfileDescriptor(std::string key, int mode, TProfileDesc* out, long mask);

    // The lists are not changed. The path is handed to the module as UTF-8 with its mark.
    static bool GetProfileFromFile(const char* path, TProfileDesc* out);
    static bool GetProfileFromFile(const char* path, TProfileDesc* out, const char* base);
    // The caller keeps the bytes alive.
    static bool OpenProfileFromMem(void* data, long size, TProfileDesc* out);

    // False, and dst empty, when the text and its zero do not fit in size bytes.
    static bool GetMonitorProfileName(char* dst, long size);
    static bool GetMonitorProfilePath(char* dst, long size);

protected:
    static int _enumProfilesDirectory_fn(void* profile, const char* path, void* user);
    static int _updateDescriptor(void* profile, const char* path, TProfileDesc* desc);

    static long mRefCount;
    static bool mScanDone;
    static CNewDataController* mMemCTRL;
    static CList* mRGBProfileList;
    static CList* mCMYKProfileList;
    static CList* mGrayProfileList;
    static CList* mLabProfileList;
    static CList* mVantelProfileList;
};
