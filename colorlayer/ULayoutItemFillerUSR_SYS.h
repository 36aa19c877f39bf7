// ULayoutItemFillerUSR_SYS.h (qorOlderLayer)
// Fills "__USR_SYS_" layout fields from the system's user data container, and back.

#pragma once

class CDataContainer;
class CLayoutFieldItem;

// Each value is the element 'IDuS', id 1, named by the field's key, holding a Pascal string.
class ULayoutItemFillerUSR_SYS
{
public:
    static const unsigned int kUserSystemTag = 0x49447553;     // 'IDuS'

    // Nothing without a container; an element not found leaves the field and gives 0; another
    // container error is returned.
    static short FillLayoutItem(CLayoutFieldItem* item, const unsigned char* key,
                                CDataContainer* data);
    // The field's displayed text replaces the element of that name, or is added.
    static short FillDataItem(CLayoutFieldItem* item, const unsigned char* key,
                              CDataContainer* data);
};
