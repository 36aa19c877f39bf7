// ULayoutItemFillerSTD.cpp (qorOlderLayer)

#include "ULayoutItemFillerSTD.h"

#include "CColoration.h"
#include "CLayoutFieldItem.h"
#include "CPSProperties.h"
#include "LayoutFillerSupport.h"

namespace
{

// Document properties are read as texts of this size.
const long kPropertySize = 256;

// Fallback for keys without a fixed meaning: the key itself serves as the property name. The value
// is fetched as C text and set as a Pascal string; a non-zero code ends the call before the item
// is touched.
void fillProperty(CLayoutFieldItem* item, const unsigned char* key, CPSProperties* properties)
{
    // The key is a Pascal string, so it is turned into a local terminated string whose characters
    // can be passed as a writable pointer.
    std::string name = layoutfill::pascalText(key);
    char value[kPropertySize] = {};
    if (properties->GetProperty(&name[0], 0, value, kPropertySize) != 0)
        return;
    // Forces a terminator in case the value took up the whole buffer. At most 255 characters
    // remain, which is exactly what a Pascal string can hold.
    value[kPropertySize - 1] = 0;
    unsigned char text[256];
    layoutfill::toPascal(value, text);
    item->SetFieldAsString(text);
}

} // namespace

// The fixed names are tested first, so a document property called Date, for example, is not
// reachable through this method. Either properties or coloration may be null; a branch that needs
// the missing one leaves the field. The result is 0 even when a getter fails.
short ULayoutItemFillerSTD::FillLayoutItem(CLayoutFieldItem* item, const unsigned char* key,
                                           CPSProperties* properties, CColoration* coloration)
{
    using layoutfill::isKey;
    if (!item || !key)
        return 0;
    // Zeroed so that it starts as an empty Pascal string, with length byte 0.
    unsigned char text[256] = {};
    if (isKey(key, "DocumentName")) {
        if (properties && properties->GetTileName(text) == 0)
            item->SetFieldAsString(text);
    } else if (isKey(key, "ColorationName")) {
        if (coloration) {
            coloration->GetName(text);
            item->SetFieldAsString(text);
        }
    } else if (isKey(key, "Comments")) {
        if (coloration) {
            coloration->GetComments(text);
            item->SetFieldAsString(text);
        }
    } else if (isKey(key, "Date")) {
        item->SetFieldAsDate(layoutfill::packedDate());
    } else if (isKey(key, "Time")) {
        item->SetFieldAsTime(layoutfill::packedTime());
    } else if (properties) {
        fillProperty(item, key, properties);
    }
    return 0;
}

// The reverse way for the two texts the coloration owns. Other keys are ignored with 0, so a
// caller may pass every field through here.
short ULayoutItemFillerSTD::FillDataItem(CLayoutFieldItem* item, const unsigned char* key,
                                         CColoration* coloration)
{
    using layoutfill::isKey;
    if (!item || !key || !coloration)
        return 0;
    unsigned char text[256] = {};
    if (isKey(key, "ColorationName")) {
        item->GetFieldAsString(text);
        coloration->SetName(text);
    } else if (isKey(key, "Comments")) {
        item->GetFieldAsString(text);
        coloration->SetComments(text);
    }
    return 0;
}
