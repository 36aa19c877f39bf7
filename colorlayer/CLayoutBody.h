// CLayoutBody.h (qorOlderLayer)
// The block of a layout sheet repeated once per data record, with its record order table.

#pragma once

#include "CLayoutContainer.h"

class CLayoutBody : public CLayoutContainer
{
public:
    static constexpr int kOrderSize = 56;

    CLayoutBody(CMemoryController* controller, CLayoutElement* super);
    CLayoutBody(CLayoutBody& other, CLayoutElement* super);
    ~CLayoutBody() override;

    uint32_t GetClassID() override { return kLayoutBodyID; }
    CLayoutElement* Clone(CLayoutElement* super) override;
    unsigned char SetOptionValue(char* name, char* value, int length,
                                 std::string* folder) override;
    void Reset() override;
    double GetTopPt(double s) override;
    void SetTopPt(double v, double s) override;
    double GetLeftPt(double s) override;
    void SetLeftPt(double v, double s) override;
    int GetIndexOrder(int index) override;

    virtual CLayoutBody& operator=(CLayoutBody& other);
    virtual double GetMarginLeft(double s);
    virtual void SetMarginLeft(double v, double s);
    virtual double GetMarginTop(double s);
    virtual void SetMarginTop(double v, double s);
    virtual void GetOrder(int* table);
    virtual void SetOrder(int* table);
    virtual void ResetOrder();
    virtual void InitLayoutBody();
    virtual void DisposeLayoutBody();
    virtual void CopyLayoutBody(CLayoutBody& other);

protected:
    CScaledDouble mMarginLeft;
    CScaledDouble mMarginTop;
    int32_t mOrder[kOrderSize] = {};
};

// The integers of a comma-separated list, at most max of them; returns how many were read.
int ReadLayoutIntegerList(const char* value, int length, int* out, int max);
