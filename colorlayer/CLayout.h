// CLayout.h (qorOlderLayer)
// The root of a layout sheet: its title, its header, rules and body containers, the path of the
// file it was read from, and the sheet geometry for a number of body rows and columns.

#pragma once

#include "CLayoutElement.h"

#include "NPath.h"

class CLayoutBody;
class CLayoutHeader;
class CLayoutRules;

class CLayout : public CLayoutElement
{
public:
    CLayout(CMemoryController* controller, CLayoutElement* super);
    CLayout(CLayout& other, CLayoutElement* super);
    ~CLayout() override;

    uint32_t GetClassID() override { return kLayoutRootID; }
    CLayoutElement* Clone(CLayoutElement* super) override;
    void DrawSelf(void* drawer, double s) override;
    short FilterSelf(qorTypes::VRect region, qorTypes::TImageRect* band, int format, int code,
                     double s, char* profile, unsigned char sameSpace, int intent,
                     char blackPoint) override;
    void Reset() override;
    void Scale(double x) override;

    virtual CLayout& operator=(CLayout& other);
    // Builds the tree from layout text, which it changes in place. 0, or -108 when the
    // text's repeats would make more than CLayoutRepeat::kMaxRepeatElements elements or its
    // tags nest deeper than CLayoutContainer::kMaxTagNesting: the failure is reported and the
    // layout is left as it was.
    virtual short LoadFromStream(char* text, unsigned int length, std::string* folder);
    virtual void GetTitle(unsigned char* buffer);
    virtual void SetTitle(unsigned char* text);
    virtual CLayoutHeader* GetHeader();
    virtual CLayoutBody* GetBody();
    virtual CLayoutRules* GetRules();
    virtual bool HasHeader();
    virtual bool HasBody();
    virtual bool HasRules();
    virtual qorTypes::DRect GetBoundsPt(bool withHeader, int rows, int columns, double s,
                                        qorTypes::DRect* headerBounds,
                                        qorTypes::DRect* rulesBounds,
                                        qorTypes::DRect* bodyBounds);
    virtual qorTypes::VRect GetBoundsPix(bool withHeader, int rows, int columns, double r,
                                         double s, qorTypes::VRect* headerBounds,
                                         qorTypes::VRect* rulesBounds,
                                         qorTypes::VRect* bodyBounds);
    virtual void Empty();
    virtual void ResetForLoad();
    virtual short GetPath(std::string* out);
    // With load, reads the file first; its code when that fails, and the path is kept.
    virtual short SetPath(std::string path, unsigned char load);
    virtual void InitLayout();
    virtual void DisposeLayout();
    virtual void CopyLayout(CLayout& other, unsigned char withData);

private:
    short _loadTag(char* content, int length, std::string* folder);

    unsigned char mTitle[256] = {};
    CLayoutHeader* mHeader = nullptr;
    CLayoutBody* mBody = nullptr;
    CLayoutRules* mRules = nullptr;
    NPath mPath;
};
