// NInformation.h (qorColor)
// An information dictionary: ordered texts with a kind number under keys compared without
// regard to case, kept in the text of one element as "[key|kind|value]" entries. NIData is
// the "IData" element of a coloration, NColorLibData the "ColorLibData" element of an item.

#pragma once

#include "NColorBaseXML.h"
#include "NDictionary.h"
#include "NString.h"

#include <string>

// One value of a dictionary and its kind (19: text, the kind every writer uses).
struct TInfoEle
{
    NString value;
    int kind = 19;
};

class NInformation : public NColorBaseXML
{
    QOR_DECLARE_CREATABLE_CLASS(NInformation)
public:
    NInformation();
    explicit NInformation(NXML& element);
    NInformation(const char* text, unsigned length);
    NInformation(const NInformation& other);
    NInformation& operator=(const NInformation& other);
    ~NInformation() override;

    std::string MainKey() override;
    // The data document with the entries as the root's text (unchanged when there are none).
    NXML* Data() override;
    // Replaces the entries by those of the element's text; 0, or -1 on an exception.
    int SetData(NXML& element) override;

    // Stores the value in the dictionary only; the data document is not touched.
    bool SetValueForKey(const std::string& key, NString& value, int kind);
    bool ValueForKey(const std::string& key, NString& value, int* kind);
    NDictionary<TInfoEle>& Dictionary() { return mDictionary; }

private:
    void _read();

    NDictionary<TInfoEle> mDictionary;
};

class NIData : public NInformation
{
public:
    using NInformation::NInformation;
    NIData() = default;
    NIData(const NIData& other) = default;
    NIData& operator=(const NIData& other) = default;
    ~NIData() override;
    std::string MainKey() override;
};

class NColorLibData : public NInformation
{
public:
    using NInformation::NInformation;
    NColorLibData() = default;
    NColorLibData(const NColorLibData& other) = default;
    NColorLibData& operator=(const NColorLibData& other) = default;
    ~NColorLibData() override;
    std::string MainKey() override;
};
