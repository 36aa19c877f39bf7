// CColorationItem.h (qorOlderLayer)
// One channel of a coloration: its gradient in a colour space of its own, blend method,
// opacity, mask mode, edit lock, tone curve, colour-library data and extended record, with
// the RGB, Lab, CMYK and sRGB tables derived from the gradient and remade only when stale.

#pragma once

#include "CColorationItemEXT.h"
#include "CMarker.h"
#include "qorTypes.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CArbitraryMap;
class CMemoryController;

// A file reference of the curve operations is a path.
using FSSpec = std::string;

// Profile arguments are zero-terminated texts; null counts as empty. Colours are 4 bytes in the
// older layer's encoding. The destructor is not virtual: holders delete items as this class.
class CColorationItem : public CMarker
{
public:
    static const unsigned int kClassID = 0x436F6C69;     // 'Coli'
    static const int32_t kInitialVersion = 0x00010000;

    // Stream length for buffers that our own writer sized.
    static const long kTrustedLength = 0x7fffffffffffffffL;

    CColorationItem(CMemoryController* controller, short channelNo, unsigned char* channelName,
                    char* owner, std::string* relativePath);
    CColorationItem(CColorationItem* source, char* owner);
    ~CColorationItem();

    virtual unsigned int GetClassID() { return kClassID; }
    virtual char* GetSuper() { return mOwner; }
    virtual CColorationItem& operator=(CColorationItem& other);
    virtual bool operator==(CColorationItem& other);

    // Streams: version 0x00010000 written, 0x00020000 also read. Sizes are upper bounds.
    virtual long GetStreamSizeByVersion(int version);
    virtual int GetStreamSize();
    virtual short SaveToStreamOffset(char* cursor, int* written);
    virtual short LoadFromStreamOffset(char* cursor, int* read);
    virtual long GetStreamSizeEXT();
    virtual short SaveToStreamEXT(char* cursor);
    virtual short LoadFromStreamEXT(char* cursor);
    // Flat records V20 to V61; the item writes V60.
    int GetPtrSizeV20() { return 41; }
    virtual int GetPtrSizeV30();
    virtual int GetPtrSizeV40();
    virtual int GetPtrSizeV5x();
    virtual int GetPtrSizeV60();
    virtual int GetPtrSizeV61();
    virtual short GetAsPtr(char* buffer, short* version);
    virtual short SetFromPtr(char* buffer, short version);
    // Bounded readers: length is the number of bytes at the cursor. A length that would pass
    // the end gives -36 and leaves the item as it was.
    short LoadFromStreamOffset(char* cursor, long length, int* read);
    short LoadFromStreamEXT(char* cursor, long length, long* read);
    short SetFromPtr(char* buffer, long length, short version);
    // Bytes a stream read would consume, or -1 when they pass length.
    static long StreamBytes(const char* cursor, long length);
    // A flat record's size as the size functions count it (trailing bytes included), or -1
    // when the part a read looks at passes length; 0 for an unknown version.
    static long PtrRecordBytes(const char* buffer, long length, short version);

    virtual short GetChannelColorSpace() { return mChannelColorSpace; }
    virtual void GetChannelColorProfile(char* profile, long size);
    virtual void GetChannelColor(unsigned char* colour);
    virtual void GetChannelColorRGB(unsigned char* colour, char* profile, unsigned char preserve,
                                    short intent, char blackPoint);
    virtual void GetChannelColorLab(unsigned char* colour, char* profile, unsigned char preserve,
                                    short intent, char blackPoint);
    virtual void GetChannelColorCMYK(unsigned char* colour, char* profile, unsigned char preserve,
                                     short intent, char blackPoint);
    virtual void SetChannelColorProfile(short space, char* profile);
    virtual void SetChannelColor(unsigned char* colour, short space, char* profile,
                                 unsigned char setProfile);
    virtual long GetUseColorProfile();
    virtual void SetUseColorProfile(long use);
    virtual void ChangeChannelColor(unsigned char* colour, short space, char* profile,
                                    unsigned char setProfile);
    virtual void ChangeChannelColorHSL(long hue, long saturation, long lightness);
    virtual void ChangeChannelColorHue(long hue);
    virtual void ChangeChannelColorSaturation(long saturation);
    virtual void ChangeChannelColorLightness(long lightness);
    virtual qorTypes::TGradient* GetColorColoration()
    {
        FinishDefaults();
        return &mGradient;
    }
    virtual uint8_t* GetColorColorationRGB(char* profile, unsigned char preserve, short intent,
                                           char blackPoint);
    virtual uint8_t* GetColorColorationLab(char* profile, unsigned char preserve, short intent,
                                           char blackPoint);
    virtual uint8_t* GetColorColorationCMYK(char* profile, unsigned char preserve, short intent,
                                            char blackPoint);
    virtual void GetChannelColorOpacityPart(unsigned char* colour);
    virtual qorTypes::TGradient* GetColorColorationOpacityPart();
    virtual uint8_t* GetColorColorationRGBFromLabOpacityPart(char* profile, unsigned char preserve,
                                                             short intent, char blackPoint);
    virtual uint8_t* GetColorColorationRGBOpacityPart(char* profile, unsigned char preserve,
                                                      short intent, char blackPoint);
    virtual uint8_t* GetColorColorationLabOpacityPart(char* profile, unsigned char preserve,
                                                      short intent, char blackPoint);
    virtual uint8_t* GetColorColorationCMYKOpacityPart(char* profile, unsigned char preserve,
                                                       short intent, char blackPoint);
    virtual qorTypes::TGradient* GetChannelGradient()
    {
        FinishDefaults();
        return &mGradient;
    }
    virtual qorTypes::TGradient* GetChannelGradientOpacityPart();
    virtual void SetChannelGradient(qorTypes::TGradient* gradient, short space, char* profile,
                                    unsigned char setProfile);
    // Null while the sRGB gradient is stale.
    virtual qorTypes::TGradient* GetChannelGradientSRGB(unsigned char update);
    virtual void SetColorColorationSRGB(qorTypes::TGradient* gradient);
    virtual void ChangeChannelGradient(qorTypes::TGradient* gradient, short space, char* profile,
                                       unsigned char setProfile);
    virtual void ConvertColorSpace(short space, char* profile, unsigned char setProfile,
                                   short intent, char blackPoint);
    virtual void UpdateColorColoration(unsigned char force);

    virtual unsigned char GetVisible() { return mVisible; }
    virtual void SetVisible(unsigned char visible) { mVisible = visible; }
    virtual long GetMaskMode() { return mMaskMode; }
    virtual void SetMaskMode(long mode) { mMaskMode = static_cast<int32_t>(mode); }
    virtual void LockEdit(unsigned char lock) { mEditLocked = lock; }
    virtual void UnlockEdit() { mEditLocked = 0; }
    virtual unsigned char IsEditLocked() { return mEditLocked; }
    virtual void GetComments(char* dst, unsigned long size);
    virtual void SetComments(char* text);
    virtual void GetChannelName(unsigned char* name);
    virtual void SetChannelName(unsigned char* name);
    virtual short GetChannelNo();
    virtual void SetChannelNo(short channelNo);
    virtual short GetOpacity() { return mOpacity; }
    virtual void SetOpacity(short opacity);
    // 1 while the mask mode's mark bit is set, else the stored method.
    virtual short GetChannelMethod();
    virtual void SetChannelMethod(short method) { mMethod = method; }

    // The stored colour-library data: its address and size in bytes (null, 0 without).
    char* GetColorLibData() { return mColorLibAddr; }
    long GetColorLibDataSize() { return static_cast<long>(mColorLibSize); }
    // The rebuilt work block: the data plus the fields computed from the item; null when no
    // memory can be had. Valid until the next call.
    virtual char* GetColorLibDataAddr(unsigned int* size);
    virtual char* GetColorLibFieldDataAddr(unsigned char* name, unsigned int* length,
                                           unsigned char* type);
    virtual short SetColorLibData(char* data, long size);
    // Without the item's own colour, gradient and profile; a "Name" gets "-" and the suffix.
    virtual short SetColorLibData(char* data, long size, unsigned char* suffix);
    virtual short SetColorLibFieldData(char* value, long length, unsigned char* name,
                                       unsigned char type);
    virtual void DisposeColorLibData();
    // Older field types by value length.
    static unsigned char DataTypev1tov3(long length, unsigned char type);

    virtual bool HaveCurve() { return !mCurveData.empty(); }
    virtual CArbitraryMap* GetCurve() { return mCurve; }
    // 0 with curve data, 1 without; the file reference is not filled.
    virtual short GetCurve(FSSpec* file);
    virtual void GetCurveFileName(unsigned char* name);
    virtual short SetCurve(FSSpec* file) { return ReadCurve(file); }
    virtual void DeleteCurve();
    // The curve as stored by the streams, opaque bytes.
    const std::vector<uint8_t>& GetCurveData() { return mCurveData; }
    void SetCurveData(const std::vector<uint8_t>& data) { mCurveData = data; }

    virtual bool HaveImageFile();
    virtual bool HaveRelativeImageFile();
    virtual bool IsRelativeImageFile();
    virtual short GetImageFile(std::string* out);
    virtual short GetImageFile(std::string* out, unsigned char relative);
    virtual short SetImageFile(std::string path, unsigned char relative);
    virtual short DeleteImageFile();
    virtual long GetRepeatModeImageFile();
    virtual void SetRepeatModeImageFile(long mode);
    virtual void GetOriginHImageFile(double* origin, MeasureUnits* unit);
    virtual void GetOriginVImageFile(double* origin, MeasureUnits* unit);
    virtual void SetOriginHImageFile(double origin, MeasureUnits unit);
    virtual void SetOriginVImageFile(double origin, MeasureUnits unit);
    virtual long GetOriginHPixImageFile(double resolution, double columnWidth);
    virtual long GetOriginVPixImageFile(double resolution, double columnWidth);
    virtual double GetRateImageFile();
    virtual void SetRateImageFile(double rate);
    virtual long GetTransparency();
    virtual void SetTransparency(long transparency);
    virtual unsigned char* GetInkEnableAddr();
    virtual bool IsInkEnable();
    virtual void SetInkEnable(unsigned char enable);
    virtual qorTypes::TRipInkLevels* GetInkLevelsAddr();
    virtual void GetInkLevels(qorTypes::TRipInkLevels* out);
    virtual void SetInkLevels(qorTypes::TRipInkLevels* levels);
    virtual CColorationItemEXT* GetDataEXT() { return &mEXT; }

    virtual void InitColorationItem(CMemoryController* controller, short channelNo,
                                    unsigned char* channelName, char* owner);
    virtual void DisposeColorationItem();
    virtual void CopyColorationItem(CColorationItem& source);
    virtual bool CompColorationItem(CColorationItem& other);
    virtual short ReadCurve(FSSpec* file);
    // A block of size bytes for the colour-library data; the memory controller's code.
    virtual short ResizeColorLibData(long size);
    virtual short ResizeColorLibDataIO(long size);
    virtual void DisposeColorLibDataIO();
    virtual void UpdateColorColorationRGBFromLab(unsigned char force, char* profile,
                                                 unsigned char preserve, short intent,
                                                 char blackPoint);
    virtual void UpdateColorColorationRGB(unsigned char force, char* profile,
                                          unsigned char preserve, short intent, char blackPoint);
    virtual void UpdateColorColorationLab(unsigned char force, char* profile,
                                          unsigned char preserve, short intent, char blackPoint);
    virtual void UpdateColorColorationCMYK(unsigned char force, char* profile,
                                           unsigned char preserve, short intent, char blackPoint);
    virtual void UpdateColorColorationSRGB(unsigned char force);

    // For a reader that is about to overwrite what a new item's constructor computes: while a
    // DeferDefaults lives on the thread, the next item constructed leaves its default gradient
    // and sRGB gradient to FinishDefaults, which the reader must call when done with the item
    // (also on failure): it makes those the item has not been given since, exactly as the
    // constructor would have.
    class DeferDefaults
    {
    public:
        DeferDefaults();
        ~DeferDefaults();
        DeferDefaults(const DeferDefaults&) = delete;
        DeferDefaults& operator=(const DeferDefaults&) = delete;
    };
    void FinishDefaults();

    int32_t GetVersion() { return mVersion; }
    void SetVersion(int32_t version) { mVersion = version; }

private:
    CColorationItem(const CColorationItem&) = delete;

    // One rendering target: table, opacity table, and what they were last made with. The
    // tables are allocated when first used (all zeros until made) and then stay where they are.
    struct Tables
    {
        uint8_t table[256][4] = {};
        uint8_t opacityTable[256][4] = {};
    };
    struct Target
    {
        short space;
        uint8_t stale = 1;
        char profile[64] = {};
        uint8_t preserve = 0;
        std::unique_ptr<Tables> made;

        Tables& tables()
        {
            if (!made)
                made = std::make_unique<Tables>();
            return *made;
        }
    };

    void _markStale();
    void _makeSRGB(char* channelProfile, short space);
    void _updateTable(Target& target, unsigned char force, char* profile, unsigned char preserve,
                      short intent, char blackPoint);
    void _makeOpacityTable(Target& target, char* profile, unsigned char preserve, short intent,
                           char blackPoint);
    bool _keepsNumbers(short space, char* profile, unsigned char preserve);
    void _changeStops(int kind, long hue, long saturation, long lightness, int lastTone);
    bool _sameColorLibData(CColorationItem& other);
    void _clearColorLibBlocks();
    short _newBlock(long size, char** block, char** addr);
    short _installColorLibData(const std::vector<char>& bytes);
    bool _ownerProfile(short* space, char* profile, long size);
    void _readCurveBytes(char** cursor, unsigned int length);
    short _readColorLibBytes(char** cursor, unsigned int length, bool disposeWhenEmpty);
    void _writeTail(char** cursor);

    char* mOwner = nullptr;
    CMemoryController* mController = nullptr;
    CArbitraryMap* mCurve = nullptr;
    std::vector<uint8_t> mCurveData;
    unsigned char mCurveFileName[64] = {};
    uint8_t mVisible = 1;
    int32_t mMaskMode = 0;
    uint8_t mEditLocked = 0;
    qorTypes::TGradient mGradient = {};
    int16_t mChannelColorSpace = 0;
    Target mRGB{0};
    Target mLab{3};
    Target mCMYK{2};
    uint8_t mRGBFromLab = 0;
    int16_t mOpacity = 255;
    int16_t mMethod = 3;
    char* mColorLibBlock = nullptr;
    char* mColorLibAddr = nullptr;
    int64_t mColorLibSize = 0;
    char* mColorLibIOBlock = nullptr;
    char* mColorLibIOAddr = nullptr;
    int64_t mColorLibIOSize = 0;
    // The gradient with the opacity applied, allocated when first asked for (zeros until then).
    std::unique_ptr<qorTypes::TGradient> mOpacityGradient;
    qorTypes::TGradient& _opacityGradient()
    {
        if (!mOpacityGradient)
            mOpacityGradient = std::make_unique<qorTypes::TGradient>();
        return *mOpacityGradient;
    }
    uint8_t mSRGBStale = 1;
    qorTypes::TGradient mSRGBGradient = {};
    int32_t mVersion = kInitialVersion;
    // Defaults left to FinishDefaults: the gradient between its two stops, and the sRGB
    // gradient from the channel profile the constructor saw.
    bool mGradientPending = false;
    bool mSRGBPending = false;
    char mPendingProfile[64] = {};
    CColorationItemEXT mEXT;
};
