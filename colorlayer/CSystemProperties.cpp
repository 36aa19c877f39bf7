// CSystemProperties.cpp (qorOlderLayer)

#include "CSystemProperties.h"

#include "CDataContainer.h"
#include "CNewDataController.h"
#include "UDataContainer.h"

#include <utility>

// The container takes the controller's pointer, so mController has to be declared, and thus built,
// first.
CSystemProperties::CSystemProperties()
    : mController(new CNewDataController),
      mContainer(new CDataContainer(mController.get()))
{
}

CSystemProperties::~CSystemProperties()
{
    mContainer.reset();
    mController.reset();
}

short CSystemProperties::SetFilePath(std::string path)
{
    // Emptying first means that no field of an earlier file survives an empty path.
    mContainer->Empty();
    if (path.empty())
        return 0;
    const short result = UDataContainer::LoadFromFile(mContainer.get(), std::move(path));
    // A load that stops midway may have added fields already.
    if (result != 0)
        mContainer->Empty();
    return result;
}

void CSystemProperties::SetVendorName(std::string name)
{
}

CDataContainer* CSystemProperties::GetIData()
{
    return mContainer.get();
}
