// ULayoutItemFillerUSR_CLR.h (qorOlderLayer)
// Fills "__USR_CLR_" layout fields from the coloration's user data container, and back.

#pragma once

class CDataContainer;
class CLayoutFieldItem;

// Each value is the element 'IDuC', id 1, holding a Pascal string, named by the field's key or,
// as older data has it, by "__USR_CLR_" + key; the short name is tried first.
class ULayoutItemFillerUSR_CLR
{
public:
    static const unsigned int kUserColorationTag = 0x49447543; // 'IDuC'

    // Nothing without a container; an element found under neither name leaves the field and
    // gives 0; another container error is returned.
    static short FillLayoutItem(CLayoutFieldItem* item, const unsigned char* key,
                                CDataContainer* data);
    // The field's displayed text replaces the element under the name it is found under, or is
    // added under the key.
    static short FillDataItem(CLayoutFieldItem* item, const unsigned char* key,
                              CDataContainer* data);
};
