// NRipCacheDouble.cpp (qorRipEngine tests)
// A stand-in for the job's source cache: objects registered by id.

#include "NRipCache.h"

#include "NRObject.h"

#include <cstring>

QOR_IMPLEMENT_CREATABLE_CLASS(NRipCache, NBaseObject)

NRipCache::NRipCache() = default;

NRipCache::~NRipCache()
{
    for (auto& entry : objects)
        delete entry.second;
}

NRObject* NRipCache::ObjectCacheByID(const NString& id)
{
    for (auto& entry : objects)
        if (strcasecmp(entry.first.c_str(), id.Data(4).c_str()) == 0)
            return entry.second;
    return nullptr;
}

NPath NRipCache::ParentURL()
{
    return parentURL;
}

void NRipCache::PushBack(NRObject* object, NString& id, NRipSource*, bool)
{
    object->SetParent(this);
    objects.emplace_back(id.Data(4), object);
}
