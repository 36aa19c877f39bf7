// CLayoutRules.h (qorOlderLayer)
// The band of column headings drawn below the header of a layout sheet.

#pragma once

#include "CLayoutContainer.h"

// A container whose top, left and width are worked out on each call: explicit values win, and
// automatic ones come from the header and body of the parent layout. It adds no fields, so copying
// and options need only the base classes.
class CLayoutRules : public CLayoutContainer
{
public:
    CLayoutRules(CMemoryController* controller, CLayoutElement* super);
    CLayoutRules(CLayoutRules& other, CLayoutElement* super);
    ~CLayoutRules() override;

    uint32_t GetClassID() override { return kLayoutRulesID; }
    CLayoutElement* Clone(CLayoutElement* super) override;
    unsigned char SetOptionValue(char* name, char* value, int length,
                                 std::string* folder) override;
    double GetTopPt(double s) override;
    void SetTopPt(double v, double s) override;
    double GetLeftPt(double s) override;
    void SetLeftPt(double v, double s) override;
    double GetWidthPt(double s) override;

    virtual CLayoutRules& operator=(CLayoutRules& other);
    virtual void InitLayoutRules();
    virtual void DisposeLayoutRules();
    virtual void CopyLayoutRules(CLayoutRules& other);
};
