// CColorationItemEXT.h (qorOlderLayer)
// The extended record of one coloration channel: channel profile, texture image with its
// placement, transparency, ink levels and comments; a 2,161-byte big-endian stream.

#pragma once

#include "NPath.h"
#include "UUnitConvert.h"
#include "qorTypes.h"

#include <string>

class CMemoryController;

// Folders and image paths cross the interface as byte strings carrying their encoding's
// mark. Getters that copy a text take the destination's maximum length, not counting the
// terminating zero. The destructor is not virtual: holders delete items as this class.
class CColorationItemEXT final
{
public:
    static const long kStreamSize = 2161;
    // The part of the stream the reader looks at.
    static const long kReadSize = 722;

    CColorationItemEXT(CMemoryController* controller, short channelNo,
                       const unsigned char* channelName, char* owner,
                       const std::string* relativePath, const std::string* oldRelativePath);
    CColorationItemEXT(CColorationItemEXT& source, char* owner);
    ~CColorationItemEXT();

    virtual unsigned int GetClassID();
    virtual char* GetSuper();
    virtual std::string GetRelativePath();
    virtual CColorationItemEXT& operator=(CColorationItemEXT& source);
    virtual bool operator==(CColorationItemEXT& other);
    virtual long GetStreamSize();
    virtual short SaveToStream(char* dst);
    // For buffers our own writer sized.
    virtual short LoadFromStream(char* src);
    virtual void GetChannelColorProfile(char* dst, long maxLength);
    virtual void SetChannelColorProfile(const char* name);
    virtual long GetUseColorProfile();
    virtual void SetUseColorProfile(long use);
    virtual void GetChannelName(unsigned char* dst);
    virtual void SetChannelName(const unsigned char* name);
    virtual short GetChannelNo();
    virtual void SetChannelNo(short channelNo);
    virtual bool HaveImageFile();
    virtual bool HaveRelativeImageFile();
    virtual bool IsRelativeImageFile();
    virtual short GetImageFile(std::string* out);
    virtual short GetImageFile(std::string* out, unsigned char relative);
    virtual short GetLiteralImageFile(std::string* out);
    virtual short SetImageFile(const std::string& path, unsigned char relative);
    virtual short SetLiteralImageFile(const std::string& path);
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
    virtual void SetInkLevels(const qorTypes::TRipInkLevels* levels);
    // The destination is left untouched when the comments are longer than maxLength.
    virtual void GetComments(char* dst, long maxLength);
    // Cut at 255 characters.
    virtual void SetComments(const char* text);
    virtual void InitColorationItemEXT(CMemoryController* controller, short channelNo,
                                       const unsigned char* channelName, char* owner,
                                       const std::string* relativePath,
                                       const std::string* oldRelativePath);
    virtual void DisposeColorationItemEXT();
    virtual void CopyColorationItemEXT(CColorationItemEXT& source);
    virtual bool CompColorationItemEXT(CColorationItemEXT& other);

    // Bounded reader: fewer bytes than the reader looks at gives -36, nothing changed.
    short LoadFromStream(char* src, long length);
    std::string GetOldRelativePath();
    CMemoryController* GetMemoryController() { return mController; }

private:
    CColorationItemEXT(const CColorationItemEXT&) = delete;

    void _readImageField(const unsigned char* field);

    char* mOwner = nullptr;
    CMemoryController* mController = nullptr;
    unsigned char mChannelName[33];
    int16_t mChannelNo = 0;
    int32_t mVersion = 0;
    char mChannelColorProfile[65];
    int32_t mUseColorProfile = 0;
    NPath mImageFile;
    int32_t mRepeatMode = 0;
    double mOriginH = 0.0;
    double mOriginV = 0.0;
    MeasureUnits mOriginHUnit = kMeasureMillimeters;
    MeasureUnits mOriginVUnit = kMeasureMillimeters;
    double mRate = 1.0;
    int32_t mOpacity = 0;
    NPath mRelativePath;
    NPath mOldRelativePath;
    uint8_t mInkEnable = 0;
    qorTypes::TRipInkLevels mInkLevels;
    char mComments[256];
};
