// CLayoutBody.cpp (qorOlderLayer)

#include "CLayoutBody.h"

#include "CFStringGetIntValue.h"
#include "CLayout.h"
#include "CLayoutHeader.h"
#include "CLayoutRules.h"

#include <cstring>
#include <string>

// Turns option text into the body's margins, order table and short character strings, and answers
// where the body sits. An automatic top or left is not stored but asked from the sibling
// containers through the parent, so it follows their changes. ReadLayoutIntegerList, which the
// list options share, uses the low byte of the length, so it reads at most 255 characters. It
// fills entries from the front and leaves the rest of out alone: "3,1,2" sets three and returns 3.
int ReadLayoutIntegerList(const char* value, int length, int* out, int max)
{
    const int n = length & 0xFF;
    int count = 0;
    int start = 0;
    while (start < n && count < max) {
        int end = start;
        while (end < n && value[end] != ',')
            ++end;
        out[count++] = CFStringGetIntValue(value + start, static_cast<size_t>(end - start));
        // Steps over the comma. A comma at the very end adds no entry: "1," gives just one.
        start = end + 1;
    }
    return count;
}

namespace {

// A code list made a Pascal string of at most 15 characters.
void readCodeList(const char* value, int length, unsigned char* out)
{
    // One place fewer than the buffer size, because out[0] holds the count: "65,66" becomes 2, 65,
    // 66.
    int codes[CLayoutContainer::kStreamCharsSize - 1];
    const int n = ReadLayoutIntegerList(value, length, codes,
                                        CLayoutContainer::kStreamCharsSize - 1);
    out[0] = static_cast<unsigned char>(n);
    // Only the low byte of a code is kept, so 321 is stored as 65.
    for (int i = 0; i < n; ++i)
        out[1 + i] = static_cast<unsigned char>(codes[i] & 0xFF);
}

} // namespace

CLayoutBody::CLayoutBody(CMemoryController* controller, CLayoutElement* super)
    : CLayoutContainer(controller, super)
{
    InitLayoutBody();
}

CLayoutBody::CLayoutBody(CLayoutBody& other, CLayoutElement* super)
    : CLayoutContainer(other.GetMemoryController(), super)
{
    InitLayoutBody();
    CopyLayoutBody(other);
}

CLayoutBody::~CLayoutBody()
{
    DisposeLayoutBody();
}

void CLayoutBody::InitLayoutBody()
{
    // Named with its class so that a subclass's Reset is not run from here. It also fills mOrder,
    // which has no usable content before.
    CLayoutBody::Reset();
    for (const char* name : {"MARGIN_TOP=", "MARGIN_LEFT=", "ORDER="})
        _registerOption(name);
}

void CLayoutBody::DisposeLayoutBody()
{
}

void CLayoutBody::Reset()
{
    CLayoutContainer::Reset();
    mMarginLeft = 0.0;
    mMarginTop = 0.0;
    ResetOrder();
}

CLayoutElement* CLayoutBody::Clone(CLayoutElement* super)
{
    auto* copy = new CLayoutBody(mController, super);
    *copy = *this;
    return copy;
}

CLayoutBody& CLayoutBody::operator=(CLayoutBody& other)
{
    if (&other != this)
        CopyLayoutBody(other);
    return *this;
}

void CLayoutBody::CopyLayoutBody(CLayoutBody& other)
{
    CopyLayoutContainer(other);
    mMarginLeft = other.mMarginLeft;
    mMarginTop = other.mMarginTop;
    std::memcpy(mOrder, other.mOrder, sizeof(mOrder));
}

unsigned char CLayoutBody::SetOptionValue(char* name, char* value, int length,
                                          std::string* folder)
{
    const std::string option(name);
    unsigned char chars[kStreamCharsSize];
    if (option == "MARGIN_TOP=" || option == "MARGIN_LEFT=") {
        // As with the lists, only the low byte of the length counts. Margins in the text are
        // values at scale 1.0.
        const int v = CFStringGetIntValue(value, static_cast<size_t>(length & 0xFF));
        if (option == "MARGIN_TOP=")
            SetMarginTop(v, 1.0);
        else
            SetMarginLeft(v, 1.0);
    }
    else if (option == "ORDER=") {
        int table[kOrderSize];
        // The present table is read first because the list may be shorter than it. On a fresh
        // table "2,0" gives 2, 0, 2, 3 and so on: entries past the list keep their values, and
        // repeated ones are not refused.
        GetOrder(table);
        ReadLayoutIntegerList(value, length, table, kOrderSize);
        SetOrder(table);
    }
    else if (option == "BEGINCHAR=") {
        readCodeList(value, length, chars);
        SetBeginChar(chars);
    }
    else if (option == "ENDCHAR=") {
        readCodeList(value, length, chars);
        SetEndChar(chars);
    }
    else if (option == "SEPARATORCHAR=") {
        readCodeList(value, length, chars);
        SetSeparatorChar(chars);
    }
    else
        return CLayoutElement::SetOptionValue(name, value, length, folder);
    return 1;
}

double CLayoutBody::GetTopPt(double s)
{
    if (!IsAutoTop())
        return CLayoutElement::GetTopPt(s);
    // The upper 16 bits of the class ID must match those of the layout root before the cast to
    // CLayout. A body with no parent, or another kind of parent, gets 0.
    if (!mSuper || (mSuper->GetClassID() >> 16) != (kLayoutRootID >> 16))
        return 0.0;
    auto* root = static_cast<CLayout*>(mSuper);
    double top = 0.0;
    // An automatic body starts below header and rules: a header at 0 with height 50 and rules of
    // 10 give 60.
    if (CLayoutHeader* header = root->GetHeader())
        top += header->GetTopPt(s) + header->GetHeightPt(s);
    if (CLayoutRules* rules = root->GetRules())
        top += rules->GetHeightPt(s);
    return top;
}

void CLayoutBody::SetTopPt(double v, double s)
{
    CLayoutElement::SetTopPt(v, s);
}

double CLayoutBody::GetLeftPt(double s)
{
    if (!IsAutoLeft())
        return CLayoutElement::GetLeftPt(s);
    if (!mSuper || (mSuper->GetClassID() >> 16) != (kLayoutRootID >> 16))
        return 0.0;
    CLayoutHeader* header = static_cast<CLayout*>(mSuper)->GetHeader();
    // An automatic left lines up with the header alone; the rules have no say in it.
    return header ? header->GetLeftPt(s) : 0.0;
}

void CLayoutBody::SetLeftPt(double v, double s)
{
    CLayoutElement::SetLeftPt(v, s);
}

double CLayoutBody::GetMarginLeft(double s)
{
    return mMarginLeft.GetValue(s);
}

void CLayoutBody::SetMarginLeft(double v, double s)
{
    mMarginLeft.SetValue(v, s);
}

double CLayoutBody::GetMarginTop(double s)
{
    return mMarginTop.GetValue(s);
}

void CLayoutBody::SetMarginTop(double v, double s)
{
    mMarginTop.SetValue(v, s);
}

void CLayoutBody::GetOrder(int* table)
{
    // The whole table is copied, so the caller's array needs room for kOrderSize ints; SetOrder
    // reads as many.
    std::memcpy(table, mOrder, sizeof(mOrder));
}

void CLayoutBody::SetOrder(int* table)
{
    std::memcpy(mOrder, table, sizeof(mOrder));
}

void CLayoutBody::ResetOrder()
{
    // The starting order maps each index to itself.
    for (int i = 0; i < kOrderSize; ++i)
        mOrder[i] = i;
}

int CLayoutBody::GetIndexOrder(int index)
{
    // An index outside the table comes back unchanged, so items past kOrderSize keep their natural
    // place and a negative index never reads mOrder.
    return index >= 0 && index < kOrderSize ? mOrder[index] : index;
}
