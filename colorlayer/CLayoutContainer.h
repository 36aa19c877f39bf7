// CLayoutContainer.h (qorOlderLayer)
// A layout element that owns an ordered list of child elements: draws and filters them, sizes
// itself from them, answers hit tests and value exchange by index, and carries the texts of its
// text items as one character stream.

#pragma once

#include "CLayoutElement.h"
#include "TLayoutItemInfo.h"

class CDataContainer;
class CLayoutFieldItem;

// Value groups of field types: texts, filter colours, gradients and paths.
enum LayoutValueGroup : int
{
    kLayoutValueNone = 0,
    kLayoutValueText = 1,
    kLayoutValueColor = 2,
    kLayoutValueGradient = 3,
    kLayoutValuePath = 4,
};

LayoutValueGroup LayoutValueGroupOf(uint8_t fieldType);

class CLayoutContainer : public CLayoutElement
{
public:
    // Begin, end and separator strings hold at most 15 characters.
    static constexpr int kStreamCharsSize = 16;
    // A text of the character stream is searched for within this many bytes.
    static constexpr int kStreamSearchWindow = 256;
    // Layout text whose tags nest deeper than this is not read.
    static constexpr int kMaxTagNesting = 256;
    // The deepest nesting of "<" ">" tags in the text; counting stops once past `limit`.
    static int TagNesting(const char* text, int length, int limit);

    CLayoutContainer(CMemoryController* controller, CLayoutElement* super);
    CLayoutContainer(CLayoutContainer& other, CLayoutElement* super);
    ~CLayoutContainer() override;

    uint32_t GetClassID() override { return kLayoutContainerID; }
    CLayoutElement* Clone(CLayoutElement* super) override;
    CLayoutElement& operator=(CLayoutElement& other) override;
    void DrawSelf(void* drawer, double s) override;
    short FilterSelf(qorTypes::VRect region, qorTypes::TImageRect* band, int format, int code,
                     double s, char* profile, unsigned char sameSpace, int intent,
                     char blackPoint) override;
    short LoadOptionsFromStream(char* text, int length, std::string* folder) override;
    void Reset() override;
    double GetWidthPt(double s) override;
    double GetHeightPt(double s) override;
    void Scale(double x) override;

    virtual CLayoutContainer& operator=(CLayoutContainer& other);
    virtual double GetCurrOffsetHPt(double s);
    virtual void SetCurrOffsetHPt(double v, double s);
    virtual double GetCurrOffsetVPt(double s);
    virtual void SetCurrOffsetVPt(double v, double s);
    virtual int CountItems();
    virtual CLayoutElement* GetItem(int index);
    virtual void AddItem(CLayoutElement* element);
    virtual int GetItemInfoByPosition(qorTypes::Point point, TLayoutItemInfo* info);
    virtual void GetItemInfoByIndex(int index, TLayoutItemInfo* info, qorTypes::Point* point);
    virtual void SetItemValueByIndex(int index, TLayoutItemValue* value);
    virtual void GetItemValueByIndex(int index, TLayoutItemValue* value);
    virtual void Empty();
    virtual void GetBeginChar(unsigned char* buffer);
    virtual void SetBeginChar(unsigned char* text);
    virtual void GetEndChar(unsigned char* buffer);
    virtual void SetEndChar(unsigned char* text);
    virtual void GetSeparatorChar(unsigned char* buffer);
    virtual void SetSeparatorChar(unsigned char* text);
    virtual long GetStreamSizeASCII();
    // The buffer holds GetStreamSizeASCII() bytes.
    virtual short SaveToStreamASCII(char* buffer);
    // Reads no byte at or past buffer + length; a begin string without its end string stops.
    virtual short LoadFromStreamASCII(char* buffer, long length);
    virtual short AddFlavorsByIndex(int index, CDataContainer* container, qorTypes::Point point);
    virtual bool IsAvailableFlavorByIndex(int index, CDataContainer* container,
                                          unsigned short flavor, qorTypes::Point point);
    virtual short ReciveFlavorsByIndex(int index, CDataContainer* container,
                                       unsigned short flavor, qorTypes::Point point, int n);
    virtual int GetIndexOrder(int index);
    virtual void InitLayoutContainer();
    virtual void DisposeLayoutContainer();
    virtual void CopyLayoutContainer(CLayoutContainer& other);

protected:
    // Takes an element read from the layout text: the items here, the template in a repeat.
    virtual void _adoptLoaded(CLayoutElement* element);
    // Reads the nested tags into elements, blanks them, then reads the own options.
    short _loadNestedAndOptions(char* text, int length, std::string* folder);
    // The field item at index whose type belongs to a value group, or null.
    CLayoutFieldItem* _valueItem(int index, TLayoutItemInfo* info, qorTypes::Point* point,
                                 LayoutValueGroup* group);
    // Deletes every element of a list of element pointers and empties it.
    static void _deleteElements(CList* list);

    CList* mItems = nullptr;
    uint8_t mInheritChars = 1;
    unsigned char mBeginChars[kStreamCharsSize] = {};
    unsigned char mEndChars[kStreamCharsSize] = {};
    unsigned char mSeparatorChars[kStreamCharsSize] = {};
    CScaledDouble mCurrOffsetH;
    CScaledDouble mCurrOffsetV;

private:
    bool _inherits();
    static void _setChars(unsigned char* field, const unsigned char* text);
    static void _gradientPart(CLayoutElement* item, TLayoutItemInfo* info,
                              qorTypes::Point point);
    static bool _isSwatch(const TLayoutItemInfo& info, LayoutValueGroup group);
    static void _setSwatchValue(CLayoutFieldItem* field, uint8_t type, LayoutValueGroup group,
                                TLayoutItemValue* value);
    static void _getSwatchValue(CLayoutFieldItem* field, LayoutValueGroup group,
                                TLayoutItemValue* value);
};
