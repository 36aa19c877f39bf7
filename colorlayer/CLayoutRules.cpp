// CLayoutRules.cpp (qorOlderLayer)

#include "CLayoutRules.h"

#include "CLayout.h"
#include "CLayoutBody.h"
#include "CLayoutHeader.h"

namespace {

// Places a band relative to the other parts of a layout sheet. Each position or width getter
// returns the explicit value if there is one; otherwise it finds the layout through rootOf and
// asks its header or body, so the band follows them with nothing cached. Without a layout, header
// or body the automatic value is 0. Setters, options and copying go straight to the base classes.
CLayout* rootOf(CLayoutElement* super)
{
    // Only the upper 16 bits of the class ID are compared, so every class sharing them with the
    // root must derive from CLayout for the cast to hold. Only the direct parent is looked at.
    if (!super || (super->GetClassID() >> 16) != (kLayoutRootID >> 16))
        return nullptr;
    return static_cast<CLayout*>(super);
}

} // namespace

CLayoutRules::CLayoutRules(CMemoryController* controller, CLayoutElement* super)
    : CLayoutContainer(controller, super)
{
    InitLayoutRules();
}

CLayoutRules::CLayoutRules(CLayoutRules& other, CLayoutElement* super)
    : CLayoutContainer(other.GetMemoryController(), super)
{
    InitLayoutRules();
    CopyLayoutRules(other);
}

CLayoutRules::~CLayoutRules()
{
    DisposeLayoutRules();
}

void CLayoutRules::InitLayoutRules()
{
}

void CLayoutRules::DisposeLayoutRules()
{
}

CLayoutElement* CLayoutRules::Clone(CLayoutElement* super)
{
    auto* copy = new CLayoutRules(mController, super);
    *copy = *this;
    return copy;
}

CLayoutRules& CLayoutRules::operator=(CLayoutRules& other)
{
    if (&other != this)
        CopyLayoutRules(other);
    return *this;
}

void CLayoutRules::CopyLayoutRules(CLayoutRules& other)
{
    CopyLayoutContainer(other);
}

unsigned char CLayoutRules::SetOptionValue(char* name, char* value, int length,
                                           std::string* folder)
{
    return CLayoutElement::SetOptionValue(name, value, length, folder);
}

double CLayoutRules::GetTopPt(double s)
{
    if (!IsAutoTop())
        return CLayoutElement::GetTopPt(s);
    CLayout* root = rootOf(mSuper);
    CLayoutHeader* header = root ? root->GetHeader() : nullptr;
    // A header at 10 with height 40 puts the band at 50.
    return header ? header->GetTopPt(s) + header->GetHeightPt(s) : 0.0;
}

void CLayoutRules::SetTopPt(double v, double s)
{
    CLayoutElement::SetTopPt(v, s);
}

double CLayoutRules::GetLeftPt(double s)
{
    if (!IsAutoLeft())
        return CLayoutElement::GetLeftPt(s);
    CLayout* root = rootOf(mSuper);
    CLayoutHeader* header = root ? root->GetHeader() : nullptr;
    return header ? header->GetLeftPt(s) : 0.0;
}

void CLayoutRules::SetLeftPt(double v, double s)
{
    CLayoutElement::SetLeftPt(v, s);
}

double CLayoutRules::GetWidthPt(double s)
{
    if (!IsAutoWidth())
        return CLayoutElement::GetWidthPt(s);
    CLayout* root = rootOf(mSuper);
    CLayoutBody* body = root ? root->GetBody() : nullptr;
    // The width comes from the body, while top and left come from the header.
    return body ? body->GetWidthPt(s) : 0.0;
}
