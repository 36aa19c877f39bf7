// UColorationItemRegistry.h (qorOlderLayer)
// The live coloration items of this process, so that an item address carried in a flavor is
// used only while it names an item that exists.

#pragma once

class CColorationItem;

class UColorationItemRegistry
{
public:
    static void Add(CColorationItem* item);
    static void Remove(CColorationItem* item);
    // The item at address when one lives there, else null; nothing is dereferenced.
    static CColorationItem* Find(const void* address);
};
