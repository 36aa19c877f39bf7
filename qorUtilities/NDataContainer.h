// NDataContainer.h (qorUtilities)
// The interface of a small document addressed by dotted key paths; NXML implements it.
// Every operation has a default that does nothing and answers no (false, 0, an empty text or
// null); the setters of C strings and NString values, the NString attribute getter, the
// document as one text and assignment are implemented here in terms of the others.

#pragma once

#include "NBaseObject.h"

#include <cstdint>
#include <iosfwd>
#include <list>
#include <string>

class NDataContainerArray;
class NString;

// One attribute: its name and its value, as bytes in the container's encoding.
struct NDataContainerAttributes
{
    std::string name;
    std::string value;
};

class NDataContainer : public NBaseObject
{
    QOR_DECLARE_CREATABLE_CLASS(NDataContainer)
public:
    NDataContainer() = default;
    NDataContainer(const NDataContainer&) = default;
    ~NDataContainer() override;
    using NBaseObject::Clone;

    // Load and save. Create answers 0 on success, -1 on failure. flags of SaveToStream:
    // bit 0 indents one element per line, bit 1 writes the declaration line.
    virtual bool LoadFromFile(const std::string& path);
    virtual bool LoadFromStream(std::istream& stream);
    virtual long Create(const std::string& rootName);
    virtual bool SaveToFile(const std::string& path);
    virtual bool SaveToStream(std::ostream& stream, unsigned long flags);

    // Reading by key. GetObjectForKey copies the element at the key (index -1) or one of its
    // element children into `target`; GetObjectsForKey appends copies of all element children
    // to `target`; EnumKeys calls `callback` with the name of each element child.
    virtual bool GetObjectForKey(const std::string& key, NDataContainer& target, int index);
    virtual bool GetObjectsForKey(const std::string& key, NDataContainerArray& target);

    // Writing by key.
    virtual bool InsertObjectsIntoKey(const std::string& key, NDataContainerArray& objects);
    virtual bool SetObjectForKey(const std::string& key, NDataContainer& object);
    virtual bool SetValueForKey(const std::string& key, const std::string& value);
    virtual bool SetAttributesForKey(const std::string& key,
                                     std::list<NDataContainerAttributes>& attributes);
    virtual bool SetAttributeForKey(const std::string& key, const std::string& name,
                                    const std::string& value);
    virtual bool RemoveAttributeForKey(const std::string& key, const std::string& name);
    virtual bool RemoveAttributesForKey(const std::string& key);
    virtual bool RemoveObjectForKey(const std::string& key, int index);
    virtual bool RemoveObjectForKey(const std::string& key, std::list<std::string> names);
    virtual bool EnumKeys(const std::string& key,
                          int (*callback)(const std::string& name, void* userData),
                          void* userData);

    // The whole document.
    virtual int64_t Count();
    // Calls Clone(source) unless `source` is this container.
    virtual NDataContainer& operator=(NDataContainer& source);
    // Copies the document of `source` into this container; the interface has none.
    virtual void Clone(NDataContainer& source);
    virtual bool Empty();
    virtual std::string GetMainKey();
    virtual std::string GetMainValue();
    virtual std::list<NDataContainerAttributes>* GetMainAttributesPtr();
    virtual bool GetMainAttributeByName(const std::string& name, std::string& value);

    // The C string's bytes are stored as given (a leading byte-order mark is taken off).
    virtual bool SetValueForKey(const std::string& key, const char* value);
    // The value is converted into the container's encoding first.
    virtual bool SetValueForKey(const std::string& key, const NString& value);
    // On success `value` gets the bytes labelled with the container's encoding; otherwise it
    // is left unchanged.
    virtual bool GetMainAttributeByName(const std::string& name, NString& value);
    // The text SaveToStream writes, or an empty text when it fails; never throws.
    virtual std::string GetAsString(unsigned long flags);
    // LoadFromStream over `text`; false when it fails; never throws.
    virtual bool SetAsString(const std::string& text);

    // The encoding the container keeps its texts in: always UTF-8 (4).
    int32_t Encoding() const { return encoding; }

    // A ready-made empty text.
    static const std::string EMPTY_STRING;

protected:
    int32_t encoding = 4;
};
