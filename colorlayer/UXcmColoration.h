// UXcmColoration.h (qorOlderLayer)
// XCM coloration files: XML coloration sets read into and written from a CColorations list,
// with their profile, proofing, ink-level and image-data elements.

#pragma once

#include "UUnitConvert.h"
#include "NUnitConvert.h"

#include <string>

class CColoration;
class CColorationItem;
class CColorations;
class CProfileInfo;
class CProofingInfo;
class NPath;
class NString;
class NXML;
struct TProfileDesc;

namespace qorTypes { struct TRipInkLevels; struct TRipInkColors; }

// Turns a profile alias of a file into the path of a profile file: returns more than 0 after
// storing a path allocated with malloc (the reader frees it), 0 or less when it knows none.
using XcmProfileResolver = int (*)(const char* alias, const char* name, char** path,
                                   void* context);

// Results are 16-bit codes widened to int, 0 on success; nothing read before a failure is
// undone. Elements are handed over as documents whose root is the element.
class UXcmColoration
{
public:
    // Reading. index -1 reads every coloration, 0 or more the root's child at that position.
    static int LoadColorations(CColorations* list, std::string file, std::string base, int index,
                               XcmProfileResolver resolver, void* context);
    static int LoadColorationsFromStream(CColorations* list, std::string text, std::string base,
                                         int index, XcmProfileResolver resolver, void* context);
    static int LoadColorations(CColorations* list, NXML& document, std::string base,
                               std::string file, int index, XcmProfileResolver resolver,
                               void* context);
    static int LoadColoration(CColoration* coloration, NXML& element, std::string base,
                              std::string file, XcmProfileResolver resolver, void* context);
    static int LoadColorationItem(CColorationItem* item, CColoration* owner, int* id,
                                  NXML& element, std::string file, XcmProfileResolver resolver,
                                  void* context);
    // Photoshop image mode and channel count of one coloration of a file; -50 for index -1.
    static int GetColorationInfo(std::string file, unsigned int index, int& mode, int& channels);
    // A measurement text such as "12.5 mm"; -36 when it holds no number.
    static int String2ValueUnits(std::string text, double* value, MeasureUnits* units);
    static UnitTypes UnitMeasures2Types(MeasureUnits units);
    static MeasureUnits UnitTypes2Measures(UnitTypes type);

    // Elements below a coloration or an item.
    static int LoadProfileInfo(CProfileInfo* info, NXML& element, std::string folder,
                               XcmProfileResolver resolver, void* context);
    static int LoadProofingInfo(CProofingInfo* info, NXML& element, std::string folder,
                                XcmProfileResolver resolver, void* context);
    // 0 when found or when alias and name are empty; -43, reported, when not found.
    static int ResolveProfileInfo(NPath alias, NString name, TProfileDesc* descriptor,
                                  NPath folder, XcmProfileResolver resolver, void* context);
    static int LoadInkLevels(qorTypes::TRipInkLevels* levels, bool* enabled,
                             const qorTypes::TRipInkColors* inks, NXML& element);
    static int LoadIDataHex(CColoration* coloration, NXML& element);
    static int LoadIData(CColoration* coloration, NXML& element);
    // Each group sets the body field of the layout file named exactly as its key, by the
    // field's own type; then the body's fields are stored into the coloration. The layout
    // reader's code when the file cannot be read.
    static int LoadIData(CColoration* coloration, NXML& element, std::string layoutFile);
    // Decodes "&amp;#N;" then "&#N;" references in place; -36 when a number does not parse.
    static int HTML2Unicode(NString& text);

    // Writing.
    static int SaveColorations(CColorations* list, std::string file, std::string base);
    static int SaveColorationsFromStream(CColorations* list, std::string& text, std::string base);
    static int SaveColorations(CColorations* list, NXML& document, std::string base);
    static int SaveColoration(CColoration* coloration, NXML& element, std::string base);
    static int SaveColorationItem(CColorationItem* item, int index, NXML& element);
    static int SaveProfileInfo(CProfileInfo* info, NXML& element);
    static int SaveProofingInfo(CProofingInfo* info, NXML& element);
    static int SaveInkLevels(qorTypes::TRipInkLevels* levels, NXML& element);
    static int SaveIData(CColoration* coloration, NXML& element);
    // One group per data field of the layout file's body, filled from the coloration, that has
    // a value text: "[" name "|" type "|" value "]".
    static int SaveIData(CColoration* coloration, NXML& element, std::string layoutFile);
    static int SaveIDataHex(CColoration* coloration, NXML& element);
};
