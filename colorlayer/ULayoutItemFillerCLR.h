// ULayoutItemFillerCLR.h (qorOlderLayer)
// Fills "__CLR_" layout fields from a coloration and its items, and writes them back.

#pragma once

class CColoration;
class CLayoutFieldItem;

// A key names a field of the whole coloration ("Name", "Location", "CountItems", ...) or, as
// "ITM_" + channel index + "_" + field, one of its items ("ITM_3_Color"). A key that matches
// nothing, a missing coloration or item, or a field of the wrong item kind leaves the field.
class ULayoutItemFillerCLR
{
public:
    static short FillLayoutItem(CLayoutFieldItem* item, const unsigned char* key,
                                CColoration* coloration);
    static short FillDataItem(CLayoutFieldItem* item, const unsigned char* key,
                              CColoration* coloration);

    // 0 when the key begins with "ITM_" (removed with strip), else -1.
    static short FieldSet(unsigned char* key, bool strip);
    // The integer before the key's first "_" (0 when there is none before it); with strip the
    // key becomes what follows that "_". -1, the key unchanged, without a "_" or when empty.
    static int FieldIndex(unsigned char* key, bool strip);
};
