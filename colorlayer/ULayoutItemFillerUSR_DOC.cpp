// ULayoutItemFillerUSR_DOC.cpp (qorOlderLayer)

#include "ULayoutItemFillerUSR_DOC.h"

#include "LayoutFillerSupport.h"

namespace
{

// Moves document user data between a container and a layout field through the shared layoutfill
// helpers. Both directions use the one kSet_g, so they agree on the tag; its null prefix means
// there is no second name to try.
const layoutfill::UserSet kSet_g = {ULayoutItemFillerUSR_DOC::kUserDocumentTag, nullptr};

}

short ULayoutItemFillerUSR_DOC::FillLayoutItem(CLayoutFieldItem* item, const unsigned char* key,
                                               CDataContainer* data)
{
    if (!item || !key || !data)
        return 0;
    return layoutfill::fillUserField(item, key, data, kSet_g);
}

short ULayoutItemFillerUSR_DOC::FillDataItem(CLayoutFieldItem* item, const unsigned char* key,
                                             CDataContainer* data)
{
    if (!item || !key || !data)
        return 0;
    return layoutfill::storeUserField(item, key, data, kSet_g);
}
