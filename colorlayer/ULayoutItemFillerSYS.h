// ULayoutItemFillerSYS.h (qorOlderLayer)
// Fills "__SYS_" layout fields: the current date and time and the working colour profiles.

#pragma once

class CLayoutFieldItem;

// Keys: "Date", "Time" (packed, local), "RGBProfile", "CMYKProfile", "LabProfile". Any other
// key leaves the field. Nothing is written back.
class ULayoutItemFillerSYS
{
public:
    static short FillLayoutItem(CLayoutFieldItem* item, const unsigned char* key);
};
