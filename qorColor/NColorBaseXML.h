// NColorBaseXML.h (qorColor)
// The base of every object of the colour model: one XML element whose attributes are the
// object's properties, read with the defaults its class declares.

#pragma once

#include "NBaseObject.h"
#include "NXML.h"

#include <string>

class NChecksum;
class NString;

class NColorBaseXML : public NBaseObject
{
    QOR_DECLARE_CREATABLE_CLASS(NColorBaseXML)
public:
    NColorBaseXML();
    explicit NColorBaseXML(NXML& element);
    NColorBaseXML(const char* text, unsigned length);
    NColorBaseXML(const NColorBaseXML& other);
    ~NColorBaseXML() override;

    virtual std::string MainKey();
    // A new document holding the element with the missing defaults appended.
    virtual NXML* Data();
    virtual int SetData(NXML& element);
    virtual bool Empty();

    // Reads look in the element first, then in the defaults; writes go to the element only.
    virtual bool AttributeForKey(const std::string& name, NString& value);
    virtual bool AttributeForKey(const std::string& name, double* value);
    virtual bool AttributeForKey(const std::string& name, float* value);
    virtual bool AttributeForKey(const std::string& name, int* value);
    virtual bool SetAttributeForKey(const std::string& name, NString& value);
    virtual bool SetAttributeForKey(const std::string& name, char* value);
    virtual bool SetAttributeForKey(const std::string& name, double value);
    virtual bool SetAttributeForKey(const std::string& name, float value);
    virtual bool SetAttributeForKey(const std::string& name, int value);

    virtual void UpdateChecksum(NChecksum* checksum);
    virtual NColorBaseXML& operator=(const NColorBaseXML& other);

    // The child element at `key` below the root, from the element or else from the defaults.
    bool ObjectForKey(const std::string& key, NXML& out);
    bool SetObjectForKey(const std::string& key, NXML& in);

protected:
    void _save(NXML& out);
    void _load(NXML& element);
    void _copy(const NColorBaseXML& other);
    // The root of the element, made on the first write.
    void _makeRoot();
    virtual void _init() {}
    virtual void _dispose() {}

    NXML mData;
    NXML mDefaults;
};
