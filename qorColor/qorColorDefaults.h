// qorColorDefaults.h (qorColor)
// Default attributes of a colour object as a table, and the checksum step that adds the texts
// of named attributes in order.

#pragma once

#include "NChecksum.h"
#include "NColorBaseXML.h"
#include "NString.h"

#include <Poco/AutoPtr.h>
#include <Poco/XML/NamePool.h>

#include <string>

struct ColorDefault
{
    const char* name;
    const char* value;
};

// Makes `defaults` a root `root` carrying the table's attributes in table order. A new
// document's name pool is costly to make: the defaults join the pool of the object's own data
// document when it has one (an object and its copies share that pool already), else they get a
// small pool of their own.
template <size_t N>
void fillDefaults(NXML& defaults, const std::string& root, const ColorDefault (&table)[N],
                  NXML* data = nullptr)
{
    defaults.Init();
    Poco::XML::NamePool* shared = data != nullptr && data->GetMainAttributesPtr() != nullptr
                                      ? data->Pool()
                                      : nullptr;
    if (shared == nullptr || defaults.Create(root, shared) != 0) {
        Poco::AutoPtr<Poco::XML::NamePool> pool(new Poco::XML::NamePool(4 * (N + 1) + 1));
        defaults.Create(root, pool);
    }
    for (const ColorDefault& row : table)
        defaults.SetAttributeForKey(root, row.name, row.value);
}

// The same without attributes: an empty root.
inline void fillDefaults(NXML& defaults, const std::string& root)
{
    defaults.Init();
    Poco::AutoPtr<Poco::XML::NamePool> pool(new Poco::XML::NamePool(5));
    defaults.Create(root, pool);
}

// Adds the text of each named attribute (defaults apply; an absent one adds nothing).
template <size_t N>
void checksumAttributes(NColorBaseXML& object, NChecksum* checksum, const char* const (&names)[N])
{
    for (const char* name : names) {
        NString text;
        if (object.AttributeForKey(name, text))
            checksum->Update(text.Data());
    }
}
