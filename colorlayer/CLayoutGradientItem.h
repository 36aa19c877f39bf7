// CLayoutGradientItem.h (qorOlderLayer)
// A swatch item whose value is a whole gradient, shown as a row of columns, one per chosen
// tone: colours, compositions, stop marks or labels.

#pragma once

#include "CLayoutFilterColorItem.h"

#include "qorTypes.h"

// Extends the filter colour item so that its value can be a gradient spread over up to 256
// columns. The gradient sits beside two tables indexed by column, one byte of percentage and
// sixteen bytes of parts for each, and beside the column width, the automatic width flag and the
// drawing mode. A new item starts with 256 visible columns, automatic width and drawing mode 0.
// The virtual accessors expose this state, while the overrides tie the item into the layout's
// drawing, filtering, option and data exchange calls.
class CLayoutGradientItem : public CLayoutFilterColorItem
{
public:
    // Sizes both per-column tables and is also the starting number of visible columns, so a change
    // here alters the object's size and its default together.
    static constexpr int kMaxColumns = 256;
    static constexpr int kLabelMax = 15;

    CLayoutGradientItem(CMemoryController* mc, CLayoutElement* parent);
    ~CLayoutGradientItem() override;

    uint32_t GetClassID() override { return kLayoutGradientItemID; }
    CLayoutElement* Clone(CLayoutElement* parent) override;
    void DrawSelf(void* drawer, double s) override;
    // CLayoutIF::_drawTile makes this call on the body's items. It passes the whole band's bounds
    // as region, -1 as code and a scratch copy of the profile name; a non-zero return ends the
    // filter run with that value.
    short FilterSelf(qorTypes::VRect region, qorTypes::TImageRect* band, int format, int code,
                     double s, char* profile, unsigned char sameSpace, int intent,
                     char blackPoint) override;
    unsigned char SetOptionValue(char* name, char* value, int length,
                                 std::string* base) override;
    void Reset() override;
    void SetFieldBlank() override;
    short AddFlavors(CDataContainer* container, qorTypes::Point point) override;
    bool IsAvailableFlavor(CDataContainer* container, unsigned short flavor,
                           qorTypes::Point point) override;
    short ReciveFlavors(CDataContainer* container, unsigned short flavor, qorTypes::Point point,
                        int index) override;

    // The source is a non-const reference, so a const item or a temporary cannot be assigned from.
    virtual CLayoutGradientItem& operator=(CLayoutGradientItem& other);
    virtual short GetVisbleColumns();
    virtual void SetVisbleColumns(short columns);
    virtual void GetVisblePercentages(unsigned char* table);
    virtual void SetVisblePercentages(unsigned char* table);
    // Points to rows of 16 bytes, so the row for tone 3 starts at byte 48. The parameter carries
    // no row count.
    virtual void GetVisbleParts(unsigned char (*parts)[16]);
    virtual void GetVisblePart(unsigned char* out, int tone);
    virtual void SetVisbleParts(unsigned char (*parts)[16]);
    virtual double GetColumWidth(double s);
    virtual void SetColumWidth(double w, double s);
    virtual unsigned char GetAutoColumWidth();
    virtual void SetAutoColumWidth(unsigned char automatic);
    virtual short GetDrawingMode();
    virtual void SetDrawingMode(short mode);
    virtual void GetColorGradient(short index, unsigned char* colour, unsigned char* mark,
                                  unsigned char* kind, char* name, int size);
    // Here kind comes before mark, while GetColorGradient takes mark before kind. Both are bytes,
    // so the compiler does not notice a swap.
    virtual void SetColorGradient(short index, unsigned char* colour, unsigned char kind,
                                  unsigned char mark, char* profileName);
    virtual void GetFieldAsGradient(qorTypes::TGradient* gradient, unsigned char* kind,
                                    char* name, int size);
    virtual void SetFieldAsGradient(qorTypes::TGradient* gradient, unsigned char kind,
                                    char* profileName, CProfileInfo* profile,
                                    CProofingInfo* proofing);
    virtual void InitLayoutGradientItem();
    virtual void DisposeLayoutGradientItem();
    virtual void CopyLayoutGradientItem(CLayoutGradientItem& other);

private:
    // Column width in pixels for drawing and filtering.
    double _columnPix(int width, double s);
    void _blankGradient();
    // The name as GetFieldAsFilterColor gives it.
    void _copyName(char* name, int size);
    void _setPercentages(unsigned char* text);
    void _setParts(unsigned char* text);

    qorTypes::TGradient mGradient{};
    // Needs 16 bits, because the default of 256 does not fit in a byte.
    int16_t mVisibleColumns = kMaxColumns;
    unsigned char mPercentages[kMaxColumns] = {};
    // 256 rows of 16 bytes, 4096 bytes held inside the object and zeroed at construction.
    unsigned char mParts[kMaxColumns][16] = {};
    CScaledDouble mColumnWidth;
    uint8_t mAutoColumnWidth = 1;
    int16_t mDrawingMode = 0;
};
