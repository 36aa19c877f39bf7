// CLayoutHeader.h (qorOlderLayer)
// The container drawn once at the top of a layout sheet.

#pragma once

#include "CLayoutContainer.h"

// Adds a top and a left margin to a layout container. Both are kept as scaled doubles, while the
// setters and getters work in integers at a scale the caller names. The Init, Dispose and Copy
// methods carry the work of the constructors, destructor and assignment.
class CLayoutHeader : public CLayoutContainer
{
public:
    CLayoutHeader(CMemoryController* controller, CLayoutElement* super);
    CLayoutHeader(CLayoutHeader& other, CLayoutElement* super);
    ~CLayoutHeader() override;

    uint32_t GetClassID() override { return kLayoutHeaderID; }
    CLayoutElement* Clone(CLayoutElement* super) override;
    unsigned char SetOptionValue(char* name, char* value, int length,
                                 std::string* folder) override;
    void Reset() override;

    virtual CLayoutHeader& operator=(CLayoutHeader& other);
    virtual int GetMarginLeft(double s);
    virtual int GetMarginTop(double s);
    virtual void SetMarginLeft(int v, double s);
    virtual void SetMarginTop(int v, double s);
    virtual void InitLayoutHeader();
    virtual void DisposeLayoutHeader();
    virtual void CopyLayoutHeader(CLayoutHeader& other);

protected:
    // Protected, so derived headers can reach the stored value directly without the integer
    // conversion of the getter.
    CScaledDouble mMarginLeft;
    CScaledDouble mMarginTop;
};
