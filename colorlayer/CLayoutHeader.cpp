// CLayoutHeader.cpp (qorOlderLayer)

#include "CLayoutHeader.h"

#include "CFStringGetIntValue.h"

#include <string>

// Implements a container with a left and a top margin that can be set from option text or by
// setter. Construction resets the margins to zero and registers the two option names;
// SetOptionValue then routes matching names to the setters. Margins are stored together with the
// scale they were given at and converted to an integer when read at a scale. Clone and assignment
// both go through CopyLayoutHeader, which copies the container part and then the margins.
CLayoutHeader::CLayoutHeader(CMemoryController* controller, CLayoutElement* super)
    : CLayoutContainer(controller, super)
{
    InitLayoutHeader();
}

CLayoutHeader::CLayoutHeader(CLayoutHeader& other, CLayoutElement* super)
    : CLayoutContainer(other.GetMemoryController(), super)
{
    InitLayoutHeader();
    CopyLayoutHeader(other);
}

CLayoutHeader::~CLayoutHeader()
{
    DisposeLayoutHeader();
}

void CLayoutHeader::InitLayoutHeader()
{
    // The qualified call runs this class's Reset even if Init is called on an object of a derived
    // class.
    CLayoutHeader::Reset();
    _registerOption("MARGIN_TOP=");
    _registerOption("MARGIN_LEFT=");
}

void CLayoutHeader::DisposeLayoutHeader()
{
}

void CLayoutHeader::Reset()
{
    CLayoutContainer::Reset();
    mMarginLeft = 0.0;
    mMarginTop = 0.0;
}

CLayoutElement* CLayoutHeader::Clone(CLayoutElement* super)
{
    // The copy is first built as an empty header under the new parent, then filled by assignment.
    auto* copy = new CLayoutHeader(mController, super);
    *copy = *this;
    return copy;
}

CLayoutHeader& CLayoutHeader::operator=(CLayoutHeader& other)
{
    // Self-assignment is skipped, so the container copy does not run with the same object as
    // source and target.
    if (&other != this)
        CopyLayoutHeader(other);
    return *this;
}

void CLayoutHeader::CopyLayoutHeader(CLayoutHeader& other)
{
    CopyLayoutContainer(other);
    mMarginLeft = other.mMarginLeft;
    mMarginTop = other.mMarginTop;
}

unsigned char CLayoutHeader::SetOptionValue(char* name, char* value, int length,
                                            std::string* folder)
{
    const std::string option(name);
    // The names include the equals sign and must match exactly; other names go to the base
    // element.
    if (option != "MARGIN_TOP=" && option != "MARGIN_LEFT=")
        return CLayoutElement::SetOptionValue(name, value, length, folder);
    // Only the low byte of length counts, so at most 255 characters are read and a length of 256
    // reads none.
    const int v = CFStringGetIntValue(value, static_cast<size_t>(length & 0xFF));
    if (option == "MARGIN_TOP=")
        SetMarginTop(v, 1.0);
    else
        SetMarginLeft(v, 1.0);
    return 1;
}

int CLayoutHeader::GetMarginLeft(double s)
{
    // The stored double is converted to an integer only here, so reading at one scale does not
    // round what is later read at another.
    return static_cast<int>(TruncToLong(mMarginLeft.GetValue(s)));
}

int CLayoutHeader::GetMarginTop(double s)
{
    return static_cast<int>(TruncToLong(mMarginTop.GetValue(s)));
}

void CLayoutHeader::SetMarginLeft(int v, double s)
{
    mMarginLeft.SetValue(v, s);
}

void CLayoutHeader::SetMarginTop(int v, double s)
{
    mMarginTop.SetValue(v, s);
}
