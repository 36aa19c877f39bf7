// UFillColorationEXT.cpp (qorOlderLayer)

#include "UFillColorationEXT.h"

#include "CColoration.h"
#include "CColorationEXT.h"
#include "CColorationItem.h"
#include "CColorationItemEXT.h"
#include "CColorations.h"
#include "CColorationsEXT.h"

void UFillColorationEXT::FillColorationFromColorationEXT(CColoration* coloration,
                                                         CColorationEXT* record)
{
    if (!coloration || !record)
        return;
    *coloration->GetDataEXT() = *record;
    for (int i = 0; i < record->CountItems(); ++i) {
        CColorationItemEXT* ext = record->ItemAt(i);
        unsigned char name[33] = {};
        ext->GetChannelName(name);
        CColorationItem* item = coloration->GetColorationItemFromChannelName(name);
        if (item)
            *item->GetDataEXT() = *ext;
    }
}

void UFillColorationEXT::FillColorationsFromColorationsEXT(CColorations* list,
                                                           CColorationsEXT* records)
{
    if (!list || !records)
        return;
    for (int i = 0; i < list->CountItems(); ++i) {
        CColoration* coloration = list->ItemAt(i);
        unsigned char name[33] = {};
        coloration->GetName(name);
        CColorationEXT* record = records->SearchItem(name, nullptr);
        if (record)
            FillColorationFromColorationEXT(coloration, record);
    }
}

void UFillColorationEXT::UpdateColorationEXTFromColoration(CColorationEXT* record,
                                                           CColoration* coloration)
{
    if (!record || !coloration)
        return;
    record->DisposeAllItems();
    for (int i = 0; i < coloration->CountItems(); ++i) {
        CColorationItemEXT* ext = record->NewItem(nullptr);
        if (ext)
            *ext = *coloration->ItemAt(i)->GetDataEXT();
    }
}

void UFillColorationEXT::UpdateColorationsEXTFromColorations(CColorationsEXT* records,
                                                             CColorations* list)
{
    if (!records || !list)
        return;
    records->DisposeAllItems();
    for (int i = 0; i < list->CountItems(); ++i) {
        CColorationEXT* record = records->NewItem(0, nullptr);
        if (!record)
            continue;
        *record = *list->ItemAt(i)->GetDataEXT();
        UpdateColorationEXTFromColoration(record, list->ItemAt(i));
    }
}
