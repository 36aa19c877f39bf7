// ULayoutItemFillerSTD.h (qorOlderLayer)
// Fills layout fields named "__" + a plain name from the document properties and the
// coloration, and writes the coloration's name and comments back.

#pragma once

class CColoration;
class CLayoutFieldItem;
class CPSProperties;

// Keys: "DocumentName", "ColorationName", "Comments", "Date", "Time"; any other key is looked
// up as a document property, and a property that cannot be read leaves the field.
class ULayoutItemFillerSTD
{
public:
    static short FillLayoutItem(CLayoutFieldItem* item, const unsigned char* key,
                                CPSProperties* properties, CColoration* coloration);
    // "ColorationName" and "Comments" only.
    static short FillDataItem(CLayoutFieldItem* item, const unsigned char* key,
                              CColoration* coloration);
};
