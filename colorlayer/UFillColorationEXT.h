// UFillColorationEXT.h (qorOlderLayer)
// Copies extended coloration records into colorations and their items, and back.

#pragma once

class CColoration;
class CColorationEXT;
class CColorations;
class CColorationsEXT;

class UFillColorationEXT
{
public:
    static void FillColorationFromColorationEXT(CColoration* coloration, CColorationEXT* record);
    // Each coloration takes the first record of its name, if any.
    static void FillColorationsFromColorationsEXT(CColorations* list, CColorationsEXT* records);
    static void UpdateColorationEXTFromColoration(CColorationEXT* record,
                                                  CColoration* coloration);
    static void UpdateColorationsEXTFromColorations(CColorationsEXT* records,
                                                    CColorations* list);
};
