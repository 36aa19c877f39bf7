// CLayoutElement.h (qorOlderLayer)
// The base of every layout element: position and size in points, automatic placement, the
// option registry of the layout text, the data index and its links, the global filter origin.

#pragma once

#include "CScaledDouble.h"
#include "qorTypes.h"

#include <cstdint>
#include <string>

class CList;
class CMemoryController;

// Four-character class codes of the layout elements.
enum : uint32_t
{
    kLayoutRootID = 0x4C4C2020,         // 'LL  '
    kLayoutContainerID = 0x4C432020,    // 'LC  '
    kLayoutBodyID = 0x4C434220,         // 'LCB '
    kLayoutHeaderID = 0x4C434820,       // 'LCH '
    kLayoutRepeatID = 0x4C434C20,       // 'LCL '
    kLayoutRulesID = 0x4C435220,        // 'LCR '
    kLayoutItemID = 0x4C492020,         // 'LI  '
    kLayoutImageItemID = 0x4C494920,    // 'LII '
    kLayoutTextItemID = 0x4C495420,     // 'LIT '
    kLayoutFieldItemID = 0x4C494620,    // 'LIF '
    kLayoutFilterColorItemID = 0x4C494320,  // 'LIC '
    kLayoutGradientItemID = 0x4C494720,     // 'LIG '
    kLayoutSharedImageItemID = 0x4C495349,  // 'LISI'
};

// True for a class code of the container family ('LC..').
inline bool IsLayoutContainerID(uint32_t id)
{
    return (id >> 16) == 0x4C43;
}

// Lengths are CScaledDouble points at scale 1; -1 exactly means automatic. Pix forms take a
// resolution r in pixels per inch and round half away from zero.
class CLayoutElement
{
public:
    // Option names are NUL-terminated texts of at most 32 bytes.
    static constexpr int kOptionNameSize = 33;

    CLayoutElement(CMemoryController* controller, CLayoutElement* super);
    CLayoutElement(CLayoutElement& other, CLayoutElement* super);
    CLayoutElement(const CLayoutElement&) = delete;
    virtual ~CLayoutElement();

    virtual uint32_t GetClassID() = 0;
    virtual CLayoutElement* GetSuper();
    virtual void SetSuper(CLayoutElement* super);
    virtual CLayoutElement& operator=(CLayoutElement& other);
    virtual CLayoutElement* Clone(CLayoutElement* super) = 0;
    virtual void DrawSelf(void* drawer, double s) = 0;
    virtual void DrawSelfSelected(void* drawer, int colour, double s);
    virtual short FilterSelf(qorTypes::VRect region, qorTypes::TImageRect* band, int format,
                             int code, double s, char* profile, unsigned char sameSpace,
                             int intent, char blackPoint);
    virtual int GetMaxOptions();
    virtual bool GetOptionName(int index, char* buffer);
    virtual unsigned char SetOptionValue(char* name, char* value, int length,
                                         std::string* folder);
    virtual short LoadOptionsFromStream(char* text, int length, std::string* folder);
    virtual void Reset();
    virtual bool IsEnable();
    virtual void Enable(unsigned char enable);
    virtual void Show(unsigned char show);
    virtual void Hide();
    virtual bool IsVisible();
    virtual double GetResolution();
    virtual void SetResolution(double r);
    virtual double GetTopPt(double s);
    virtual void SetTopPt(double v, double s);
    virtual double GetLeftPt(double s);
    virtual void SetLeftPt(double v, double s);
    virtual double GetWidthPt(double s);
    virtual void SetWidthPt(double v, double s);
    virtual double GetHeightPt(double s);
    virtual void SetHeightPt(double v, double s);
    virtual int GetTopPix(double r, double s);
    virtual void SetTopPix(double r, int v, double s);
    virtual int GetLeftPix(double r, double s);
    virtual void SetLeftPix(double r, int v, double s);
    virtual int GetWidthPix(double r, double s);
    virtual void SetWidthPix(double r, int v, double s);
    virtual int GetHeightPix(double r, double s);
    virtual void SetHeightPix(double r, int v, double s);
    virtual bool IsAutoTop();
    virtual bool IsAutoLeft();
    virtual bool IsAutoWidth();
    virtual bool IsAutoHeight();
    virtual void Scale(double x);
    virtual int GetDataIndex();
    virtual void SetDataIndex(int index);
    virtual void LinkDataIndex(CLayoutElement* element);
    virtual CList* GetLinkDataIndexList();
    virtual void StartLinking();
    virtual void StopLinking();
    virtual bool IsLinking();
    virtual void InitLayoutElement(CMemoryController* controller, CLayoutElement* super);
    virtual void DisposeLayoutElement();
    virtual void CopyLayoutElement(CLayoutElement& other, unsigned char withData);
    virtual double CalculateDrawingTopPt(double s);
    virtual double CalculateDrawingLeftPt(double s);
    virtual int CalculateDrawingTopPix(double r, double s);
    virtual int CalculateDrawingLeftPix(double r, double s);

    CMemoryController* GetMemoryController() const { return mController; }

    // The process-wide origin of the body cell being filtered, in points.
    static double GetGlobalFilterOriginHPt(double s);
    static double GetGlobalFilterOriginVPt(double s);
    static void SetGlobalFilterOriginPt(double h, double v, double s);
    static int GetGlobalFilterOriginHPix(double r, double s);
    static int GetGlobalFilterOriginVPix(double r, double s);
    static void SetGlobalFilterOriginPix(double r, int h, int v, double s);

    // Points to whole pixels at r, half away from zero, held in the int32 range.
    static int PointsToPixels(double points, double r);
    // A length truncated toward zero and held in the range of the integer type.
    static long TruncToLong(double v);
    static int16_t TruncToShort(double v);

protected:
    // Appends one option name (at most 32 bytes).
    void _registerOption(const char* name);

    CMemoryController* mController = nullptr;
    CLayoutElement* mSuper = nullptr;
    double mResolution = 72.0;
    CList* mOptionNames = nullptr;
    uint8_t mEnabled = 1;
    uint8_t mVisible = 1;
    CScaledDouble mTop;
    CScaledDouble mLeft;
    CScaledDouble mWidth;
    CScaledDouble mHeight;
    CScaledDouble mAutoTop;
    CScaledDouble mAutoLeft;
    int32_t mDataIndex = -1;
    CList* mLinks = nullptr;
    uint8_t mLinking = 0;
};

// Reads an option value (not terminated) as a Pascal string of its low-8-bit length.
void LayoutValueToPascal(const char* value, int length, unsigned char* pascal);
