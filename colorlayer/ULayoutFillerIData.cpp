// ULayoutFillerIData.cpp (qorOlderLayer)

#include "ULayoutFillerIData.h"

#include "CColoration.h"
#include "CLayout.h"
#include "CLayoutBody.h"
#include "CLayoutContainer.h"
#include "CLayoutFieldItem.h"
#include "CLayoutHeader.h"
#include "CLayoutRepeat.h"
#include "CLayoutRules.h"
#include "CPSProperties.h"
#include "ULayoutItemFillerCLR.h"
#include "ULayoutItemFillerDOC.h"
#include "ULayoutItemFillerSTD.h"
#include "ULayoutItemFillerSYS.h"
#include "ULayoutItemFillerUSR_CLR.h"
#include "ULayoutItemFillerUSR_DOC.h"
#include "ULayoutItemFillerUSR_SYS.h"

#include "NErrorHandler.h"
#include "NException.h"

#include <algorithm>
#include <cstring>
#include <string>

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

// ---- What a fill makes, counted before anything changes ----------------------------------------

const long kLimit = CLayoutRepeat::kMaxRepeatElements;
// Counts stop just past the limit, so products of two counts stay far inside a long.
const long kPast = kLimit + 1;

long sum(long a, long b)
{
    return std::min(kPast, a + b);
}

long product(long a, long b)
{
    return std::min(kPast, a * b);
}

struct Tally
{
    long made = 0;     // elements copied while filling, copies replaced later included
    long held = 0;     // elements in the repeat's copies once filled
};

long copiesOf(CLayoutRepeat* repeat, const Data& d);

// The elements an element of a filled container holds once filled, itself included; `made`
// gathers the copies its repeats make on the way.
long filledSize(CLayoutElement* element, const Data& d, long& made);

// A repeat of the walk: the copies its count makes, and what they hold once they are filled.
Tally filledCopies(CLayoutRepeat* repeat, const Data& d)
{
    Tally t;
    const int perCopy = repeat->CountTemplate();
    if (perCopy == 0)
        return t;
    const long n = std::max(0L, copiesOf(repeat, d));
    if (repeat->CountItems() / perCopy == n) {
        // The copies stay: only the repeats inside them are filled.
        for (int i = 0; i < repeat->CountItems() && t.made < kPast && t.held < kPast; ++i)
            t.held = sum(t.held, filledSize(repeat->GetItem(i), d, t.made));
        return t;
    }
    // Every copy starts as the template is and is then filled like it.
    for (int i = 0; i < perCopy && t.made < kPast && t.held < kPast; ++i) {
        CLayoutElement* element = repeat->GetTemplateItem(i);
        long inside = 0;
        const long size = filledSize(element, d, inside);
        t.made = sum(t.made, product(n, sum(CLayoutRepeat::ElementsIn(element), inside)));
        t.held = sum(t.held, product(n, size));
    }
    return t;
}

long filledSize(CLayoutElement* element, const Data& d, long& made)
{
    if (!element || element->GetClassID() != kLayoutRepeatID)
        return std::min(kPast, CLayoutRepeat::ElementsIn(element));
    auto* repeat = static_cast<CLayoutRepeat*>(element);
    long size = 1;
    for (int i = 0; i < repeat->CountTemplate(); ++i)
        size = sum(size, CLayoutRepeat::ElementsIn(repeat->GetTemplateItem(i)));
    const Tally t = filledCopies(repeat, d);
    made = sum(made, t.made);
    return sum(size, t.held);
}

// The elements in the copies of the repeats among a container's items as they are now,
// counted whole.
long copiesHeld(CLayoutContainer* container)
{
    long held = 0;
    for (int i = 0; container && i < container->CountItems(); ++i) {
        CLayoutElement* element = container->GetItem(i);
        if (!element || element->GetClassID() != kLayoutRepeatID)
            continue;
        auto* repeat = static_cast<CLayoutRepeat*>(element);
        for (int k = 0; k < repeat->CountItems(); ++k)
            held += CLayoutRepeat::ElementsIn(repeat->GetItem(k));
    }
    return held;
}

// False, after reporting it, when filling the container would copy more elements than a
// layout may hold by repetition, or leave its layout holding more; nothing is changed then.
bool fillFitsItsBound(CLayoutContainer* container, const Data& d)
{
    Tally t;
    for (int i = 0; i < container->CountItems() && t.made < kPast && t.held < kPast; ++i) {
        CLayoutElement* element = container->GetItem(i);
        if (!element || element->GetClassID() != kLayoutRepeatID)
            continue;
        const Tally r = filledCopies(static_cast<CLayoutRepeat*>(element), d);
        t.made = sum(t.made, r.made);
        t.held = sum(t.held, r.held);
    }
    // Everywhere else in its layout, the copies held stay: only those of the container's own
    // repeats are replaced, also when the container lies inside a copy.
    CLayoutElement* top = container;
    while (top->GetSuper())
        top = top->GetSuper();
    if (top->GetClassID() == kLayoutRootID) {
        auto* layout = static_cast<CLayout*>(top);
        long whole = 0;
        for (CLayoutContainer* part : {static_cast<CLayoutContainer*>(layout->GetHeader()),
                                       static_cast<CLayoutContainer*>(layout->GetBody()),
                                       static_cast<CLayoutContainer*>(layout->GetRules())})
            whole += copiesHeld(part);
        t.held = sum(t.held, std::max(0L, whole - copiesHeld(container)));
    }
    if (t.made <= kLimit && t.held <= kLimit)
        return true;
    NErrorHandler::handle(QorRuntimeException(
        "Layout fill: its REPEAT counts make more than " + std::to_string(kLimit)
            + " elements (nested counts multiply); the layout was not filled",
        0));
    return false;
}

long copiesOf(CLayoutRepeat* repeat, const Data& d)
{
    return std::min(CLayoutRepeat::kMaxRepeatCount,
                    ULayoutFillerIData::CountLayoutRepeatItems(
                        repeat, reinterpret_cast<char*>(d.properties),
                        reinterpret_cast<char*>(d.coloration), d.userDoc, d.userClr,
                        d.userSys));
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
    if (!container)
        return kNullElement;
    const Data d = dataOf(properties, coloration, userDoc, userClr, userSys);
    if (!fillFitsItsBound(container, d))
        return ULayoutFillerIData::kFillRefused;
    return walk(container, d, Walk::kFill);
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
