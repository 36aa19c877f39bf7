// CLayoutTextItem.h (qorOlderLayer)
// A layout box holding a text of bounded length, drawn with a font, size, style and
// justification.

#pragma once

#include "CLayoutItem.h"
#include "CScaledShort.h"

class CLayoutTextItem : public CLayoutItem
{
public:
    // Font names keep at most this many bytes.
    static constexpr int kFontNameMax = 32;

    CLayoutTextItem(CMemoryController* controller, CLayoutElement* super);
    CLayoutTextItem(CLayoutTextItem& other, CLayoutElement* super);
    ~CLayoutTextItem() override;

    uint32_t GetClassID() override { return kLayoutTextItemID; }
    CLayoutElement* Clone(CLayoutElement* super) override;
    void DrawSelf(void* drawer, double s) override;
    // colour is packed 0xRRGGBBxx.
    void DrawSelfSelected(void* drawer, int colour, double s) override;
    unsigned char SetOptionValue(char* name, char* value, int length,
                                 std::string* folder) override;
    void Reset() override;
    void Scale(double x) override;

    virtual CLayoutTextItem& operator=(CLayoutTextItem& other);
    virtual void GetString(unsigned char* buffer);
    virtual void GetStringFilled(unsigned char* buffer);
    virtual int GetStringCroped(unsigned char* buffer);
    virtual void SetString(unsigned char* text);
    virtual void SetStringFilled(unsigned char* text);
    virtual void SetStringUnfilled(unsigned char* text);
    virtual int SetStringCroped(unsigned char* text);
    virtual int GetMaxLength();
    virtual void SetMaxLength(int n);
    virtual unsigned char GetFillChar();
    virtual void SetFillChar(unsigned char c);
    virtual void GetFontName(unsigned char* buffer);
    virtual void SetFontName(unsigned char* text);
    virtual short GetFontNum();
    virtual void SetFontNum(short number);
    virtual short GetFontSize(double s);
    virtual void SetFontSize(short size, double s);
    virtual unsigned char GetFontStyle();
    virtual void SetFontStyle(unsigned char bits);
    virtual void AddFontStyle(unsigned char bits);
    virtual void SupFontStyle(unsigned char bits);
    virtual short GetTextJust();
    virtual void SetTextJust(short justification);
    virtual void InitLayoutTextItem();
    virtual void DisposeLayoutTextItem();
    virtual void CopyLayoutTextItem(CLayoutTextItem& other);

    // Sets the drawer's font by name, then by number.
    static void SetDrawFont(void* drawer, char* name, short number, unsigned char style);

protected:
    // The maximum length as the filled and cropped forms use it: 0 to 255.
    int _formLength();
    // The text cut to the maximum length.
    void _crop(const unsigned char* text, unsigned char* out);

    unsigned char mText[256] = {};
    int32_t mMaxLength = 255;
    uint8_t mFillChar = ' ';
    char mFontName[kFontNameMax + 1] = {};
    int16_t mFontNum = 0;
    CScaledShort mFontSize;
    uint8_t mFontStyle = 0;
    int16_t mTextJust = 0;
};
