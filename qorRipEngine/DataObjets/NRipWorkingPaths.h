// NRipWorkingPaths.h (qorRipEngine)
// The job's working folders ("$SourcesFolder" and its kin), which replace a leading working-path
// variable of a path by that folder.

#pragma once

#include "NRipBaseObject.h"

class NRipWorkingPaths : public NRipBaseObject
{
    QOR_DECLARE_CREATABLE_CLASS(NRipWorkingPaths)
public:
    NRipWorkingPaths();
    NRipWorkingPaths(NPath& folder, NBaseObject* parent);
    ~NRipWorkingPaths() override;

    // Replaces a leading working-path variable of `path` by its folder's path.
    void Resolve(NString* path, unsigned long flags);
};
