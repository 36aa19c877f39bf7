// ULayoutFillerIData.cpp (qorOlderLayer)

#include "ULayoutFillerIData.h"

#include "CColoration.h"
#include "CLayoutContainer.h"
#include "CLayoutFieldItem.h"
#include "CLayoutRepeat.h"
#include "CPSProperties.h"
#include "ULayoutItemFillerCLR.h"
#include "ULayoutItemFillerDOC.h"
#include "ULayoutItemFillerSTD.h"
#include "ULayoutItemFillerSYS.h"
#include "ULayoutItemFillerUSR_CLR.h"
#include "ULayoutItemFillerUSR_DOC.h"
#include "ULayoutItemFillerUSR_SYS.h"

#include <cstring>

namespace
{

const short kNullElement = -109;

struct SetPrefix
{
    const char* prefix;
    short code;
};

// Compared in this order after the leading "__"; the first that matches wins.
const SetPrefix kPrefixes_g[] = {
    {"DOC_", ULayoutFillerIData::kDocumentSet},
    {"CLR_", ULayoutFillerIData::kColorationSet},
    {"SYS_", ULayoutFillerIData::kSystemSet},
    {"USR_DOC_", ULayoutFillerIData::kUserDocumentSet},
    {"USR_CLR_", ULayoutFillerIData::kUserColorationSet},
    {"USR_SYS_", ULayoutFillerIData::kUserSystemSet},
};

// The data the walk hands on, in either direction.
struct Data
{
    CPSProperties* properties;
    CColoration* coloration;
    CDataContainer* userDoc;
    CDataContainer* userClr;
    CDataContainer* userSys;
};

bool isFieldItem(uint32_t id)
{
    return id == kLayoutFieldItemID || id == kLayoutFilterColorItemID
           || id == kLayoutGradientItemID;
}

void removeFront(unsigned char* name, size_t n)
{
    std::memmove(name + 1, name + 1 + n, name[0] - n);
    name[0] = static_cast<unsigned char>(name[0] - n);
}

short fillItem(CLayoutFieldItem* item, const Data& d)
{
    unsigned char key[256];
    item->GetFieldName(key);
    switch (ULayoutFillerIData::FieldSet(key, true)) {
    case ULayoutFillerIData::kStandardSet:
        return ULayoutItemFillerSTD::FillLayoutItem(item, key, d.properties, d.coloration);
    case ULayoutFillerIData::kDocumentSet:
        return ULayoutItemFillerDOC::FillLayoutItem(item, key, d.properties);
    case ULayoutFillerIData::kColorationSet:
        return ULayoutItemFillerCLR::FillLayoutItem(item, key, d.coloration);
    case ULayoutFillerIData::kSystemSet:
        return ULayoutItemFillerSYS::FillLayoutItem(item, key);
    case ULayoutFillerIData::kUserDocumentSet:
        return ULayoutItemFillerUSR_DOC::FillLayoutItem(item, key, d.userDoc);
    case ULayoutFillerIData::kUserColorationSet:
        return ULayoutItemFillerUSR_CLR::FillLayoutItem(item, key, d.userClr);
    case ULayoutFillerIData::kUserSystemSet:
        return ULayoutItemFillerUSR_SYS::FillLayoutItem(item, key, d.userSys);
    default:
        return 0;
    }
}

short storeItem(CLayoutFieldItem* item, const Data& d)
{
    unsigned char key[256];
    item->GetFieldName(key);
    switch (ULayoutFillerIData::FieldSet(key, true)) {
    case ULayoutFillerIData::kStandardSet:
        return ULayoutItemFillerSTD::FillDataItem(item, key, d.coloration);
    case ULayoutFillerIData::kColorationSet:
        return ULayoutItemFillerCLR::FillDataItem(item, key, d.coloration);
    case ULayoutFillerIData::kUserDocumentSet:
        return ULayoutItemFillerUSR_DOC::FillDataItem(item, key, d.userDoc);
    case ULayoutFillerIData::kUserColorationSet:
        return ULayoutItemFillerUSR_CLR::FillDataItem(item, key, d.userClr);
    case ULayoutFillerIData::kUserSystemSet:
        return ULayoutItemFillerUSR_SYS::FillDataItem(item, key, d.userSys);
    default:
        return 0;
    }
}

// Filling sets each repeat's count before its items are filled; storing takes the counts as
// they are.
enum class Walk
{
    kFill,
    kStore,
};

// Hands every field item below the container, repeats included, to the walk's item step; the
// first non-zero answer ends the walk.
short walk(CLayoutContainer* container, const Data& d, Walk kind)
{
    if (!container)
        return kNullElement;
    const int count = container->CountItems();
    for (int i = 0; i < count; ++i) {
        CLayoutElement* element = container->GetItem(i);
        if (!element)
            continue;
        short result = 0;
        const uint32_t id = element->GetClassID();
        if (id == kLayoutRepeatID) {
            auto* repeat = static_cast<CLayoutRepeat*>(element);
            if (kind == Walk::kFill)
                repeat->SetRepeatCount(ULayoutFillerIData::CountLayoutRepeatItems(
                    repeat, reinterpret_cast<char*>(d.properties),
                    reinterpret_cast<char*>(d.coloration), d.userDoc, d.userClr, d.userSys));
            result = walk(repeat, d, kind);
        } else if (isFieldItem(id)) {
            auto* item = static_cast<CLayoutFieldItem*>(element);
            result = kind == Walk::kFill ? fillItem(item, d) : storeItem(item, d);
        }
        if (result != 0)
            return result;
    }
    return 0;
}

Data dataOf(char* properties, char* coloration, CDataContainer* userDoc,
            CDataContainer* userClr, CDataContainer* userSys)
{
    return {reinterpret_cast<CPSProperties*>(properties),
            reinterpret_cast<CColoration*>(coloration), userDoc, userClr, userSys};
}

} // namespace

short ULayoutFillerIData::FieldSet(unsigned char* name, bool strip)
{
    if (!name || name[0] < 2 || name[1] != '_' || name[2] != '_')
        return kNotAField;
    const char* rest = reinterpret_cast<const char*>(name + 3);
    const size_t length = name[0] - 2u;
    short code = kStandardSet;
    size_t prefix = 0;
    for (const SetPrefix& p : kPrefixes_g) {
        const size_t n = std::strlen(p.prefix);
        if (length >= n && std::memcmp(rest, p.prefix, n) == 0) {
            code = p.code;
            prefix = n;
            break;
        }
    }
    if (strip)
        removeFront(name, 2 + prefix);
    return code;
}

short ULayoutFillerIData::FillLayout(CLayoutContainer* container, char* properties,
                                     char* coloration, CDataContainer* userDoc,
                                     CDataContainer* userClr, CDataContainer* userSys)
{
    return walk(container, dataOf(properties, coloration, userDoc, userClr, userSys), Walk::kFill);
}

long ULayoutFillerIData::CountLayoutRepeatItems(CLayoutRepeat* repeat, char*, char* coloration,
                                                CDataContainer*, CDataContainer*,
                                                CDataContainer*)
{
    if (!repeat)
        return kNullElement;
    unsigned char name[256];
    repeat->GetFieldName(name);
    switch (FieldSet(name, false)) {
    case kUserDocumentSet:
    case kUserColorationSet:
    case kUserSystemSet:
        return repeat->GetRepeatCount();
    case kColorationSet:
        if (coloration)
            return reinterpret_cast<CColoration*>(coloration)->CountItems();
        return 1;
    default:
        return 1;
    }
}

short ULayoutFillerIData::FillLayoutItem(CLayoutFieldItem* item, char* properties,
                                         char* coloration, CDataContainer* userDoc,
                                         CDataContainer* userClr, CDataContainer* userSys)
{
    if (!item)
        return kNullElement;
    return fillItem(item, dataOf(properties, coloration, userDoc, userClr, userSys));
}

short ULayoutFillerIData::FillData(CLayoutContainer* container, char* coloration,
                                   CDataContainer* userDoc, CDataContainer* userClr,
                                   CDataContainer* userSys)
{
    return walk(container, dataOf(nullptr, coloration, userDoc, userClr, userSys), Walk::kStore);
}

short ULayoutFillerIData::FillDataItem(CLayoutFieldItem* item, char* coloration,
                                       CDataContainer* userDoc, CDataContainer* userClr,
                                       CDataContainer* userSys)
{
    if (!item)
        return kNullElement;
    return storeItem(item, dataOf(nullptr, coloration, userDoc, userClr, userSys));
}
