// ULayoutFillerIData.h (qorOlderLayer)
// Walks a layout container and fills its data fields from the data sets their names point at
// (document properties, a coloration, the system, three user data containers), or writes the
// fields' values back into those sets.

#pragma once

class CDataContainer;
class CLayoutContainer;
class CLayoutFieldItem;
class CLayoutRepeat;

// Field names are Pascal strings. Only a name that begins with "__" takes part; what follows
// selects the field set: "DOC_" 1, "CLR_" 2, "SYS_" 3, "USR_DOC_" 4, "USR_CLR_" 5, "USR_SYS_" 6,
// anything else 0 (the standard fields). properties and coloration point to a CPSProperties and
// a CColoration, or are null. Results are 16-bit codes, -109 for a null container, repeat or
// field.
class ULayoutFillerIData
{
public:
    // Element tag of the coloration's user fields in its image-data container.
    static const unsigned int kUserColorationTag = 0x49447543;     // 'IDuC'
    // FillLayout's result for a fill refused because the layout would hold too many elements.
    static const short kFillRefused = -108;

    enum FieldSetCode : short
    {
        kNotAField = -1,
        kStandardSet = 0,
        kDocumentSet = 1,
        kColorationSet = 2,
        kSystemSet = 3,
        kUserDocumentSet = 4,
        kUserColorationSet = 5,
        kUserSystemSet = 6,
    };

    // The field set of a name; with strip the name becomes its key ("__" and the prefix gone).
    static short FieldSet(unsigned char* name, bool strip);

    // Fills the container's fields in index order, giving each repeat its copy count first; the
    // first filler that fails ends the walk with its code. Copies made at every level count
    // against CLayoutRepeat::kMaxRepeatElements, as do the copies the whole layout then holds:
    // past it the failure is reported, nothing is changed and the result is -108.
    static short FillLayout(CLayoutContainer* container, char* properties, char* coloration,
                            CDataContainer* userDoc, CDataContainer* userClr,
                            CDataContainer* userSys);
    // The copies a repeat shows: one per coloration item for a "__CLR_" repeat with a
    // coloration, its own count for a user-data repeat, else 1.
    static long CountLayoutRepeatItems(CLayoutRepeat* repeat, char* properties, char* coloration,
                                       CDataContainer* userDoc, CDataContainer* userClr,
                                       CDataContainer* userSys);
    static short FillLayoutItem(CLayoutFieldItem* item, char* properties, char* coloration,
                                CDataContainer* userDoc, CDataContainer* userClr,
                                CDataContainer* userSys);

    // The same walk writing the fields back; repeat counts are not touched. Document and system
    // fields are not written back.
    static short FillData(CLayoutContainer* container, char* coloration, CDataContainer* userDoc,
                          CDataContainer* userClr, CDataContainer* userSys);
    // A "__USR_CLR_" field becomes the 'IDuC' element, id 1, named by its key (an element
    // stored under "__USR_CLR_" + key is replaced under that name).
    static short FillDataItem(CLayoutFieldItem* item, char* coloration, CDataContainer* userDoc,
                              CDataContainer* userClr, CDataContainer* userSys);
};
