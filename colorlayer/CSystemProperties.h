// CSystemProperties.h (qorOlderLayer)
// The system data container that fills the "__SYS_..." and "__USR_SYS_..." fields of a layout,
// loaded from a file that the caller names.

#pragma once

#include <memory>
#include <string>

class CDataContainer;
class CNewDataController;

class CSystemProperties
{
public:
    CSystemProperties();
    CSystemProperties(const CSystemProperties&) = delete;
    CSystemProperties& operator=(const CSystemProperties&) = delete;
    virtual ~CSystemProperties();

    // Empties the container, then loads it from the file when the path is not empty: the
    // loader's code (-1 for a file that cannot be opened), 0 for an empty path.
    virtual short SetFilePath(std::string path);
    // The vendor name is not used by this system.
    virtual void SetVendorName(std::string name);
    // Owned by the object; valid while it lives.
    virtual CDataContainer* GetIData();

private:
    // Declared in this order so that the container goes before its controller.
    std::unique_ptr<CNewDataController> mController;
    std::unique_ptr<CDataContainer> mContainer;
};
