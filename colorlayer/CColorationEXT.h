// CColorationEXT.h (qorOlderLayer)
// The extended record of one coloration: name, colour profile and proofing records, password,
// ink-setting choice and the list of its item extensions; a big-endian stream of
// 3,216 + 2,161 bytes per item.

#pragma once

#include "CList.h"
#include "NPath.h"
#include "qorTypes.h"

#include <string>

class CColorationItemEXT;
class CProfileInfo;
class CProofingInfo;

// The list's items are 8-byte pointers to the item extensions it owns. The password stays a
// plain-text field of the stream (peers read it) and is never logged. Getters that copy a text
// take the destination's maximum length, not counting the terminating zero.
class CColorationEXT : public CList
{
public:
    CColorationEXT(CMemoryController* controller, char* owner, short colorSpace,
                   const char* profileName, const std::string* relativePath,
                   const std::string* oldRelativePath);
    CColorationEXT(CColorationEXT& source, char* owner);
    ~CColorationEXT() override;

    long GetStreamSize() override;
    short SaveToStream(char* dst) override;
    // For buffers our own writer sized.
    short LoadFromStream(char* src) override;
    // Bounded reader: an item count or item that would pass the end gives -36 before
    // anything changes. Items of the earlier 1,905-byte form are recognised.
    short LoadFromStream(char* src, long length) override;

    virtual unsigned int GetClassID();
    virtual char* GetSuper();
    virtual std::string GetRelativePath();
    virtual CColorationEXT& operator=(CColorationEXT& source);
    virtual bool operator==(CColorationEXT& other);
    virtual CColorationItemEXT* GetColorationItemFromChannelNo(short channelNo);
    virtual void GetName(unsigned char* dst);
    virtual void SetName(const unsigned char* name);
    virtual void GetPassword(char* dst, long maxLength);
    virtual void SetPassword(const char* text);
    virtual void ClearPassword();
    virtual short GetColorSpace();
    virtual void GetColorProfileName(char* dst, long maxLength);
    virtual char* GetProfileNameAddress();
    virtual long GetColorProfileIntent();
    virtual void SetColorProfileIntent(long intent);
    virtual bool GetColorProfileBlackPointCompensation();
    virtual void SetColorProfileBlackPointCompensation(bool value);
    virtual bool GetPreserveColors();
    virtual void SetPreserveColors(bool value);
    virtual void SetColorSpace(short colorSpace, char* profileName, unsigned char preserve,
                               short intent, char blackPoint);
    virtual CColorationItemEXT* NewItem(CColorationItemEXT* source);
    virtual CProfileInfo* GetProfileInfo();
    virtual CProofingInfo* GetProofingInfo();
    virtual void DisposeItem(CColorationItemEXT* item);
    virtual void DisposeAllItems();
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
    virtual unsigned char IsInkEnable();
    virtual void SetInkEnable(unsigned char enable);
    virtual bool GetInkSettingName(char* dst, long maxLength);
    virtual bool SetInkSettingName(const char* name);
    virtual bool ClearInkSettingName();
    // The ink set of the chosen print scheme (generic schemes included), or null.
    virtual qorTypes::TRipInkColors* GetInkColorsAddr();
    virtual void InitColorationEXT(char* owner, short colorSpace, const char* profileName,
                                   const std::string* relativePath,
                                   const std::string* oldRelativePath);
    virtual void DisposeColorationEXT();
    virtual void CopyColorationEXT(CColorationEXT& source);
    virtual bool CompColorationEXT(CColorationEXT& other);

    std::string GetOldRelativePath();
    CColorationItemEXT* ItemAt(int index);

private:
    CColorationEXT(const CColorationEXT&) = delete;

    bool _itemOffsets(const char* src, long length, int count, long* offsets, long* end);

    char* mOwner = nullptr;
    unsigned char mName[33];
    CProfileInfo* mProfile = nullptr;
    CProofingInfo* mProofing = nullptr;
    NPath mRelativePath;
    NPath mOldRelativePath;
    char mPassword[33];
    uint8_t mInkEnable = 0;
    char mInkSettingName[64];
    int32_t mVersion = 0;
};
