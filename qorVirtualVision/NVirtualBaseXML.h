// NVirtualBaseXML.h (qorVirtualVision)
// Base of the virtual-vision model objects: attributes kept as text in an XML element, with a
// second element of defaults read where the first lacks an attribute.

#pragma once

#include "NXML.h"

#include <string>

class NString;

// Getters parse the text on every call; setters write into `element`, creating its root named
// MainKey(). Saving writes `element` and then every default attribute it lacks. No operation
// throws to its caller. Objects are destroyed through their own class (no virtual destructor).
class NVirtualBaseXML
{
public:
    NVirtualBaseXML() = default;
    NVirtualBaseXML(const NVirtualBaseXML&) = delete;

    virtual std::string MainKey() const = 0;
    // The object as a new document.
    virtual NXML Data();
    virtual void SetData(NXML& xml);
    // False when `element` has a root and the element at MainKey() exists in it.
    virtual bool Empty();
    virtual NVirtualBaseXML& operator=(const NVirtualBaseXML& other);

    bool AttributeForKey(const std::string& key, NString& out) const;
    bool AttributeForKey(const std::string& key, double& out) const;
    bool AttributeForKey(const std::string& key, int& out) const;
    bool SetAttributeForKey(const std::string& key, const NString& value);
    bool SetAttributeForKey(const std::string& key, const char* value);
    bool SetAttributeForKey(const std::string& key, double value);
    bool SetAttributeForKey(const std::string& key, int value);

protected:
    ~NVirtualBaseXML() = default;

    virtual void _init() {}
    virtual void _copy(const NVirtualBaseXML& other);
    virtual void _load(NXML& xml);
    virtual void _save(NXML& out);
    virtual void _dispose() {}

    // The text of an attribute of `element`, else of `defaults`; false when neither has it.
    bool _text(const std::string& key, std::string& out) const;
    // Writes the base rule into out: a copy of `element` (or a new root), then the missing
    // defaults in their order.
    void _saveBase(NXML& out, bool withDefaults);
    // The root name of a document, or MainKey() when it has none.
    std::string _rootKey(NXML& xml) const;

    mutable NXML element;
    mutable NXML defaults;
};

// The name of a document's root element; empty without a document.
std::string qorVV_rootName(NXML& xml);
