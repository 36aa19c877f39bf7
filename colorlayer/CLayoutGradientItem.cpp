// CLayoutGradientItem.cpp (qorOlderLayer)

#include "CLayoutGradientItem.h"

#include "CDataContainer.h"
#include "CFStringGetIntValue.h"
#include "CLayoutSharedImageController.h"
#include "CStConvertColor.h"
#include "UColorGradient.h"
#include "ULayoutFilterColorDrawer.h"
#include "UStr255.h"

#include "NDrawer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Paints and exchanges a 256-entry gradient shown as a row of columns. A column number is looked
// up in mPercentages to get a table index, and that index selects the colour, the mark and the
// label, so those three are keyed by index and not by column. Options and setters fill the tables,
// DrawSelf and FilterSelf read them, and the profile, gap and mode state comes from the base
// class. mFieldType carries the colour kind as 107 plus 0 to 6, and the same kind indexes the tag
// tables used by AddFlavors and ReciveFlavors.
const uint32_t kPathTag = 0x70617468;       // 'path'
const uint32_t kProfileTag = 0x66765066;    // 'fvPf'
const unsigned int kPathSize = 256;
const unsigned int kProfileSize = 64;
const unsigned int kColorSize = 4;
// The item is the raw memory of the struct, so a change to the layout of TGradient changes what is
// written to and accepted from a container.
const unsigned int kGradientSize = sizeof(qorTypes::TGradient);

// Indexed by colour kind, like the two gradient tables and kWhites_g below. A kind must keep the
// same position in all four, since the position found on reading becomes the kind.
const uint32_t kColorTags_g[7] = {0x66524742, 0x66485342, 0x66434D59, 0x664C6162,
                                  0x66477279, 0x6648534C, 0x6658595A};
const uint32_t kGradientTags_g[7] = {0x67524742, 0x67485342, 0x67434D59, 0x674C6162,
                                     0x67477279, 0x6748534C, 0x6758595A};
const uint32_t kAltGradientTags_g[7] = {0x72524742, 0x72485342, 0x72434D59, 0x724C6162,
                                        0x72477279, 0x7248534C, 0x7258595A};

// The white entry of each colour kind.
const uint8_t kWhites_g[7][4] = {
    {0xFF, 0xFF, 0xFF, 0x00}, {0x00, 0x00, 0xFF, 0x00}, {0xFF, 0xFF, 0xFF, 0xFF},
    {0xFF, 0x80, 0x80, 0x00}, {0xFF, 0x00, 0x00, 0x00}, {0x00, 0x00, 0xFF, 0x00},
    {0x00, 0x00, 0x00, 0x00},
};

struct NamedValue
{
    const char* word;
    short value;
};

const NamedValue kDrawingModes_g[] = {{"DMN", 0}, {"DMC", 1}, {"DMP", 2}};

// Reads the index-th item (from 1) of the tag, id 0, when it holds at least need bytes; a
// Pascal length byte (pascal set) is cut to the bytes stored.
bool readItem(CDataContainer* container, uint32_t tag, int index, unsigned char* out,
              unsigned int size, unsigned int need, bool pascal = false)
{
    unsigned int m = size;
    if (container->GetItemIndexed(tag, 0, index, reinterpret_cast<char*>(out), &m) != 0)
        return false;
    // With 10 bytes stored and a length byte of 200, the length becomes 9, so a reader of the
    // string stays inside the bytes received.
    if (pascal && m > 0 && out[0] > m - 1)
        out[0] = static_cast<unsigned char>(m - 1);
    return m >= need;
}

// The words of a comma-separated list; empty pieces are skipped.
std::vector<std::string> words(const unsigned char* pascal)
{
    std::vector<std::string> found;
    std::string word;
    // Runs one step past the text so the last word is stored without a trailing comma: for "a,b",
    // length 3, step 4 stores "b". The length test comes first, so pascal[4] is not read.
    for (int i = 1; i <= pascal[0] + 1; ++i) {
        if (i > pascal[0] || pascal[i] == ',') {
            if (!word.empty())
                found.push_back(word);
            word.clear();
        } else {
            word += static_cast<char>(pascal[i]);
        }
    }
    return found;
}

} // namespace

CLayoutGradientItem::CLayoutGradientItem(CMemoryController* mc, CLayoutElement* parent)
    : CLayoutFilterColorItem(mc, parent, nullptr)
{
    InitLayoutGradientItem();
}

CLayoutGradientItem::~CLayoutGradientItem()
{
    DisposeLayoutGradientItem();
}

void CLayoutGradientItem::InitLayoutGradientItem()
{
    CLayoutGradientItem::Reset();
    for (const char* name : {"COLUMNS=", "PERCENTAGES=", "COLUMNSIZE=", "LPARTS=", "DMODE="})
        _registerOption(name);
}

void CLayoutGradientItem::DisposeLayoutGradientItem()
{
}

void CLayoutGradientItem::_blankGradient()
{
    for (auto& entry : mGradient.colors)
        std::memset(entry, 0xFF, 4);
    UColorGradient::DefaultGradientType(mGradient.marks, 256);
}

void CLayoutGradientItem::Reset()
{
    // The base goes first because mFieldType and the tables get this class's values afterwards;
    // run later, it could overwrite shared members.
    CLayoutFilterColorItem::Reset();
    std::memset(&mGradient, 0, sizeof(mGradient));
    _blankGradient();
    mVisibleColumns = kMaxColumns;
    for (int t = 0; t < kMaxColumns; ++t) {
        // Column t starts on table index t, while the label counts the other way: index 0 gets
        // "255" and index 10 gets "245". Labels are Pascal strings, so the length goes in byte 0
        // and no terminator is copied.
        mPercentages[t] = static_cast<unsigned char>(t);
        char label[16];
        const int n = std::snprintf(label, sizeof(label), "%d", 255 - t);
        mParts[t][0] = static_cast<unsigned char>(n);
        std::memcpy(mParts[t] + 1, label, static_cast<size_t>(n));
    }
    mColumnWidth.SetValue(1.0, 1.0);
    mAutoColumnWidth = 1;
    mDrawingMode = 0;
    mFieldType = 107;
}

CLayoutElement* CLayoutGradientItem::Clone(CLayoutElement* parent)
{
    auto* copy = new CLayoutGradientItem(mController, parent);
    *copy = *this;
    return copy;
}

CLayoutGradientItem& CLayoutGradientItem::operator=(CLayoutGradientItem& other)
{
    // Base state is copied first, then the gradient members, so a new member of this class has to
    // be added to CopyLayoutGradientItem to survive Clone.
    if (&other != this) {
        CLayoutFilterColorItem::operator=(other);
        CopyLayoutGradientItem(other);
    }
    return *this;
}

void CLayoutGradientItem::CopyLayoutGradientItem(CLayoutGradientItem& other)
{
    mGradient = other.mGradient;
    mVisibleColumns = other.mVisibleColumns;
    std::memcpy(mPercentages, other.mPercentages, sizeof(mPercentages));
    std::memcpy(mParts, other.mParts, sizeof(mParts));
    mColumnWidth = other.mColumnWidth;
    mAutoColumnWidth = other.mAutoColumnWidth;
    mDrawingMode = other.mDrawingMode;
}

// ---- Value ------------------------------------------------------------------------------------

void CLayoutGradientItem::SetFieldBlank()
{
    // Colours, marks, kind and image path are reset, while column count, percentages, labels and
    // drawing mode stay as set; Reset restores those.
    _blankGradient();
    mFieldType = 107;
    mSharedImage->ResetSharedImageFilePath();
}

// Expects a kind from 0 to 6, so kind 3 gives field type 110; the getters and flavor methods
// accept 107 to 113. _takeSettings then returns mMode to 0, which switches an item that showed an
// image to its gradient.
void CLayoutGradientItem::SetFieldAsGradient(qorTypes::TGradient* gradient, unsigned char kind,
                                             char* profileName, CProfileInfo* profile,
                                             CProofingInfo* proofing)
{
    std::memcpy(&mGradient, gradient, sizeof(mGradient));
    mFieldType = static_cast<uint8_t>(107 + kind);
    _takeSettings(profileName, profile, proofing);
}

void CLayoutGradientItem::_copyName(char* name, int size)
{
    // A null name or size 0 writes nothing. A name that does not fit with its terminator gives an
    // empty string, not a cut one: 10 characters need a size of 11.
    if (!name || size == 0)
        return;
    if (size > 0 && std::strlen(mColorProfile) < static_cast<size_t>(size))
        std::strcpy(name, mColorProfile);
    else
        name[0] = 0;
}

void CLayoutGradientItem::GetFieldAsGradient(qorTypes::TGradient* gradient, unsigned char* kind,
                                             char* name, int size)
{
    if (gradient)
        std::memcpy(gradient, &mGradient, sizeof(mGradient));
    if (kind && mFieldType >= 107 && mFieldType <= 113)
        *kind = static_cast<unsigned char>(mFieldType - 107);
    _copyName(name, size);
}

void CLayoutGradientItem::SetColorGradient(short index, unsigned char* colour, unsigned char kind,
                                           unsigned char mark, char* profileName)
{
    if (index < 0 || index > 255)
        return;
    mMode = 0;
    unsigned char converted[4];
    std::memcpy(converted, colour, 4);
    // The entries share one kind, so a colour of another kind is converted first: with mFieldType
    // 109, a kind 0 colour is converted to kind 2. The call reads mColorProfile, so it has to come
    // before that name is replaced below.
    if (kind + 107 != mFieldType)
        CStConvertColor::ConvertColor(converted, kind, static_cast<short>(mFieldType - 107),
                                      profileName, mColorProfile, -1, -1, nullptr, -1, -1,
                                      false, -1, nullptr);
    std::memcpy(mGradient.colors[index], converted, 4);
    // Entries 0 and 255 keep their marks when mark is 0, while an inner entry loses its mark.
    // UpdateGradient is not called here, so the neighbouring entries keep their colours.
    if (mark != 0)
        mGradient.marks[index] = 255;
    else if (index != 0 && index != 255)
        mGradient.marks[index] = 0;
    mColorProfile[0] = 0;
    if (profileName && std::strlen(profileName) <= kProfileNameMax)
        std::strcpy(mColorProfile, profileName);
}

void CLayoutGradientItem::GetColorGradient(short index, unsigned char* colour,
                                           unsigned char* mark, unsigned char* kind, char* name,
                                           int size)
{
    if (index < 0 || index > 255)
        return;
    if (colour)
        std::memcpy(colour, mGradient.colors[index], 4);
    if (mark)
        *mark = mGradient.marks[index];
    if (kind && mFieldType >= 107 && mFieldType <= 113)
        *kind = static_cast<unsigned char>(mFieldType - 107);
    _copyName(name, size);
}

// ---- Settings ---------------------------------------------------------------------------------

short CLayoutGradientItem::GetVisbleColumns()
{
    return mVisibleColumns;
}

void CLayoutGradientItem::SetVisbleColumns(short columns)
{
    // Zero columns is allowed: the paint loops then make no pass, and automatic width gives 0.0 in
    // place of a division by zero.
    mVisibleColumns = std::clamp<short>(columns, 0, kMaxColumns);
}

void CLayoutGradientItem::GetVisblePercentages(unsigned char* table)
{
    std::memcpy(table, mPercentages, sizeof(mPercentages));
}

void CLayoutGradientItem::SetVisblePercentages(unsigned char* table)
{
    std::memcpy(mPercentages, table, sizeof(mPercentages));
}

void CLayoutGradientItem::GetVisbleParts(unsigned char (*parts)[16])
{
    std::memcpy(parts, mParts, sizeof(mParts));
}

void CLayoutGradientItem::GetVisblePart(unsigned char* out, int tone)
{
    if (tone < 0 || tone > 255) {
        out[0] = 0;
        return;
    }
    std::memcpy(out, mParts[tone], static_cast<size_t>(mParts[tone][0]) + 1);
}

void CLayoutGradientItem::SetVisbleParts(unsigned char (*parts)[16])
{
    std::memcpy(mParts, parts, sizeof(mParts));
    // Caps the length bytes that came with the table, because GetVisblePart copies as many bytes
    // as they claim.
    for (auto& label : mParts)
        label[0] = std::min<unsigned char>(label[0], kLabelMax);
}

double CLayoutGradientItem::GetColumWidth(double s)
{
    // Automatic width splits the field evenly: 300 points over 100 columns give 3.0. The stored
    // width is left alone and counts again once the flag is cleared.
    if (mAutoColumnWidth)
        return mVisibleColumns > 0 ? GetWidthPt(s) / mVisibleColumns : 0.0;
    return mColumnWidth.GetValue(s);
}

void CLayoutGradientItem::SetColumWidth(double w, double s)
{
    mColumnWidth.SetValue(w, s);
    // An explicit width ends automatic mode, so a call that turns it on has to come after this one
    // to win.
    mAutoColumnWidth = 0;
}

unsigned char CLayoutGradientItem::GetAutoColumWidth()
{
    return mAutoColumnWidth;
}

void CLayoutGradientItem::SetAutoColumWidth(unsigned char automatic)
{
    mAutoColumnWidth = automatic;
}

short CLayoutGradientItem::GetDrawingMode()
{
    return mDrawingMode;
}

void CLayoutGradientItem::SetDrawingMode(short mode)
{
    mDrawingMode = mode;
}

// ---- Drawing and filtering --------------------------------------------------------------------

double CLayoutGradientItem::_columnPix(int width, double s)
{
    // Keeps the fraction so that callers can cut each edge separately: 10 pixels over 4 columns
    // give 2.5 and, from left 0, edges 0, 2, 5, 7 and 10, so rounding does not add up across the
    // field.
    if (mAutoColumnWidth)
        return mVisibleColumns > 0 ? static_cast<double>(width) / mVisibleColumns : 0.0;
    return GetColumWidth(s);
}

void CLayoutGradientItem::DrawSelf(void* drawer, double s)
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
    const short fontSize = GetFontSize(r * s / 72.0);
    // An invisible item returns before mSkipNext is cleared, so a pending skip waits for the next
    // visible draw.
    if (!IsVisible())
        return;
    const double c = _columnPix(width, s);
    qorTypes::Rect whole{TruncToShort(top), TruncToShort(left), TruncToShort(double(top) + height),
                         TruncToShort(double(left) + width)};
    const auto kind = static_cast<short>(mFieldType - 107);
    if (mMode == 1) {
        if (mComposition == 0)
            mSharedImage->DrawSharedImage(drawer, &whole, s);
    } else if (mMode == 0) {
        for (int i = 0; i < mVisibleColumns; ++i) {
            const qorTypes::Rect column{TruncToShort(top), TruncToShort(i * c + left),
                                        TruncToShort(double(top) + height),
                                        TruncToShort((i + 1) * c + left)};
            // Columns narrower than a pixel can come out empty: 100 pixels over 256 columns give
            // about 0.39, so from left 0 columns 0 and 1 span 0 to 0 and are passed over, while
            // column 2 spans 0 to 1.
            if (column.left >= column.right || column.top >= column.bottom)
                continue;
            const unsigned char p = mPercentages[i];
            unsigned char* colour = mGradient.colors[p];
            // The drawing mode outranks the composition setting: modes 2 and 1 paint labels and
            // marks whatever mComposition and mSkipNext hold. In mode 0 a composition of 1 writes
            // text and is not held back by mSkipNext, which stops swatches alone.
            if (mDrawingMode == 2) {
                ULayoutFilterColorDrawer::Draw1Parts(drawer, column, mParts[p], mFontName,
                                                     mFontNum, fontSize, mFontStyle,
                                                     mForeColor);
            } else if (mDrawingMode == 1) {
                ULayoutFilterColorDrawer::Draw1CtrlPt(drawer, column, mGradient.marks[p]);
            } else if (mDrawingMode == 0 && mComposition == 1) {
                ULayoutFilterColorDrawer::Draw1Composition(
                    drawer, column, colour, kind, mCompositionSpace, mArrangement, mSeparator,
                    mUseCaption, mFontName, mFontNum, fontSize, mFontStyle, mForeColor, 0,
                    mColorProfile, mProfile.space, mProfile.name, mProfile.preserve,
                    mProfile.intent, mProfile.blackPoint, mInkEnable && mInkSupported,
                    &mInkLevels, &mInkColors, mCompact, mPercent, p);
            } else if (mDrawingMode == 0 && mSkipNext == 0) {
                ULayoutFilterColorDrawer::Draw1Color(
                    drawer, column, colour, kind, gapW, gapH, static_cast<long>(mGapDelta), 0,
                    mColorProfile, mProfile.space, mProfile.name, mProfile.preserve,
                    mProfile.intent, mProfile.blackPoint, mProofing.name, mProofing.intent,
                    mProofing.blackPoint, mProofing.whitePaper, mProofing.blackInk,
                    mProofing.show, 0, mProofing.gamutColor);
            }
        }
    }
    // The skip lasts for one draw, whichever branch ran; the border below is still drawn in a
    // skipped one.
    mSkipNext = 0;
    auto* d = static_cast<NDrawer*>(drawer);
    if (d && (borderW != 0 || borderH != 0)) {
        NRect<long> frame{top, left, static_cast<long>(top) + height,
                          static_cast<long>(left) + width};
        d->SetRGBColor(NRGBColor{mBorderColor.red, mBorderColor.green, mBorderColor.blue});
        d->DrawRect(frame, 1.0f, 0);
    }
}

short CLayoutGradientItem::FilterSelf(qorTypes::VRect, qorTypes::TImageRect* band, int format,
                                      int, double s, char* profile, unsigned char sameSpace,
                                      int intent, char blackPoint)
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
    const long originH = GetGlobalFilterOriginHPix(r, s);
    const long originV = GetGlobalFilterOriginVPix(r, s);
    const double c = _columnPix(width, s);
    // Bands take plain swatches; images, labels, marks and composition text are left to DrawSelf.
    // The 0 returned here is the same as after painting, so the caller cannot tell the two apart.
    if (!IsVisible() || mMode != 0 || mDrawingMode != 0 || mComposition != 0)
        return 0;
    const int rowTop = top + borderH;
    const int rowBottom = top + height - borderH;
    if (rowTop >= rowBottom)
        return 0;
    const auto kind = static_cast<short>(mFieldType - 107);
    for (int q = 0; q < mVisibleColumns; ++q) {
        // The border comes off both sides of each column, not just the outer ones: with c 10, left
        // 0 and borderW 1, column 0 covers 1 to 9 and column 1 covers 11 to 19. A column with
        // nothing left is skipped.
        const long L = TruncToLong(q * c + left + borderW);
        const long R = TruncToLong((q + 1) * c + left - borderW);
        if (L >= R)
            continue;
        const qorTypes::VRect rect{rowTop, static_cast<int32_t>(L), rowBottom,
                                   static_cast<int32_t>(R)};
        ULayoutFilterColorDrawer::Filter1Color(
            band, format, rect, originH, originV, mGradient.colors[mPercentages[q]], kind, gapW,
            gapH, static_cast<long>(mGapDelta), mColorProfile, mProfile.space, mProfile.name,
            mProfile.preserve, mProfile.intent, mProfile.blackPoint, profile, sameSpace, intent,
            blackPoint);
    }
    return 0;
}

// ---- Options ----------------------------------------------------------------------------------

unsigned char CLayoutGradientItem::SetOptionValue(char* name, char* value, int length,
                                                  std::string* base)
{
    unsigned char text[256];
    LayoutValueToPascal(value, length, text);
    const std::string option(name);
    const std::string word(reinterpret_cast<char*>(text + 1), text[0]);
    if (option == "COLUMNS=") {
        const int32_t n = CFStringGetIntValue(reinterpret_cast<char*>(text + 1), text[0]);
        // Clamped before the cast, because 40000 as a short would turn into -25536 and end as 0
        // columns.
        SetVisbleColumns(static_cast<short>(std::clamp<int32_t>(n, 0, kMaxColumns)));
    } else if (option == "PERCENTAGES=") {
        _setPercentages(text);
    } else if (option == "LPARTS=") {
        _setParts(text);
    } else if (option == "COLUMNSIZE=") {
        double v = 0.0;
        UStr255::StringToDouble(text, &v);
        SetColumWidth(v, 1.0);
    } else if (option == "DMODE=") {
        // A word not in the table leaves the mode as it was, yet the option still counts as
        // handled and 1 is returned.
        for (const NamedValue& row : kDrawingModes_g) {
            if (word == row.word)
                SetDrawingMode(row.value);
        }
    } else {
        return CLayoutFilterColorItem::SetOptionValue(name, value, length, base);
    }
    return 1;
}

void CLayoutGradientItem::_setPercentages(unsigned char* text)
{
    unsigned char table[kMaxColumns];
    // Starts from the current table, so a short list changes the first columns and keeps the rest.
    GetVisblePercentages(table);
    const std::vector<std::string> list = words(text);
    const size_t n = std::min<size_t>(list.size(), kMaxColumns);
    for (size_t k = 0; k < n; ++k) {
        const int32_t v = CFStringGetIntValue(const_cast<char*>(list[k].data()),
                                              static_cast<int>(list[k].size()));
        // Percent runs against the table index: 0 gives 255, 100 gives 0, and 50 gives 127.5,
        // rounded to 128, so 127. The mask keeps the result in a byte: 120 gives -51, stored as
        // 205.
        const long tone = 255 - std::lround(v * 255.0 / 100.0);
        table[k] = static_cast<unsigned char>(tone & 0xFF);
    }
    SetVisblePercentages(table);
}

void CLayoutGradientItem::_setParts(unsigned char* text)
{
    unsigned char parts[kMaxColumns][16];
    GetVisbleParts(parts);
    const std::vector<std::string> list = words(text);
    const size_t n = std::min<size_t>(list.size(), kMaxColumns);
    for (size_t k = 0; k < n; ++k) {
        // The k-th word goes to the index shown in column k, not to row k, so PERCENTAGES= has to
        // be set before LPARTS= for labels to follow the new columns. If two columns share an
        // index, the later word wins.
        unsigned char* label = parts[mPercentages[k]];
        const size_t m = std::min<size_t>(list[k].size(), kLabelMax);
        label[0] = static_cast<unsigned char>(m);
        std::memcpy(label + 1, list[k].data(), m);
    }
    SetVisbleParts(parts);
}

// ---- Flavors ----------------------------------------------------------------------------------

short CLayoutGradientItem::AddFlavors(CDataContainer* container, qorTypes::Point point)
{
    if (!container)
        return 0;
    if (mMode == 1)
        return CLayoutFilterColorItem::AddFlavors(container, point);
    if (mMode != 0 || mFieldType < 107 || mFieldType > 113)
        return 0;
    int index = 0;
    short result = container->AddItem(kGradientTags_g[mFieldType - 107], 0,
                                      static_cast<const unsigned char*>(mFieldName),
                                      reinterpret_cast<char*>(&mGradient), kGradientSize,
                                      &index);
    // The profile name follows the gradient if that was added; a failed gradient ends the method
    // with its error code.
    if (result == 0 && mColorProfile[0] != 0) {
        char name[kProfileSize] = {};
        std::strncpy(name, mColorProfile, kProfileSize - 1);
        result = container->AddItem(kProfileTag, 0,
                                    static_cast<const unsigned char*>(mFieldName), name,
                                    kProfileSize, &index);
    }
    return result;
}

bool CLayoutGradientItem::IsAvailableFlavor(CDataContainer* container, unsigned short flavor,
                                            qorTypes::Point point)
{
    return CLayoutFilterColorItem::IsAvailableFlavor(container, flavor, point);
}

short CLayoutGradientItem::ReciveFlavors(CDataContainer* container, unsigned short flavor,
                                         qorTypes::Point, int index)
{
    if (!container)
        return 0;
    unsigned char path[kPathSize] = {};
    // A file path wins over colour data and is taken whatever the field type.
    if (readItem(container, kPathTag, index, path, kPathSize, 1, true)) {
        SetFieldAsString(path);
        return 0;
    }
    // One byte more than the item size, and zeroed, so a missing item gives an empty name and a
    // full 64-byte one still ends in zero.
    char name[kProfileSize + 1] = {};
    readItem(container, kProfileTag, index, reinterpret_cast<unsigned char*>(name),
             kProfileSize, 0);
    name[kProfileSize] = 0;
    if (mFieldType < 107 || mFieldType > 113)
        return 0;
    qorTypes::TGradient gradient{};
    auto* bytes = reinterpret_cast<unsigned char*>(&gradient);
    const bool alternative = (flavor & 0x80) != 0;
    // With bit 0x80 set in flavor the alternative tags are searched first and the normal ones
    // after; without it the null entry is skipped. The first complete gradient wins, and its
    // position k becomes the kind.
    for (const uint32_t* tags : {alternative ? kAltGradientTags_g : nullptr, kGradientTags_g}) {
        if (!tags)
            continue;
        for (int k = 0; k < 7; ++k) {
            if (readItem(container, tags[k], index, bytes, kGradientSize, kGradientSize)) {
                SetFieldAsGradient(&gradient, static_cast<unsigned char>(k), name, nullptr,
                                   nullptr);
                return 0;
            }
        }
    }
    unsigned char colour[kColorSize];
    for (int k = 0; k < 7; ++k) {
        if (!readItem(container, kColorTags_g[k], index, colour, kColorSize, kColorSize))
            continue;
        // A gradient item that was too short may have left bytes in the struct, so it is cleared
        // before a new gradient is built.
        std::memset(&gradient, 0, sizeof(gradient));
        // A single colour becomes a gradient from itself at entry 0 to the white of its kind at
        // entry 255. For k 2 the white is kWhites_g[2] and the field type ends up as 109.
        std::memcpy(gradient.colors[0], colour, 4);
        std::memcpy(gradient.colors[255], kWhites_g[k], 4);
        UColorGradient::DefaultGradientType(gradient.marks, 256);
        UColorGradient::UpdateGradient(gradient.colors, 256, static_cast<int16_t>(k));
        SetFieldAsGradient(&gradient, static_cast<unsigned char>(k), name, nullptr, nullptr);
        return 0;
    }
    // The result is also 0 when nothing was found, so it does not show whether the value changed.
    return 0;
}
