// NRipCache.h (qorRipEngine)
// The job's source cache: the loaded source objects, one per source id.

#pragma once

#include "NBaseObject.h"
#include "NPath.h"
#include "NString.h"

#include <string>
#include <utility>
#include <vector>

class NRObject;
class NRipSource;

class NRipCache : public NBaseObject
{
    QOR_DECLARE_CREATABLE_CLASS(NRipCache)
public:
    NRipCache();
    ~NRipCache() override;

    // The object registered under `id` (without case), kept by the cache; or null.
    NRObject* ObjectCacheByID(const NString& id);
    // The folder against which the cache's sources resolve.
    NPath ParentURL();
    // Registers `object` under `id`; the cache takes it.
    void PushBack(NRObject* object, NString& id, NRipSource* source, bool shared);

private:
    std::vector<std::pair<std::string, NRObject*>> objects;
    NPath parentURL;
};
