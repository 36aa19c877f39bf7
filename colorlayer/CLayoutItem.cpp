// CLayoutItem.cpp (qorOlderLayer)

#include "CLayoutItem.h"

#include "UStr255.h"

#include "NDrawer.h"

#include <cstring>

namespace {

// Turns a box's text options into colours and border sizes, and paints the box from them.
// InitLayoutItem sets the defaults and registers the option names; SetOptionValue parses a value,
// stores it through a setter and passes unknown names to CLayoutElement. DrawSelf works out the
// pixel rectangle and hands it to DrawFrame, which paints background before border. Border sizes
// are held in points, and the pixel setters convert at 72 points per inch.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

} // namespace

bool CLayoutItem::ParseLayoutColor(const char* value, int length, qorTypes::RGBColor* colour)
{
    // Only the low byte of the length counts, as with a Pascal string, so a length of 256 reads as
    // 0 and is refused. Characters after the seventh are ignored.
    const int n = length & 0xFF;
    if (n < 7 || value[0] != '#')
        return false;
    uint16_t parts[3];
    for (int i = 0; i < 3; ++i) {
        const int high = hexDigit(value[1 + 2 * i]);
        const int low = hexDigit(value[2 + 2 * i]);
        // Nothing is written to colour until all six digits have passed, so a failed parse leaves
        // the caller's value as it was.
        if (high < 0 || low < 0)
            return false;
        // For "#FF8000" the parts are 255 * 256 = 65280, 128 * 256 = 32768 and 0. A white read
        // from text is therefore 0xFF00 per component, not the 0xFFFF that Reset uses.
        parts[i] = static_cast<uint16_t>((high * 16 + low) * 256);
    }
    *colour = qorTypes::RGBColor{parts[0], parts[1], parts[2]};
    return true;
}

CLayoutItem::CLayoutItem(CMemoryController* controller, CLayoutElement* super)
    : CLayoutElement(controller, super)
{
    InitLayoutItem();
}

CLayoutItem::CLayoutItem(CLayoutItem& other, CLayoutElement* super)
    : CLayoutElement(other.GetMemoryController(), super)
{
    // The defaults come first and the copy second; in the other order Reset would wipe the copied
    // colours and borders.
    InitLayoutItem();
    CopyLayoutItem(other);
}

CLayoutItem::~CLayoutItem()
{
    DisposeLayoutItem();
}

void CLayoutItem::InitLayoutItem()
{
    // The qualified call keeps to this level and the base: a derived Reset is not run, even when
    // InitLayoutItem is called on a finished derived object.
    CLayoutItem::Reset();
    for (const char* name :
         {"BORDER_WIDTH=", "BORDER_HEIGHT=", "FORECOLOR=", "BACKGROUND=", "BORDER_COLOR="})
        _registerOption(name);
}

void CLayoutItem::DisposeLayoutItem()
{
}

void CLayoutItem::Reset()
{
    CLayoutElement::Reset();
    mForeColor = {0, 0, 0};
    mUseBackColor = 0;
    mBackColor = {0xFFFF, 0xFFFF, 0xFFFF};
    mBorderWidth = 0.0;
    mBorderHeight = 0.0;
    mBorderColor = {0, 0, 0};
}

CLayoutElement* CLayoutItem::Clone(CLayoutElement* super)
{
    // The caller receives a new object and must see to its deletion. Contents travel through
    // operator=, so a field added to this class has to be added to CopyLayoutItem as well.
    auto* copy = new CLayoutItem(mController, super);
    *copy = *this;
    return copy;
}

CLayoutItem& CLayoutItem::operator=(CLayoutItem& other)
{
    if (&other != this)
        CopyLayoutItem(other);
    return *this;
}

void CLayoutItem::CopyLayoutItem(CLayoutItem& other)
{
    CopyLayoutElement(other, 1);
    mForeColor = other.mForeColor;
    mUseBackColor = other.mUseBackColor;
    mBackColor = other.mBackColor;
    mBorderWidth = other.mBorderWidth;
    mBorderHeight = other.mBorderHeight;
    mBorderColor = other.mBorderColor;
}

unsigned char CLayoutItem::SetOptionValue(char* name, char* value, int length,
                                          std::string* folder)
{
    if (std::strcmp(name, "BORDER_WIDTH=") == 0 || std::strcmp(name, "BORDER_HEIGHT=") == 0) {
        unsigned char text[256];
        LayoutValueToPascal(value, length, text);
        // Starts at zero so that a conversion that writes nothing gives no border.
        double number = 0.0;
        UStr255::StringToDouble(text, &number);
        // Index 7 is the first letter after "BORDER_", which is W or H for the two names let in
        // above.
        if (name[7] == 'W')
            SetBorderWidthPt(number, 1.0);
        else
            SetBorderHeightPt(number, 1.0);
        return 1;
    }
    qorTypes::RGBColor colour{};
    if (std::strcmp(name, "FORECOLOR=") == 0) {
        if (ParseLayoutColor(value, length, &colour))
            SetForeColor(colour);
        // A colour that does not parse keeps the old one but still returns 1, because the name was
        // recognised and must not go on to the base class.
        return 1;
    }
    if (std::strcmp(name, "BACKGROUND=") == 0) {
        if (ParseLayoutColor(value, length, &colour)) {
            SetBackColor(colour);
            // A valid background colour also switches the fill on; a bad one changes neither the
            // colour nor the switch.
            SetUseBackColor(1);
        }
        return 1;
    }
    if (std::strcmp(name, "BORDER_COLOR=") == 0) {
        if (ParseLayoutColor(value, length, &colour))
            SetBorderColor(colour);
        return 1;
    }
    return CLayoutElement::SetOptionValue(name, value, length, folder);
}

void CLayoutItem::DrawSelf(void* drawer, double s)
{
    const double r = GetResolution();
    const int top = CalculateDrawingTopPix(r, s);
    const int left = CalculateDrawingLeftPix(r, s);
    const int width = GetWidthPix(r, s);
    const int height = GetHeightPix(r, s);
    if (!IsVisible())
        return;
    // Bottom and right are derived from the origin plus the size: top 10 with height 20 gives
    // bottom 30.
    DrawFrame(drawer, qorTypes::Rect{static_cast<int16_t>(top), static_cast<int16_t>(left),
                                     static_cast<int16_t>(static_cast<long>(top) + height),
                                     static_cast<int16_t>(static_cast<long>(left) + width)},
              s);
}

void CLayoutItem::DrawFrame(void* drawer, qorTypes::Rect rect, double s)
{
    auto* d = static_cast<NDrawer*>(drawer);
    if (!d)
        return;
    NRect<long> box{rect.top, rect.left, rect.bottom, rect.right};
    // The fill goes first, since it covers the whole rectangle and would paint over the border.
    if (mUseBackColor) {
        d->SetRGBColor(NRGBColor{mBackColor.red, mBackColor.green, mBackColor.blue});
        d->FillRect(box);
    }
    const double r = GetResolution();
    // One nonzero size is enough to draw the outline on all four sides. The pen stays at 1.0
    // whatever the sizes are, so they only decide whether there is a border.
    if (GetBorderWidthPix(r, s) != 0 || GetBorderHeightPix(r, s) != 0) {
        d->SetRGBColor(NRGBColor{mBorderColor.red, mBorderColor.green, mBorderColor.blue});
        d->DrawRect(box, 1.0f, 0);
    }
}

qorTypes::RGBColor CLayoutItem::GetForeColor()
{
    return mForeColor;
}

void CLayoutItem::SetForeColor(qorTypes::RGBColor colour)
{
    mForeColor = colour;
}

unsigned char CLayoutItem::GetUseBackColor()
{
    return mUseBackColor;
}

void CLayoutItem::SetUseBackColor(unsigned char use)
{
    mUseBackColor = use;
}

qorTypes::RGBColor CLayoutItem::GetBackColor()
{
    return mBackColor;
}

void CLayoutItem::SetBackColor(qorTypes::RGBColor colour)
{
    mBackColor = colour;
}

double CLayoutItem::GetBorderWidthPt(double s)
{
    return mBorderWidth.GetValue(s);
}

void CLayoutItem::SetBorderWidthPt(double v, double s)
{
    mBorderWidth.SetValue(v, s);
}

double CLayoutItem::GetBorderHeightPt(double s)
{
    return mBorderHeight.GetValue(s);
}

void CLayoutItem::SetBorderHeightPt(double v, double s)
{
    mBorderHeight.SetValue(v, s);
}

int CLayoutItem::GetBorderWidthPix(double r, double s)
{
    return PointsToPixels(GetBorderWidthPt(s), r);
}

void CLayoutItem::SetBorderWidthPix(double r, int v, double s)
{
    // At 144 pixels per inch, 10 pixels become 10 * 72 / 144 = 5 points. A zero resolution stores
    // 0 instead of dividing by it.
    SetBorderWidthPt(r == 0.0 ? 0.0 : v * 72.0 / r, s);
}

int CLayoutItem::GetBorderHeightPix(double r, double s)
{
    return PointsToPixels(GetBorderHeightPt(s), r);
}

void CLayoutItem::SetBorderHeightPix(double r, int v, double s)
{
    SetBorderHeightPt(r == 0.0 ? 0.0 : v * 72.0 / r, s);
}

qorTypes::RGBColor CLayoutItem::GetBorderColor()
{
    return mBorderColor;
}

void CLayoutItem::SetBorderColor(qorTypes::RGBColor colour)
{
    mBorderColor = colour;
}
