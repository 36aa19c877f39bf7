// ULayoutItemFillerSYS.cpp (qorOlderLayer)

#include "ULayoutItemFillerSYS.h"

#include "CLayoutFieldItem.h"
#include "CStPrefColorSettings.h"
#include "LayoutFillerSupport.h"

#include <cstring>

namespace
{

// Answers a system key with the current date, the current time or the name of a colour profile.
// Date and time are tested directly, while the profile keys go through kProfiles_g, whose row
// supplies the space number for ResolveProfileNames. The resolved name is turned into a Pascal
// string before it reaches the item. No state is kept between calls, and the result is 0 on every
// path.
struct ProfileKey
{
    const char* key;
    short space;
};

const ProfileKey kProfiles_g[] = {
    {"RGBProfile", 0},
    {"CMYKProfile", 2},
    {"LabProfile", 3},
};

} // namespace

short ULayoutItemFillerSYS::FillLayoutItem(CLayoutFieldItem* item, const unsigned char* key)
{
    using layoutfill::isKey;
    if (!item || !key)
        return 0;
    if (isKey(key, "Date")) {
        item->SetFieldAsDate(layoutfill::packedDate());
        return 0;
    }
    if (isKey(key, "Time")) {
        item->SetFieldAsTime(layoutfill::packedTime());
        return 0;
    }
    for (const ProfileKey& profile : kProfiles_g) {
        if (!isKey(key, profile.key))
            continue;
        char empty[1] = {0};
        char name[256] = {};
        CStPrefColorSettings::ResolveProfileNames(empty, profile.space, name, sizeof name);
        unsigned char text[256];
        layoutfill::toPascal(name, text);
        item->SetFieldAsString(text);
        return 0;
    }
    return 0;
}
