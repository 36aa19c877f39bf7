// CLayoutFilterColorItem.cpp (qorOlderLayer)

#include "CLayoutFilterColorItem.h"

#include "CDataContainer.h"
#include "CFStringGetIntValue.h"
#include "CLayoutSharedImageController.h"
#include "CProfileInfo.h"
#include "CProofingInfo.h"
#include "ULayoutFilterColorDrawer.h"
#include "URipInk.h"
#include "UStr255.h"
#include "UUnitConvert.h"

#include "NDrawer.h"
#include "NString.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Implements a layout field that shows a colour as a plain area, as a composition or as a picture
// from a file. mMode chooses between colour (0) and file (1), and mComposition turns the colour
// into a composition. Setters, options and received flavors all end in the same members, which
// DrawSelf and FilterSelf read later to call ULayoutFilterColorDrawer or the shared image. The
// field type holds the colour kind as 100 plus 0 to 6. Profile and proofing settings are kept as
// snapshots, so drawing doesn't need the objects they came from.
const uint32_t kPathTag = 0x70617468;       // 'path'
const uint32_t kProfileTag = 0x66765066;    // 'fvPf'
const unsigned int kPathSize = 256;
const unsigned int kProfileSize = 64;
const unsigned int kColorSize = 4;
const unsigned int kGradientSize = 1504;

// Colour, gradient and alternative gradient tags, by colour kind.
const uint32_t kColorTags_g[7] = {0x66524742, 0x66485342, 0x66434D59, 0x664C6162,
                                  0x66477279, 0x6648534C, 0x6658595A};
// The index is the colour kind in this table and its two neighbours. ReciveFlavors turns the index
// of a matching tag back into the kind, so the three tables must keep the same order.
const uint32_t kGradientTags_g[7] = {0x67524742, 0x67485342, 0x67434D59, 0x674C6162,
                                     0x67477279, 0x6748534C, 0x6758595A};
const uint32_t kAltGradientTags_g[7] = {0x72524742, 0x72485342, 0x72434D59, 0x724C6162,
                                        0x72477279, 0x7248534C, 0x7258595A};

struct NamedValue
{
    const char* word;
    long value;
};

// NATIVE has the value -1, which is also what Reset puts into mCompositionSpace.
const NamedValue kCompositionSpaces_g[] = {
    {"NATIVE", -1}, {"RGB", 0}, {"HSB", 1}, {"CMYK", 2}, {"LAB", 3}, {"GRAY", 4}, {"HSL", 5},
    {"XYZ", 6},
};
const NamedValue kArrangements_g[] = {{"H", 1}, {"V", 2}};
// A word that is not in this table is no error for RATE=; _setOption then reads it as a
// percentage.
const NamedValue kRateTypes_g[] = {{"S", 1}, {"R", 2}, {"F", 3}, {"Z", 4}};

// The match is exact, including case. The result points into the table itself, and null means that
// the word is unknown.
template <size_t N>
const NamedValue* lookup(const NamedValue (&table)[N], const std::string& word)
{
    for (const NamedValue& row : table) {
        if (word == row.word)
            return &row;
    }
    return nullptr;
}

// The first byte is the length, so the text needs no terminator and a length of 0 gives an empty
// string.
std::string cString(const unsigned char* pascal)
{
    return std::string(reinterpret_cast<const char*>(pascal + 1), pascal[0]);
}

// Copies a text of at most max bytes; a longer or null one gives the empty text.
void copyName(char* out, const char* in, size_t max)
{
    // The target needs max + 1 bytes. It is emptied before the source is read, so source and
    // target must not be the same buffer.
    out[0] = 0;
    if (in && std::strlen(in) <= max)
        std::strcpy(out, in);
}

// Copies a text cut to max bytes.
void copyCut(char* out, const char* in, size_t max)
{
    // The target needs max + 1 bytes. With max 63, a text of 70 bytes keeps its first 63 and gets
    // a zero after them.
    const size_t n = in ? strnlen(in, max) : 0;
    std::memcpy(out, in, n);
    out[n] = 0;
}

void emptyInkLevels(qorTypes::TRipInkLevels* levels)
{
    levels->count = 0;
    std::memset(levels->inkID, 0xFF, sizeof(levels->inkID));
    std::memset(levels->level, 0, sizeof(levels->level));
}

// Reads the index-th item (from 1) of the tag, id 0, when it holds at least need bytes; a
// Pascal length byte (pascal set) is cut to the bytes stored.
bool readItem(CDataContainer* container, uint32_t tag, int index, unsigned char* out,
              unsigned int size, unsigned int need, bool pascal = false)
{
    // Goes in as the room in the buffer and comes back as the number of bytes delivered, which the
    // checks below rely on.
    unsigned int m = size;
    if (container->GetItemIndexed(tag, 0, index, reinterpret_cast<char*>(out), &m) != 0)
        return false;
    // The length byte takes one of the bytes itself: with 10 bytes delivered, a stated length of
    // 20 becomes 9, so later reads stay inside the data.
    if (pascal && m > 0 && out[0] > m - 1)
        out[0] = static_cast<unsigned char>(m - 1);
    // With need 0 an item of any length counts as read; the optional profile name uses this.
    return m >= need;
}

} // namespace

CLayoutFilterColorItem::CLayoutFilterColorItem(CMemoryController* mc, CLayoutElement* parent,
                                               std::string* folder)
    : CLayoutFieldItem(mc, parent)
{
    InitLayoutFilterColorItem(folder);
}

CLayoutFilterColorItem::~CLayoutFilterColorItem()
{
    DisposeLayoutFilterColorItem();
}

void CLayoutFilterColorItem::InitLayoutFilterColorItem(std::string* folder)
{
    // Created before Reset, which also resets the shared image. The item owns the controller until
    // DisposeLayoutFilterColorItem deletes it.
    mSharedImage = new CLayoutSharedImageController(mController, folder);
    CLayoutFilterColorItem::Reset();
    // These are the names that _setOption handles; keep the two lists the same.
    for (const char* name : {"COMPOSITION=", "ARRANGE=", "GAP_WIDTH=", "GAP_HEIGHT=",
                             "GAP_DELTA=", "COMPSEP=", "COMPCOMPACT=", "COMPPERCENT=", "PATH=",
                             "RATE="})
        _registerOption(name);
}

void CLayoutFilterColorItem::DisposeLayoutFilterColorItem()
{
    delete mSharedImage;
    // Cleared so that a second call deletes nothing, and so that Reset can tell that there is no
    // controller.
    mSharedImage = nullptr;
}

void CLayoutFilterColorItem::Reset()
{
    // The base runs first, so the values set below, such as field type 100, are the ones that
    // remain.
    CLayoutFieldItem::Reset();
    std::memset(mColor, 0xFF, sizeof(mColor));
    mColorProfile[0] = 0;
    mComposition = 0;
    mCompositionSpace = -1;
    mSeparator[0] = 0;
    // The value of the V option in kArrangements_g.
    mArrangement = 2;
    mGapWidth.SetValue(0.0, 1.0);
    mGapHeight.SetValue(0.0, 1.0);
    mGapDelta = 20;
    ResetProfileInfo();
    ResetProofingInfo();
    if (mSharedImage)
        mSharedImage->ResetSharedImage();
    mMode = 0;
    mSkipNext = 0;
    mInkSupported = 0;
    mInkEnable = 0;
    emptyInkLevels(&mInkLevels);
    URipInk::EmptyInkColors(&mInkColors);
    mVantelVersion = 0;
    mVantelSpace = 0;
    mVantelBase[0] = 0;
    mVantelExtra[0] = 0;
    mCompact = false;
    mPercent = false;
    // 100 plus kind 0, so a fresh item already holds a colour kind that _colorKind accepts.
    mFieldType = 100;
    mUseCaption = 1;
}

void CLayoutFilterColorItem::ResetProfileInfo()
{
    mProfile = ProfileSnapshot();
}

void CLayoutFilterColorItem::ResetProofingInfo()
{
    mProofing = ProofingSnapshot();
}

CLayoutElement* CLayoutFilterColorItem::Clone(CLayoutElement* parent)
{
    // The constructor gives the copy a shared image controller of its own, so both items can
    // delete theirs. The assignment that follows brings the settings across.
    auto* copy = new CLayoutFilterColorItem(mController, parent, nullptr);
    *copy = *this;
    return copy;
}

CLayoutFilterColorItem& CLayoutFilterColorItem::operator=(CLayoutFilterColorItem& other)
{
    // The test is needed: copyName empties its target before it reads the source, so assigning an
    // item to itself would lose the profile name.
    if (&other != this) {
        CopyLayoutFieldItem(other);
        CopyLayoutFilterColorItem(other);
    }
    return *this;
}

// Copies the contents of the shared image controller and not its pointer, so both items need a
// controller here. Ink data, Vantel settings and the skip flag are not part of this copy; a clone
// has the values from Reset.
void CLayoutFilterColorItem::CopyLayoutFilterColorItem(CLayoutFilterColorItem& other)
{
    std::memcpy(mColor, other.mColor, sizeof(mColor));
    copyName(mColorProfile, other.mColorProfile, kProfileNameMax);
    mComposition = other.mComposition;
    mCompositionSpace = other.mCompositionSpace;
    std::memcpy(mSeparator, other.mSeparator, sizeof(mSeparator));
    mCompact = other.mCompact;
    mPercent = other.mPercent;
    mArrangement = other.mArrangement;
    mGapWidth = other.mGapWidth;
    mGapHeight = other.mGapHeight;
    mGapDelta = other.mGapDelta;
    mProfile = other.mProfile;
    mProofing = other.mProofing;
    *mSharedImage = *other.mSharedImage;
    mMode = other.mMode;
}

// ---- Value ------------------------------------------------------------------------------------

void CLayoutFilterColorItem::_takeSettings(char* profileName, CProfileInfo* profile,
                                           CProofingInfo* proofing)
{
    // Taking a colour ends file mode, so an earlier picture is no longer drawn. A null profile or
    // proofing object resets its snapshot instead of keeping the previous one.
    copyName(mColorProfile, profileName, kProfileNameMax);
    mMode = 0;
    if (profile) {
        mProfile.space = static_cast<int8_t>(profile->GetColorSpace());
        copyName(mProfile.name, profile->GetProfileNameAddress(), kProfileNameMax);
        mProfile.preserve = profile->GetPreserveColors() != 0;
        mProfile.intent = profile->GetRenderingIntent();
        mProfile.blackPoint = profile->GetBlackPointCompensation();
    } else {
        ResetProfileInfo();
    }
    if (proofing) {
        mProofing.show = proofing->GetShow() != 0;
        copyName(mProofing.name, proofing->GetProfileNameAddress(), kProfileNameMax);
        mProofing.intent = proofing->GetRenderingIntent();
        mProofing.blackPoint = proofing->GetBlackPointCompensation();
        mProofing.blackInk = proofing->GetBlackInk() != 0;
        mProofing.whitePaper = proofing->GetWhitePaper() != 0;
        mProofing.showGamut = proofing->GetShowGammut() != 0;
        proofing->GetColorGammut(&mProofing.gamutColor[0], &mProofing.gamutColor[1],
                                 &mProofing.gamutColor[2]);
    } else {
        ResetProofingInfo();
    }
}

void CLayoutFilterColorItem::SetFieldAsFilterColor(unsigned char* colour, unsigned char kind,
                                                   char* profileName, CProfileInfo* profile,
                                                   CProofingInfo* proofing)
{
    // Reads sizeof(mColor) bytes, so the caller must supply that many. Kind 4 is stored as field
    // type 104, and _colorKind subtracts the 100 again. mComposition is not touched, so a field
    // set to a composition keeps composing, now with the new colour.
    std::memcpy(mColor, colour, sizeof(mColor));
    mFieldType = static_cast<uint8_t>(100 + kind);
    _takeSettings(profileName, profile, proofing);
}

void CLayoutFilterColorItem::GetFieldAsFilterColor(unsigned char* colour, unsigned char* kind,
                                                   char* name, int size)
{
    if (colour)
        std::memcpy(colour, mColor, sizeof(mColor));
    // The kind is left unwritten for a field type outside 100 to 106, so a caller should give it a
    // start value.
    if (kind && mFieldType >= 100 && mFieldType <= 106)
        *kind = static_cast<unsigned char>(mFieldType - 100);
    // A name of 10 bytes needs size 11; with size 10 the caller gets an empty text and not a
    // shortened name. Size 0 leaves the buffer alone.
    if (name && size != 0) {
        // The name and its terminator must fit.
        if (size > 0 && std::strlen(mColorProfile) < static_cast<size_t>(size))
            std::strcpy(name, mColorProfile);
        else
            name[0] = 0;
    }
}

void CLayoutFilterColorItem::SetFieldBlank()
{
    std::memset(mColor, 0xFF, sizeof(mColor));
    mFieldType = 100;
    mSharedImage->ResetSharedImageFilePath();
}

void CLayoutFilterColorItem::GetFieldAsPath(unsigned char* buffer)
{
    CLayoutFieldItem::GetFieldAsPath(buffer);
}

void CLayoutFilterColorItem::SetFieldAsPath(unsigned char* path)
{
    CLayoutFieldItem::SetFieldAsPath(path);
    // In this mode DrawSelf uses the shared image and FilterSelf leaves the band alone.
    mMode = 1;
}

short CLayoutFilterColorItem::SetFilePath(std::string path)
{
    // The controller has to accept the path first; when it reports an error, the field text and
    // the mode stay as they were.
    const short result = mSharedImage->SetSharedImageFilePath(path);
    if (result != 0)
        return result;
    std::string stored;
    mSharedImage->GetSharedImageFilePath(&stored);
    // These three bytes are the UTF-8 byte order mark; left in place, they would become part of
    // the path in the field text.
    if (stored.compare(0, 3, "\xEF\xBB\xBF") == 0)
        stored.erase(0, 3);
    NString text(stored, 4);
    text.Convert(0);
    const std::string roman = text.Data();
    unsigned char pascal[256];
    // One length byte can state at most 255, so a path of 300 bytes is cut to 255 in the field
    // text. The path held by the controller is not affected by this cut.
    const size_t n = std::min<size_t>(roman.size(), 255);
    pascal[0] = static_cast<unsigned char>(n);
    std::memcpy(pascal + 1, roman.data(), n);
    SetFieldAsPath(pascal);
    return 0;
}

void CLayoutFilterColorItem::GetFilePath(std::string* out)
{
    mSharedImage->GetSharedImageFilePath(out);
}

void CLayoutFilterColorItem::GetRelPath(std::string* out)
{
    mSharedImage->GetSharedImageRelPath(out);
}

void CLayoutFilterColorItem::SetRelPath(std::string folder)
{
    mSharedImage->SetSharedImageRelPath(folder);
}

long CLayoutFilterColorItem::GetRateType()
{
    return mSharedImage->GetSharedImageRateType();
}

void CLayoutFilterColorItem::SetRateType(long type)
{
    mSharedImage->SetSharedImageRateType(type);
}

void CLayoutFilterColorItem::Scale(double f)
{
    // Text and picture get the same factor, so they keep their proportion to each other.
    CLayoutTextItem::Scale(f);
    mSharedImage->ScaleSharedImage(f);
}

long CLayoutFilterColorItem::GetModeUse()
{
    return mMode;
}

void CLayoutFilterColorItem::DisableTemporalDraw()
{
    // Suppresses the plain colour in the next DrawSelf that finds the field visible, and that call
    // clears the flag. Pictures, compositions and the border are still drawn.
    mSkipNext = 1;
}

// ---- Settings ---------------------------------------------------------------------------------

short CLayoutFilterColorItem::GetColorSpaceComposition()
{
    return mCompositionSpace;
}

void CLayoutFilterColorItem::SetColorSpaceComposition(short space)
{
    // Choosing a space also switches composition on and ends file mode, so even -1 for NATIVE
    // makes the field a composition. FilterSelf then skips it.
    mCompositionSpace = space;
    mComposition = 1;
    mMode = 0;
}

void CLayoutFilterColorItem::GetCompositionSeparator(unsigned char* buffer)
{
    // Copies the length byte and the text, so the buffer must have room for up to kSeparatorMax +
    // 1 bytes.
    std::memcpy(buffer, mSeparator, static_cast<size_t>(mSeparator[0]) + 1);
}

void CLayoutFilterColorItem::SetCompositionSeparator(unsigned char* text)
{
    // The length byte is written from the cut count, so it matches the stored text when a longer
    // separator comes in.
    const size_t n = std::min<size_t>(text[0], kSeparatorMax);
    std::memcpy(mSeparator + 1, text + 1, n);
    mSeparator[0] = static_cast<unsigned char>(n);
}

unsigned char CLayoutFilterColorItem::GetCompositionCompact()
{
    return mCompact ? 1 : 0;
}

void CLayoutFilterColorItem::SetCompositionCompact(unsigned char compact)
{
    mCompact = compact != 0;
}

unsigned char CLayoutFilterColorItem::GetCompositionPercent()
{
    return mPercent ? 1 : 0;
}

void CLayoutFilterColorItem::SetCompositionPercent(unsigned char percent)
{
    mPercent = percent != 0;
}

short CLayoutFilterColorItem::GetArrangement()
{
    return mArrangement;
}

void CLayoutFilterColorItem::SetArrangement(short arrangement)
{
    mArrangement = arrangement;
}

bool CLayoutFilterColorItem::IsGapEnable()
{
    // Tests whole units at scale 1: gaps of 0.9 and 0.5 both truncate to 0 and count as no gap,
    // while 1.2 in one direction is enough.
    return TruncToLong(mGapWidth.GetValue(1.0)) != 0 || TruncToLong(mGapHeight.GetValue(1.0)) != 0;
}

void CLayoutFilterColorItem::SetGapLastColor(unsigned char* colour)
{
    // The colour is static in the drawer and not part of this item, so a call through one item
    // changes it for the others too.
    std::memcpy(ULayoutFilterColorDrawer::sGapLastColor, colour, 4);
}

void CLayoutFilterColorItem::ResetGapLastColor()
{
    std::memset(ULayoutFilterColorDrawer::sGapLastColor, 0, 4);
}

void CLayoutFilterColorItem::SetInkSupported(bool supported)
{
    mInkSupported = supported ? 1 : 0;
}

bool CLayoutFilterColorItem::IsInkSupported()
{
    return mInkSupported != 0;
}

void CLayoutFilterColorItem::SetInkEnable(bool enable)
{
    mInkEnable = enable ? 1 : 0;
}

bool CLayoutFilterColorItem::IsInkEnable()
{
    return mInkEnable != 0;
}

void CLayoutFilterColorItem::SetInkLevels(qorTypes::TRipInkLevels* levels)
{
    std::memcpy(&mInkLevels, levels, sizeof(mInkLevels));
}

void CLayoutFilterColorItem::GetInkLevels(qorTypes::TRipInkLevels* levels)
{
    std::memcpy(levels, &mInkLevels, sizeof(mInkLevels));
}

qorTypes::TRipInkLevels* CLayoutFilterColorItem::GetInkLevelsAddr()
{
    // Gives the member itself, so a change through the pointer reaches the next composition
    // without a call to SetInkLevels.
    return &mInkLevels;
}

void CLayoutFilterColorItem::SetInkColors(qorTypes::TRipInkColors* inks)
{
    std::memcpy(&mInkColors, inks, sizeof(mInkColors));
}

void CLayoutFilterColorItem::GetInkColors(qorTypes::TRipInkColors* inks)
{
    std::memcpy(inks, &mInkColors, sizeof(mInkColors));
}

qorTypes::TRipInkColors* CLayoutFilterColorItem::GetInkColorsAddr()
{
    return &mInkColors;
}

void CLayoutFilterColorItem::SetVantelConfig(int version, short space, char* base, char* extra)
{
    mVantelVersion = version;
    mVantelSpace = space;
    // Both texts are emptied first, so a null argument clears the old text instead of keeping it.
    // Longer texts are cut to kEngineTextMax bytes.
    mVantelBase[0] = 0;
    mVantelExtra[0] = 0;
    if (base)
        copyCut(mVantelBase, base, kEngineTextMax);
    if (extra)
        copyCut(mVantelExtra, extra, kEngineTextMax);
}

int CLayoutFilterColorItem::GetVantelVersion()
{
    return mVantelVersion;
}

short CLayoutFilterColorItem::GetVantelSpace()
{
    return mVantelSpace;
}

char* CLayoutFilterColorItem::GetVantelBaseConfigAddr()
{
    return mVantelBase;
}

char* CLayoutFilterColorItem::GetVantelExtraParamsAddr()
{
    return mVantelExtra;
}

// ---- Drawing and filtering --------------------------------------------------------------------

long CLayoutFilterColorItem::_gapPix(const CScaledDouble& gap, double r, double s)
{
    // Converts points to pixels and drops the fraction: at a resolution of 144, a gap of 10 points
    // gives 20 pixels.
    return TruncToLong(UUnitConvert::Convert(gap.GetValue(s), r, 0.0, kMeasurePoints,
                                             kMeasurePixels));
}

int CLayoutFilterColorItem::_colorKind()
{
    // A field type outside 100 to 106 gives -1, which tells AddFlavors and ReciveFlavors not to
    // deal with a colour.
    return mFieldType >= 100 && mFieldType <= 106 ? mFieldType - 100 : -1;
}

void CLayoutFilterColorItem::DrawSelf(void* drawer, double s)
{
    const double r = GetResolution();
    const int top = CalculateDrawingTopPix(r, s);
    const int left = CalculateDrawingLeftPix(r, s);
    const int width = GetWidthPix(r, s);
    const int height = GetHeightPix(r, s);
    const int borderW = GetBorderWidthPix(r, s);
    const int borderH = GetBorderHeightPix(r, s);
    const long gapW = _gapPix(mGapWidth, r, s);
    const long gapH = _gapPix(mGapHeight, r, s);
    // Dividing by 72 turns points into pixels: a resolution of 144 at scale 1 gives the factor 2.
    const short fontSize = GetFontSize(r * s / 72.0);
    // Leaves before mSkipNext is cleared, so a hidden field keeps a pending skip for its next
    // visible draw.
    if (!IsVisible())
        return;
    // The order is top, left, bottom, right. The sums are made in double, so they cannot overflow
    // an int before they are narrowed to short.
    qorTypes::Rect rect{TruncToShort(top), TruncToShort(left), TruncToShort(double(top) + height),
                        TruncToShort(double(left) + width)};
    const auto kind = static_cast<short>(mFieldType - 100);
    // The picture is drawn only while composition is off; with composition on, this mode draws
    // nothing but the border below.
    if (mMode == 1) {
        if (mComposition == 0)
            mSharedImage->DrawSharedImage(drawer, &rect, s);
    } else if (mMode == 0 && mComposition == 1) {
        // Ink data takes part only when inks are both enabled and supported. Gaps and the proofing
        // snapshot are not passed on here; they belong to the plain colour.
        ULayoutFilterColorDrawer::Draw1Composition(
            drawer, rect, mColor, kind, mCompositionSpace, mArrangement, mSeparator,
            mUseCaption, mFontName, mFontNum, fontSize, mFontStyle, mForeColor, 0,
            mColorProfile, mProfile.space, mProfile.name, mProfile.preserve, mProfile.intent,
            mProfile.blackPoint, mInkEnable && mInkSupported, &mInkLevels, &mInkColors,
            mCompact, mPercent, 0);
    } else if (mMode == 0 && mSkipNext == 0) {
        ULayoutFilterColorDrawer::Draw1Color(
            drawer, rect, mColor, kind, gapW, gapH, static_cast<long>(mGapDelta), 0,
            mColorProfile, mProfile.space, mProfile.name, mProfile.preserve, mProfile.intent,
            mProfile.blackPoint, mProofing.name, mProofing.intent, mProofing.blackPoint,
            mProofing.whitePaper, mProofing.blackInk, mProofing.show, 0, mProofing.gamutColor);
    }
    mSkipNext = 0;
    auto* d = static_cast<NDrawer*>(drawer);
    // The border comes last so that it lies on top of the content, whichever branch ran. Its frame
    // spans the full width and height of the field.
    if (d && (borderW != 0 || borderH != 0)) {
        NRect<long> frame{top, left, static_cast<long>(top) + height,
                          static_cast<long>(left) + width};
        d->SetRGBColor(NRGBColor{mBorderColor.red, mBorderColor.green, mBorderColor.blue});
        d->DrawRect(frame, 1.0f, 0);
    }
}

short CLayoutFilterColorItem::FilterSelf(qorTypes::VRect, qorTypes::TImageRect* band,
                                         int format, int, double s, char* profile,
                                         unsigned char sameSpace, int intent, char blackPoint)
{
    // Only plain colours are filtered into the band. Compositions leave here and file pictures at
    // the mode test below, both with 0, the same result as a finished filter call.
    if (!IsVisible() || mComposition == 1)
        return 0;
    const double r = GetResolution();
    const int top = CalculateDrawingTopPix(r, s);
    const int left = CalculateDrawingLeftPix(r, s);
    const int width = GetWidthPix(r, s);
    const int height = GetHeightPix(r, s);
    const int borderW = GetBorderWidthPix(r, s);
    const int borderH = GetBorderHeightPix(r, s);
    const long gapW = _gapPix(mGapWidth, r, s);
    const long gapH = _gapPix(mGapHeight, r, s);
    const long originH = GetGlobalFilterOriginHPix(r, s);
    const long originV = GetGlobalFilterOriginVPix(r, s);
    if (mMode != 0)
        return 0;
    // Leaves the border out on each side: top 10, height 50 and a border of 2 give 12 as the upper
    // and 58 as the lower edge.
    const qorTypes::VRect inset{top + borderH, left + borderW, top + height - borderH,
                                left + width - borderW};
    // Two sets of profile data go in: first the field's own snapshot, then the profile, intent and
    // black point setting given by the caller.
    ULayoutFilterColorDrawer::Filter1Color(
        band, format, inset, originH, originV, mColor, static_cast<short>(mFieldType - 100),
        gapW, gapH, static_cast<long>(mGapDelta), mColorProfile, mProfile.space, mProfile.name,
        mProfile.preserve, mProfile.intent, mProfile.blackPoint, profile, sameSpace, intent,
        blackPoint);
    return 0;
}

// ---- Options ----------------------------------------------------------------------------------

unsigned char CLayoutFilterColorItem::SetOptionValue(char* name, char* value, int length,
                                                     std::string* base)
{
    unsigned char text[256];
    LayoutValueToPascal(value, length, text);
    // This class gets the option first. The base is asked only when the name is not one of its
    // own, and then receives the original value and length, not the Pascal copy.
    const unsigned char handled = _setOption(std::string(name), text);
    if (handled)
        return handled;
    return CLayoutFieldItem::SetOptionValue(name, value, length, base);
}

unsigned char CLayoutFilterColorItem::_setOption(const std::string& option, unsigned char* text)
{
    const std::string word = cString(text);
    if (option == "COMPOSITION=") {
        // An unknown word leaves the setting as it was, yet the option counts as handled and the
        // base does not see it. ARRANGE= works the same way.
        if (const NamedValue* row = lookup(kCompositionSpaces_g, word))
            SetColorSpaceComposition(static_cast<short>(row->value));
    } else if (option == "COMPSEP=") {
        SetCompositionSeparator(text);
    } else if (option == "COMPCOMPACT=" || option == "COMPPERCENT=") {
        // Only the first letter counts, and only as a capital: "Y" and "Yes" switch on, "N"
        // switches off, and "y" or an empty value changes nothing.
        if (!word.empty() && (word[0] == 'N' || word[0] == 'Y')) {
            const unsigned char on = word[0] == 'Y';
            option == "COMPCOMPACT=" ? SetCompositionCompact(on) : SetCompositionPercent(on);
        }
    } else if (option == "ARRANGE=") {
        if (const NamedValue* row = lookup(kArrangements_g, word))
            SetArrangement(static_cast<short>(row->value));
    } else if (option == "GAP_WIDTH=" || option == "GAP_HEIGHT=") {
        double v = 0.0;
        UStr255::StringToDouble(text, &v);
        (option == "GAP_WIDTH=" ? mGapWidth : mGapHeight).SetValue(v, 1.0);
    } else if (option == "GAP_DELTA=") {
        mGapDelta = CFStringGetIntValue(reinterpret_cast<char*>(text + 1), text[0]);
    } else if (option == "PATH=") {
        SetFilePath(word);
    } else if (option == "RATE=") {
        if (const NamedValue* row = lookup(kRateTypes_g, word)) {
            SetRateType(row->value);
        } else {
            double v = 0.0;
            UStr255::StringToDouble(text, &v);
            // The number is a percentage: 50 gives the factor 0.5. Scale applies it to the text as
            // well as the picture, and rate type 0 then replaces an earlier S, R, F or Z.
            Scale(v / 100.0);
            SetRateType(0);
        }
    } else {
        return 0;
    }
    return 1;
}

// ---- Flavors ----------------------------------------------------------------------------------

short CLayoutFilterColorItem::AddFlavors(CDataContainer* container, qorTypes::Point)
{
    if (!container)
        return 0;
    int index = 0;
    if (mMode == 1) {
        unsigned char data[kPathSize] = {};
        // The item has a fixed size of 256 bytes. The copy takes no more than mText holds, and the
        // remaining bytes stay zero.
        std::memcpy(data, mText, std::min(sizeof(data), sizeof(mText)));
        return container->AddItem(kPathTag, 0, static_cast<const unsigned char*>(mFieldName),
                                  reinterpret_cast<char*>(data), kPathSize, &index);
    }
    const int kind = _colorKind();
    if (mMode != 0 || kind < 0)
        return 0;
    short result = container->AddItem(kColorTags_g[kind], 0,
                                      static_cast<const unsigned char*>(mFieldName),
                                      reinterpret_cast<char*>(mColor), kColorSize, &index);
    // The name follows only when the colour was added and a profile is set. It is cut to 63 bytes,
    // so that the item of 64 bytes ends with a zero.
    if (result == 0 && mColorProfile[0] != 0) {
        char name[kProfileSize] = {};
        copyCut(name, mColorProfile, kProfileSize - 1);
        result = container->AddItem(kProfileTag, 0,
                                    static_cast<const unsigned char*>(mFieldName), name,
                                    kProfileSize, &index);
    }
    return result;
}

bool CLayoutFilterColorItem::IsAvailableFlavor(CDataContainer* container, unsigned short,
                                               qorTypes::Point)
{
    if (!container)
        return false;
    // One path, colour or gradient item is enough. A profile name alone does not count, because it
    // only accompanies a colour.
    if (container->CountItems(kPathTag, 0) > 0)
        return true;
    for (int k = 0; k < 7; ++k) {
        if (container->CountItems(kGradientTags_g[k], 0) > 0
            || container->CountItems(kColorTags_g[k], 0) > 0
            || container->CountItems(kAltGradientTags_g[k], 0) > 0)
            return true;
    }
    return false;
}

short CLayoutFilterColorItem::ReciveFlavors(CDataContainer* container, unsigned short flavor,
                                            qorTypes::Point, int index)
{
    if (!container)
        return 0;
    unsigned char path[kPathSize] = {};
    // A path wins over a colour in the same container. The length byte alone is enough for it to
    // count as present.
    if (readItem(container, kPathTag, index, path, kPathSize, 1, true)) {
        SetFieldAsPath(path);
        return 0;
    }
    char name[kProfileSize + 1] = {};
    // The profile name is optional. When the read fails the buffer is cleared, so that no partly
    // written name is used.
    if (!readItem(container, kProfileTag, index, reinterpret_cast<unsigned char*>(name),
                  kProfileSize, 0))
        std::memset(name, 0, sizeof(name));
    // The buffer is one byte longer than the item, so a stored name that fills all 64 bytes is
    // still terminated.
    name[kProfileSize] = 0;
    // A colour is taken only by a field that already has a colour kind. The result is 0 here too,
    // so it does not tell the caller whether something was taken.
    if (_colorKind() < 0)
        return 0;
    unsigned char colour[kColorSize];
    for (int k = 0; k < 7; ++k) {
        if (readItem(container, kColorTags_g[k], index, colour, kColorSize, kColorSize)) {
            // The index of the tag is the new colour kind. Passing null twice resets the profile
            // and proofing snapshots, so settings of the previous colour do not carry over.
            SetFieldAsFilterColor(colour, static_cast<unsigned char>(k), name, nullptr, nullptr);
            return 0;
        }
    }
    // Has room for a whole gradient item, although an item with as few as 4 bytes is accepted,
    // since those supply the colour.
    std::vector<unsigned char> gradient(kGradientSize);
    // The bit puts the alternative tags first, with the ordinary ones as fallback: flavor 0x81
    // tries both tables, 0x01 only the ordinary one.
    const bool alternative = (flavor & 0x80) != 0;
    for (const uint32_t* tags : {alternative ? kAltGradientTags_g : nullptr, kGradientTags_g}) {
        if (!tags)
            continue;
        for (int k = 0; k < 7; ++k) {
            // Only tone 0 is taken.
            if (readItem(container, tags[k], index, gradient.data(), kGradientSize,
                         kColorSize)) {
                SetFieldAsFilterColor(gradient.data(), static_cast<unsigned char>(k), name,
                                      nullptr, nullptr);
                return 0;
            }
        }
    }
    return 0;
}
