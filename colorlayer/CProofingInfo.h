// CProofingInfo.h (qorOlderLayer)
// Soft-proof settings: the proof profile with its colour space, intent, black-point, paper-white
// and black-ink switches, the gamut warning (switch, colour and its space) and an on/off switch;
// stream and container forms.

#pragma once

#include <cstdint>

class CDataContainer;

// Stream form: 1,080 big-endian bytes without the colour space, which setting the name looks up
// through the colour-management module. Container items 'sNme' ... 'sGAc'.
class CProofingInfo
{
public:
    static const long kStreamSize = 1080;
    static const long kTrustedLength = 0x7fffffffffffffffL;

    explicit CProofingInfo(char* owner);
    CProofingInfo(CProofingInfo* other, char* owner);
    virtual ~CProofingInfo();

    virtual unsigned int GetClassID();
    virtual char* GetSuper();
    virtual CProofingInfo& operator=(CProofingInfo& other);
    virtual bool operator==(CProofingInfo& other);
    virtual long GetStreamSize();
    virtual short SaveToStream(char* dst);
    virtual short LoadFromStream(char* src);
    virtual void GetSettingsAsContainer(CDataContainer* container);
    // A 'sGCl' item that is not eight hexadecimal digits leaves the gamut colour unchanged.
    virtual void SetSettingsFromContainer(CDataContainer* container);
    virtual void GetProfileName(char* dst, long size);
    virtual char* GetProfileNameAddress();
    // A null or over-long name empties the field; a non-empty name takes the colour space the
    // module reports for it (unchanged when the module cannot tell).
    virtual void SetProfileName(char* name);
    // -1 is ignored.
    virtual void SetColorSpace(short space);
    virtual short GetColorSpace();
    virtual unsigned char GetPreserveColors();
    virtual void SetPreserveColors(unsigned char value);
    virtual long GetRenderingIntent();
    virtual void SetRenderingIntent(long intent);
    virtual char GetBlackPointCompensation();
    virtual void SetBlackPointCompensation(char value);
    virtual char GetWhitePaper();
    virtual void SetWhitePaper(char value);
    virtual char GetBlackInk();
    virtual void SetBlackInk(char value);
    virtual unsigned char GetShowGammut();
    virtual void SetShowGammut(unsigned char value);
    virtual void GetColorGammut(unsigned char* r, unsigned char* g, unsigned char* b);
    // The fourth byte becomes 0.
    virtual void SetColorGammut(unsigned char r, unsigned char g, unsigned char b);
    virtual short GetColorGammutSpace();
    virtual void SetColorGammutSpace(short space);
    virtual void Show(unsigned char active);
    virtual unsigned char GetShow();
    virtual void Init(char* owner);
    virtual void Copy(CProofingInfo& other);
    virtual bool Comp(CProofingInfo& other);
    virtual void Dispose();
    // Bounded reader: fewer than 1,080 bytes gives -36 and leaves the record unchanged.
    virtual short LoadFromStream(char* src, long length);

private:
    char* mOwner;
    char mName[64];
    int16_t mSpace;
    uint8_t mPreserve;
    int32_t mIntent;
    int8_t mBlackPoint;
    int8_t mWhitePaper;
    int8_t mBlackInk;
    uint8_t mShowGamut;
    unsigned char mGamut[4];
    int16_t mGamutSpace;
    uint8_t mActive;
    int32_t mVersion;
};
