// CColorationItem.h (qorOlderLayer)
// One channel of a coloration: its gradient in a colour space of its own, blend method,
// opacity, mask mode, edit lock, tone curve, colour-library data and extended record, with
// the RGB, Lab, CMYK and sRGB tables derived from the gradient and remade only when stale.

#pragma once

#include "CColorationItemEXT.h"
#include "CMarker.h"
#include "qorTypes.h"

#include <cstdint>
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

    // The owner's colour space and profile, for items that follow their coloration's profile;
    // the coloration installs it. Null: items behave as if they had no owner.
    using OwnerProfileFn = bool (*)(char* owner, short* space, char* profile, long size);
    static OwnerProfileFn sOwnerProfile;

    CColorationItem(CMemoryController* controller, short channelNo, unsigned char* channelName,
                    char* owner, std::string* relativePath);
    CColorationItem(CColorationItem* source, char* owner);
    ~CColorationItem();

    virtual unsigned int GetClassID() { return kClassID; }
    virtual char* GetSuper() { return mOwner; }
    virtual CColorationItem& operator=(CColorationItem& other);
    virtual bool operator==(CColorationItem& other);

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
    virtual qorTypes::TGradient* GetColorColoration() { return &mGradient; }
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
    virtual qorTypes::TGradient* GetChannelGradient() { return &mGradient; }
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
    virtual short SetColorLibData(char* data, long size);
    virtual void DisposeColorLibData();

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

    int32_t GetVersion() { return mVersion; }
    void SetVersion(int32_t version) { mVersion = version; }

private:
    CColorationItem(const CColorationItem&) = delete;

    // One rendering target: table, opacity table, and what they were last made with.
    struct Target
    {
        short space;
        uint8_t stale = 1;
        uint8_t table[256][4] = {};
        uint8_t opacityTable[256][4] = {};
        char profile[64] = {};
        uint8_t preserve = 0;
    };

    void _markStale();
    void _updateTable(Target& target, unsigned char force, char* profile, unsigned char preserve,
                      short intent, char blackPoint);
    void _makeOpacityTable(Target& target, char* profile, unsigned char preserve, short intent,
                           char blackPoint);
    bool _keepsNumbers(short space, char* profile, unsigned char preserve);
    void _changeStops(int kind, long hue, long saturation, long lightness, int lastTone);
    bool _sameColorLibData(CColorationItem& other);
    void _clearColorLibBlocks();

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
    qorTypes::TGradient mOpacityGradient = {};
    uint8_t mSRGBStale = 1;
    qorTypes::TGradient mSRGBGradient = {};
    int32_t mVersion = kInitialVersion;
    CColorationItemEXT mEXT;
};
