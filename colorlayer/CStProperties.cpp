// CStProperties.cpp (qorOlderLayer)

#include "CStProperties.h"

// Keeps three unowned pointers in atomics local to this source and hands them out through static
// calls, so callers need no holder object. Each load or store is atomic by itself, but the three
// are independent: another thread can see a new properties pointer beside an old container.
std::atomic<CStProperties*> CStProperties::sStProperties{nullptr};
std::atomic<CStProperties*> CStProperties::sStPropertiesSaved{nullptr};

namespace
{

std::atomic<CPSProperties*> g_properties{nullptr};
std::atomic<CDataContainer*> g_userDoc{nullptr};
std::atomic<CDataContainer*> g_userSys{nullptr};

} // namespace

CStProperties::CStProperties(unsigned char makeCurrent)
{
    if (makeCurrent)
        sStProperties = this;
}

CStProperties::~CStProperties() = default;

void CStProperties::SetProperties(CPSProperties* properties)
{
    g_properties = properties;
}

void CStProperties::SetIDataUserDoc(CDataContainer* data)
{
    g_userDoc = data;
}

void CStProperties::SetIDataUserSys(CDataContainer* data)
{
    g_userSys = data;
}

CPSProperties* CStProperties::GetProperties()
{
    return g_properties;
}

CDataContainer* CStProperties::GetIDataUserDoc()
{
    return g_userDoc;
}

CDataContainer* CStProperties::GetIDataUserSys()
{
    return g_userSys;
}
