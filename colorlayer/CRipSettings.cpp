// CRipSettings.cpp (qorOlderLayer)

#include "CRipSettings.h"

#include "CSerializer.h"
#include "CStProfileList.h"
#include "URipInk.h"
#include "qorCMM.h"

#include <algorithm>
#include <cstring>

// The position of a name is the option's index in GetOption, SetOption, kInitOptions and the kind
// table, so a new name needs a value at the same place in each of those lists.
const char* const CRipSettings::kLocalHostProcessingOptions[kNumOptions] = {
    "RunEngine", "CopySource", "CopyProfile", "CreateXJB", "LogColoFiles", "ExportPreview",
};

namespace {

const uint32_t kClassID = 0x52705365;          // 'RpSe'
const int32_t kStreamVersion = 0x00010000;
const int kNameField = 288;
const int kEngineField = 256;
// Zero bytes written after the ink colours to fill the stream form.
const int kPadding = 1072;

// Start values for a record made by name: everything on except index 4, "LogColoFiles".
const uint8_t kInitOptions[CRipSettings::kNumOptions] = {1, 1, 1, 1, 0, 1};

// The construction kinds: name and options.
struct Kind
{
    const char* name;
    uint8_t options[CRipSettings::kNumOptions];
};
// The kind number is the index here. Kind 0 switches on RunEngine, CreateXJB and ExportPreview;
// kind 1 leaves RunEngine off and has CopySource and CopyProfile on instead.
const Kind kKinds[] = {
    {"Local settings", {1, 0, 0, 1, 0, 1}},
    {"qorVorsa settings", {0, 1, 1, 1, 0, 1}},
};

// A 288-byte text: the marked text (UTF-16 goes as UTF-8), cut to 287 bytes at a character
// boundary and padded with zeros.
void writeNameField(CSerializer& out, const NString& text)
{
    // Encoding 5 is converted because UTF-16 text contains zero bytes, and readField ends a text
    // at the first zero.
    std::string bytes = text.Encoding() == 5 ? text.DataBOM(4) : text.DataBOM();
    bytes = text.Encoding() == 5 || text.Encoding() == 4 ? URipInk::CutUTF8(bytes, kNameField - 1)
                                                        : bytes.substr(0, kNameField - 1);
    // The text has at most 287 bytes, so at least one zero closes the field.
    bytes.resize(kNameField, '\0');
    out.Write(&bytes[0], kNameField);
}

// Reads a whole fixed field, so the stream moves on by size bytes however short the text is, then
// cuts at the first zero. A negative encoding hands over the bytes without naming one, for the
// name fields that were written with their mark; the engine fields name encoding 0, as they were
// written.
NString readField(CSerializer& in, int size, int encoding)
{
    std::string bytes(static_cast<size_t>(size), '\0');
    in.Read(&bytes[0], size);
    bytes.resize(strnlen(bytes.c_str(), static_cast<size_t>(size)));
    return encoding < 0 ? NString(bytes) : NString(bytes, encoding);
}

// A 256-byte engine text: Mac OS Roman, at most 255 bytes, zero-terminated.
void writeEngineField(CSerializer& out, const NString& text)
{
    // Mac OS Roman uses one byte for a character, so a plain cut cannot split one, unlike in
    // writeNameField.
    std::string bytes = text.Data(0).substr(0, kEngineField - 1);
    bytes.resize(kEngineField, '\0');
    out.Write(&bytes[0], kEngineField);
}

// Takes the pointer by reference and leaves it null, so a second call, such as the destructor
// after Dispose, does nothing.
void closeProfile(void*& profile)
{
    if (profile != nullptr)
        qorCMM_CloseProfile(&profile);
    profile = nullptr;
}

} // namespace

CRipSettings::CRipSettings(const std::string& name, char* super)
{
    Init(name, super);
}

// A number outside the table gives an empty name and the default options, not an error.
CRipSettings::CRipSettings(int kind, char* super)
{
    if (kind < 0 || kind >= static_cast<int>(sizeof kKinds / sizeof kKinds[0])) {
        Init(std::string(), super);
        return;
    }
    Init(kKinds[kind].name, super);
    // Must follow Init, which writes the default options.
    std::copy(kKinds[kind].options, kKinds[kind].options + kNumOptions, mOptions);
}

// Init has to come first: the assignment closes the profile held in mProfile, which must be null
// by then. The new record keeps the name and super given here, since Copy takes neither from the
// source.
CRipSettings::CRipSettings(const std::string& name, CRipSettings* source, char* super)
{
    Init(name, super);
    if (source != nullptr)
        *this = *source;
}

CRipSettings::~CRipSettings()
{
    closeProfile(mProfile);
}

unsigned int CRipSettings::GetClassID()
{
    return kClassID;
}

char* CRipSettings::GetSuper()
{
    return mSuper;
}

CRipSettings& CRipSettings::operator=(CRipSettings& source)
{
    if (&source != this)
        Copy(source);
    return *this;
}

bool CRipSettings::operator==(CRipSettings& other)
{
    return Comp(other);
}

long CRipSettings::GetStreamSize()
{
    return kStreamSize;
}

// Writes the three names, the two engine texts and the ink colours. Options, output texts, working
// paths, engine version and engine space are not part of the stream form. The caller provides
// kStreamSize bytes at dst.
short CRipSettings::SaveToStream(char* dst)
{
    char* cursor = dst;
    CSerializer out(&cursor);
    out << kStreamVersion;
    writeNameField(out, mName);
    writeNameField(out, mProfileName);
    writeNameField(out, mProfileFileName);
    writeEngineField(out, mVantelBaseConfig);
    writeEngineField(out, mVantelExtraParams);
    // The ink colours are passed as the bytes of the structure in memory, so changing
    // TRipInkColors changes the stream form and its size.
    out.Write(reinterpret_cast<char*>(&mInkColors), sizeof mInkColors);
    std::memset(cursor, 0, kPadding);
    return 0;
}

// Expects kStreamSize readable bytes; the overload with a length tests for that. Fields outside
// the stream keep their values, and a profile already open stays open until RetainProfile is
// called for the new file name.
short CRipSettings::LoadFromStream(char* src)
{
    char* cursor = src;
    CSerializer in(&cursor);
    in >> mStreamVersion;
    mName = readField(in, kNameField, -1);
    mProfileName = readField(in, kNameField, -1);
    mProfileFileName = NPath(readField(in, kNameField, -1));
    mVantelBaseConfig = readField(in, kEngineField, 0);
    mVantelExtraParams = readField(in, kEngineField, 0);
    in.Read(reinterpret_cast<char*>(&mInkColors), sizeof mInkColors);
    return 0;
}

short CRipSettings::LoadFromStream(char* src, long length)
{
    if (src == nullptr || length < kStreamSize)
        return -36;
    return LoadFromStream(src);
}

bool CRipSettings::GetName(std::string* out)
{
    *out = mName.DataBOM();
    return true;
}

bool CRipSettings::SetName(std::string name)
{
    mName = NString(name);
    return true;
}

bool CRipSettings::GetProfileName(std::string* out)
{
    *out = mProfileName.DataBOM();
    return true;
}

bool CRipSettings::SetProfileName(std::string name)
{
    mProfileName = NString(name);
    return true;
}

bool CRipSettings::GetProfileFileName(std::string* out)
{
    *out = mProfileFileName.DataBOM();
    return true;
}

// Stores the name without opening the file; RetainProfile does that.
bool CRipSettings::SetProfileFileName(std::string name)
{
    mProfileFileName = NPath(name);
    return true;
}

// Opens the profile file named in mProfileFileName, in the parent folder of mFilePath, so both
// must be set before. The profile held so far is closed first, which means that a failed load
// leaves none. An empty file name is a valid state and returns 0.
short CRipSettings::RetainProfile()
{
    closeProfile(mProfile);
    if (mProfileFileName.Empty())
        return 0;
    NPath path = NPath(mFilePath).Parent();
    path.Append(mProfileFileName);
    // Kept in a variable because its characters are used by two calls below.
    const std::string marked = path.DataBOM(4);
    mProfile = qorCMM_LoadProfileFromFile(marked.c_str());
    if (mProfile == nullptr)
        return -43;
    TProfileDesc desc;
    // A file that yields no descriptor is not an error: the profile stays open and the result is
    // 0, but nothing is added to the profile list.
    if (CStProfileList::GetProfileFromFile(marked.c_str(), &desc))
        CStProfileList::AddProfileDescriptor(desc, true);
    return 0;
}

int32_t CRipSettings::GetVantelVersion()
{
    return mVantelVersion;
}

bool CRipSettings::SetVantelVersion(int32_t version)
{
    mVantelVersion = version;
    return true;
}

int16_t CRipSettings::GetVantelSpace()
{
    return mVantelSpace;
}

bool CRipSettings::SetVantelSpace(int16_t space)
{
    mVantelSpace = space;
    return true;
}

bool CRipSettings::GetVantelBaseConfig(std::string* out)
{
    *out = mVantelBaseConfig.DataBOM();
    return true;
}

bool CRipSettings::GetVantelBaseConfig(char* dst, long size)
{
    // The temporary string lives until the call has returned, so its characters can be passed on
    // directly.
    return _copyOut(mVantelBaseConfig.DataBOM(4).c_str(), dst, size);
}

bool CRipSettings::SetVantelBaseConfig(std::string text)
{
    mVantelBaseConfig = NString(text);
    return true;
}

// A null text is stored as an empty one and still returns true.
bool CRipSettings::SetVantelBaseConfig(char* text)
{
    return SetVantelBaseConfig(std::string(text != nullptr ? text : ""));
}

bool CRipSettings::GetVantelExtraParams(std::string* out)
{
    *out = mVantelExtraParams.DataBOM();
    return true;
}

bool CRipSettings::GetVantelExtraParams(char* dst, long size)
{
    return _copyOut(mVantelExtraParams.DataBOM(4).c_str(), dst, size);
}

bool CRipSettings::SetVantelExtraParams(std::string text)
{
    mVantelExtraParams = NString(text);
    return true;
}

bool CRipSettings::SetVantelExtraParams(char* text)
{
    return SetVantelExtraParams(std::string(text != nullptr ? text : ""));
}

// Gives direct access to the record's own ink colours: writing through the pointer changes the
// settings at once.
qorTypes::TRipInkColors* CRipSettings::GetInkColorsAddr()
{
    return &mInkColors;
}

bool CRipSettings::GetInkColors(qorTypes::TRipInkColors* out)
{
    if (out == nullptr)
        return false;
    std::memcpy(out, &mInkColors, sizeof mInkColors);
    return true;
}

bool CRipSettings::SetInkColors(qorTypes::TRipInkColors* inks)
{
    if (inks == nullptr)
        return false;
    // memmove, because inks may be the address that GetInkColorsAddr returned, where source and
    // target are the same.
    std::memmove(&mInkColors, inks, sizeof mInkColors);
    return true;
}

bool CRipSettings::GetFilePath(std::string* out)
{
    *out = mFilePath;
    return true;
}

bool CRipSettings::SetFilePath(std::string path)
{
    mFilePath = path;
    return true;
}

long CRipSettings::CountWorkingPaths()
{
    return static_cast<long>(mWorkingPaths.size());
}

// Either output pointer may be null when its value is not wanted; on false nothing is stored.
bool CRipSettings::GetWorkingPath(long index, std::string* variable, std::string* url)
{
    if (index < 0 || index >= CountWorkingPaths())
        return false;
    const TWorkingPathData& path = mWorkingPaths[static_cast<size_t>(index)];
    if (variable != nullptr)
        *variable = path.variable;
    if (url != nullptr)
        *url = path.url;
    return true;
}

bool CRipSettings::GetWorkingPath(std::string variable, std::string* url, int* timeout,
                                  bool* create)
{
    // Texts compare as texts: a variable read from XML carries the UTF-8 mark.
    const NString wanted(variable);
    // The first match wins. AddWorkingPath accepts the same variable twice, and the later entry
    // can then be reached just by its index.
    for (const TWorkingPathData& path : mWorkingPaths) {
        if (!(NString(path.variable) == wanted))
            continue;
        if (url != nullptr)
            *url = path.url;
        if (timeout != nullptr)
            *timeout = path.timeout;
        if (create != nullptr)
            *create = path.create;
        return true;
    }
    return false;
}

bool CRipSettings::AddWorkingPath(std::string variable, std::string url, int timeout, bool create)
{
    mWorkingPaths.push_back(TWorkingPathData{variable, url, timeout, create});
    return true;
}

bool CRipSettings::GetOutputCompressionType(char* dst, long size)
{
    return _copyOut(mOutputCompressionType, dst, size);
}

bool CRipSettings::SetOutputCompressionType(char* text)
{
    return _store(mOutputCompressionType, sizeof mOutputCompressionType - 1, text);
}

bool CRipSettings::GetOutputFormat(char* dst, long size)
{
    return _copyOut(mOutputFormat, dst, size);
}

bool CRipSettings::SetOutputFormat(char* text)
{
    return _store(mOutputFormat, sizeof mOutputFormat - 1, text);
}

bool CRipSettings::GetOutputMultichannelSpace(char* dst, long size)
{
    return _copyOut(mOutputMultichannelSpace, dst, size);
}

bool CRipSettings::SetOutputMultichannelSpace(char* text)
{
    return _store(mOutputMultichannelSpace, sizeof mOutputMultichannelSpace - 1, text);
}

// An index outside the list reads as off, while SetOption reports it with false.
bool CRipSettings::GetOption(int index)
{
    return index >= 0 && index < kNumOptions && mOptions[index] != 0;
}

bool CRipSettings::SetOption(int index, bool value)
{
    if (index < 0 || index >= kNumOptions)
        return false;
    mOptions[index] = value ? 1 : 0;
    return true;
}

std::string CRipSettings::GetSavedDocumentPath()
{
    return mSavedDocumentPath;
}

void CRipSettings::SetSavedDocumentPath(std::string path)
{
    mSavedDocumentPath = path;
}

// Prepares a new record. mProfile is set to null without closing it, so a record that holds a
// profile needs Dispose first. The working paths, the file path and the saved document path are
// not reset here.
void CRipSettings::Init(std::string name, char* super)
{
    mSuper = super;
    mName = NString(name);
    mProfileName = NString();
    mProfileFileName = NPath();
    mVantelBaseConfig = NString();
    mVantelExtraParams = NString();
    mVantelVersion = 1;
    mVantelSpace = 0;
    URipInk::EmptyInkColors(&mInkColors);
    // The fields are cleared in full before the short defaults go in, because Comp compares them
    // over their whole size.
    std::memset(mOutputFormat, 0, sizeof mOutputFormat);
    std::memset(mOutputCompressionType, 0, sizeof mOutputCompressionType);
    std::memset(mOutputMultichannelSpace, 0, sizeof mOutputMultichannelSpace);
    std::strcpy(mOutputFormat, "tif");
    std::strcpy(mOutputCompressionType, "lzw");
    std::strcpy(mOutputMultichannelSpace, "MULTICHANNEL");
    std::copy(kInitOptions, kInitOptions + kNumOptions, mOptions);
    mProfile = nullptr;
}

void CRipSettings::Dispose()
{
    closeProfile(mProfile);
}

void CRipSettings::Copy(CRipSettings& source)
{
    // Without this test, copying a record onto itself would close its profile and then find the
    // source's pointer null, losing the profile.
    if (&source == this)
        return;
    // The name, super, file path and saved document path are left as they are. A later
    // RetainProfile therefore looks beside this record's own file path, not the source's.
    mProfileName = source.mProfileName;
    mProfileFileName = source.mProfileFileName;
    mVantelVersion = source.mVantelVersion;
    mVantelBaseConfig = source.mVantelBaseConfig;
    mVantelExtraParams = source.mVantelExtraParams;
    mVantelSpace = source.mVantelSpace;
    std::memcpy(&mInkColors, &source.mInkColors, sizeof mInkColors);
    mWorkingPaths = source.mWorkingPaths;
    std::memcpy(mOutputFormat, source.mOutputFormat, sizeof mOutputFormat);
    std::memcpy(mOutputCompressionType, source.mOutputCompressionType,
                sizeof mOutputCompressionType);
    std::memcpy(mOutputMultichannelSpace, source.mOutputMultichannelSpace,
                sizeof mOutputMultichannelSpace);
    std::copy(source.mOptions, source.mOptions + kNumOptions, mOptions);
    // The former profile is given back first. The source's is then retained, not just pointed to,
    // because both records close theirs in the destructor.
    closeProfile(mProfile);
    if (source.mProfile != nullptr)
        mProfile = qorCMM_RetainProfile(source.mProfile);
}

// Compares settings, not identity: the record's name, paths, working paths and open profile do not
// count. Profile names match regardless of case, whereas the engine texts must agree exactly.
bool CRipSettings::Comp(CRipSettings& other)
{
    return mProfileName.CompareNoCase(other.mProfileName) == 0
           && mProfileFileName.CompareNoCase(other.mProfileFileName) == 0
           && mVantelVersion == other.mVantelVersion
           && mVantelBaseConfig.Compare(other.mVantelBaseConfig) == 0
           && mVantelExtraParams.Compare(other.mVantelExtraParams) == 0
           && mVantelSpace == other.mVantelSpace
           && URipInk::IsEqual(&mInkColors, &other.mInkColors)
           && std::memcmp(mOutputFormat, other.mOutputFormat, sizeof mOutputFormat) == 0
           && std::memcmp(mOutputCompressionType, other.mOutputCompressionType,
                          sizeof mOutputCompressionType) == 0
           && std::memcmp(mOutputMultichannelSpace, other.mOutputMultichannelSpace,
                          sizeof mOutputMultichannelSpace) == 0
           && std::equal(mOptions, mOptions + kNumOptions, other.mOptions);
}

// Copies the whole text with its zero or nothing at all: "lzw" needs a size of 4, and with 3 the
// result is false and dst stays untouched.
bool CRipSettings::_copyOut(const char* text, char* dst, long size)
{
    const size_t length = std::strlen(text);
    // The negative size is tested before the cast, which would turn it into a huge number.
    if (dst == nullptr || size < 0 || length + 1 > static_cast<size_t>(size))
        return false;
    std::memcpy(dst, text, length + 1);
    return true;
}

// Field texts are kept zero-padded, so fields compare byte for byte.
bool CRipSettings::_store(char* field, size_t limit, const char* text)
{
    // A refused text leaves the field with its former value.
    if (text == nullptr || std::strlen(text) > limit)
        return false;
    // limit is the field size less one, so this clears the whole field. It also supplies the
    // closing zero, which the copy below leaves out: "tif" over "jpeg" would otherwise read
    // "tifg".
    std::memset(field, 0, limit + 1);
    std::memcpy(field, text, std::strlen(text));
    return true;
}
