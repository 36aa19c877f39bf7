// ULayoutItemFillerDOC.h (qorOlderLayer)
// Fills "__DOC_" layout fields from the document properties: name, size in pixels and in
// lengths, resolution and the repeat's direction and offset.

#pragma once

class CLayoutFieldItem;
class CPSProperties;

// A failing property getter ends the call with its code and leaves the field. Lengths get the
// format "%.2f" and resolutions "%.3f" when the field has no format of its own. Nothing is
// written back.
class ULayoutItemFillerDOC
{
public:
    static short FillLayoutItem(CLayoutFieldItem* item, const unsigned char* key,
                                CPSProperties* properties);
};
