// ULayoutFillerIData.h (qorOlderLayer)
// Moves the values of layout data fields into the data sets their field names point at.

#pragma once

class CDataContainer;
class CLayoutFieldItem;

class ULayoutFillerIData
{
public:
    // Element tag of the coloration's user fields in its image-data container.
    static const unsigned int kUserColorationTag = 0x49447543;     // 'IDuC'

    // Stores the field's value into the set its name prefix names. A "__USR_CLR_" field becomes
    // the 'IDuC' element, id 1, named without the prefix (an element of that name, or of the
    // prefixed name, is replaced); the container's result is returned. -109 for a null field.
    static short FillDataItem(CLayoutFieldItem* field, char* coloration, CDataContainer* userDoc,
                              CDataContainer* imageData, CDataContainer* userSys);
};
