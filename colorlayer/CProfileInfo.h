// CProfileInfo.h (qorOlderLayer)
// How a coloration, print scheme or swatch is colour-managed: a profile name with its colour
// space, rendering intent, black-point compensation and preserve-colours switch; stream and
// container forms.

#pragma once

#include <cstdint>

class CDataContainer;

// Stream form: 1,072 big-endian bytes. Container items 'pNme', 'pRdI', 'pCSp', 'pBPt', 'pPre'.
class CProfileInfo
{
public:
    static const long kStreamSize = 1072;
    static const long kTrustedLength = 0x7fffffffffffffffL;

    explicit CProfileInfo(char* owner);
    CProfileInfo(CProfileInfo* other, char* owner);
    virtual ~CProfileInfo();

    virtual unsigned int GetClassID();
    virtual char* GetSuper();
    virtual CProfileInfo& operator=(CProfileInfo& other);
    virtual bool operator==(CProfileInfo& other);
    virtual long GetStreamSize();
    virtual short SaveToStream(char* dst);
    virtual short LoadFromStream(char* src);
    virtual void GetSettingsAsContainer(CDataContainer* container);
    virtual void SetSettingsFromContainer(CDataContainer* container);
    // Nothing for a null dst; the name when size is at least 64, else an empty string.
    virtual void GetProfileName(char* dst, long size);
    virtual char* GetProfileNameAddress();
    // A null name or one longer than 63 characters empties the field.
    virtual void SetProfileName(char* name);
    virtual short GetColorSpace();
    virtual void SetColorSpace(short space);
    virtual long GetRenderingIntent();
    virtual void SetRenderingIntent(long intent);
    virtual char GetBlackPointCompensation();
    virtual void SetBlackPointCompensation(char value);
    virtual unsigned char GetPreserveColors();
    virtual void SetPreserveColors(unsigned char value);
    virtual void Init(char* owner);
    virtual void Copy(CProfileInfo& other);
    virtual bool Comp(CProfileInfo& other);
    virtual void Dispose();
    // Bounded reader: fewer than 1,072 bytes gives -36 and leaves the record unchanged. A name
    // field without a zero reads as empty.
    virtual short LoadFromStream(char* src, long length);

private:
    char* mOwner;
    char mName[64];
    int32_t mIntent;
    int16_t mSpace;
    int8_t mBlackPoint;
    uint8_t mPreserve;
    int32_t mVersion;
};
