// CLayoutItem.h (qorOlderLayer)
// A layout box: optional background fill, an optional one-unit border and a foreground colour
// that the text items use for their content.

#pragma once

#include "CLayoutElement.h"

// Holds the colours and border sizes of a layout box, with virtual methods through which derived
// items can change how it is read, copied and drawn. The constructors call InitLayoutItem, and the
// copy constructor then calls CopyLayoutItem. Options reach the fields through the setters, and
// DrawSelf passes a pixel rectangle to DrawFrame, which can also be called with any other
// rectangle.
class CLayoutItem : public CLayoutElement
{
public:
    CLayoutItem(CMemoryController* controller, CLayoutElement* super);
    CLayoutItem(CLayoutItem& other, CLayoutElement* super);
    ~CLayoutItem() override;

    uint32_t GetClassID() override { return kLayoutItemID; }
    CLayoutElement* Clone(CLayoutElement* super) override;
    void DrawSelf(void* drawer, double s) override;
    unsigned char SetOptionValue(char* name, char* value, int length,
                                 std::string* folder) override;
    void Reset() override;

    virtual CLayoutItem& operator=(CLayoutItem& other);
    virtual void DrawFrame(void* drawer, qorTypes::Rect rect, double s);
    virtual qorTypes::RGBColor GetForeColor();
    virtual void SetForeColor(qorTypes::RGBColor colour);
    virtual unsigned char GetUseBackColor();
    virtual void SetUseBackColor(unsigned char use);
    virtual qorTypes::RGBColor GetBackColor();
    virtual void SetBackColor(qorTypes::RGBColor colour);
    virtual double GetBorderWidthPt(double s);
    virtual void SetBorderWidthPt(double v, double s);
    virtual double GetBorderHeightPt(double s);
    virtual void SetBorderHeightPt(double v, double s);
    virtual int GetBorderWidthPix(double r, double s);
    virtual void SetBorderWidthPix(double r, int v, double s);
    virtual int GetBorderHeightPix(double r, double s);
    virtual void SetBorderHeightPix(double r, int v, double s);
    virtual qorTypes::RGBColor GetBorderColor();
    virtual void SetBorderColor(qorTypes::RGBColor colour);
    virtual void InitLayoutItem();
    // Has nothing to release at this level, since the fields own no memory through raw pointers.
    virtual void DisposeLayoutItem();
    virtual void CopyLayoutItem(CLayoutItem& other);

    // "#RRGGBB" to a colour whose components are the 8-bit values x 256; false otherwise.
    static bool ParseLayoutColor(const char* value, int length, qorTypes::RGBColor* colour);

protected:
    qorTypes::RGBColor mForeColor{0, 0, 0};
    // Nonzero makes DrawFrame fill the box; mBackColor keeps its value while this is 0.
    uint8_t mUseBackColor = 0;
    qorTypes::RGBColor mBackColor{0xFFFF, 0xFFFF, 0xFFFF};
    // In points. Drawing only asks whether this or mBorderHeight comes to a nonzero number of
    // pixels.
    CScaledDouble mBorderWidth;
    CScaledDouble mBorderHeight;
    qorTypes::RGBColor mBorderColor{0, 0, 0};
};
