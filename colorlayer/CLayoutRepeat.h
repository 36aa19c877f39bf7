// CLayoutRepeat.h (qorOlderLayer)
// A container whose items are copies of a template, made once per repeat count and laid out
// across, down or all at the template's place.

#pragma once

#include "CLayoutContainer.h"

#include <string>

class CLayoutRepeat : public CLayoutContainer
{
public:
    // A count read from a layout file makes at most this many copies.
    static constexpr long kMaxRepeatCount = 10000;
    // Nor more elements in all, counting those inside nested repeats and containers; while a
    // layout is read, the bound holds for all copies of that layout together.
    static constexpr long kMaxRepeatElements = 20000;

    // While one lives on a thread, every copy its repeats make counts against one bound of
    // kMaxRepeatElements, nested counts multiplied. Past the bound the repeat makes no copies,
    // the failure is reported once, naming the source, and the budget stays exceeded.
    class ReadBudget
    {
    public:
        explicit ReadBudget(std::string source);
        ~ReadBudget();
        ReadBudget(const ReadBudget&) = delete;
        ReadBudget& operator=(const ReadBudget&) = delete;

        bool Exceeded() const { return mExceeded; }
        // Ends the read for another reason past a bound: reported once, naming the source.
        void Refuse(const std::string& reason);
        // The budget of the read under way on this thread, or null.
        static ReadBudget* Active();

    private:
        friend class CLayoutRepeat;
        bool _charge(long elements);

        std::string mSource;
        long mUsed = 0;
        bool mExceeded = false;
        ReadBudget* mOuter = nullptr;
    };

    // The element and everything a copy of it holds: items and templates, nested ones too.
    static long ElementsIn(CLayoutElement* element);

    CLayoutRepeat(CMemoryController* controller, CLayoutElement* super);
    CLayoutRepeat(CLayoutRepeat& other, CLayoutElement* super);
    ~CLayoutRepeat() override;

    uint32_t GetClassID() override { return kLayoutRepeatID; }
    CLayoutElement* Clone(CLayoutElement* super) override;
    unsigned char SetOptionValue(char* name, char* value, int length,
                                 std::string* folder) override;
    short LoadOptionsFromStream(char* text, int length, std::string* folder) override;
    void Reset() override;

    virtual CLayoutRepeat& operator=(CLayoutRepeat& other);
    virtual void EmptyTemplate();
    virtual double GetTemplateWidth(double s);
    virtual double GetTemplateHeight(double s);
    virtual void GetFieldName(unsigned char* buffer);
    virtual void SetFieldName(unsigned char* text);
    virtual short GetArrangement();
    virtual void SetArrangement(short arrangement);
    virtual long GetRepeatCount();
    virtual void SetRepeatCount(long n);
    virtual void InitLayoutRepeat();
    virtual void DisposeLayoutRepeat();
    virtual void CopyLayoutRepeat(CLayoutRepeat& other);

    int CountTemplate();
    CLayoutElement* GetTemplateItem(int index);
    // Appends to the template, which takes ownership.
    void AddTemplateItem(CLayoutElement* element);

protected:
    void _adoptLoaded(CLayoutElement* element) override;

    CList* mTemplate = nullptr;
    unsigned char mFieldName[256] = {};
    uint8_t mArrangement = 2;
};
