// CLayoutElement.cpp (qorOlderLayer)

#include "CLayoutElement.h"

#include "CFStringGetIntValue.h"
#include "CLayoutContainer.h"
#include "CList.h"
#include "CScopeSearch.h"
#include "UStr255.h"
#include "UUnitConvert.h"
#include "UWordSearch.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// The global filter origin: one process-wide pair, set and restored per body cell.
CScaledDouble sGlobalOriginH_g;
CScaledDouble sGlobalOriginV_g;

// Exact comparison at scale 1: only a stored -1 counts as automatic, so -1 cannot serve as a real
// position or size, while -1.5 can.
bool isAutomatic(const CScaledDouble& value)
{
    return value.GetValue(1.0) == -1.0;
}

} // namespace

// Keeps only the low eight bits of the length, since a Pascal string counts its characters in one
// byte: 300 bytes give a text of the first 44, and 256 give an empty one. The target needs room
// for 256 bytes.
void LayoutValueToPascal(const char* value, int length, unsigned char* pascal)
{
    const int n = length & 0xFF;
    pascal[0] = static_cast<unsigned char>(n);
    if (n > 0)
        std::memcpy(pascal + 1, value, static_cast<size_t>(n));
}

// A far edge clamped to the integer range can lie further from a clamped near edge than an
// int holds.
static int SaturateToInt(int64_t v)
{
    // The clamp runs in 64 bits and has to come before the cast, which would otherwise drop the
    // high bits.
    return static_cast<int>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                std::numeric_limits<int32_t>::max()));
}

int CLayoutElement::PointsToPixels(double points, double r)
{
    const double pixels = UUnitConvert::Convert(points, r, 0.0, kMeasurePoints, kMeasurePixels);
    // NaN is the one value that differs from itself. It has to be caught here because both range
    // tests below are false for it and the cast would be undefined.
    if (!(pixels == pixels))
        return 0;
    if (pixels >= static_cast<double>(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    if (pixels <= static_cast<double>(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    return static_cast<int>(pixels);
}

long CLayoutElement::TruncToLong(double v)
{
    // Lengths stay far inside 64 bits; the int32 range keeps sums of them safe.
    if (!(v == v))
        return 0;
    // The clamp keeps the cast defined: 1e12 gives 2147483647, and -1.9 gives -1 because the cast
    // drops the fraction.
    return static_cast<long>(std::clamp(v, -2147483648.0, 2147483647.0));
}

int16_t CLayoutElement::TruncToShort(double v)
{
    if (!(v == v))
        return 0;
    // 40000.0 becomes 32767 here instead of wrapping to a negative number.
    return static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
}

CLayoutElement::CLayoutElement(CMemoryController* controller, CLayoutElement* super)
{
    // Virtual calls made during construction stay in this class, so a derived class has to run its
    // own init step from its own constructor.
    InitLayoutElement(controller, super);
}

CLayoutElement::CLayoutElement(CLayoutElement& other, CLayoutElement* super)
{
    // The lists have to exist before the copy, which assigns one and empties the other. The parent
    // comes from the argument, not from the other element.
    InitLayoutElement(other.mController, super);
    CopyLayoutElement(other, 1);
}

CLayoutElement::~CLayoutElement()
{
    DisposeLayoutElement();
}

// Runs once per object, since it allocates both lists without releasing earlier ones.
void CLayoutElement::InitLayoutElement(CMemoryController* controller, CLayoutElement* super)
{
    mController = controller;
    mSuper = super;
    // Small growth steps: a layout holds many elements with few names and links each.
    mOptionNames = new CList(16, controller, kOptionNameSize);
    mLinks = new CList(4, controller, sizeof(CLayoutElement*));
    mLinking = 0;
    // Reset empties mLinks, so it can only follow the allocation above. The qualified name keeps
    // the call in this class whatever the object's final type is.
    CLayoutElement::Reset();
    for (const char* name : {"TOP=", "LEFT=", "WIDTH=", "HEIGHT=", "INDEX="})
        _registerOption(name);
}

// The pointers are cleared after deletion, so a second call deletes null and does nothing.
void CLayoutElement::DisposeLayoutElement()
{
    delete mOptionNames;
    mOptionNames = nullptr;
    delete mLinks;
    mLinks = nullptr;
}

void CLayoutElement::_registerOption(const char* name)
{
    char entry[kOptionNameSize] = {};
    // Copies at most 32 bytes into a zeroed entry, so the last byte stays zero and a longer name
    // is cut but still terminated.
    std::strncpy(entry, name, kOptionNameSize - 1);
    mOptionNames->AddItems(entry, 1);
}

// Takes over placement, flags and option names. The parent is left alone, so the copy stays where
// it was created, and so are the automatic positions, which a drawing pass works out again.
void CLayoutElement::CopyLayoutElement(CLayoutElement& other, unsigned char withData)
{
    if (&other == this)
        return;
    mController = other.mController;
    mResolution = other.mResolution;
    mEnabled = other.mEnabled;
    mVisible = other.mVisible;
    mTop = other.mTop;
    mLeft = other.mLeft;
    mWidth = other.mWidth;
    mHeight = other.mHeight;
    *mOptionNames = *other.mOptionNames;
    // With data, the index is taken over but the links are dropped: they point to partners of the
    // other element. Without data, this element keeps its own index and links.
    if (withData) {
        mDataIndex = other.mDataIndex;
        mLinks->Empty();
        mLinking = 0;
    }
}

CLayoutElement& CLayoutElement::operator=(CLayoutElement& other)
{
    if (&other != this)
        CopyLayoutElement(other, 1);
    return *this;
}

// Position and size return to automatic (-1) and the links are emptied, while the parent and the
// registered option names stay.
void CLayoutElement::Reset()
{
    mResolution = 72.0;
    mEnabled = 1;
    mVisible = 1;
    mTop = -1.0;
    mLeft = -1.0;
    mWidth = -1.0;
    mHeight = -1.0;
    mAutoTop = 0.0;
    mAutoLeft = 0.0;
    mDataIndex = -1;
    mLinks->Empty();
}

CLayoutElement* CLayoutElement::GetSuper()
{
    return mSuper;
}

void CLayoutElement::SetSuper(CLayoutElement* super)
{
    mSuper = super;
}

// The base has no selected look: it ignores the colour and draws as usual.
void CLayoutElement::DrawSelfSelected(void* drawer, int, double s)
{
    DrawSelf(drawer, s);
}

short CLayoutElement::FilterSelf(qorTypes::VRect, qorTypes::TImageRect*, int, int, double,
                                 char*, unsigned char, int, char)
{
    return 0;
}

int CLayoutElement::GetMaxOptions()
{
    return mOptionNames->CountItems();
}

// The buffer needs kOptionNameSize bytes. An index outside the registry gives false and leaves the
// buffer untouched.
bool CLayoutElement::GetOptionName(int index, char* buffer)
{
    if (index < 0 || index >= mOptionNames->CountItems())
        return false;
    return mOptionNames->GetItem(index, buffer);
}

// Returns 1 when the name was handled and 0 when it is unknown, so a derived class can try its own
// names first and pass the rest down.
unsigned char CLayoutElement::SetOptionValue(char* name, char* value, int length, std::string*)
{
    unsigned char text[256];
    LayoutValueToPascal(value, length, text);
    double number = 0.0;
    if (std::strcmp(name, "TOP=") == 0 || std::strcmp(name, "LEFT=") == 0
        || std::strcmp(name, "WIDTH=") == 0 || std::strcmp(name, "HEIGHT=") == 0) {
        UStr255::StringToDouble(text, &number);
        // The four names differ in their first letter, so one character is enough to choose. The
        // values are points at scale 1, and -1 makes the property automatic again.
        if (name[0] == 'T')
            SetTopPt(number, 1.0);
        else if (name[0] == 'L')
            SetLeftPt(number, 1.0);
        else if (name[0] == 'W')
            SetWidthPt(number, 1.0);
        else
            SetHeightPt(number, 1.0);
        return 1;
    }
    if (std::strcmp(name, "INDEX=") == 0) {
        // Goes through SetDataIndex rather than the field, so linked elements receive the index
        // too.
        SetDataIndex(CFStringGetIntValue(reinterpret_cast<char*>(text + 1), text[0]));
        return 1;
    }
    return 0;
}

// Walks the registered names, not the text: options are applied in the order of registration,
// unregistered names in the text are ignored, and an option that is absent keeps its value. The
// result is 0 in every case.
short CLayoutElement::LoadOptionsFromStream(char* text, int length, std::string* folder)
{
    if (!text || length <= 0)
        return 0;
    const int count = GetMaxOptions();
    for (int i = 0; i < count; ++i) {
        char name[kOptionNameSize];
        if (!GetOptionName(i, name))
            continue;
        // The name is used as a C string from here on, so its terminator is enforced.
        name[kOptionNameSize - 1] = 0;
        int at = 0;
        if (!UWordSearch::SearchWord(name, text, length, &at))
            continue;
        CScopeSearch quotes;
        quotes.SetBuffer(text, length);
        quotes.SetScopeChars('"', '"');
        // The search for the quotes starts at the name, so that an earlier option's value is not
        // picked up.
        quotes.SetMarker(at);
        int first = 0;
        int last = 0;
        if (!quotes.SearchFromMarker(&first, &last))
            continue;
        // first and last are the places of the two quotes. For WIDTH="120" at the start of the
        // text they are 6 and 10, so the value starts at 7 and is 10 - 6 - 1 = 3 characters long.
        SetOptionValue(name, text + first + 1, last - first - 1, folder);
    }
    return 0;
}

bool CLayoutElement::IsEnable()
{
    return mEnabled != 0;
}

void CLayoutElement::Enable(unsigned char enable)
{
    mEnabled = enable;
}

void CLayoutElement::Show(unsigned char show)
{
    mVisible = show;
}

void CLayoutElement::Hide()
{
    mVisible = 0;
}

bool CLayoutElement::IsVisible()
{
    return mVisible != 0;
}

// The parent's answer wins all the way up, so the whole tree works with the resolution of its
// topmost element.
double CLayoutElement::GetResolution()
{
    return mSuper ? mSuper->GetResolution() : mResolution;
}

// Has no effect on GetResolution while the element has a parent.
void CLayoutElement::SetResolution(double r)
{
    mResolution = r;
}

// An automatic top is read from mAutoTop, which CalculateDrawingTopPt fills during drawing. After
// a reset and before any drawing it is 0.
double CLayoutElement::GetTopPt(double s)
{
    if (!IsAutoTop())
        return mTop.GetValue(s);
    const double r = GetResolution();
    return r == 0.0 ? 0.0 : mAutoTop.GetValue(s) * 72.0 / r;
}

void CLayoutElement::SetTopPt(double v, double s)
{
    mTop.SetValue(v, s);
}

double CLayoutElement::GetLeftPt(double s)
{
    if (!IsAutoLeft())
        return mLeft.GetValue(s);
    const double r = GetResolution();
    return r == 0.0 ? 0.0 : mAutoLeft.GetValue(s) * 72.0 / r;
}

void CLayoutElement::SetLeftPt(double v, double s)
{
    mLeft.SetValue(v, s);
}

// An automatic width is not resolved here: at scale 1 the caller gets the -1 itself.
double CLayoutElement::GetWidthPt(double s)
{
    return mWidth.GetValue(s);
}

void CLayoutElement::SetWidthPt(double v, double s)
{
    mWidth.SetValue(v, s);
}

double CLayoutElement::GetHeightPt(double s)
{
    return mHeight.GetValue(s);
}

void CLayoutElement::SetHeightPt(double v, double s)
{
    mHeight.SetValue(v, s);
}

int CLayoutElement::GetTopPix(double r, double s)
{
    return PointsToPixels(GetTopPt(s), r);
}

void CLayoutElement::SetTopPix(double r, int v, double s)
{
    // 150 pixels at 300 per inch are 150 * 72 / 300 = 36 points. A zero resolution gives 0 instead
    // of a division by zero.
    SetTopPt(r == 0.0 ? 0.0 : v * 72.0 / r, s);
}

int CLayoutElement::GetLeftPix(double r, double s)
{
    return PointsToPixels(GetLeftPt(s), r);
}

void CLayoutElement::SetLeftPix(double r, int v, double s)
{
    SetLeftPt(r == 0.0 ? 0.0 : v * 72.0 / r, s);
}

// Converts both edges and subtracts, instead of converting the width alone. A neighbour that
// starts where this element ends then lands on the same pixel, with neither gap nor overlap.
int CLayoutElement::GetWidthPix(double r, double s)
{
    const int far = PointsToPixels(GetLeftPt(s) + GetWidthPt(s), r);
    // The difference is taken in 64 bits: edges clamped to 2147483647 and -2147483648 lie
    // 4294967295 apart, which is then held at 2147483647.
    return SaturateToInt(static_cast<int64_t>(far) - GetLeftPix(r, s));
}

void CLayoutElement::SetWidthPix(double r, int v, double s)
{
    SetWidthPt(r == 0.0 ? 0.0 : v * 72.0 / r, s);
}

int CLayoutElement::GetHeightPix(double r, double s)
{
    const int far = PointsToPixels(GetTopPt(s) + GetHeightPt(s), r);
    return SaturateToInt(static_cast<int64_t>(far) - GetTopPix(r, s));
}

void CLayoutElement::SetHeightPix(double r, int v, double s)
{
    SetHeightPt(r == 0.0 ? 0.0 : v * 72.0 / r, s);
}

bool CLayoutElement::IsAutoTop()
{
    return isAutomatic(mTop);
}

bool CLayoutElement::IsAutoLeft()
{
    return isAutomatic(mLeft);
}

bool CLayoutElement::IsAutoWidth()
{
    return isAutomatic(mWidth);
}

bool CLayoutElement::IsAutoHeight()
{
    return isAutomatic(mHeight);
}

// Automatic values stay -1 and are not multiplied. With left 10, width 30 and x = 2 the width
// becomes 40 * 2 - 10 * 2 = 60 and the left 20. The positions change last because the size steps
// still ask whether they are automatic.
void CLayoutElement::Scale(double x)
{
    const double top = mTop.GetValue(1.0);
    const double left = mLeft.GetValue(1.0);
    const double width = mWidth.GetValue(1.0);
    const double height = mHeight.GetValue(1.0);
    // Sizes scale as the difference of the scaled far and near edges.
    if (!IsAutoWidth()) {
        // An automatic position counts as 0 here, not as its marker -1.
        const double near = IsAutoLeft() ? 0.0 : left;
        mWidth = (near + width) * x - near * x;
    }
    if (!IsAutoHeight()) {
        const double near = IsAutoTop() ? 0.0 : top;
        mHeight = (near + height) * x - near * x;
    }
    if (!IsAutoTop())
        mTop = top * x;
    if (!IsAutoLeft())
        mLeft = left * x;
}

int CLayoutElement::GetDataIndex()
{
    return mDataIndex;
}

// Passes the index on to the linked elements, and through them to their links. The linking flag
// marks an element whose pass is still running: if A and B link to each other, B finds A marked
// and stops, where the calls would otherwise never end.
void CLayoutElement::SetDataIndex(int index)
{
    mDataIndex = index;
    StartLinking();
    const int count = mLinks->CountItems();
    for (int i = 0; i < count; ++i) {
        CLayoutElement* linked = nullptr;
        if (mLinks->GetItem(i, reinterpret_cast<char*>(&linked)) && linked
            && !linked->IsLinking())
            linked->SetDataIndex(index);
    }
    StopLinking();
}

// The link works one way and does not send the current index. The list holds a bare pointer that
// SetDataIndex follows, so the element has to stay alive while it is linked.
void CLayoutElement::LinkDataIndex(CLayoutElement* element)
{
    mLinks->AddItems(reinterpret_cast<char*>(&element), 1);
}

CList* CLayoutElement::GetLinkDataIndexList()
{
    return mLinks;
}

void CLayoutElement::StartLinking()
{
    mLinking = 1;
}

void CLayoutElement::StopLinking()
{
    mLinking = 0;
}

bool CLayoutElement::IsLinking()
{
    return mLinking != 0;
}

// For an automatic top this changes the parent: the element takes the parent's current offset and
// moves it on by its own height. With offset 10 and height 20 it returns 10 and leaves 30 for the
// next sibling. Call it once per drawing pass, as a second call moves the offset again.
double CLayoutElement::CalculateDrawingTopPt(double s)
{
    if (!IsAutoTop())
        return GetTopPt(s);
    // The class code is checked before the cast, since only the container family has the offsets.
    // Without such a parent the element sits at 0.
    if (!mSuper || !IsLayoutContainerID(mSuper->GetClassID()))
        return 0.0;
    auto* parent = static_cast<CLayoutContainer*>(mSuper);
    const double at = parent->GetCurrOffsetVPt(s);
    parent->SetCurrOffsetVPt(at + GetHeightPt(s), s);
    mAutoTop.SetValue(at, s);
    return at;
}

// Works like the top, but along the horizontal offset and with the element's width.
double CLayoutElement::CalculateDrawingLeftPt(double s)
{
    if (!IsAutoLeft())
        return GetLeftPt(s);
    if (!mSuper || !IsLayoutContainerID(mSuper->GetClassID()))
        return 0.0;
    auto* parent = static_cast<CLayoutContainer*>(mSuper);
    const double at = parent->GetCurrOffsetHPt(s);
    parent->SetCurrOffsetHPt(at + GetWidthPt(s), s);
    mAutoLeft.SetValue(at, s);
    return at;
}

// Moves the parent's offset just as the point form does, so a drawing pass uses one of the two,
// not both.
int CLayoutElement::CalculateDrawingTopPix(double r, double s)
{
    return PointsToPixels(CalculateDrawingTopPt(s), r);
}

int CLayoutElement::CalculateDrawingLeftPix(double r, double s)
{
    return PointsToPixels(CalculateDrawingLeftPt(s), r);
}

double CLayoutElement::GetGlobalFilterOriginHPt(double s)
{
    return sGlobalOriginH_g.GetValue(s);
}

double CLayoutElement::GetGlobalFilterOriginVPt(double s)
{
    return sGlobalOriginV_g.GetValue(s);
}

// The pair belongs to no element: it stays in force for every element until the next call, so a
// caller that changes it for a while has to put the old values back.
void CLayoutElement::SetGlobalFilterOriginPt(double h, double v, double s)
{
    sGlobalOriginH_g.SetValue(h, s);
    sGlobalOriginV_g.SetValue(v, s);
}

int CLayoutElement::GetGlobalFilterOriginHPix(double r, double s)
{
    return PointsToPixels(GetGlobalFilterOriginHPt(s), r);
}

int CLayoutElement::GetGlobalFilterOriginVPix(double r, double s)
{
    return PointsToPixels(GetGlobalFilterOriginVPt(s), r);
}

void CLayoutElement::SetGlobalFilterOriginPix(double r, int h, int v, double s)
{
    SetGlobalFilterOriginPt(r == 0.0 ? 0.0 : h * 72.0 / r, r == 0.0 ? 0.0 : v * 72.0 / r, s);
}
