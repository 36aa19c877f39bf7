// CColorationItemEXT.cpp (qorOlderLayer)

#include "CColorationItemEXT.h"

#include "CSerializer.h"
#include "UStr255.h"

#include <algorithm>
#include <cstring>

namespace {

const uint32_t kClassID = 0x436C7869;          // 'Clxi'
const int32_t kVersion = 0x00010000;
// Width of the profile name in the stream. The member in memory has one byte more for its
// terminator, so a name of exactly 64 characters fills the stream field with no zero after it.
const int kProfileField = 64;
const int kImageField = 256;
const int kCommentsField = 256;
// Zero bytes that close each written record. Reading never looks at them, so the record keeps its
// size however the fields before them are used.
const int kReserved = 1439;

// Fills a field of limit + 1 bytes, so the field must be at least that large. Clearing it first
// leaves a terminator even when the text is cut: a 300-byte comment with limit 255 keeps its first
// 255 bytes. The text must not lie inside the field, since it would be wiped before the copy.
void setText(char* field, size_t limit, const char* text, size_t length)
{
    std::memset(field, 0, limit + 1);
    std::memcpy(field, text, std::min(length, limit));
}

// Null and empty text both give an empty path, which is not turned into a directory. The Empty()
// tests on mRelativePath and mOldRelativePath are how the other methods know that no folder was
// given.
NPath folderOf(const std::string* text)
{
    if (text == nullptr)
        return NPath();
    NPath folder(*text);
    if (!folder.Empty())
        folder.MakeDirectory();
    return folder;
}

} // namespace

CColorationItemEXT::CColorationItemEXT(CMemoryController* controller, short channelNo,
                                       const unsigned char* channelName, char* owner,
                                       const std::string* relativePath,
                                       const std::string* oldRelativePath)
{
    InitColorationItemEXT(controller, channelNo, channelName, owner, relativePath,
                          oldRelativePath);
}

// The initialisation gives the new item its own owner, and the assignment then brings over the
// rest. The assignment leaves mOwner alone, so the copy belongs to the owner passed here and not
// to the source's.
CColorationItemEXT::CColorationItemEXT(CColorationItemEXT& source, char* owner)
{
    const std::string relative = source.GetRelativePath();
    const std::string oldRelative = source.GetOldRelativePath();
    InitColorationItemEXT(source.mController, source.mChannelNo, source.mChannelName, owner,
                          &relative, &oldRelative);
    *this = source;
}

CColorationItemEXT::~CColorationItemEXT()
{
    DisposeColorationItemEXT();
}

unsigned int CColorationItemEXT::GetClassID()
{
    return kClassID;
}

char* CColorationItemEXT::GetSuper()
{
    return mOwner;
}

std::string CColorationItemEXT::GetRelativePath()
{
    return mRelativePath.DataBOM();
}

std::string CColorationItemEXT::GetOldRelativePath()
{
    return mOldRelativePath.DataBOM();
}

// Without the self test, disposing would empty the image path before it could be copied from the
// same object. The target keeps its owner.
CColorationItemEXT& CColorationItemEXT::operator=(CColorationItemEXT& source)
{
    if (&source != this) {
        DisposeColorationItemEXT();
        CopyColorationItemEXT(source);
    }
    return *this;
}

bool CColorationItemEXT::operator==(CColorationItemEXT& other)
{
    return &other == this || CompColorationItemEXT(other);
}

long CColorationItemEXT::GetStreamSize()
{
    return kStreamSize;
}

// No size is passed, so the caller must provide a buffer as large as GetStreamSize tells. The
// version written is the constant and not mVersion, because the fields are laid out that way
// whatever version the item was last loaded from.
short CColorationItemEXT::SaveToStream(char* dst)
{
    char* cursor = dst;
    CSerializer out(&cursor);
    out << kVersion << mChannelNo;
    out.Write(reinterpret_cast<char*>(mChannelName), 33);
    out.Write(mChannelColorProfile, kProfileField);
    out << mUseColorProfile;
    // Image field: length byte, then the path as UTF-8 with its mark; empty when too long.
    unsigned char image[kImageField] = {};
    if (!mImageFile.Empty()) {
        const std::string text = mImageFile.DataBOM(4);
        // The length must fit the single length byte, and the encoding mark counts towards the
        // 255. A longer text leaves the field all zeros, which reads back as no image, rather than
        // a cut path that would name another file.
        if (text.size() <= kImageField - 1) {
            image[0] = static_cast<unsigned char>(text.size());
            std::memcpy(image + 1, text.data(), text.size());
        }
    }
    out.Write(reinterpret_cast<char*>(image), kImageField);
    out << mRepeatMode << mOriginH << mOriginV << static_cast<short>(mOriginHUnit)
        << static_cast<short>(mOriginVUnit) << mRate << mOpacity << mInkEnable;
    out.Write(reinterpret_cast<char*>(&mInkLevels), sizeof mInkLevels);
    out.Write(mComments, kCommentsField);
    // The serializer was given the address of cursor and moves it with each write, so here it
    // points just behind the comments. Clearing this part keeps old buffer contents out of the
    // stream.
    std::memset(cursor, 0, kReserved);
    return 0;
}

short CColorationItemEXT::LoadFromStream(char* src)
{
    char* cursor = src;
    CSerializer in(&cursor);
    in >> mVersion;
    // A record of another version is not an error: mVersion takes its number, the other fields
    // stay as they were, and the result is 0.
    if (mVersion != kVersion)
        return 0;
    unsigned char name[33];
    in >> mChannelNo;
    in.Read(reinterpret_cast<char*>(name), 33);
    UStr255::SetStr32(mChannelName, name);
    char profile[kProfileField];
    in.Read(profile, kProfileField);
    // A 64-character name has no terminator in the stream, so the search for its end is limited to
    // the field, and setText adds the zero in memory.
    setText(mChannelColorProfile, kProfileField, profile, strnlen(profile, kProfileField));
    in >> mUseColorProfile;
    DeleteImageFile();
    unsigned char image[kImageField];
    in.Read(reinterpret_cast<char*>(image), kImageField);
    _readImageField(image);
    // The units are stored as shorts, whatever size the enum has in memory, so they are read into
    // shorts and cast afterwards.
    short hUnit = 0, vUnit = 0;
    in >> mRepeatMode >> mOriginH >> mOriginV >> hUnit >> vUnit >> mRate >> mOpacity
        >> mInkEnable;
    mOriginHUnit = static_cast<MeasureUnits>(hUnit);
    mOriginVUnit = static_cast<MeasureUnits>(vUnit);
    if (mRate == 0.0)
        mRate = 1.0;
    in.Read(reinterpret_cast<char*>(&mInkLevels), sizeof mInkLevels);
    char comments[kCommentsField];
    in.Read(comments, kCommentsField);
    setText(mComments, kCommentsField - 1, comments, strnlen(comments, kCommentsField - 1));

    // A relative image read without a folder of our own resolves against the file's folder.
    if (IsRelativeImageFile() && mRelativePath.Empty()) {
        // The folders come from the constructor or a copy, not from the stream. With neither
        // folder the relative path cannot be resolved and the image is dropped. With only the old
        // one, the path becomes absolute. If mRelativePath is set, this block is skipped and
        // GetImageFile resolves the path when asked.
        if (mOldRelativePath.Empty()) {
            mImageFile = NPath();
        } else {
            NPath resolved(mOldRelativePath);
            resolved.Append(mImageFile);
            mImageFile = resolved.Absolute();
            mImageFile.Convert(4);
        }
    }
    return 0;
}

// Checks the length before anything in the item changes. The version is first read into a local
// through a separate cursor, so a result of -36 leaves even mVersion untouched.
short CColorationItemEXT::LoadFromStream(char* src, long length)
{
    if (src == nullptr || length < 4)
        return -36;
    char* cursor = src;
    int32_t version = 0;
    CSerializer(&cursor) >> version;
    // Only the known version needs the full read size, since the unbounded reader stops after the
    // 4 version bytes for any other.
    if (version == kVersion && length < kReadSize)
        return -36;
    return LoadFromStream(src);
}

// The "$" of a relative path written without a mark is dropped; the text's mark decides its
// encoding (none: Mac OS Roman); the path is kept as UTF-8.
void CColorationItemEXT::_readImageField(const unsigned char* field)
{
    // The length byte is at most 255 and 255 bytes follow it, so no value can read past the
    // 256-byte field.
    std::string text(reinterpret_cast<const char*>(field + 1), field[0]);
    if (!text.empty() && text[0] == '$')
        text.erase(0, 1);
    NPath path{NString(text)};
    path.Convert(4);
    mImageFile = path;
}

// maxLength does not count the terminator, so dst needs one byte more. A name that does not fit
// gives an empty text, not a cut one: 64 characters with maxLength 63 give "". Even a negative
// maxLength writes that one zero.
void CColorationItemEXT::GetChannelColorProfile(char* dst, long maxLength)
{
    if (dst == nullptr)
        return;
    const size_t length = std::strlen(mChannelColorProfile);
    if (maxLength < 0 || length > static_cast<size_t>(maxLength))
        dst[0] = 0;
    else
        std::memcpy(dst, mChannelColorProfile, length + 1);
}

// A null or overlong name clears the profile, as a shortened name could match a different one. The
// use flag is set to 1 in every case, so a caller that wants it off must call SetUseColorProfile
// afterwards.
void CColorationItemEXT::SetChannelColorProfile(const char* name)
{
    if (name == nullptr || std::strlen(name) > kProfileField)
        setText(mChannelColorProfile, kProfileField, "", 0);
    else
        setText(mChannelColorProfile, kProfileField, name, std::strlen(name));
    mUseColorProfile = 1;
}

long CColorationItemEXT::GetUseColorProfile()
{
    return mUseColorProfile;
}

void CColorationItemEXT::SetUseColorProfile(long use)
{
    mUseColorProfile = static_cast<int32_t>(use);
}

// The name is a length byte followed by its characters, without a terminator: "abc" writes 4
// bytes. A full name of 32 characters needs 33.
void CColorationItemEXT::GetChannelName(unsigned char* dst)
{
    if (dst != nullptr)
        std::memcpy(dst, mChannelName, mChannelName[0] + 1u);
}

void CColorationItemEXT::SetChannelName(const unsigned char* name)
{
    UStr255::SetStr32(mChannelName, name);
}

short CColorationItemEXT::GetChannelNo()
{
    return mChannelNo;
}

void CColorationItemEXT::SetChannelNo(short channelNo)
{
    mChannelNo = channelNo;
}

bool CColorationItemEXT::HaveImageFile()
{
    return !mImageFile.Empty();
}

bool CColorationItemEXT::HaveRelativeImageFile()
{
    return !mRelativePath.Empty();
}

bool CColorationItemEXT::IsRelativeImageFile()
{
    return !mImageFile.Empty() && mImageFile.IsRelative();
}

// A relative path is joined to mRelativePath when there is one. Otherwise the stored path is
// returned as it stands, which can still be relative.
short CColorationItemEXT::GetImageFile(std::string* out)
{
    if (IsRelativeImageFile() && !mRelativePath.Empty())
        *out = NPath(mRelativePath, mImageFile).Absolute().DataBOM();
    else
        *out = mImageFile.DataBOM();
    return 0;
}

// An absolute path is made relative to mRelativePath for the result only; the stored path does not
// change. If it is absolute and there is no folder, out keeps its previous contents.
short CColorationItemEXT::GetImageFile(std::string* out, unsigned char relative)
{
    if (!relative)
        return GetImageFile(out);
    if (IsRelativeImageFile() || mImageFile.Empty())
        *out = mImageFile.DataBOM();
    else if (!mRelativePath.Empty())
        *out = mImageFile.Absolute().Relative(mRelativePath).DataBOM();
    return 0;
}

short CColorationItemEXT::GetLiteralImageFile(std::string* out)
{
    *out = mImageFile.DataBOM();
    return 0;
}

// The path is stored relative only if asked and a folder is known; otherwise it is stored as
// given. Making it absolute first gives Relative a full path to compare with the folder.
short CColorationItemEXT::SetImageFile(const std::string& path, unsigned char relative)
{
    mImageFile = NPath(path);
    if (relative && !mRelativePath.Empty() && !mImageFile.Empty())
        mImageFile = mImageFile.Absolute().Relative(mRelativePath);
    return 0;
}

short CColorationItemEXT::SetLiteralImageFile(const std::string& path)
{
    mImageFile = NPath(path);
    return 0;
}

// Forgets the path only; no file on disk is touched, and origin, rate and repeat mode remain.
short CColorationItemEXT::DeleteImageFile()
{
    if (!mImageFile.Empty())
        mImageFile = NPath();
    return 0;
}

long CColorationItemEXT::GetRepeatModeImageFile()
{
    return mRepeatMode;
}

void CColorationItemEXT::SetRepeatModeImageFile(long mode)
{
    mRepeatMode = static_cast<int32_t>(mode);
}

void CColorationItemEXT::GetOriginHImageFile(double* origin, MeasureUnits* unit)
{
    if (origin != nullptr)
        *origin = mOriginH;
    if (unit != nullptr)
        *unit = mOriginHUnit;
}

void CColorationItemEXT::GetOriginVImageFile(double* origin, MeasureUnits* unit)
{
    if (origin != nullptr)
        *origin = mOriginV;
    if (unit != nullptr)
        *unit = mOriginVUnit;
}

void CColorationItemEXT::SetOriginHImageFile(double origin, MeasureUnits unit)
{
    mOriginH = origin;
    mOriginHUnit = unit;
}

void CColorationItemEXT::SetOriginVImageFile(double origin, MeasureUnits unit)
{
    mOriginV = origin;
    mOriginVUnit = unit;
}

// The cast drops the fraction towards zero, so 10.9 pixels become 10 and -10.9 become -10.
long CColorationItemEXT::GetOriginHPixImageFile(double resolution, double columnWidth)
{
    return static_cast<long>(
        UUnitConvert::Convert(mOriginH, resolution, columnWidth, mOriginHUnit, kMeasurePixels));
}

long CColorationItemEXT::GetOriginVPixImageFile(double resolution, double columnWidth)
{
    return static_cast<long>(
        UUnitConvert::Convert(mOriginV, resolution, columnWidth, mOriginVUnit, kMeasurePixels));
}

double CColorationItemEXT::GetRateImageFile()
{
    return mRate;
}

void CColorationItemEXT::SetRateImageFile(double rate)
{
    mRate = rate;
}

// The opacity field and transparencies given are bounded to 0..255 before the subtraction: a
// stream or a document may hold any value.
long CColorationItemEXT::GetTransparency()
{
    // An opacity of 200 gives 55. A loaded 300 counts as 255 and gives 0, while the field itself
    // keeps 300.
    return 255 - std::clamp<int32_t>(mOpacity, 0, 255);
}

void CColorationItemEXT::SetTransparency(long transparency)
{
    // A transparency of 55 stores 200, and 400 is bounded to 255 and stores 0.
    mOpacity = static_cast<int32_t>(255 - std::clamp<long>(transparency, 0, 255));
}

// Points into the item, so a write through it changes the item directly, and it is valid only as
// long as the item lives.
unsigned char* CColorationItemEXT::GetInkEnableAddr()
{
    return &mInkEnable;
}

bool CColorationItemEXT::IsInkEnable()
{
    return mInkEnable != 0;
}

void CColorationItemEXT::SetInkEnable(unsigned char enable)
{
    mInkEnable = enable;
}

qorTypes::TRipInkLevels* CColorationItemEXT::GetInkLevelsAddr()
{
    return &mInkLevels;
}

void CColorationItemEXT::GetInkLevels(qorTypes::TRipInkLevels* out)
{
    if (out != nullptr)
        std::memcpy(out, &mInkLevels, sizeof mInkLevels);
}

void CColorationItemEXT::SetInkLevels(const qorTypes::TRipInkLevels* levels)
{
    // memmove allows levels to be the address that GetInkLevelsAddr returned for this same item,
    // where memcpy must not be used.
    if (levels != nullptr)
        std::memmove(&mInkLevels, levels, sizeof mInkLevels);
}

void CColorationItemEXT::GetComments(char* dst, long maxLength)
{
    const size_t length = std::strlen(mComments);
    // As with the profile, maxLength leaves out the terminator. A text that does not fit leaves
    // dst untouched here instead of emptying it.
    if (dst != nullptr && maxLength >= 0 && length <= static_cast<size_t>(maxLength))
        std::memcpy(dst, mComments, length + 1);
}

void CColorationItemEXT::SetComments(const char* text)
{
    const char* value = text != nullptr ? text : "";
    setText(mComments, kCommentsField - 1, value, std::strlen(value));
}

void CColorationItemEXT::InitColorationItemEXT(CMemoryController* controller, short channelNo,
                                               const unsigned char* channelName, char* owner,
                                               const std::string* relativePath,
                                               const std::string* oldRelativePath)
{
    mOwner = owner;
    mController = controller;
    UStr255::SetStr32(mChannelName, channelName);
    mChannelNo = channelNo;
    mVersion = kVersion;
    // Written directly, because SetChannelColorProfile would also turn the use flag on.
    setText(mChannelColorProfile, kProfileField, "", 0);
    mUseColorProfile = 0;
    mImageFile = NPath();
    mRepeatMode = 0;
    mOriginH = mOriginV = 0.0;
    mOriginHUnit = mOriginVUnit = kMeasureMillimeters;
    mRate = 1.0;
    // An opacity of 0 means that a new item reports a transparency of 255.
    mOpacity = 0;
    mRelativePath = folderOf(relativePath);
    mOldRelativePath = folderOf(oldRelativePath);
    mInkEnable = 0;
    // With a count of 0 no ink entry is in use; the fills below just give the unused entries a
    // fixed content.
    mInkLevels.count = 0;
    std::memset(mInkLevels.inkID, 0xFF, sizeof mInkLevels.inkID);
    std::memset(mInkLevels.level, 0, sizeof mInkLevels.level);
    setText(mComments, kCommentsField - 1, "", 0);
}

void CColorationItemEXT::DisposeColorationItemEXT()
{
    DeleteImageFile();
}

// Copies everything but mOwner. Both folders come along, so a relative image path still resolves
// to the same file in the copy. The controller pointer is shared; this class does not delete it.
void CColorationItemEXT::CopyColorationItemEXT(CColorationItemEXT& source)
{
    mController = source.mController;
    mRelativePath = source.mRelativePath;
    mOldRelativePath = source.mOldRelativePath;
    std::memcpy(mChannelName, source.mChannelName, sizeof mChannelName);
    mChannelNo = source.mChannelNo;
    std::memcpy(mChannelColorProfile, source.mChannelColorProfile, sizeof mChannelColorProfile);
    mUseColorProfile = source.mUseColorProfile;
    DeleteImageFile();
    mImageFile = source.mImageFile;
    mRepeatMode = source.mRepeatMode;
    mOriginH = source.mOriginH;
    mOriginV = source.mOriginV;
    mOriginHUnit = source.mOriginHUnit;
    mOriginVUnit = source.mOriginVUnit;
    mRate = source.mRate;
    mOpacity = source.mOpacity;
    mInkEnable = source.mInkEnable;
    std::memcpy(&mInkLevels, &source.mInkLevels, sizeof mInkLevels);
    std::memcpy(mComments, source.mComments, sizeof mComments);
    mVersion = source.mVersion;
}

// Paths are compared without regard to case, the names and comments exactly. Owner, controller,
// mOldRelativePath and mVersion do not count, so items loaded from different places can be equal.
bool CColorationItemEXT::CompColorationItemEXT(CColorationItemEXT& other)
{
    if (mRelativePath.CompareNoCase(other.mRelativePath) != 0
        || std::memcmp(mChannelName, other.mChannelName, mChannelName[0] + 1u) != 0
        || mChannelNo != other.mChannelNo
        || std::strcmp(mChannelColorProfile, other.mChannelColorProfile) != 0
        || mUseColorProfile != other.mUseColorProfile
        || mImageFile.CompareNoCase(other.mImageFile) != 0 || mRepeatMode != other.mRepeatMode
        || mOriginH != other.mOriginH || mOriginV != other.mOriginV
        || mOriginHUnit != other.mOriginHUnit || mOriginVUnit != other.mOriginVUnit
        || mRate != other.mRate || mOpacity != other.mOpacity
        || mInkEnable != other.mInkEnable)
        return false;
    // Both enable flags are known to be equal by now. While they are off the levels are ignored,
    // so two items with different levels but ink disabled compare as equal.
    if (mInkEnable != 0) {
        const int16_t count = mInkLevels.count;
        // A stream can hold any count, so the compared length is bounded to the 32 entries: 40
        // compares 32 and -1 compares none. The counts themselves must still match.
        const size_t used = static_cast<size_t>(count < 0 ? 0 : count > 32 ? 32 : count);
        if (count != other.mInkLevels.count
            || std::memcmp(mInkLevels.inkID, other.mInkLevels.inkID, used) != 0
            || std::memcmp(mInkLevels.level, other.mInkLevels.level, used) != 0)
            return false;
    }
    return std::strcmp(mComments, other.mComments) == 0;
}
