// ULayoutItemFillerUSR_DOC.h (qorOlderLayer)
// Fills "__USR_DOC_" layout fields from the document's user data container, and back.

#pragma once

class CDataContainer;
class CLayoutFieldItem;

// Each value is the element 'IDuD', id 1, named by the field's key, holding a Pascal string.
class ULayoutItemFillerUSR_DOC
{
public:
    static const unsigned int kUserDocumentTag = 0x49447544;   // 'IDuD'

    // Nothing without a container; an element not found leaves the field and gives 0; another
    // container error is returned.
    static short FillLayoutItem(CLayoutFieldItem* item, const unsigned char* key,
                                CDataContainer* data);
    // The field's displayed text replaces the element of that name, or is added.
    static short FillDataItem(CLayoutFieldItem* item, const unsigned char* key,
                              CDataContainer* data);
};
