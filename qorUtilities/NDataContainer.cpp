// NDataContainer.cpp (qorUtilities)

#include "NDataContainer.h"

#include "NDataContainerArray.h"
#include "NString.h"

#include <sstream>

// Supplies the fallback behaviour of the container interface: the storage operations answer no,
// and a few conveniences are built on them through virtual calls. A derived class that overrides
// the std::string forms of SetValueForKey and GetMainAttributeByName, plus SaveToStream,
// LoadFromStream and Clone, gets the C string, NString, whole-text and assignment forms through
// this base. Values travel between the two layers as plain std::string bytes.
QOR_IMPLEMENT_CREATABLE_CLASS(NDataContainer, NBaseObject)

const std::string NDataContainer::EMPTY_STRING;

NDataContainer::~NDataContainer() = default;

bool NDataContainer::LoadFromFile(const std::string&)
{
    return false;
}

bool NDataContainer::LoadFromStream(std::istream&)
{
    return false;
}

long NDataContainer::Create(const std::string&)
{
    return 0;
}

bool NDataContainer::SaveToFile(const std::string&)
{
    return false;
}

bool NDataContainer::SaveToStream(std::ostream&, unsigned long)
{
    return false;
}

bool NDataContainer::GetObjectForKey(const std::string&, NDataContainer&, int)
{
    return false;
}

bool NDataContainer::GetObjectsForKey(const std::string&, NDataContainerArray&)
{
    return false;
}

bool NDataContainer::InsertObjectsIntoKey(const std::string&, NDataContainerArray&)
{
    return false;
}

bool NDataContainer::SetObjectForKey(const std::string&, NDataContainer&)
{
    return false;
}

bool NDataContainer::SetValueForKey(const std::string&, const std::string&)
{
    return false;
}

bool NDataContainer::SetAttributesForKey(const std::string&, std::list<NDataContainerAttributes>&)
{
    return false;
}

bool NDataContainer::SetAttributeForKey(const std::string&, const std::string&,
                                        const std::string&)
{
    return false;
}

bool NDataContainer::RemoveAttributeForKey(const std::string&, const std::string&)
{
    return false;
}

bool NDataContainer::RemoveAttributesForKey(const std::string&)
{
    return false;
}

bool NDataContainer::RemoveObjectForKey(const std::string&, int)
{
    return false;
}

bool NDataContainer::RemoveObjectForKey(const std::string&, std::list<std::string>)
{
    return false;
}

bool NDataContainer::EnumKeys(const std::string&, int (*)(const std::string&, void*), void*)
{
    return false;
}

int64_t NDataContainer::Count()
{
    return 0;
}

// Taking a non-const reference makes this the class's copy assignment, so the compiler adds none
// for const sources and a temporary cannot be assigned.
NDataContainer& NDataContainer::operator=(NDataContainer& source)
{
    if (&source != this)
        Clone(source);
    return *this;
}

void NDataContainer::Clone(NDataContainer&)
{
}

bool NDataContainer::Empty()
{
    return true;
}

std::string NDataContainer::GetMainKey()
{
    return std::string();
}

std::string NDataContainer::GetMainValue()
{
    return std::string();
}

std::list<NDataContainerAttributes>* NDataContainer::GetMainAttributesPtr()
{
    return nullptr;
}

bool NDataContainer::GetMainAttributeByName(const std::string&, std::string&)
{
    return false;
}

bool NDataContainer::SetValueForKey(const std::string& key, const char* value)
{
    NString text(value);
    // The std::string argument selects the storage overload; passing value on unchanged would call
    // this method again without end.
    return SetValueForKey(key, text.Data());
}

bool NDataContainer::SetValueForKey(const std::string& key, const NString& value)
{
    // A text that cannot be written in the container's encoding would corrupt the document.
    NString text(value);
    // Only the local copy is converted, so the caller's value keeps its own encoding, and a
    // failure returns before the key is touched.
    if (!text.Convert(encoding))
        return false;
    return SetValueForKey(key, text.Data());
}

bool NDataContainer::GetMainAttributeByName(const std::string& name, NString& value)
{
    std::string text;
    if (!GetMainAttributeByName(name, text))
        return false;
    // The bytes arrive without a label, so the container's encoding has to be attached here.
    value.Assign(text, encoding);
    return true;
}

std::string NDataContainer::GetAsString(unsigned long flags)
{
    try {
        std::stringstream stream;
        if (SaveToStream(stream, flags))
            return stream.str();
    }
    catch (...) {
    }
    // Reached when saving answers false or throws; anything already written goes away with the
    // local stream, so a partial document is not returned.
    return std::string();
}

bool NDataContainer::SetAsString(const std::string& text)
{
    try {
        std::stringstream stream(text);
        // Nothing is rolled back here: after a false answer the container holds whatever
        // LoadFromStream left in it.
        return LoadFromStream(stream);
    }
    catch (...) {
    }
    return false;
}
