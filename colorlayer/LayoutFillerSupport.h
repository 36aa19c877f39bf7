// LayoutFillerSupport.h (qorOlderLayer)
// What the field fillers share: Pascal texts, the packed date and time of the field items, and
// the user data elements that the three user field sets keep in their containers.

#pragma once

#include <cstdint>
#include <string>

class CDataContainer;
class CLayoutFieldItem;

namespace layoutfill
{

std::string pascalText(const unsigned char* pascal);
// The text cut to 255 bytes; out holds 256.
void toPascal(const std::string& text, unsigned char* out);
// True when the Pascal key is exactly name (bytes, case included).
bool isKey(const unsigned char* key, const char* name);

// The current local date: year in bits 0-22, month in 23-26, day in 27-31.
uint32_t packedDate();
// The current local time: hour in bits 0-15, minute in 20-25, second in 26-31.
uint32_t packedTime();

// One user field set: the element tag, id 1, and for the coloration's set the prefixed name
// that older data stores its elements under ("__USR_CLR_" + key), else null.
struct UserSet
{
    uint32_t tag;
    const char* longPrefix;
};

// Fills the field from the element named key (or prefix + key). Not found: 0, the field left;
// another container error is returned.
short fillUserField(CLayoutFieldItem* field, const unsigned char* key, CDataContainer* data,
                    const UserSet& set);
// Stores the field's displayed text as the element: replaced under the name it is found
// under, else added under the key. The container's result.
short storeUserField(CLayoutFieldItem* field, const unsigned char* key, CDataContainer* data,
                     const UserSet& set);

} // namespace layoutfill
