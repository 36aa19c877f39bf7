// NRipSources.h (qorRipEngine)
// The element "Sources": the ordered list of a job's sources, the folder they resolve against
// and the host's resolver; gives new ids, finds sources, and provides the variables
// "${SourceID@n.attribute}".

#pragma once

#include "NRipBaseObject.h"
#include "NRipSource.h"

#include <vector>

class NRipSources : public NRipBaseObject
{
    QOR_DECLARE_CREATABLE_CLASS(NRipSources)
public:
    using Iterator = std::vector<NRipSource*>::iterator;

    NRipSources();
    NRipSources(NPath& parentURL, NBaseObject* parent, NRipSourceResolver resolver, void* data);
    NRipSources(NDataContainer* data, NPath& parentURL, NBaseObject* parent,
                NRipSourceResolver resolver, void* userData);
    NRipSources(const NRipSources& source, NBaseObject* parent);
    ~NRipSources() override;

    using NRipBaseObject::Clone;
    using NRipBaseObject::operator=;
    void Clone(NRipBaseObject& source) override;
    virtual NRipSources& operator=(const NRipSources& source);

    int SetData(NDataContainer* data) override;
    NDataContainer* GetData(int which) override;
    void Clear() override;
    bool Empty(int which) override;
    int ReplaceValue(NString& key, NString& value, int mode, unsigned long flags) override;
    int Refactor(unsigned long flags, NRipBasePtrArray* scope) override;
    void Unrefactor(unsigned long flags) override;
    int Export(NPath& folder, NString& name, unsigned long flags, NRipBasePtrArray* scope) override;

    size_t Size() const { return sources.size(); }
    NRipSource* operator[](unsigned index) const;
    Iterator Begin() { return sources.begin(); }
    Iterator End() { return sources.end(); }
    // Appends `source`; the list becomes its parent and owner.
    void PushBack(NRipSource* source);
    // One more than the largest refactored "Id"; "1" for a list without refactored ids.
    NString NewSourceId();
    NRipSource* SourceById(const NString& id);
    void SetParentURL(NPath& path);

    int _load(NDataContainer* data);
    int _save(NDataContainer** out, int which);
    void _copy(const NRipSources& source);

private:
    void _deleteSources();
    int _checkSources(unsigned long flags, NRipBasePtrArray* scope);
    int _dataProviderValue(int position, NString& attribute, NString& value,
                           unsigned long flags);

    std::vector<NRipSource*> sources;
    NPath parentURL;
    NRipSourceResolver resolver = nullptr;
    void* resolverData = nullptr;
};
