// NRObject.cpp (qorRipEngine)

#include "NRObject.h"

#include <strings.h>

#include <cstring>

// Holds the state common to source objects and supplies neutral defaults for subclasses to
// override: Export succeeds without doing anything, while DataProvider refuses each key. SplitKey,
// SameName and Answer are the building blocks for such an override, which splits the key, compares
// the pieces and writes the reply.
QOR_IMPLEMENT_RUNTIME_CLASS(NRObject, NBaseObject)

NRObject::NRObject() = default;

NRObject::~NRObject() = default;

NRObject& NRObject::operator=(NRObject& source)
{
    // The qualified call copies just the base fields, even when a subclass overrides Clone.
    if (&source != this)
        NRObject::Clone(source);
    return *this;
}

void NRObject::Clone(NRObject& source)
{
    parent = source.parent;
    parentURL = source.parentURL;
    observing = source.observing;
    checksum = source.checksum;
}

void NRObject::SetParent(NBaseObject* object)
{
    parent = object;
}

NBaseObject* NRObject::GetParent()
{
    return parent;
}

uint32_t NRObject::Checksum()
{
    return checksum;
}

void NRObject::UpdateChecksum()
{
}

void NRObject::Resize(NString const&, NString const&, unsigned long)
{
}

int NRObject::Export(NPath&, NString&, unsigned long, NRipBasePtrArray*)
{
    return 0;
}

int NRObject::DataProvider(const char*, char*, unsigned long*)
{
    return -1;
}

void NRObject::AddObservers()
{
    observing = true;
}

void NRObject::RemoveObservers()
{
    observing = false;
}

void NRObject::Notifications(std::string const&, void*, NBaseObject*)
{
}

void NRObject::SetParentURL(NPath& folder)
{
    parentURL = folder;
}

void NRObject::SplitKey(const char* key, std::string& group, std::string& rest)
{
    const std::string text = key ? key : "";
    const std::size_t dot = text.find('.');
    // "a.b.c" gives group "a" and rest "b.c"; without a dot npos makes the whole text the group. A
    // null key counts as empty.
    group = text.substr(0, dot);
    rest = dot == std::string::npos ? std::string() : text.substr(dot + 1);
}

bool NRObject::SameName(const std::string& piece, const char* name)
{
    return strcasecmp(piece.c_str(), name) == 0;
}

int NRObject::Answer(const std::string& answer, char* buffer, unsigned long* length)
{
    // Equality is refused as well, because the zero byte needs room: a 4-character answer needs a
    // capacity of 5.
    if (!buffer || !length || answer.size() >= *length)
        return -1;
    std::memcpy(buffer, answer.data(), answer.size());
    buffer[answer.size()] = '\0';
    *length = answer.size();
    return 0;
}
