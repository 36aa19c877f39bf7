// CColoration.h (qorOlderLayer)
// One colourway of a multichannel design: its items, one per channel, with the settings of the
// whole colourway, its image-data dictionary, tone curve, working profiles, extended record and
// undo history; a versioned stream, an extended stream and flat records V20 to V61.

#pragma once

#include "CColorationEXT.h"
#include "CList.h"
#include "CMarker.h"
#include "NPath.h"
#include "qorTypes.h"

#include <cstdint>
#include <string>
#include <vector>

// Keeps a colourway's state in three places: list entries pointing at its owned items, plain
// fields with defaults, and the embedded mEXT record. Simple settings are read and written inline,
// straight from the fields. Saving works over raw char buffers: the caller asks for a size,
// provides that much room, then has the data written. Loading goes the other way, with private
// readers passing one moving cursor along the buffer. The four classes declared here appear only
// behind pointers, so this header does not need their definitions.
class CArbitraryMap;
class CColorationItem;
class CDataContainer;
class CStreamUndo;

using FSSpec = std::string;

// The list's items are 8-byte pointers to the items the coloration owns. The destructor is
// virtual through CList; holders delete colorations as this class.
class CColoration : public CList, public CMarker
{
public:
    static const unsigned int kClassID = 0x436F6C6F;     // 'Colo'
    // mVersion starts at this value but is a separate field of each object, so use GetVersion to
    // learn what a given coloration carries.
    static const int32_t kStreamVersion = 0x00020000;

    // Local date and time behind the "__Date" and "__Time" fields; tests fix it.
    using ClockFn = void (*)(int* year, int* month, int* day, int* hour, int* minute,
                             int* second);
    // One pointer serves the whole program: replacing it changes the date and time for every
    // coloration, so a test that fixes it must put the previous function back.
    static ClockFn sClock;

    CColoration(CMemoryController* controller, char* owner, short space, char* profileName,
                std::string* loadPath);
    // Takes the source by pointer and the new owner explicitly; with the usual copy constructor
    // deleted, a copy cannot be made by accident, for instance by passing a coloration by value.
    CColoration(CColoration* source, char* owner);
    ~CColoration() override;

    long GetStreamSize() override;
    // No capacity is passed, so the buffer must already have at least GetStreamSize bytes, asked
    // for after the last change to the coloration.
    short SaveToStream(char* buffer) override;
    // Without a length there is no end to check against, so the buffer must hold a complete
    // stream. Both overloads are declared here because declaring just one would hide the other
    // from callers using this class.
    short LoadFromStream(char* buffer) override;
    // Bounded reader: a count or length that passes the end gives -36, nothing changed.
    short LoadFromStream(char* buffer, long length) override;

    virtual unsigned int GetClassID() { return kClassID; }
    virtual char* GetSuper() { return mOwner; }
    virtual std::string GetRelativePath();
    virtual CColoration& operator=(CColoration& other);
    virtual bool operator==(CColoration& other);
    // The extended stream is measured separately; a buffer sized with GetStreamSize says nothing
    // about the room SaveToStreamEXT needs.
    virtual long GetStreamSizeEXT();
    virtual short SaveToStreamEXT(char* buffer);
    virtual short LoadFromStreamEXT(char* buffer);
    virtual long GetPtrSize();
    // The version travels beside the record through a pointer; keep the two together, since
    // SetFromPtr and CountItemsFromPtr need the matching version to interpret the bytes.
    virtual short GetAsPtr(char* buffer, short* version);
    // The remaining-bytes count never wraps: a record longer than what is left ends the read.
    virtual short SetFromPtr(char* buffer, unsigned int size, short version);
    virtual int CountItemsFromPtr(char* buffer, unsigned int size, short version);
    // The result points at an item the list still owns. Deleting it directly would leave a
    // dangling entry in the list.
    virtual CColorationItem* GetColorationItemFromChannelNo(short number);
    virtual CColorationItem* GetColorationItemFromChannelName(unsigned char* name);
    virtual void SetMaskMode(long mode);
    virtual void GetName(unsigned char* name);
    virtual void SetName(unsigned char* name);
    virtual void GetPassword(char* dst, long size);
    virtual void SetPassword(char* text);
    virtual void ClearPassword();
    virtual void GetComments(unsigned char* dst);
    virtual void SetComments(unsigned char* text);
    // A plain flag, not a counter: after two locks a single UnlockEdit clears it, and LockEdit(0)
    // also unlocks. The inline setters below do not consult it.
    virtual void LockEdit(unsigned char lock) { mEditLocked = lock; }
    virtual void UnlockEdit() { mEditLocked = 0; }
    virtual unsigned char IsEditLocked() { return mEditLocked; }
    virtual long GetBackPredominance() { return mBackPredominance; }
    // long is 8 bytes on some platforms and 4 on others, so the field is a fixed 32 bits; values
    // beyond that range do not survive the cast.
    virtual void SetBackPredominance(long v) { mBackPredominance = static_cast<int32_t>(v); }
    virtual long GetForePredominance() { return mForePredominance; }
    virtual void SetForePredominance(long v) { mForePredominance = static_cast<int32_t>(v); }
    // A stored 255 reads as 102; setting 255 stores 254.
    virtual long GetDarkPredominance();
    // The substitution keeps the two meanings of 255 apart: set 255 and 254 is stored and read
    // back, whereas a raw 255 in the field would read as 102.
    virtual void SetDarkPredominance(long value);
    virtual long GetDarkMode() { return mDarkMode; }
    virtual void SetDarkMode(long v) { mDarkMode = static_cast<int32_t>(v); }
    virtual long GetSupportDensity() { return mSupportDensity; }
    virtual void SetSupportDensity(long v) { mSupportDensity = static_cast<int32_t>(v); }
    virtual long GetMaxInk() { return mMaxInk; }
    virtual void SetMaxInk(long v) { mMaxInk = static_cast<int32_t>(v); }
    virtual long GetSimulationType() { return mSimulationType; }
    virtual void SetSimulationType(long v) { mSimulationType = static_cast<int32_t>(v); }
    virtual CDataContainer* GetIDataContainer() { return mIData; }
    // The rebuilt work block (name, comments, date and time), or null without memory.
    virtual char* GetColorLibDataAddr(unsigned int* size);
    // Tests the raw curve bytes, not the mCurve pointer that GetCurve returns, so callers of
    // GetCurve should still check for null.
    virtual bool HaveCurve() { return !mCurveData.empty(); }
    virtual CArbitraryMap* GetCurve() { return mCurve; }
    virtual short GetCurve(FSSpec* file);
    virtual void GetCurveFileName(unsigned char* name);
    // Forwards to the virtual ReadCurve, so an override of ReadCurve also changes what this does
    // and returns.
    virtual short SetCurve(FSSpec* file) { return ReadCurve(file); }
    virtual void DeleteCurve();
    virtual CColorationItem* NewItem(CColorationItem* source);
    virtual void DisposeItem(CColorationItem* item);
    virtual bool UseCompositeChannels();
    virtual void ChangeColorationHSL(long hue, long saturation, long lightness);
    virtual void ChangeColorationHue(long hue);
    virtual void ChangeColorationSaturation(long saturation);
    virtual void ChangeColorationLightness(long lightness);
    virtual short SaveState(unsigned char flag);
    virtual bool RemoveState();
    virtual short DoUndo();
    virtual short DoRedo();
    virtual void EmptyRedo();
    virtual bool CanUndo();
    virtual bool CanRedo();
    virtual short GetColorSpace();
    virtual void GetColorProfileName(char* dst, long size);
    virtual long GetColorProfileIntent();
    virtual bool GetColorProfileBlackPointCompensation();
    virtual bool GetPreserveColors();
    virtual void SetPreserveColors(bool value);
    virtual void SetColorSpace(short space, char* profile, unsigned char preserve, short intent,
                               char blackPoint);
    // Has the same five parameters as SetColorSpace, so calling one in place of the other compiles
    // silently.
    virtual void ConvertColorSpace(short space, char* profile, unsigned char preserve,
                                   short intent, char blackPoint);
    virtual bool IsValidEnmbededSRGBData();
    virtual void UseEnmbededSRGBData();
    virtual void ResetUseColorProfile();
    virtual long GetLocation() { return mLocation; }
    virtual void SetLocation(long location) { mLocation = static_cast<int32_t>(location); }
    // Points into this object, so it must not be deleted and becomes invalid when the coloration
    // is destroyed.
    virtual CColorationEXT* GetDataEXT() { return &mEXT; }
    virtual long GetProofingIntent();
    virtual void SetProofingIntent(long intent);
    virtual bool GetProofingBlackPointCompensation();
    virtual void SetProofingBlackPointCompensation(bool value);
    virtual char* GetProofingProfileName();
    virtual void SetProofingProfileName(char* name);
    virtual bool GetProofingSimulationWhitePaper();
    virtual void SetProofingSimulationWhitePaper(bool value);
    virtual bool GetProofingSimulationBlackInk();
    virtual void SetProofingSimulationBlackInk(bool value);
    virtual bool GetShowSoftProof();
    virtual void SetShowSoftProof(bool value);
    virtual void SetColorGammut(unsigned char r, unsigned char g, unsigned char b);
    virtual void GetColorGammut(unsigned char* r, unsigned char* g, unsigned char* b);
    virtual void SetShowColorGammut(bool value);
    virtual bool GetShowColorGammut();
    virtual bool IsInkEnable();
    virtual void SetInkEnable(unsigned char on);
    virtual bool GetInkSettingName(char* dst, long size);
    virtual bool SetInkSettingName(char* name, qorTypes::TRipInkColors* inks);
    virtual bool ClearInkSettingName();
    virtual qorTypes::TRipInkColors* GetInkColorsAddr();
    virtual std::string GetLoadPath() { return mLoadPath; }
    virtual void SetLoadPath(std::string path) { mLoadPath = path; }
    virtual void SetRGBWorkingProfile(char* name);
    virtual void GetRGBWorkingProfile(char* buffer, long size);
    virtual void SetCMYKWorkingProfile(char* name);
    virtual void GetCMYKWorkingProfile(char* buffer, long size);
    virtual void InitColoration(char* owner, std::string* loadPath);
    virtual void DisposeColoration();
    virtual void CopyColoration(CColoration& source);
    virtual bool CompColoration(CColoration& other);
    virtual short ReadCurve(FSSpec* file);
    virtual short ResizeColorLibDataIO(long size);
    virtual void DisposeColorLibDataIO();

    CColorationItem* ItemAt(int index);
    int32_t GetVersion() { return mVersion; }
    // Bounded extended-stream reader.
    short LoadFromStreamEXT(char* buffer, long length);

private:
    // A memberwise copy would duplicate the raw pointers, leaving two colorations owning the same
    // items and both releasing them.
    CColoration(const CColoration&) = delete;

    CColorationItem* _append(CColorationItem* item);
    void _disposeItems();
    // Sees the whole buffer and its length, which _readItems and _readSettings do not receive;
    // bounds therefore have to be settled before those run.
    short _validateStream(const char* buffer, long length);
    short _loadStreamEXT(char* buffer, long length);
    // The cursor is passed by address so that the next reader continues where this one stopped.
    short _readItems(char** cursor, int count);
    void _readSettings(char** cursor, short idataResult, int count);
    void _readCurveBytes(char** cursor, unsigned int length);
    // Carries the remaining byte count along with the cursor, and the two must move together. The
    // count is signed: with 10 bytes left and a 12-byte record, unsigned subtraction would give
    // 4294967294 instead of -2.
    short _readFlatItems(char** cursor, long* left, int count, short version);
    // Takes a kind and all three amounts, so one routine can serve both the combined change and
    // the single-value ones.
    void _changeItems(int kind, long hue, long saturation, long lightness);
    void _inkLevelsFor(CColorationItem* item, qorTypes::TRipInkColors* inks, const char* profile);
    short _saveInto(char** block);

    char* mOwner = nullptr;
    uint8_t mEditLocked = 0;
    int32_t mBackPredominance = 255;
    int32_t mForePredominance = 255;
    // Starts at the same 102 that a stored 255 reads as.
    int32_t mDarkPredominance = 102;
    int32_t mDarkMode = 0;
    int32_t mSupportDensity = 255;
    int32_t mMaxInk = 2295;
    int32_t mSimulationType = 1;
    CArbitraryMap* mCurve = nullptr;
    std::vector<uint8_t> mCurveData;
    unsigned char mCurveFileName[64] = {};
    unsigned char mComments[256] = {};
    // Code that frees or resizes this block must also update mWorkAddr and mWorkSize, and pointers
    // already handed out by GetColorLibDataAddr then go stale.
    char* mWorkBlock = nullptr;
    char* mWorkAddr = nullptr;
    int64_t mWorkSize = 0;
    CDataContainer* mIData = nullptr;
    // Starts null, so undo code has to cope with a coloration that has no history yet.
    CStreamUndo* mUndo = nullptr;
    NPath mRelativePath;
    std::string mLoadPath;
    int32_t mVersion = kStreamVersion;
    int32_t mLocation = 0;
    CColorationEXT mEXT;
    // Fixed 64 bytes including any terminator, while SetRGBWorkingProfile gets no length; longer
    // names cannot fit whole. The same holds for the CMYK field.
    char mRGBWorkingProfile[64] = {};
    char mCMYKWorkingProfile[64] = {};
};
