// CRipSettings.h (qorOlderLayer)
// A print scheme: one output set-up of a host RIP with its name, output profile, separation
// engine settings, ink set, working paths, output texts and processing options.

#pragma once

#include "NPath.h"
#include "NString.h"
#include "qorTypes.h"

#include <string>
#include <vector>

// One working folder of a host.
struct TWorkingPathData
{
    std::string variable;       // such as "$RemoteColoration"
    std::string url;
    int timeout = 10;
    bool create = true;
};

// Texts cross the interface as byte strings that carry the mark of their encoding (UTF-8
// EF BB BF, UTF-16 FF FE; none for Mac OS Roman). The stream form is 4,824 big-endian bytes;
// its three 288-byte texts hold the marked text, cut to 287 bytes at a character boundary.
class CRipSettings
{
public:
    static const int kNumOptions = 6;
    static const long kStreamSize = 4824;
    static const char* const kLocalHostProcessingOptions[kNumOptions];

    CRipSettings(const std::string& name, char* super);
    // Kind 0 "Local settings", 1 "qorVorsa settings", any other an empty name.
    CRipSettings(int kind, char* super);
    // A copy of source under a new name and super.
    CRipSettings(const std::string& name, CRipSettings* source, char* super);
    virtual ~CRipSettings();

    virtual unsigned int GetClassID();
    virtual char* GetSuper();
    virtual CRipSettings& operator=(CRipSettings& source);
    virtual bool operator==(CRipSettings& other);
    virtual long GetStreamSize();
    virtual short SaveToStream(char* dst);
    virtual short LoadFromStream(char* src);
    virtual bool GetName(std::string* out);
    virtual bool SetName(std::string name);
    virtual bool GetProfileName(std::string* out);
    virtual bool SetProfileName(std::string name);
    virtual bool GetProfileFileName(std::string* out);
    virtual bool SetProfileFileName(std::string name);
    // Opens the profile named beside the scheme's file: 0, or -43 when it cannot be opened.
    virtual short RetainProfile();
    virtual int32_t GetVantelVersion();
    virtual bool SetVantelVersion(int32_t version);
    virtual int16_t GetVantelSpace();
    virtual bool SetVantelSpace(int16_t space);
    virtual bool GetVantelBaseConfig(std::string* out);
    // UTF-8 with its mark and a zero; false and nothing copied when that does not fit.
    virtual bool GetVantelBaseConfig(char* dst, long size);
    virtual bool SetVantelBaseConfig(std::string text);
    virtual bool SetVantelBaseConfig(char* text);
    virtual bool GetVantelExtraParams(std::string* out);
    virtual bool GetVantelExtraParams(char* dst, long size);
    virtual bool SetVantelExtraParams(std::string text);
    virtual bool SetVantelExtraParams(char* text);
    virtual qorTypes::TRipInkColors* GetInkColorsAddr();
    virtual bool GetInkColors(qorTypes::TRipInkColors* out);
    virtual bool SetInkColors(qorTypes::TRipInkColors* inks);
    virtual bool GetFilePath(std::string* out);
    virtual bool SetFilePath(std::string path);
    virtual long CountWorkingPaths();
    virtual bool GetWorkingPath(long index, std::string* variable, std::string* url);
    virtual bool GetWorkingPath(std::string variable, std::string* url, int* timeout,
                                bool* create);
    virtual bool AddWorkingPath(std::string variable, std::string url, int timeout, bool create);
    virtual bool GetOutputCompressionType(char* dst, long size);
    virtual bool SetOutputCompressionType(char* text);
    virtual bool GetOutputFormat(char* dst, long size);
    virtual bool SetOutputFormat(char* text);
    virtual bool GetOutputMultichannelSpace(char* dst, long size);
    virtual bool SetOutputMultichannelSpace(char* text);
    virtual bool GetOption(int index);
    virtual bool SetOption(int index, bool value);
    virtual std::string GetSavedDocumentPath();
    virtual void SetSavedDocumentPath(std::string path);
    virtual void Init(std::string name, char* super);
    virtual void Dispose();
    virtual void Copy(CRipSettings& source);
    virtual bool Comp(CRipSettings& other);

    // Bounded reader: fewer than 4,824 bytes gives -36 and leaves the scheme unchanged.
    short LoadFromStream(char* src, long length);

private:
    CRipSettings(const CRipSettings&) = delete;

    static bool _copyOut(const char* text, char* dst, long size);
    static bool _store(char* field, size_t limit, const char* text);

    char* mSuper = nullptr;
    NString mName;
    NString mProfileName;
    qorTypes::TRipInkColors mInkColors;
    NPath mProfileFileName;
    int32_t mVantelVersion = 1;
    NString mVantelBaseConfig;
    NString mVantelExtraParams;
    int16_t mVantelSpace = 0;
    std::vector<TWorkingPathData> mWorkingPaths;
    char mOutputFormat[16];
    char mOutputCompressionType[16];
    char mOutputMultichannelSpace[32];
    uint8_t mOptions[kNumOptions];
    int32_t mStreamVersion = 0;
    std::string mFilePath;
    std::string mSavedDocumentPath;
    void* mProfile = nullptr;
};
