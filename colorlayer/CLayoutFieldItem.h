// CLayoutFieldItem.h (qorOlderLayer)
// A text item that shows a named data field: its typed value kept as the text, a caption before
// it, a suffix after it, a printf-style format, and the typed flavor it exchanges with a tagged
// data container.

#pragma once

#include "CLayoutTextItem.h"

class CDataContainer;

class CLayoutFieldItem : public CLayoutTextItem
{
public:
    // Boolean texts keep at most this many characters.
    static constexpr int kBoolTextMax = 32;

    CLayoutFieldItem(CMemoryController* controller, CLayoutElement* super);
    CLayoutFieldItem(CLayoutFieldItem& other, CLayoutElement* super);
    ~CLayoutFieldItem() override;

    uint32_t GetClassID() override { return kLayoutFieldItemID; }
    CLayoutElement* Clone(CLayoutElement* super) override;
    void DrawSelf(void* drawer, double s) override;
    unsigned char SetOptionValue(char* name, char* value, int length,
                                 std::string* folder) override;
    void Reset() override;

    virtual CLayoutFieldItem& operator=(CLayoutFieldItem& other);
    virtual void GetFieldName(unsigned char* buffer);
    virtual void SetFieldName(unsigned char* text);
    virtual unsigned char GetFieldType();
    virtual void SetFieldType(unsigned char type);
    virtual void GetCaption(unsigned char* buffer);
    virtual void SetCaption(unsigned char* text);
    virtual bool HaveCaption();
    virtual void UseCaption(unsigned char use);
    virtual long GetCaptionWidth(void* drawer, double s, unsigned char* prefix,
                                 unsigned char* suffix);
    virtual long DefaultCaptionWidth(double s);
    virtual void GetSufix(unsigned char* buffer);
    virtual void SetSufix(unsigned char* text);
    virtual bool HaveSufix();
    virtual void UseSufix(unsigned char use);
    virtual void GetFormat(unsigned char* buffer);
    virtual void SetFormat(unsigned char* text);
    virtual bool HaveFormat();
    virtual void GetTrueString(unsigned char* buffer);
    virtual void GetFalseString(unsigned char* buffer);
    virtual void SetTrueString(unsigned char* text);
    virtual void SetFalseString(unsigned char* text);
    virtual bool HaveBoolString();
    virtual void UseBoolString(unsigned char use);
    virtual void SetField(unsigned char* text);
    virtual void SetFieldBlank();
    virtual bool GetFieldAsBoolean();
    virtual void SetFieldAsBoolean(unsigned char v);
    virtual unsigned char GetFieldAsByte();
    virtual void SetFieldAsByte(unsigned char v);
    virtual short GetFieldAsShort();
    virtual void SetFieldAsShort(short v);
    virtual unsigned short GetFieldAsUShort();
    virtual void SetFieldAsUShort(unsigned short v);
    virtual long GetFieldAsLong();
    virtual void SetFieldAsLong(long v);
    virtual uint32_t GetFieldAsULong();
    virtual void SetFieldAsULong(uint32_t v);
    virtual float GetFieldAsFloat();
    virtual void SetFieldAsFloat(float v);
    virtual double GetFieldAsDouble();
    virtual void SetFieldAsDouble(double v);
    virtual void GetFieldAsString(unsigned char* buffer);
    virtual void SetFieldAsString(unsigned char* text);
    virtual uint32_t GetFieldAsDate();
    virtual void SetFieldAsDate(uint32_t date);
    virtual uint32_t GetFieldAsTime();
    virtual void SetFieldAsTime(uint32_t time);
    virtual void GetFieldAsPath(unsigned char* buffer);
    virtual void SetFieldAsPath(unsigned char* text);
    virtual short AddFlavors(CDataContainer* container, qorTypes::Point point);
    virtual bool IsAvailableFlavor(CDataContainer* container, unsigned short flavor,
                                   qorTypes::Point point);
    virtual short ReciveFlavors(CDataContainer* container, unsigned short flavor,
                                qorTypes::Point point, int index);
    virtual void InitLayoutFieldItem();
    virtual void DisposeLayoutFieldItem();
    virtual void CopyLayoutFieldItem(CLayoutFieldItem& other);

protected:
    // Classes of formatted values, each with the conversions a format may use for it.
    enum FormatClass
    {
        kFormatInteger,
        kFormatFloat,
        kFormatString,
        kFormatDate,
    };

    // Sets the type and, while no format was given, the type's default format; then the
    // format to use for this call (the stored one when it suits the class, else the default).
    const char* _prepare(unsigned char type, const char* defaultFormat, FormatClass kind);
    // Makes the formatted result the value text, cut to the maximum length.
    void _storeValue(const char* formatted);
    void _storeValue(const unsigned char* pascal);
    int32_t _readInteger();

    unsigned char mFieldName[256] = {};
    uint8_t mFieldType = 19;
    unsigned char mCaption[256] = {};
    uint8_t mUseCaption = 0;
    uint8_t mCaptionStyle = 1;
    long mDefaultCaptionWidth = 0;
    unsigned char mSufix[256] = {};
    uint8_t mUseSufix = 0;
    char mFormat[256] = {};
    uint8_t mDefaultFormat = 1;
    unsigned char mTrueText[kBoolTextMax + 1] = {};
    unsigned char mFalseText[kBoolTextMax + 1] = {};
    uint8_t mUseBoolText = 0;
};

// True when fmt may format a value of the class: exactly one conversion of it (three integer
// ones for dates and times), flags, width and precision below 100, no length modifier, no "*"
// and no "%n"; other text and "%%" are allowed.
bool IsLayoutFormatSafe(const char* fmt, int formatClass);
