// NRipWorkingPaths.h (qorRipEngine)
// The working paths of a print scheme ("WorkingPaths"): an ordered list of working paths that
// turns a reference beginning with a working-path variable ("$JobsFolder/a.tif") into the
// absolute path of an existing file.

#pragma once

#include "NRipBaseObject.h"

#include <vector>

class NRipWorkingPath;

// Contract:
// - Refactor appends the five automatic paths ("$JobsFolder", "$SourcesFolder",
//   "$ProfilesFolder", "$OuputFolder", "$WorkingDirectory") after the loaded ones; Unrefactor
//   takes them away again and unrefactors the loaded ones. They are never saved.
// - Resolve reads refactored paths only and never throws.
class NRipWorkingPaths : public NRipBaseObject
{
    QOR_DECLARE_CREATABLE_CLASS(NRipWorkingPaths)
public:
    using iterator = std::vector<NRipWorkingPath*>::iterator;

    NRipWorkingPaths();
    NRipWorkingPaths(NPath& folder, NBaseObject* parent);
    NRipWorkingPaths(NDataContainer* data, NPath& folder, NBaseObject* parent);
    NRipWorkingPaths(const NRipWorkingPaths& source, NBaseObject* parent);
    NRipWorkingPaths(const NRipWorkingPaths&) = delete;
    ~NRipWorkingPaths() override;

    using NRipBaseObject::Clone;
    using NRipBaseObject::operator=;
    void Clone(NRipBaseObject& source) override;
    int SetData(NDataContainer* data) override;
    NDataContainer* GetData(int which) override;
    void Clear() override;
    // 1: no paths; 0: every path is automatic ("auto" not empty); otherwise true.
    bool Empty(int which) override;
    int Refactor(unsigned long flags, NRipBasePtrArray* scope) override;
    void Unrefactor(unsigned long flags) override;
    virtual NRipWorkingPaths& operator=(const NRipWorkingPaths& source);

    // 0 when `text` became the absolute path of an existing file or folder; -1 otherwise, the
    // text unchanged. Bit 0 of `flags` allows the search by file name below a path's folder.
    int Resolve(NString* text, unsigned long flags);
    int Resolve(NDataContainer* data, unsigned long flags);
    // The next path after `start` whose "var" equals `var` (without case): -2 searches from the
    // first, -1 finds nothing.
    void GetNextPath(NString var, NRipWorkingPath** path, int start);
    // Copies of the other's paths are appended after this list's.
    void Merge(NRipWorkingPaths& other);
    // The folder of the list and of every path in it.
    void SetParentURL(NPath& folder);
    NPath& GetParentURL() { return folder; }

    unsigned int Size() const { return static_cast<unsigned int>(paths.size()); }
    NRipWorkingPath* operator[](unsigned int index);
    iterator Begin() { return paths.begin(); }
    iterator End() { return paths.end(); }
    // Appends the path; the list becomes its parent and owner.
    void PushBack(NRipWorkingPath* path);

    int _load(NDataContainer* data);
    int _save(NDataContainer** out, int which);
    void _copy(const NRipWorkingPaths& source);

private:
    int _resolve(NString* text, unsigned long flags);
    void _removeAutomatic();
    void _addAutomatic(unsigned long flags, NRipBasePtrArray* scope);

    NPath folder;
    std::vector<NRipWorkingPath*> paths;
    int refactorResult = 0;
};
