// ULayoutItemFillerUSR_CLR.cpp (qorOlderLayer)

#include "ULayoutItemFillerUSR_CLR.h"

#include "LayoutFillerSupport.h"

namespace
{

// Binds the shared user-field code to the coloration's data. Both methods answer null arguments
// with 0 and otherwise pass their arguments on with kSet_g, whose tag and prefix must stay the
// same for reading and storing.
const layoutfill::UserSet kSet_g = {ULayoutItemFillerUSR_CLR::kUserColorationTag, "__USR_CLR_"};

}

short ULayoutItemFillerUSR_CLR::FillLayoutItem(CLayoutFieldItem* item, const unsigned char* key,
                                               CDataContainer* data)
{
    if (!item || !key || !data)
        return 0;
    return layoutfill::fillUserField(item, key, data, kSet_g);
}

short ULayoutItemFillerUSR_CLR::FillDataItem(CLayoutFieldItem* item, const unsigned char* key,
                                             CDataContainer* data)
{
    if (!item || !key || !data)
        return 0;
    return layoutfill::storeUserField(item, key, data, kSet_g);
}
