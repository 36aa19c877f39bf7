// ULayoutItemFillerUSR_SYS.cpp (qorOlderLayer)

#include "ULayoutItemFillerUSR_SYS.h"

#include "LayoutFillerSupport.h"

namespace
{

// Connects system user data to layout fields by handing both directions to the layoutfill helpers
// with the same kSet_g. Null arguments end in 0 before the helpers run, and the null prefix leaves
// the key as the only name.
const layoutfill::UserSet kSet_g = {ULayoutItemFillerUSR_SYS::kUserSystemTag, nullptr};

}

short ULayoutItemFillerUSR_SYS::FillLayoutItem(CLayoutFieldItem* item, const unsigned char* key,
                                               CDataContainer* data)
{
    if (!item || !key || !data)
        return 0;
    return layoutfill::fillUserField(item, key, data, kSet_g);
}

short ULayoutItemFillerUSR_SYS::FillDataItem(CLayoutFieldItem* item, const unsigned char* key,
                                             CDataContainer* data)
{
    if (!item || !key || !data)
        return 0;
    return layoutfill::storeUserField(item, key, data, kSet_g);
}
