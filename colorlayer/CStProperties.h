// CStProperties.h (qorOlderLayer)
// The process-wide holder of the current document properties and of the user data containers
// of the current document and of the system. Nothing it points to is owned.

#pragma once

#include <atomic>

class CDataContainer;
class CPSProperties;

// The stored pointers are process-wide (the holder object carries no state) and are null until
// set; layouts that need different properties must not be drawn on two threads at once.
class CStProperties
{
public:
    // A non-zero makeCurrent makes the new object the current holder.
    explicit CStProperties(unsigned char makeCurrent);
    // Leaves the current pointer alone.
    virtual ~CStProperties();

    static void SetProperties(CPSProperties* properties);
    static void SetIDataUserDoc(CDataContainer* data);
    static void SetIDataUserSys(CDataContainer* data);
    static CPSProperties* GetProperties();
    static CDataContainer* GetIDataUserDoc();
    static CDataContainer* GetIDataUserSys();

    // The current holder, and the one a temporary holder replaced.
    static std::atomic<CStProperties*> sStProperties;
    static std::atomic<CStProperties*> sStPropertiesSaved;
};
