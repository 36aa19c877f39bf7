// CLayoutFieldItem.cpp (qorOlderLayer)

#include "CLayoutFieldItem.h"

#include "CDataContainer.h"
#include "CFStringGetIntValue.h"
#include "UScale.h"
#include "UStr255.h"

#include "NDrawer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// A formatted value fits in this buffer, terminator included.
const int kFormattedSize = 256;

// Ties a field type to the tag and byte count under which its value travels in a data container.
struct FieldKind
{
    unsigned char type;
    unsigned int tag;
    unsigned int size;
};

// A size of 256 marks the types that travel as a whole Pascal string buffer; the others are plain
// binary values. No size may exceed the 256-byte buffers in AddFlavors and ReciveFlavors. Types 6
// and 7 need no entry because SetFieldType stores them as 8 and 9.
const FieldKind kFieldKinds_g[] = {
    {2, 0x73424F4C, 1},   {3, 0x73434852, 1},   {4, 0x73535348, 2},   {5, 0x73555348, 2},
    {8, 0x73534C47, 4},   {9, 0x73554C47, 4},   {12, 0x73464C54, 4},  {13, 0x7344424C, 8},
    {16, 0x73444154, 4},  {17, 0x7354494D, 4},  {19, 0x73505354, 256},
    {125, 0x66765066, 256}, {130, 0x70617468, 256},
};

// Null means that the type has no container form; the flavor methods then do nothing.
const FieldKind* kindOf(unsigned char type)
{
    for (const FieldKind& kind : kFieldKinds_g) {
        if (kind.type == type)
            return &kind;
    }
    return nullptr;
}

std::string cString(const unsigned char* pascal)
{
    return std::string(reinterpret_cast<const char*>(pascal + 1), pascal[0]);
}

// Copies the length byte and the characters in use, so 1 to 256 bytes; what lies behind them in
// the target stays as it was. memmove allows source and target to be the same text.
void copyPascal(unsigned char* out, const unsigned char* in)
{
    std::memmove(out, in, static_cast<size_t>(in[0]) + 1);
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Reads at most two digits (a number below 100); false when a third follows.
bool skipSmallNumber(const char*& p)
{
    int digits = 0;
    while (isDigit(*p)) {
        ++p;
        if (++digits > 2)
            return false;
    }
    return true;
}

} // namespace

// The format becomes the first argument of snprintf, so its conversions have to match the values
// passed: exactly one of the class's letters, or three for class 3. "%5.2f" passes for class 1.
// "%ld", "%*d" and "%n" fail for class 0 because l, * and n are not among its letters, and a text
// with no conversion fails on the count.
bool IsLayoutFormatSafe(const char* fmt, int formatClass)
{
    static const char* const kConversions[] = {"diouxXc", "feEgG", "s", "diouxXc"};
    // A class outside 0 to 3 is moved to the nearest end, so the table is not read out of bounds.
    const char* allowed = kConversions[std::clamp(formatClass, 0, 3)];
    const int wanted = formatClass == 3 ? 3 : 1;
    int found = 0;
    for (const char* p = fmt; *p; ++p) {
        if (*p != '%')
            continue;
        ++p;
        // A doubled percent sign prints one character and uses up no value, so it is not counted.
        if (*p == '%')
            continue;
        // strchr also finds the terminating zero, so the end of the text has to be tested first,
        // here and at the conversion letter below.
        while (*p && std::strchr("-+ #0", *p))
            ++p;
        if (!skipSmallNumber(p))
            return false;
        if (*p == '.') {
            ++p;
            if (!skipSmallNumber(p))
                return false;
        }
        if (!*p || !std::strchr(allowed, *p))
            return false;
        ++found;
    }
    return found == wanted;
}

CLayoutFieldItem::CLayoutFieldItem(CMemoryController* controller, CLayoutElement* super)
    : CLayoutTextItem(controller, super)
{
    // The base constructor has already registered its options, so the names added here come after
    // them in the registry.
    InitLayoutFieldItem();
}

CLayoutFieldItem::CLayoutFieldItem(CLayoutFieldItem& other, CLayoutElement* super)
    : CLayoutTextItem(other.GetMemoryController(), super)
{
    InitLayoutFieldItem();
    CopyLayoutFieldItem(other);
}

CLayoutFieldItem::~CLayoutFieldItem()
{
    DisposeLayoutFieldItem();
}

void CLayoutFieldItem::InitLayoutFieldItem()
{
    // The qualified call also resets the text item part before the field's own members.
    CLayoutFieldItem::Reset();
    for (const char* name :
         {"NAME=", "TYPE=", "CAPTION=", "SUFIX=", "FORMAT=", "BOOLTRUE=", "BOOLFALSE="})
        _registerOption(name);
}

void CLayoutFieldItem::DisposeLayoutFieldItem()
{
}

// The start state is a string field (type 19) with "%s". mDefaultFormat set to 1 lets each typed
// setter put in its own format, and a caption width of 0 means not measured yet.
void CLayoutFieldItem::Reset()
{
    CLayoutTextItem::Reset();
    mFieldName[0] = 0;
    mFieldType = 19;
    mCaption[0] = 0;
    mUseCaption = 0;
    mCaptionStyle = 1;
    mDefaultCaptionWidth = 0;
    mSufix[0] = 0;
    mUseSufix = 0;
    std::memset(mFormat, 0, sizeof(mFormat));
    std::strcpy(mFormat, "%s");
    mDefaultFormat = 1;
    mTrueText[0] = 0;
    mFalseText[0] = 0;
    mUseBoolText = 0;
}

// The caller owns the new item. It is built under the given parent and then takes over this item's
// values by assignment.
CLayoutElement* CLayoutFieldItem::Clone(CLayoutElement* super)
{
    auto* copy = new CLayoutFieldItem(mController, super);
    *copy = *this;
    return copy;
}

CLayoutFieldItem& CLayoutFieldItem::operator=(CLayoutFieldItem& other)
{
    if (&other != this)
        CopyLayoutFieldItem(other);
    return *this;
}

// The base part is copied by the text item. The format is a C string and is copied as a whole
// array, whereas the Pascal texts are copied by their length.
void CLayoutFieldItem::CopyLayoutFieldItem(CLayoutFieldItem& other)
{
    CopyLayoutTextItem(other);
    copyPascal(mFieldName, other.mFieldName);
    mFieldType = other.mFieldType;
    copyPascal(mCaption, other.mCaption);
    mUseCaption = other.mUseCaption;
    mCaptionStyle = other.mCaptionStyle;
    mDefaultCaptionWidth = other.mDefaultCaptionWidth;
    copyPascal(mSufix, other.mSufix);
    mUseSufix = other.mUseSufix;
    std::memcpy(mFormat, other.mFormat, sizeof(mFormat));
    mDefaultFormat = other.mDefaultFormat;
    std::memcpy(mTrueText, other.mTrueText, sizeof(mTrueText));
    std::memcpy(mFalseText, other.mFalseText, sizeof(mFalseText));
    mUseBoolText = other.mUseBoolText;
}

// Tries the field's own names and leaves the others to the text item. These options only set
// properties: the stored text is not formatted again, so a new FORMAT or TYPE shows with the next
// value set. A type number keeps its low eight bits.
unsigned char CLayoutFieldItem::SetOptionValue(char* name, char* value, int length,
                                               std::string* folder)
{
    unsigned char text[256];
    LayoutValueToPascal(value, length, text);
    const std::string option(name);
    if (option == "NAME=")
        SetFieldName(text);
    else if (option == "TYPE=")
        SetFieldType(static_cast<unsigned char>(
            CFStringGetIntValue(reinterpret_cast<char*>(text + 1), text[0]) & 0xFF));
    else if (option == "CAPTION=")
        SetCaption(text);
    else if (option == "SUFIX=")
        SetSufix(text);
    else if (option == "FORMAT=")
        SetFormat(text);
    else if (option == "BOOLTRUE=")
        SetTrueString(text);
    else if (option == "BOOLFALSE=")
        SetFalseString(text);
    else
        return CLayoutTextItem::SetOptionValue(name, value, length, folder);
    return 1;
}

// ---- Accessors --------------------------------------------------------------------------------

void CLayoutFieldItem::GetFieldName(unsigned char* buffer)
{
    copyPascal(buffer, mFieldName);
}

void CLayoutFieldItem::SetFieldName(unsigned char* text)
{
    copyPascal(mFieldName, text);
}

unsigned char CLayoutFieldItem::GetFieldType()
{
    return mFieldType;
}

void CLayoutFieldItem::SetFieldType(unsigned char type)
{
    // A field set to type 6 reports 8 afterwards, and one set to 7 reports 9, so the switches
    // below need no cases for 6 and 7.
    mFieldType = type == 6 ? 8 : type == 7 ? 9 : type;
}

void CLayoutFieldItem::GetCaption(unsigned char* buffer)
{
    copyPascal(buffer, mCaption);
}

void CLayoutFieldItem::SetCaption(unsigned char* text)
{
    copyPascal(mCaption, text);
    // A caption that is not empty switches itself on, and an empty one off. UseCaption therefore
    // has to be called after this to have a lasting effect.
    mUseCaption = mCaption[0] != 0;
}

bool CLayoutFieldItem::HaveCaption()
{
    return mUseCaption != 0;
}

void CLayoutFieldItem::UseCaption(unsigned char use)
{
    mUseCaption = use;
}

void CLayoutFieldItem::GetSufix(unsigned char* buffer)
{
    copyPascal(buffer, mSufix);
}

void CLayoutFieldItem::SetSufix(unsigned char* text)
{
    copyPascal(mSufix, text);
    // Follows the caption's rule: the text decides the flag, and UseSufix can change it
    // afterwards.
    mUseSufix = mSufix[0] != 0;
}

bool CLayoutFieldItem::HaveSufix()
{
    return mUseSufix != 0;
}

void CLayoutFieldItem::UseSufix(unsigned char use)
{
    mUseSufix = use;
}

void CLayoutFieldItem::GetFormat(unsigned char* buffer)
{
    // mFormat is a C string, so its length is counted here and cut to the one byte a Pascal string
    // has for it.
    const size_t n = std::strlen(mFormat) & 0xFF;
    buffer[0] = static_cast<unsigned char>(n);
    std::memcpy(buffer + 1, mFormat, n);
}

// The format is taken as it comes and only checked in _prepare when a value is set. Even an empty
// text counts as the field's own format, but _prepare then falls back to the type's default.
void CLayoutFieldItem::SetFormat(unsigned char* text)
{
    // Clearing first leaves a zero behind the copied characters, which strlen and snprintf rely
    // on.
    std::memset(mFormat, 0, sizeof(mFormat));
    std::memcpy(mFormat, text + 1, text[0]);
    mDefaultFormat = 0;
}

bool CLayoutFieldItem::HaveFormat()
{
    return mDefaultFormat == 0;
}

void CLayoutFieldItem::GetTrueString(unsigned char* buffer)
{
    copyPascal(buffer, mTrueText);
}

void CLayoutFieldItem::GetFalseString(unsigned char* buffer)
{
    copyPascal(buffer, mFalseText);
}

// Cuts the text to kBoolTextMax and switches the boolean texts on for both values. If only the
// true text is set, false is stored as an empty text.
void CLayoutFieldItem::SetTrueString(unsigned char* text)
{
    mTrueText[0] = static_cast<unsigned char>(std::min<int>(text[0], kBoolTextMax));
    std::memmove(mTrueText + 1, text + 1, mTrueText[0]);
    mUseBoolText = 1;
}

void CLayoutFieldItem::SetFalseString(unsigned char* text)
{
    mFalseText[0] = static_cast<unsigned char>(std::min<int>(text[0], kBoolTextMax));
    std::memmove(mFalseText + 1, text + 1, mFalseText[0]);
    mUseBoolText = 1;
}

bool CLayoutFieldItem::HaveBoolString()
{
    return mUseBoolText != 0;
}

void CLayoutFieldItem::UseBoolString(unsigned char use)
{
    mUseBoolText = use;
}

// ---- Typed values -----------------------------------------------------------------------------

const char* CLayoutFieldItem::_prepare(unsigned char type, const char* defaultFormat,
                                       FormatClass kind)
{
    // A typed setter also changes the field's type, so SetFieldAsLong on a string field makes it a
    // type 8 field.
    mFieldType = type;
    // As long as no format was set from outside, each type brings its own, so the "%s" of a string
    // field is not applied to a number later.
    if (mDefaultFormat) {
        std::memset(mFormat, 0, sizeof(mFormat));
        std::strcpy(mFormat, defaultFormat);
    }
    // A format from a layout file is used only when it suits the value.
    return IsLayoutFormatSafe(mFormat, kind) ? mFormat : defaultFormat;
}

void CLayoutFieldItem::_storeValue(const char* formatted)
{
    unsigned char text[256];
    // The length byte of a Pascal string cannot count beyond 255, so a longer text is cut.
    const size_t n = std::min<size_t>(std::strlen(formatted), 255);
    text[0] = static_cast<unsigned char>(n);
    std::memcpy(text + 1, formatted, n);
    _storeValue(text);
}

void CLayoutFieldItem::_storeValue(const unsigned char* pascal)
{
    unsigned char text[256];
    copyPascal(text, pascal);
    // A negative mMaxLength means no limit. With a limit of 5, "Cyan 50" is stored as "Cyan " with
    // its blank. The cut is made on a local copy, so the caller's text stays whole.
    if (mMaxLength >= 0 && mMaxLength < text[0])
        text[0] = static_cast<unsigned char>(mMaxLength);
    SetString(text);
}

// The number is read back from the displayed text, as the field keeps no binary value beside it.
int32_t CLayoutFieldItem::_readInteger()
{
    return CFStringGetIntValue(reinterpret_cast<char*>(mText + 1), mText[0]);
}

#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wformat-nonliteral"

void CLayoutFieldItem::SetFieldAsBoolean(unsigned char v)
{
    // Called even when the boolean texts are used, because it also sets the field type.
    const char* fmt = _prepare(2, "%d", kFormatInteger);
    if (mUseBoolText) {
        _storeValue(v ? mTrueText : mFalseText);
        return;
    }
    char out[kFormattedSize];
    std::snprintf(out, sizeof(out), fmt, static_cast<int>(v));
    _storeValue(out);
}

bool CLayoutFieldItem::GetFieldAsBoolean()
{
    // With boolean texts, true means the same length and the same bytes as the true text; any
    // other content reads as false.
    if (mUseBoolText)
        return mText[0] == mTrueText[0] && std::memcmp(mText + 1, mTrueText + 1, mText[0]) == 0;
    return _readInteger() != 0;
}

void CLayoutFieldItem::SetFieldAsByte(unsigned char v)
{
    char out[kFormattedSize];
    std::snprintf(out, sizeof(out), _prepare(3, "%d", kFormatInteger), static_cast<int>(v));
    _storeValue(out);
}

unsigned char CLayoutFieldItem::GetFieldAsByte()
{
    // Keeps the low eight bits: a stored 300 reads as 44.
    return static_cast<unsigned char>(_readInteger() & 0xFF);
}

void CLayoutFieldItem::SetFieldAsShort(short v)
{
    char out[kFormattedSize];
    std::snprintf(out, sizeof(out), _prepare(4, "%d", kFormatInteger), static_cast<int>(v));
    _storeValue(out);
}

short CLayoutFieldItem::GetFieldAsShort()
{
    // Goes through the unsigned type, so the low 16 bits are kept as a pattern: a stored 40000
    // reads as -25536.
    return static_cast<short>(static_cast<uint16_t>(_readInteger() & 0xFFFF));
}

void CLayoutFieldItem::SetFieldAsUShort(unsigned short v)
{
    char out[kFormattedSize];
    std::snprintf(out, sizeof(out), _prepare(5, "%u", kFormatInteger),
                  static_cast<unsigned int>(v));
    _storeValue(out);
}

unsigned short CLayoutFieldItem::GetFieldAsUShort()
{
    return static_cast<unsigned short>(_readInteger() & 0xFFFF);
}

void CLayoutFieldItem::SetFieldAsLong(long v)
{
    char out[kFormattedSize];
    // "%d" takes an int, so the long is first cut to its low 32 bits: 4294967295 is stored as -1.
    std::snprintf(out, sizeof(out), _prepare(8, "%d", kFormatInteger),
                  static_cast<int32_t>(static_cast<uint32_t>(v)));
    _storeValue(out);
}

long CLayoutFieldItem::GetFieldAsLong()
{
    return _readInteger();
}

void CLayoutFieldItem::SetFieldAsULong(uint32_t v)
{
    char out[kFormattedSize];
    std::snprintf(out, sizeof(out), _prepare(9, "%u", kFormatInteger), v);
    _storeValue(out);
}

uint32_t CLayoutFieldItem::GetFieldAsULong()
{
    return static_cast<uint32_t>(_readInteger());
}

void CLayoutFieldItem::SetFieldAsFloat(float v)
{
    char out[kFormattedSize];
    // A float is passed to snprintf as a double, which is what "%f" expects. The default gives six
    // decimals, so 0.1 is stored as 0.100000.
    std::snprintf(out, sizeof(out), _prepare(12, "%f", kFormatFloat), static_cast<double>(v));
    _storeValue(out);
}

float CLayoutFieldItem::GetFieldAsFloat()
{
    return static_cast<float>(GetFieldAsDouble());
}

void CLayoutFieldItem::SetFieldAsDouble(double v)
{
    char out[kFormattedSize];
    std::snprintf(out, sizeof(out), _prepare(13, "%f", kFormatFloat), v);
    _storeValue(out);
}

// Precision is limited by the format used when the value was set: 2.345 stored with "%.1f" comes
// back as 2.3.
double CLayoutFieldItem::GetFieldAsDouble()
{
    unsigned char text[256];
    copyPascal(text, mText);
    double value = 0.0;
    UStr255::StringToDouble(text, &value);
    return value;
}

void CLayoutFieldItem::SetFieldAsString(unsigned char* text)
{
    // The text is copied before _prepare changes the field. Since it is then passed as a C string,
    // a zero byte inside it ends the value. A format such as "[%s]" puts its own characters around
    // the text.
    const std::string value = cString(text);
    char out[kFormattedSize];
    std::snprintf(out, sizeof(out), _prepare(19, "%s", kFormatString), value.c_str());
    _storeValue(out);
}

void CLayoutFieldItem::GetFieldAsString(unsigned char* buffer)
{
    GetString(buffer);
}

void CLayoutFieldItem::SetFieldAsDate(uint32_t date)
{
    // The top five bits are the day and the next four the month. 2038433768 is 15 << 27 plus 3 <<
    // 23 plus 2024 and is stored as 15/3/2024. A format of the field's own needs three conversions
    // and receives day, month and year in this order.
    const unsigned int day = date >> 27;
    const unsigned int month = (date >> 23) & 0xF;
    // Bits 0 to 22 hold a signed year.
    const auto year = static_cast<unsigned int>(static_cast<int32_t>(date << 9) >> 9);
    char out[kFormattedSize];
    std::snprintf(out, sizeof(out), _prepare(16, "%0u/%0u/%0u", kFormatDate), day, month, year);
    _storeValue(out);
}

uint32_t CLayoutFieldItem::GetFieldAsDate()
{
    return 0;
}

void CLayoutFieldItem::SetFieldAsTime(uint32_t time)
{
    // The three numbers come from bits 0 to 15, 20 to 25 and 26 to 31; bits 16 to 19 are not used.
    // With 14, 30 and 5 in these places the text is 14:30:5, without padding because the default
    // format gives no width.
    char out[kFormattedSize];
    std::snprintf(out, sizeof(out), _prepare(17, "%0u:%0u:%0u", kFormatDate),
                  static_cast<unsigned int>(time & 0xFFFF),
                  static_cast<unsigned int>((time >> 20) & 0x3F),
                  static_cast<unsigned int>(time >> 26));
    _storeValue(out);
}

#pragma clang diagnostic pop

uint32_t CLayoutFieldItem::GetFieldAsTime()
{
    return 0;
}

void CLayoutFieldItem::SetFieldAsPath(unsigned char* text)
{
    // Sets the type directly instead of through _prepare, so no format is applied to a path. The
    // length limit in _storeValue still holds.
    mFieldType = 130;
    _storeValue(text);
}

void CLayoutFieldItem::GetFieldAsPath(unsigned char* buffer)
{
    GetString(buffer);
}

// Reads the text according to the current type and hands the result to the typed setter, which
// formats it again. A short field given 007 therefore ends up with 7 under the default format.
void CLayoutFieldItem::SetField(unsigned char* text)
{
    unsigned char value[256];
    // Works on a copy, so the caller's text is not touched by the parsers.
    copyPascal(value, text);
    const int32_t integer = CFStringGetIntValue(reinterpret_cast<char*>(value + 1), value[0]);
    double number = 0.0;
    switch (mFieldType) {
    case 2: SetFieldAsBoolean(integer != 0); break;
    case 3: SetFieldAsByte(static_cast<unsigned char>(integer & 0xFF)); break;
    case 4: SetFieldAsShort(static_cast<short>(static_cast<uint16_t>(integer & 0xFFFF))); break;
    case 5: SetFieldAsUShort(static_cast<unsigned short>(integer & 0xFFFF)); break;
    case 8: SetFieldAsLong(integer); break;
    case 9: SetFieldAsULong(static_cast<uint32_t>(integer)); break;
    case 12:
        UStr255::StringToDouble(value, &number);
        SetFieldAsFloat(static_cast<float>(number));
        break;
    case 13:
        UStr255::StringToDouble(value, &number);
        SetFieldAsDouble(number);
        break;
    case 16: SetFieldAsDate(0); break;
    case 17: SetFieldAsTime(0); break;
    case 19: case 125: SetFieldAsString(value); break;
    case 130: SetFieldAsPath(value); break;
    // A type without a case is stored as it is, without a format and without the cut made in
    // _storeValue.
    default: SetString(value); break;
    }
}

// Blank means the zero of the type, not an empty text: a short field shows 0, a date field 0/0/0,
// both under the default formats, and a boolean field with its own texts shows the false text.
// Only the string types become empty.
void CLayoutFieldItem::SetFieldBlank()
{
    unsigned char empty[1] = {0};
    switch (mFieldType) {
    case 2: SetFieldAsBoolean(0); break;
    case 3: SetFieldAsByte(0); break;
    case 4: SetFieldAsShort(0); break;
    case 5: SetFieldAsUShort(0); break;
    case 8: SetFieldAsLong(0); break;
    case 9: SetFieldAsULong(0); break;
    case 12: SetFieldAsFloat(0.0f); break;
    case 13: SetFieldAsDouble(0.0); break;
    case 16: SetFieldAsDate(0); break;
    case 17: SetFieldAsTime(0); break;
    case 19: case 125: case 130: SetFieldAsString(empty); break;
    default: SetString(empty); break;
    }
}

// ---- Flavors ----------------------------------------------------------------------------------

short CLayoutFieldItem::AddFlavors(CDataContainer* container, qorTypes::Point)
{
    const FieldKind* kind = kindOf(mFieldType);
    if (!kind || !container)
        return 0;
    // Zeroed, so that the bytes a short value leaves unused have a defined content.
    unsigned char data[256] = {};
    switch (mFieldType) {
    case 2: data[0] = GetFieldAsBoolean() ? 1 : 0; break;
    case 3: data[0] = GetFieldAsByte(); break;
    case 4: { const short v = GetFieldAsShort(); std::memcpy(data, &v, 2); break; }
    case 5: { const unsigned short v = GetFieldAsUShort(); std::memcpy(data, &v, 2); break; }
    case 8: { const auto v = static_cast<int32_t>(GetFieldAsLong()); std::memcpy(data, &v, 4); break; }
    case 9: { const uint32_t v = GetFieldAsULong(); std::memcpy(data, &v, 4); break; }
    case 12: { const float v = GetFieldAsFloat(); std::memcpy(data, &v, 4); break; }
    case 13: { const double v = GetFieldAsDouble(); std::memcpy(data, &v, 8); break; }
    case 16: { const uint32_t v = GetFieldAsDate(); std::memcpy(data, &v, 4); break; }
    case 17: { const uint32_t v = GetFieldAsTime(); std::memcpy(data, &v, 4); break; }
    // Text types travel as the whole Pascal buffer, length byte included, which is why their size
    // in the table is 256.
    default: std::memcpy(data, mText, sizeof(mText)); break;
    }
    int index = 0;
    // The item is stored under the field's name, with the tag and size of its type.
    return container->AddItem(kind->tag, 0, static_cast<const unsigned char*>(mFieldName),
                              reinterpret_cast<char*>(data), kind->size, &index);
}

bool CLayoutFieldItem::IsAvailableFlavor(CDataContainer* container, unsigned short,
                                         qorTypes::Point)
{
    const FieldKind* kind = kindOf(mFieldType);
    // Looks only for an item with the tag of this field's own type; the flavor and the point
    // passed in play no part.
    return kind && container && container->CountItems(kind->tag, 0) > 0;
}

// Takes the value from the container and sends it through the typed setter, so it is formatted
// like any other. The result is 0 whether or not a value was taken, so a caller cannot tell from
// it if the field changed.
short CLayoutFieldItem::ReciveFlavors(CDataContainer* container, unsigned short,
                                      qorTypes::Point, int index)
{
    const FieldKind* kind = kindOf(mFieldType);
    if (!kind || !container)
        return 0;
    unsigned char data[256] = {};
    // Holds the size of the wanted value on the way in and is read as the number of bytes received
    // afterwards.
    unsigned int m = kind->size;
    if (container->GetItemIndexed(kind->tag, 0, index, reinterpret_cast<char*>(data), &m) != 0)
        return 0;
    // The length byte comes from outside and may claim more than arrived: with 10 bytes received
    // and a length of 50 it is lowered to 9.
    if (kind->size == 256 && m > 0 && data[0] > m - 1)
        data[0] = static_cast<unsigned char>(m - 1);
    // A binary value that arrives incomplete is dropped and the field keeps its old content. Texts
    // may be shorter than their 256 bytes.
    if (m < kind->size && kind->size != 256)
        return 0;
    switch (mFieldType) {
    case 2: SetFieldAsBoolean(data[0]); break;
    case 3: SetFieldAsByte(data[0]); break;
    // The values are copied out with memcpy because a byte array is not sure to be aligned for a
    // wider type.
    case 4: { short v; std::memcpy(&v, data, 2); SetFieldAsShort(v); break; }
    case 5: { unsigned short v; std::memcpy(&v, data, 2); SetFieldAsUShort(v); break; }
    case 8: { int32_t v; std::memcpy(&v, data, 4); SetFieldAsLong(v); break; }
    case 9: { uint32_t v; std::memcpy(&v, data, 4); SetFieldAsULong(v); break; }
    case 12: { float v; std::memcpy(&v, data, 4); SetFieldAsFloat(v); break; }
    case 13: { double v; std::memcpy(&v, data, 8); SetFieldAsDouble(v); break; }
    case 16: { uint32_t v; std::memcpy(&v, data, 4); SetFieldAsDate(v); break; }
    case 17: { uint32_t v; std::memcpy(&v, data, 4); SetFieldAsTime(v); break; }
    case 130: SetFieldAsPath(data); break;
    default: SetFieldAsString(data); break;
    }
    return 0;
}

// ---- Drawing ----------------------------------------------------------------------------------

long CLayoutFieldItem::GetCaptionWidth(void* drawer, double s, unsigned char* prefix,
                                       unsigned char* suffix)
{
    // Measures prefix, caption and suffix as one text in the caption's font. The drawer is left
    // with that font and size, so a caller has to select its own again afterwards.
    auto* d = static_cast<NDrawer*>(drawer);
    if (!d)
        return 0;
    const double r = GetResolution();
    SetDrawFont(drawer, mFontName, mFontNum, mCaptionStyle);
    d->SetTextSize(GetFontSize(r * s / 72.0));
    std::string text;
    if (prefix)
        text += cString(prefix);
    text += cString(mCaption);
    if (suffix)
        text += cString(suffix);
    return d->GetTextWidth(text.c_str());
}

// Scales the width that DrawSelf measured at scale 1. It is 0 until the field has been drawn once
// with a caption.
long CLayoutFieldItem::DefaultCaptionWidth(double s)
{
    if (mDefaultCaptionWidth == 0)
        return 0;
    long width = mDefaultCaptionWidth;
    UScale::ScaleLong(s, &width);
    return width;
}

void CLayoutFieldItem::DrawSelf(void* drawer, double s)
{
    const double r = GetResolution();
    // Both positions are worked out before the visibility test, because an automatic one moves the
    // parent's offset. A hidden field thus still takes up its place and its siblings do not shift.
    const long top = CalculateDrawingTopPix(r, s);
    const long left = CalculateDrawingLeftPix(r, s);
    const long width = GetWidthPix(r, s);
    const long height = GetHeightPix(r, s);
    const int borderWidth = GetBorderWidthPix(r, s);
    const int borderHeight = GetBorderHeightPix(r, s);
    const short size = GetFontSize(r * s / 72.0);
    auto* d = static_cast<NDrawer*>(drawer);
    if (!IsVisible() || !d)
        return;
    d->SetRGBColor(NRGBColor{mForeColor.red, mForeColor.green, mForeColor.blue});
    long w = 0;
    // A Pascal string of length 2 that has to match the ": " added to the drawn caption below;
    // otherwise the value would not start where the caption ends.
    unsigned char separator[] = {2, ':', ' '};
    if (mCaption[0] != 0 && mUseCaption) {
        SetDrawFont(drawer, mFontName, mFontNum, mCaptionStyle);
        d->SetTextSize(size);
        const std::string caption = cString(mCaption) + ": ";
        d->DrawText(caption.c_str(), NRect<long>{top, left, top + height, left + width}, 0, 0);
        w = GetCaptionWidth(drawer, s, nullptr, separator);
        // Measured once, at scale 1, and kept for DefaultCaptionWidth, which scales it for other
        // sizes.
        if (mDefaultCaptionWidth == 0)
            mDefaultCaptionWidth = GetCaptionWidth(drawer, 1.0, nullptr, separator);
    }
    // Needed even when no caption was drawn, and after one because the caption's style is still
    // selected in the drawer.
    SetDrawFont(drawer, mFontName, mFontNum, mFontStyle);
    d->SetTextSize(size);
    std::string value = cString(mText);
    if (mSufix[0] != 0 && mUseSufix)
        value += cString(mSufix);
    // The value gets what the caption leaves free: with left 10, width 200 and a caption 45 wide
    // its box runs from 55 to 210, and mTextJust applies within that box.
    d->DrawText(value.c_str(), NRect<long>{top, left + w, top + height, left + width}, mTextJust,
                0);
    // One border size other than zero is enough for a frame. It encloses the whole field, caption
    // included.
    if (borderWidth != 0 || borderHeight != 0) {
        d->SetRGBColor(NRGBColor{mBorderColor.red, mBorderColor.green, mBorderColor.blue});
        NRect<long> frame{top, left, top + height, left + width};
        d->DrawRect(frame, 1.0f, 0);
    }
}
