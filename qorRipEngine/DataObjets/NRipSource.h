// NRipSource.h (qorRipEngine)
// One element "Source" of a job's sources list: a file the pages draw from, or content given
// inline as a "Data" child. Its refactor turns the URL as written into the path of an existing
// local file; its export copies the file into an export folder.

#pragma once

#include "NRipBaseObject.h"

// The host's source resolver: URL as written (variables replaced), path found so far, the
// address of a replacement text (null on entry), user data. Negative: the source is missing;
// a replacement given with a positive result was allocated with malloc and is freed here.
using NRipSourceResolver = int (*)(const char* url, const char* path, char** replacement,
                                   void* userData);

class NRipSource : public NRipBaseObject
{
    QOR_DECLARE_CREATABLE_CLASS(NRipSource)
public:
    NRipSource();
    NRipSource(NPath& parentURL, NBaseObject* parent, NRipSourceResolver resolver, void* data);
    NRipSource(NDataContainer* data, NPath& parentURL, NBaseObject* parent,
               NRipSourceResolver resolver, void* userData);
    NRipSource(const NRipSource& source, NBaseObject* parent);
    ~NRipSource() override;

    using NRipBaseObject::Clone;
    using NRipBaseObject::operator=;
    void Clone(NRipBaseObject& source) override;
    virtual NRipSource& operator=(const NRipSource& source);

    // -39 when the file cannot be found or copied (after the reports and a FATAL log line).
    int Refactor(unsigned long flags, NRipBasePtrArray* scope) override;
    void Unrefactor(unsigned long flags) override;
    int Export(NPath& folder, NString& name, unsigned long flags, NRipBasePtrArray* scope) override;

    void SetParentURL(NPath& path) { parentURL = path; }
    const NPath& ParentURL() const { return parentURL; }

    // The inline content as text: -1 before the refactor; 0 with `out` unchanged when the
    // source has no "type" or no "Data".
    int DataContents(NString& out);
    // Stores `content` as the inline content of the given type and clears the URL.
    int SetDataContents(NString& type, NString& content);
    // Copies a file of a network volume to the local temporary folder and points the
    // working copy at it.
    int RemoteToLocal();

private:
    void _copySource(const NRipSource& source);
    bool _checkSource(NRipBasePtrArray* scope);
    void _offerURL(NString& url, NPath& base, NRipBasePtrArray* scope, bool& done);
    NPath _resolve(const NString& url, const NPath& base);

    NPath parentURL;
    NRipSourceResolver resolver = nullptr;
    void* resolverData = nullptr;
};
