// NRObject.h (qorRipEngine)
// A loaded source object: one per source of a job, owned and shared by the job's source cache.

#pragma once

#include "NBaseObject.h"
#include "NPath.h"

#include <cstdint>
#include <string>

class NRipBasePtrArray;
class NString;

// The base answers no query, loads nothing and has checksum 0. Images are handed out by the
// image sources (NRImage::GetImage); ask IsKindOf(NRImage) first.
class NRObject : public NBaseObject
{
    QOR_DECLARE_RUNTIME_CLASS(NRObject)
public:
    NRObject();
    NRObject(const NRObject&) = delete;
    ~NRObject() override;

    // Copies parent, parent URL, observing flag and checksum, never what was loaded.
    virtual NRObject& operator=(NRObject& source);
    virtual void Clone(NRObject& source);
    using NBaseObject::Clone;

    // The owner (the job's source cache), never deleted by the object.
    virtual void SetParent(NBaseObject* object);
    virtual NBaseObject* GetParent();
    NBaseObject* Parent() const { return parent; }

    virtual uint32_t Checksum();
    virtual void UpdateChecksum();
    virtual void Resize(NString const& key, NString const& value, unsigned long flags);
    // Copies the object's own extra files into `folder`; 0, or a failure code.
    virtual int Export(NPath& folder, NString& name, unsigned long flags,
                       NRipBasePtrArray* scope);
    // Writes the answer to `key` into `buffer` when it is shorter than the capacity *length:
    // the text and a zero byte, *length = the text's length, result 0. Otherwise nothing is
    // written, *length is kept and the result is -1.
    virtual int DataProvider(const char* key, char* buffer, unsigned long* length);
    virtual void AddObservers();
    virtual void RemoveObservers();
    virtual void Notifications(std::string const& name, void* object, NBaseObject* sender);

    void SetParentURL(NPath& folder);
    const NPath& ParentURL() const { return parentURL; }
    bool IsObserving() const { return observing; }

protected:
    // Splits `key` at its first "." into group and rest (the rest is empty without a ".").
    static void SplitKey(const char* key, std::string& group, std::string& rest);
    // Case-insensitive comparison of a key piece with a name.
    static bool SameName(const std::string& piece, const char* name);
    // The query answer protocol: copies `answer` when it fits, else leaves everything as is.
    static int Answer(const std::string& answer, char* buffer, unsigned long* length);

    NBaseObject* parent = nullptr;
    NPath parentURL;
    bool observing = false;
    uint32_t checksum = 0;
};
