// CLayoutTextItem.cpp (qorOlderLayer)

#include "CLayoutTextItem.h"

#include "CFStringGetIntValue.h"

#include "NDrawer.h"
#include "NTextWrap.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct StyleWord
{
    const char* word;
    unsigned char bit;
};

// Words accepted for FONT_STYLE=, each with its own bit of mFontStyle, so styles combine: bold
// plus underline is 1 | 4 = 5.
const StyleWord kStyleWords_g[] = {
    {"BOLD", 1},    {"ITALIC", 2}, {"UNDERLINE", 4}, {"OUTLINE", 8},
    {"SHADOW", 16}, {"CONDENSE", 32}, {"EXTEND", 64},
};

// Exact, case-sensitive match of a value that comes with a length. Comparing the lengths first
// keeps memcmp inside the word, and neither "BOL" nor "BOLDER" matches "BOLD".
bool valueIs(const char* value, int length, const char* word)
{
    const size_t n = static_cast<size_t>(length & 0xFF);
    return std::strlen(word) == n && std::memcmp(value, word, n) == 0;
}

} // namespace

CLayoutTextItem::CLayoutTextItem(CMemoryController* controller, CLayoutElement* super)
    : CLayoutItem(controller, super)
{
    InitLayoutTextItem();
}

CLayoutTextItem::CLayoutTextItem(CLayoutTextItem& other, CLayoutElement* super)
    : CLayoutItem(other.GetMemoryController(), super)
{
    InitLayoutTextItem();
    CopyLayoutTextItem(other);
}

CLayoutTextItem::~CLayoutTextItem()
{
    DisposeLayoutTextItem();
}

// Shared by both constructors. The qualified call runs this class's Reset even if a subclass
// overrides it. The registered names are those SetOptionValue compares, equals sign included, so
// keep the two in step.
void CLayoutTextItem::InitLayoutTextItem()
{
    CLayoutTextItem::Reset();
    for (const char* name : {"STRING=", "MAXLENGTH=", "FILLCHAR=", "FONT_NAME=", "FONT_SIZE=",
                             "FONT_STYLE=", "TEJUST="})
        _registerOption(name);
}

void CLayoutTextItem::DisposeLayoutTextItem()
{
}

void CLayoutTextItem::Reset()
{
    CLayoutItem::Reset();
    mText[0] = 0;
    mMaxLength = 255;
    mFillChar = ' ';
    std::memset(mFontName, 0, sizeof(mFontName));
    std::strcpy(mFontName, "Helvetica");
    mFontNum = 0;
    mFontSize = static_cast<int16_t>(9);
    mFontStyle = 0;
    mTextJust = 0;
}

CLayoutElement* CLayoutTextItem::Clone(CLayoutElement* super)
{
    auto* copy = new CLayoutTextItem(mController, super);
    *copy = *this;
    return copy;
}

CLayoutTextItem& CLayoutTextItem::operator=(CLayoutTextItem& other)
{
    if (&other != this)
        CopyLayoutTextItem(other);
    return *this;
}

void CLayoutTextItem::CopyLayoutTextItem(CLayoutTextItem& other)
{
    CopyLayoutItem(other);
    std::memcpy(mText, other.mText, sizeof(mText));
    mMaxLength = other.mMaxLength;
    mFillChar = other.mFillChar;
    std::memcpy(mFontName, other.mFontName, sizeof(mFontName));
    mFontNum = other.mFontNum;
    mFontSize = other.mFontSize;
    mFontStyle = other.mFontStyle;
    mTextJust = other.mTextJust;
}

// Returns 1 for a name handled here, even when an unknown style or justification word changes
// nothing; other names go to the base class. FILLCHAR= takes a character code, so "32" sets a
// space.
unsigned char CLayoutTextItem::SetOptionValue(char* name, char* value, int length,
                                              std::string* folder)
{
    unsigned char text[256];
    // text[0] becomes the byte count and the characters start at text[1], where digits points.
    LayoutValueToPascal(value, length, text);
    const char* digits = reinterpret_cast<char*>(text + 1);
    if (std::strcmp(name, "STRING=") == 0)
        SetString(text);
    else if (std::strcmp(name, "MAXLENGTH=") == 0)
        SetMaxLength(CFStringGetIntValue(digits, text[0]));
    else if (std::strcmp(name, "FILLCHAR=") == 0)
        SetFillChar(static_cast<unsigned char>(CFStringGetIntValue(digits, text[0]) & 0xFF));
    else if (std::strcmp(name, "FONT_NAME=") == 0)
        SetFontName(text);
    else if (std::strcmp(name, "FONT_SIZE=") == 0)
        SetFontSize(static_cast<short>(CFStringGetIntValue(digits, text[0])), 1.0);
    else if (std::strcmp(name, "FONT_STYLE=") == 0) {
        // The whole value must equal one word, so a call adds at most one style. Repeated
        // FONT_STYLE= options add up because the bits are ORed in.
        for (const StyleWord& style : kStyleWords_g) {
            if (valueIs(value, length, style.word))
                AddFontStyle(style.bit);
        }
    }
    else if (std::strcmp(name, "TEJUST=") == 0) {
        if (valueIs(value, length, "L"))
            SetTextJust(0);
        else if (valueIs(value, length, "C"))
            SetTextJust(1);
        else if (valueIs(value, length, "R"))
            SetTextJust(-1);
    }
    else
        return CLayoutItem::SetOptionValue(name, value, length, folder);
    return 1;
}

int CLayoutTextItem::_formLength()
{
    // mMaxLength is stored as given, so the clamp happens here; 255 is the most a length byte can
    // hold.
    return std::clamp(mMaxLength, 0, 255);
}

// Example with a limit of 4 and "abc" followed by a two-byte UTF-8 character: n starts at 4, the
// first dropped byte is a continuation byte, so n falls to 3 and out holds "abc".
void CLayoutTextItem::_crop(const unsigned char* text, unsigned char* out)
{
    int n = std::min<int>(text[0], _formLength());
    // A UTF-8 text is never cut inside a character: the rest would read as Mac OS Roman.
    if (n < text[0] && NIsUTF8Text(std::string(reinterpret_cast<const char*>(text + 1), text[0])))
        while (n > 0 && (text[1 + n] & 0xC0) == 0x80)
            --n;
    // memmove allows out to be text itself; the length byte is written last, when text[0] is no
    // longer needed.
    std::memmove(out + 1, text + 1, static_cast<size_t>(n));
    out[0] = static_cast<unsigned char>(n);
}

void CLayoutTextItem::GetString(unsigned char* buffer)
{
    std::memcpy(buffer, mText, static_cast<size_t>(mText[0]) + 1);
}

// Stores the text at its full length; the maximum length is applied by the filled, unfilled and
// cropped forms, not here.
void CLayoutTextItem::SetString(unsigned char* text)
{
    std::memmove(mText, text, static_cast<size_t>(text[0]) + 1);
}

// Pads on the right to exactly the clamped maximum length: with a limit of 5 and fill '*', "abc"
// comes out as "abc**". _crop yields at most n bytes, so the memset size cannot go negative. The
// buffer needs n + 1 bytes.
void CLayoutTextItem::GetStringFilled(unsigned char* buffer)
{
    const int n = _formLength();
    _crop(mText, buffer);
    std::memset(buffer + 1 + buffer[0], mFillChar, static_cast<size_t>(n - buffer[0]));
    buffer[0] = static_cast<unsigned char>(n);
}

void CLayoutTextItem::SetStringFilled(unsigned char* text)
{
    const int n = _formLength();
    unsigned char filled[256];
    _crop(text, filled);
    std::memset(filled + 1 + filled[0], mFillChar, static_cast<size_t>(n - filled[0]));
    filled[0] = static_cast<unsigned char>(n);
    SetString(filled);
}

// Crops first, then drops trailing fill characters, so "abc**" is stored as "abc". The text's own
// trailing characters go too if they equal the fill, and a text of nothing but fill becomes empty.
void CLayoutTextItem::SetStringUnfilled(unsigned char* text)
{
    unsigned char cut[256];
    _crop(text, cut);
    while (cut[0] > 0 && cut[cut[0]] == mFillChar)
        --cut[0];
    SetString(cut);
}

// The result is the stored maximum length, unclamped, not the number of bytes put in buffer.
int CLayoutTextItem::GetStringCroped(unsigned char* buffer)
{
    _crop(mText, buffer);
    return mMaxLength;
}

int CLayoutTextItem::SetStringCroped(unsigned char* text)
{
    unsigned char cut[256];
    _crop(text, cut);
    SetString(cut);
    return mMaxLength;
}

int CLayoutTextItem::GetMaxLength()
{
    return mMaxLength;
}

void CLayoutTextItem::SetMaxLength(int n)
{
    mMaxLength = n;
}

unsigned char CLayoutTextItem::GetFillChar()
{
    return mFillChar;
}

void CLayoutTextItem::SetFillChar(unsigned char c)
{
    mFillChar = c;
}

void CLayoutTextItem::GetFontName(unsigned char* buffer)
{
    const size_t n = std::strlen(mFontName);
    buffer[0] = static_cast<unsigned char>(n);
    std::memcpy(buffer + 1, mFontName, n);
}

void CLayoutTextItem::SetFontName(unsigned char* text)
{
    const int n = std::min<int>(text[0], kFontNameMax);
    // The array has kFontNameMax + 1 bytes, so zeroing it first leaves a terminator even after a
    // 32-byte name.
    std::memset(mFontName, 0, sizeof(mFontName));
    std::memcpy(mFontName, text + 1, static_cast<size_t>(n));
    if (std::strcmp(mFontName, "Geneva") == 0)
        std::strcpy(mFontName, "Helvetica");
}

short CLayoutTextItem::GetFontNum()
{
    return mFontNum;
}

void CLayoutTextItem::SetFontNum(short number)
{
    mFontNum = number;
}

short CLayoutTextItem::GetFontSize(double s)
{
    return mFontSize.GetValue(s);
}

void CLayoutTextItem::SetFontSize(short size, double s)
{
    mFontSize.SetValue(size, s);
}

unsigned char CLayoutTextItem::GetFontStyle()
{
    return mFontStyle;
}

void CLayoutTextItem::SetFontStyle(unsigned char bits)
{
    mFontStyle = bits;
}

void CLayoutTextItem::AddFontStyle(unsigned char bits)
{
    mFontStyle |= bits;
}

void CLayoutTextItem::SupFontStyle(unsigned char bits)
{
    mFontStyle &= static_cast<unsigned char>(~bits);
}

short CLayoutTextItem::GetTextJust()
{
    return mTextJust;
}

void CLayoutTextItem::SetTextJust(short justification)
{
    mTextJust = justification;
}

void CLayoutTextItem::Scale(double x)
{
    const double size = mFontSize.GetValue(1.0) * x;
    // The cast drops the fraction, so a size of 9 scaled by 1.5 becomes 13. The clamp comes first
    // because converting a double outside the int16_t range is undefined.
    mFontSize = static_cast<int16_t>(std::clamp(size, -32768.0, 32767.0));
    CLayoutItem::Scale(x);
}

void CLayoutTextItem::SetDrawFont(void* drawer, char* name, short number, unsigned char style)
{
    auto* d = static_cast<NDrawer*>(drawer);
    if (!d)
        return;
    d->SetTextFont(name, style);
    d->SetTextFont(number, style);
}

void CLayoutTextItem::DrawSelf(void* drawer, double s)
{
    const double r = GetResolution();
    const int top = CalculateDrawingTopPix(r, s);
    const int left = CalculateDrawingLeftPix(r, s);
    const int width = GetWidthPix(r, s);
    const int height = GetHeightPix(r, s);
    // Font sizes count 72 to the inch: resolution 144 with s = 0.5 gives a factor of 1.
    const short size = GetFontSize(r * s / 72.0);
    auto* d = static_cast<NDrawer*>(drawer);
    if (!IsVisible() || !d)
        return;
    d->SetRGBColor(NRGBColor{mForeColor.red, mForeColor.green, mForeColor.blue});
    SetDrawFont(drawer, mFontName, mFontNum, mFontStyle);
    d->SetTextSize(size);
    char text[256];
    // The stored text has no terminator; 255 characters plus the zero added here just fill the
    // buffer.
    std::memcpy(text, mText + 1, mText[0]);
    text[mText[0]] = 0;
    d->DrawText(text, NRect<long>{top, left, static_cast<long>(top) + height,
                                  static_cast<long>(left) + width},
                mTextJust, 0);
}

// DrawSelf takes colour and style from the members, so both are changed for that one call and put
// back afterwards. The style is replaced, not extended: only the bold bit is set.
void CLayoutTextItem::DrawSelfSelected(void* drawer, int colour, double s)
{
    const auto packed = static_cast<uint32_t>(colour);
    const int r = (packed >> 24) & 0xFF;
    const int g = (packed >> 16) & 0xFF;
    const int b = (packed >> 8) & 0xFF;
    const qorTypes::RGBColor saved = mForeColor;
    const unsigned char savedStyle = mFontStyle;
    // Weighted difference between the selection colour and the text colour, both in 8 bits per
    // channel. Black text on a black selection gives 0 and is inverted to white; on a white one it
    // gives 765 + 1530 + 255 = 2550 and stays black.
    const int d = std::abs(3 * (r - (saved.red >> 8)) + 6 * (g - (saved.green >> 8))
                           + (b - (saved.blue >> 8)));
    if (d <= 1274) {
        mForeColor.red = static_cast<uint16_t>(~saved.red);
        mForeColor.green = static_cast<uint16_t>(~saved.green);
        mForeColor.blue = static_cast<uint16_t>(~saved.blue);
    }
    mFontStyle = 1;
    DrawSelf(drawer, s);
    mFontStyle = savedStyle;
    mForeColor = saved;
}
