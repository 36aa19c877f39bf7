// WColorLayoutFilter.cpp (qorOlderLayer)

#include "WColorLayoutFilter.h"

#include "CColorationMarked.h"
#include "CConvertColorProfileIF.h"
#include "CFillColorIF.h"
#include "CLayout.h"
#include "CLayoutFillFromColoration.h"
#include "CLayoutFillMaskFromColoration.h"
#include "CLayoutIF.h"
#include "CLytBodyContainerNDrawer.h"
#include "CLytHeaderNDrawer.h"
#include "CLytRulesContainerNDrawer.h"
#include "CStPrefColorSettings.h"
#include "CStProfileList.h"
#include "CStProperties.h"
#include "CSystemProperties.h"
#include "CVipsImageProperties.h"
#include "NOffscreen.h"
#include "TProfileDesc.h"
#include "WBandSupport.h"
#include "WColorLayoutFillFromColoration.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Lays out the sheet of a coloration and renders it band by band. DoParameters must come after
// SetColoration and SetLayout and before any band: it stores the scale, the grid and the pixel
// rectangles of header, rules and body that the band methods read. DoFilter fills a band, copies
// in the drawn parts, converts them to the coloration's space and then has the layout filter paint
// the items. DoMask paints one item per channel instead, switching the left-out marks around each
// call. Both shift a global layout origin to the body while the layout filter runs.
const char kProPhotoRGB[] = "ProPhoto RGB";
const NRGBColor kWhite{65535, 65535, 65535};
// The fill filter's record holds one byte per channel for this many channels.
constexpr int kFillChannels = 56;

// The values are matched by position, so the order top, left, bottom, right must stay as it is.
NRect<long> rectOf(const qorTypes::VRect& r)
{
    return {r.top, r.left, r.bottom, r.right};
}

// Rectangles that do not meet give an inverted result, so callers test IsEmpty before use: rows 0
// to 10 against rows 20 to 30 give top 20 and bottom 10.
NRect<long> intersection(const NRect<long>& a, const NRect<long>& b)
{
    return {std::max(a.top, b.top), std::max(a.left, b.left), std::min(a.bottom, b.bottom),
            std::min(a.right, b.right)};
}

// Only the top left corner of origin counts and the size is kept: rows 120 to 150 against an
// origin with top 100 become rows 20 to 50.
NRect<long> movedTo(const NRect<long>& r, const NRect<long>& origin)
{
    return {r.top - origin.top, r.left - origin.left, r.bottom - origin.top,
            r.right - origin.left};
}

// end - start, held in the int range (a layout file can ask for any size).
int extent(int32_t start, int32_t end)
{
    // The difference is taken in 64 bits because two 32-bit edges can lie further apart than an
    // int holds: -5 to 2147483647 is 2147483652 and comes back as 2147483647.
    return static_cast<int>(std::min<int64_t>(int64_t{end} - start, INT32_MAX));
}

int channelCount(const qorTypes::TImageRect& band)
{
    // Both channel numbers are inclusive, so channels 0 to 2 count as 3.
    return band.lastChannel - band.firstChannel + 1;
}

// The colour mode of a coloration space; other spaces give fallback.
int16_t modeOfSpace(short space, int16_t fallback)
{
    switch (space) {
    case 0:
        return 3;
    case 2:
        return 4;
    case 3:
        return 9;
    default:
        // DoParameters passes the caller's own mode as fallback, which leaves it unchanged for an
        // unlisted space; _drawParts passes 3.
        return fallback;
    }
}

// A malloc'd copy of the named profile's bytes, or null and 0.
void profileBytesOf(const char* name, void** bytes, unsigned long* size)
{
    TProfileDesc desc;
    void* copy = nullptr;
    unsigned long length = 0;
    // An empty name skips the lookup. The length is set only once the copy exists, so a failed
    // lookup or allocation reports null and 0 together.
    if (*name && CStProfileList::GetProfileRawContentByName(name, &desc, true, -1) && desc.data
        && desc.size > 0) {
        copy = std::malloc(size_t(desc.size));
        if (copy) {
            std::memcpy(copy, desc.data, size_t(desc.size));
            length = static_cast<unsigned long>(desc.size);
        }
    }
    // The caller takes over the copy and must free it. A caller that passes no bytes pointer still
    // gets the size, and the copy is freed here.
    if (bytes)
        *bytes = copy;
    else
        std::free(copy);
    if (size)
        *size = length;
}

// Moves the layout filter's origin to the body for the scope, and back.
class OriginAtBody
{
public:
    // The present origin is read before it is changed, and the body's corner is added to it: an
    // origin of 10 and a body left of 40 give 50.
    OriginAtBody(double resolution, const NRect<long>& body, double scale)
        : mResolution(resolution), mScale(scale),
          mH(CLayoutElement::GetGlobalFilterOriginHPix(resolution, 1.0)),
          mV(CLayoutElement::GetGlobalFilterOriginVPix(resolution, 1.0))
    {
        CLayoutElement::SetGlobalFilterOriginPix(resolution, static_cast<int>(body.left + mH),
                                                 static_cast<int>(body.top + mV), scale);
    }
    // The origin is global, so it has to be put back on every way out of the scope, early returns
    // and exceptions included.
    ~OriginAtBody() { CLayoutElement::SetGlobalFilterOriginPix(mResolution, mH, mV, mScale); }
    OriginAtBody(const OriginAtBody&) = delete;
    OriginAtBody& operator=(const OriginAtBody&) = delete;

private:
    double mResolution;
    double mScale;
    int mH;
    int mV;
};

} // namespace

// The drawers of one band and the current properties, released however the band ends.
struct WColorLayoutFilter::Parts
{
    Parts() : rules(&white, &white, nullptr), body(&white, &white, nullptr, nullptr, nullptr) {}
    // This body runs before the drawers are destroyed. It stops the global current properties from
    // pointing at the filter's document after the band.
    ~Parts() { CStProperties::SetProperties(nullptr); }
    Parts(const Parts&) = delete;
    Parts& operator=(const Parts&) = delete;

    // Declared ahead of the drawers because rules and body take its address while they are
    // constructed; it is thus set before them and destroyed after them.
    NRGBColor white = kWhite;
    CLytHeaderNDrawer header;
    CLytRulesContainerNDrawer rules;
    CLytBodyContainerNDrawer body;
};

// A virtual call made during construction runs this class's own version, not an override in a
// derived class.
WColorLayoutFilter::WColorLayoutFilter()
{
    InitLayoutFilter();
}

WColorLayoutFilter::~WColorLayoutFilter()
{
    DisposeLayoutFilter();
}

int WColorLayoutFilter::SetColoration(CColoration* coloration)
{
    return mColoration->SetColoration(coloration);
}

int WColorLayoutFilter::SetLayout(CLayout* layout)
{
    mLayout = layout;
    return 0;
}

int WColorLayoutFilter::SetPropertiesDOC(_VipsImage* image, char* text)
{
    mDocument->SetImage(image, text);
    return 0;
}

int WColorLayoutFilter::SetPropertiesSYS(char* path)
{
    // A null path is passed on as an empty string.
    mSystem->SetFilePath(path ? path : "");
    return 0;
}

int WColorLayoutFilter::DoParameters(int keepMarks, int mask, double scale, double resolution,
                                     int withHeader, int rowOrder, int skipMarked,
                                     int withBackground, short* mode, int* width, int* height,
                                     int* count, void** profileBytes,
                                     unsigned long* profileSize)
{
    // Refused before anything is stored or any output is written.
    if (!mColoration->GetContainer() || !mLayout)
        return -1;
    const short space = mColoration->GetColorSpace();
    // One byte longer than the copied length and zero-filled, so a name of 64 characters is still
    // terminated.
    char profile[65] = {};
    if (const char* name = mColoration->GetColorProfileNameAddr())
        std::strncpy(profile, name, 64);

    mLayout->SetResolution(resolution);
    mScale = static_cast<float>(scale);
    mResolution = static_cast<float>(resolution);
    mWithHeader = withHeader ? 1 : 0;
    mRowOrder = rowOrder ? 1 : 0;
    mSkipMarked = skipMarked ? 1 : 0;
    // Becomes nonzero only when the caller asks for the background and the coloration has an item
    // on that channel.
    mSkipBackground = withBackground ? static_cast<uint8_t>(mColoration->HaveBackground()) : 0;
    // A mask counts the items without skipping marked ones, the same count DoMask later uses for
    // its channels. Count and grid are taken before the left-out marks are set anew below.
    const int n = mask ? mColoration->CountItems(0, 0)
                       : mColoration->CountItems(mSkipMarked, withBackground ? 1 : 0);
    mRows = mColoration->GetRows(mRowOrder, mSkipMarked, withBackground ? 1 : 0);
    mColumns = mColoration->GetColumns(mRowOrder, mSkipMarked, withBackground ? 1 : 0);
    mColoration->DoParameters(keepMarks, mask);

    qorTypes::VRect header{}, rules{}, body{};
    // One call gives the bounds of the whole sheet and, through the last three arguments, the
    // rectangles of its parts.
    const qorTypes::VRect bounds = mLayout->GetBoundsPix(mWithHeader != 0, mRows, mColumns,
                                                         resolution, scale, &header, &rules,
                                                         &body);
    mBounds = rectOf(bounds);
    mHeader = rectOf(header);
    mRules = rectOf(rules);
    mBody = rectOf(body);

    // Pixel edges saturate at the integer limits: a sheet that reaches them has no size an
    // image can take, and is refused rather than handed on clamped.
    const auto saturated = [](int32_t v) { return v == INT32_MAX || v == INT32_MIN; };
    // The size is checked as well as the edges, in 64 bits: left -5 and right 2147483643 are not
    // at a limit themselves, but the width of 2147483648 is refused.
    if (saturated(bounds.top) || saturated(bounds.left) || saturated(bounds.bottom) ||
        saturated(bounds.right) || int64_t{bounds.right} - bounds.left >= INT32_MAX ||
        int64_t{bounds.bottom} - bounds.top >= INT32_MAX) {
        if (width)
            *width = 0;
        if (height)
            *height = 0;
        // On this path the mode, count and profile outputs are not written, while the members
        // already hold the new layout.
        return -50;
    }
    if (mode)
        *mode = modeOfSpace(space, *mode);
    if (width)
        *width = extent(bounds.left, bounds.right);
    if (height)
        *height = extent(bounds.top, bounds.bottom);
    if (count)
        *count = n;
    profileBytesOf(profile, profileBytes, profileSize);
    return 0;
}

int WColorLayoutFilter::DoPrepare()
{
    return 0;
}

int WColorLayoutFilter::DoFilter(qorTypes::TImageRect* band)
{
    if (!band)
        return -50;
    qorTypes::VRect rel = wband::localRect(*band);
    try {
        // Built before the properties are made current, so that its destructor clears them on a
        // normal return, an error code or an exception.
        Parts parts;
        CStProperties::SetProperties(mDocument);
        void* documentData = nullptr;
        mDocument->GetIData(&documentData);
        CStProperties::SetIDataUserDoc(static_cast<CDataContainer*>(documentData));
        CStProperties::SetIDataUserSys(mSystem->GetIData());

        auto* fill = reinterpret_cast<unsigned char*>(mFill->GetFilterDataAddr());
        // The record is shared with DoMask, which leaves its own values in it, so these channels
        // are set again for each band. Channels 0 to 3 get 255 and the fifth gets 0.
        std::memset(fill, 255, 4);
        fill[4] = 0;
        // The fill comes first because the copies that follow touch only the pixels of their own
        // parts.
        if (mFill->Filter(nullptr, band, nullptr, &rel))
            return -108;
        return _drawParts(band, parts);
    } catch (int code) {
        // A thrown int ends here as the result, cut to 16 bits; other exception types pass through
        // to the caller.
        return static_cast<int16_t>(code);
    }
}

// The order matters. Header, rules and body are drawn in RGB and converted together; the items are
// painted after that, with a record that names the coloration's mode and profile, so they do not
// go through the conversion.
int WColorLayoutFilter::_drawParts(qorTypes::TImageRect* band, Parts& parts)
{
    if (const int result = _drawHeader(band, parts))
        return result;
    if (!mColoration->GetContainer())
        return 0;
    const short space = mColoration->GetColorSpace();
    char profile[65] = {};
    std::strncpy(profile, mColoration->GetColorProfileNameAddr(), 64);
    if (const int result = _drawRulesAndBody(band, parts))
        return result;

    qorTypes::VRect rel = wband::localRect(*band);
    // RGB without a profile name needs no conversion, so the drawn pixels stay as they are.
    if ((space != 0 || profile[0]) && _convert(band, &rel))
        return -108;
    if (!mBody.IsEmpty()) {
        // Lives only in this block, so the global origin is back before the method returns.
        OriginAtBody origin(mResolution, mBody, mScale);
        _setLayoutRecord(false, modeOfSpace(space, 3), profile);
        if (mLayoutFilter->Filter(nullptr, band, nullptr, &rel))
            return -108;
    }
    return 0;
}

int WColorLayoutFilter::_drawHeader(qorTypes::TImageRect* band, Parts& parts)
{
    if (!mWithHeader || mHeader.IsEmpty())
        return 0;
    // A header on rows 0 to 50 and a band on rows 30 to 80 give a clip of rows 30 to 50. The
    // offscreen's 20 rows are then read from 0 and placed at sheet row 30.
    const NRect<long> clip = intersection(mHeader, rectOf(band->bounds));
    if (clip.IsEmpty())
        return 0;
    TLytHeaderNDrawerData data{mLayout, mColoration->GetLayoutFiller(), mScale};
    if (const int result = parts.header.UpdateOffscreen(clip, &data, &parts.white))
        return result;
    if (NOffscreen* offscreen = parts.header.GetOffscreen())
        CopyOffscreen(offscreen, band, {0, 0, clip.Height(), clip.Width()}, clip.left, clip.top);
    return 0;
}

int WColorLayoutFilter::_drawRulesAndBody(qorTypes::TImageRect* band, Parts& parts)
{
    // Each part is drawn in its own coordinates, then copied at its place in the sheet.
    struct Drawn { CLytNDrawer* drawer; NRect<long> clip; const NRect<long>* part; };
    Drawn drawn[2] = {{&parts.rules, {}, &mRules}, {&parts.body, {}, &mBody}};
    TLytRulesNDrawerData rulesData{mLayout, 0, 0, mScale, mColumns};
    TLytBodyNDrawerData bodyData{mColoration->GetContainer(), mLayout,
                                 mColoration->GetLayoutFiller(), mRows, mColumns, mPage,
                                 mRowOrder, mSkipMarked, mSkipBackground, 0, 0, mScale, 0, 0};
    // The entries must stay in the same order as those of drawn, since one index selects both the
    // drawer and its data.
    void* data[2] = {&rulesData, &bodyData};
    const NRect<long> bounds = rectOf(band->bounds);
    for (int k = 0; k < 2; ++k) {
        Drawn& d = drawn[k];
        if (d.part->IsEmpty())
            continue;
        // With the body's top at 100 and a band on rows 120 to 184, the drawer gets rows 20 to 84;
        // the copy below adds the 100 back.
        d.clip = movedTo(intersection(*d.part, bounds), *d.part);
        if (d.clip.IsEmpty())
            continue;
        if (const int result = d.drawer->UpdateOffscreen(d.clip, data[k], &parts.white))
            return result;
    }
    // Copying waits until both parts are drawn, so a failing drawer leaves the band without
    // either. The body is copied last and wins where the two overlap. A skipped part has an empty
    // clip and copies nothing.
    for (const Drawn& d : drawn) {
        if (NOffscreen* offscreen = d.drawer->GetOffscreen())
            CopyOffscreen(offscreen, band, {0, 0, d.clip.Height(), d.clip.Width()},
                          d.clip.left + d.part->left, d.clip.top + d.part->top);
    }
    return 0;
}

int WColorLayoutFilter::_convert(qorTypes::TImageRect* band, qorTypes::VRect* rel)
{
    const short space = mColoration->GetColorSpace();
    TConvertColorProfileData data{};
    data.srcSpace = 0;
    data.dstSpace = space;
    // For Lab the drawn RGB is read as ProPhoto RGB with a fixed intent and no black point
    // compensation; other spaces use the RGB working profile and the coloration's own settings.
    if (space == 3)
        std::strcpy(data.srcProfile, kProPhotoRGB);
    else
        CStPrefColorSettings::GetRGBWorkingProfile(data.srcProfile, sizeof data.srcProfile);
    data.srcProfile[sizeof data.srcProfile - 1] = 0;
    std::strncpy(data.dstProfile, mColoration->GetColorProfileNameAddr(),
                 sizeof data.dstProfile - 1);
    if (space == 3) {
        data.intent = 3;
        data.blackPointCompensation = 0;
    } else {
        data.intent = static_cast<int16_t>(mColoration->GetColorRenderingIntent());
        data.blackPointCompensation = static_cast<int8_t>(mColoration->GetColorBPC());
    }
    mConvert->SetFilterData(reinterpret_cast<char*>(&data));
    // Source and destination are the same band, so the drawn pixels are replaced.
    return mConvert->Filter(band, band, rel, rel);
}

void WColorLayoutFilter::_setLayoutRecord(bool mask, int16_t colourMode, const char* profile)
{
    TLayoutFilterData data{};
    data.marks = mColoration->GetContainer();
    data.layout = mLayout;
    // The two fillers are different classes, so both are cast to the common base to give the
    // conditional one type.
    data.filler = mask ? static_cast<CLayoutFillData*>(mColoration->GetMaskFiller())
                       : static_cast<CLayoutFillData*>(mColoration->GetLayoutFiller());
    data.rows = mRows;
    data.columns = mColumns;
    data.page = static_cast<int32_t>(mPage);
    data.rowOrder = mRowOrder;
    data.skipMarked = mSkipMarked;
    data.skipBackground = mSkipBackground;
    data.scale = mScale;
    data.colourMode = colourMode;
    std::strncpy(data.profile, profile, sizeof data.profile - 1);
    data.drawingFlag = 0;
    data.intent = 2;
    data.blackPoint = 1;
    mLayoutFilter->SetFilterData(reinterpret_cast<char*>(&data));
}

int WColorLayoutFilter::DoMask(qorTypes::TImageRect* band)
{
    if (!band)
        return -50;
    const int n = mColoration->CountItems(0, 0);
    // Each item needs a channel of its own, and the fill record has 56 bytes: 60 items are refused
    // even for a band of 60 channels.
    if (channelCount(*band) < n || n > kFillChannels)
        return -50;
    qorTypes::VRect rel = wband::localRect(*band);
    try {
        auto* fill = reinterpret_cast<unsigned char*>(mFill->GetFilterDataAddr());
        // The item channels get 255 and the rest of the record 0. With 3 items, bytes 0 to 2 are
        // 255 and bytes 3 to 55 are 0.
        std::memset(fill, 0, kFillChannels);
        std::memset(fill, 255, size_t(n));
        if (mFill->Filter(nullptr, band, nullptr, &rel))
            return -108;
        if (!mColoration->GetContainer() || mBody.IsEmpty())
            return 0;
        // One record serves all the channels; between calls only the marks and the band's data
        // pointer change.
        _setLayoutRecord(true, 1, "");
        OriginAtBody origin(mResolution, mBody, mScale);
        return _maskItems(band, &rel, n);
    } catch (int code) {
        return static_cast<int16_t>(code);
    }
}

// Isolates one item at a time through the left-out marks. With items 0 and 2 ink-enabled out of 3,
// item 0 is drawn alone, the restore clears 0 and 2, item 1 is still marked and skipped, and item
// 2 is drawn. A skipped item's channel keeps its fill of 255.
int WColorLayoutFilter::_maskItems(qorTypes::TImageRect* band, qorTypes::VRect* rel, int n)
{
    for (int i = 0; i < n; ++i) {
        if (mColoration->TestItemBit(i, WColorLayoutFillFromColoration::kMarkLeftOut))
            continue;
        // The band moved on to channel i: grey items write its first channel only.
        qorTypes::TImageRect channel = *band;
        channel.data += i * band->stepPlanes;
        mColoration->MarkItemBit(CListMarked::kAllItems,
                                 WColorLayoutFillFromColoration::kMarkLeftOut);
        mColoration->UnmarkItemBit(i, WColorLayoutFillFromColoration::kMarkLeftOut);
        const int16_t result = mLayoutFilter->Filter(nullptr, &channel, nullptr, rel);
        // Must come before the result is tested and before the next item: otherwise the marks set
        // above would make the loop skip the remaining items.
        mColoration->RestoreItemBits();
        if (result)
            return -108;
    }
    return 0;
}

int WColorLayoutFilter::DoFinish()
{
    return 0;
}

// The pointers are overwritten without a delete, so a further call needs DisposeLayoutFilter
// first. Until DoParameters runs the part rectangles are empty and no part is drawn.
void WColorLayoutFilter::InitLayoutFilter()
{
    mLayout = nullptr;
    mColoration = new WColorLayoutFillFromColoration();
    mFill = new CFillColorIF();
    mConvert = new CConvertColorProfileIF();
    mLayoutFilter = new CLayoutIF();
    mSystem = new CSystemProperties();
    mDocument = new CVipsImageProperties(nullptr, nullptr);
    mBounds = mHeader = mRules = mBody = NRect<long>{0, 0, 0, 0};
    mWithHeader = 1;
    mScale = 1.0f;
    mResolution = 72.0f;
    mRows = -1;
    mColumns = 1;
    mRowOrder = 0;
    mSkipMarked = 0;
    mSkipBackground = 0;
    mPage = 1;
}

// Deletes what InitLayoutFilter created and leaves the layout alone, which is not owned. Each
// pointer is nulled, so the destructor may run this again after an explicit call.
void WColorLayoutFilter::DisposeLayoutFilter()
{
    delete mDocument;
    mDocument = nullptr;
    delete mSystem;
    mSystem = nullptr;
    delete mLayoutFilter;
    mLayoutFilter = nullptr;
    delete mConvert;
    mConvert = nullptr;
    delete mFill;
    mFill = nullptr;
    delete mColoration;
    mColoration = nullptr;
}

void WColorLayoutFilter::CopyOffscreen(NOffscreen* offscreen, qorTypes::TImageRect* band,
                                       NRect<long> source, long x, long y)
{
    // An unsuitable offscreen or a band with fewer than 3 channels is skipped silently; callers
    // get no result to test.
    if (!offscreen || !band || offscreen->GetMode() != 0 || channelCount(*band) < 3)
        return;
    const long height = offscreen->GetHeight();
    const long byteWidth = offscreen->GetByteWidth();
    auto* memory = static_cast<const uint8_t*>(offscreen->BeginBaseAddressAccess());
    if (!memory) {
        offscreen->EndBaseAddressAccess();
        return;
    }
    const qorTypes::VRect& b = band->bounds;
    uint8_t* mask = band->mask ? band->mask->data : nullptr;
    for (long i = 0; i < source.Height(); ++i) {
        // Offscreen rows are read from the bottom up: for a source of 20 rows, memory row 19 goes
        // to sheet row y and row 0 to y + 19.
        const long row = source.bottom - 1 - i;
        const long yy = y + i;
        // Pixels outside the offscreen or the band are passed over one by one, so a source
        // rectangle that is too large cannot reach beyond either.
        if (row < 0 || row >= height || yy < b.top || yy >= b.bottom)
            continue;
        for (long j = 0; j < source.Width(); ++j) {
            const long column = (source.left + j) * 4;
            const long xx = x + j;
            if (column < 0 || column + 4 > byteWidth || xx < b.left || xx >= b.right)
                continue;
            const uint8_t* pixel = memory + row * byteWidth + column;
            // The steps let the same loop serve interleaved and planar bands. The mask is indexed
            // with this offset too, so it must share the band's row and column steps.
            const int64_t at = (yy - b.top) * band->stepRows + (xx - b.left) * band->stepCols;
            for (int k = 0; k < 3; ++k)
                band->data[at + k * band->stepPlanes] = pixel[1 + k];
            if (mask)
                mask[at] = pixel[0];
        }
    }
    offscreen->EndBaseAddressAccess();
}
