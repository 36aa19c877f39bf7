// ULayoutItemFillerDOC.cpp (qorOlderLayer)

#include "ULayoutItemFillerDOC.h"

#include "CLayoutFieldItem.h"
#include "CPSProperties.h"
#include "LayoutFillerSupport.h"
#include "UUnitConvert.h"

#include "NPath.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace
{

// Turns a field key into one value read from the document properties and stores it in the layout
// field. FillLayoutItem looks the key up in kKeys_g, and the row it finds tells fill which kind of
// value to produce, for which axis and in which unit. The helpers do their property reads first,
// hand back a getter's non-zero code at once, and touch the item only after the reads have
// succeeded. Lengths are derived from the pixel size and the resolution together, so they need two
// reads.
enum class DocValue
{
    Name,
    BaseName,
    Pixels,
    Length,
    InchResolution,
    CmResolution,
    RepeatDirection,
    RepeatOffset,
};

// One row of the key table. The height and unit members count only for the kinds that read them;
// other rows carry false and kMeasurePixels as fillers.
struct DocKey
{
    const char* key;
    DocValue value;
    bool height;            // height rather than width
    MeasureUnits unit;      // of a length
};

// Searched from the top, first match wins. Another key of an existing kind needs only a row here;
// a new kind also needs a case in fill, which otherwise returns 0 and leaves the field.
const DocKey kKeys_g[] = {
    {"Name", DocValue::Name, false, kMeasurePixels},
    {"BaseName", DocValue::BaseName, false, kMeasurePixels},
    {"PixWidth", DocValue::Pixels, false, kMeasurePixels},
    {"PixHeight", DocValue::Pixels, true, kMeasurePixels},
    {"PtWidth", DocValue::Length, false, kMeasurePoints},
    {"InchWidth", DocValue::Length, false, kMeasureInches},
    {"MmWidth", DocValue::Length, false, kMeasureMillimeters},
    {"CmWidth", DocValue::Length, false, kMeasureCentimeters},
    {"MtWidth", DocValue::Length, false, kMeasureMeters},
    {"PtHeight", DocValue::Length, true, kMeasurePoints},
    {"InchHeight", DocValue::Length, true, kMeasureInches},
    {"MmHeight", DocValue::Length, true, kMeasureMillimeters},
    {"CmHeight", DocValue::Length, true, kMeasureCentimeters},
    {"MtHeight", DocValue::Length, true, kMeasureMeters},
    {"InchHRes", DocValue::InchResolution, false, kMeasurePixels},
    {"InchVRes", DocValue::InchResolution, true, kMeasurePixels},
    {"CmHRes", DocValue::CmResolution, false, kMeasurePixels},
    {"CmVRes", DocValue::CmResolution, true, kMeasurePixels},
    {"RappDir", DocValue::RepeatDirection, false, kMeasurePixels},
    {"RappOffset", DocValue::RepeatOffset, false, kMeasurePixels},
};

// Sets the format only when the item has none, so one chosen for the field is kept. The callers
// run this before they set the number, so the format is in place when the value arrives.
void useDefaultFormat(CLayoutFieldItem* item, const char* format)
{
    if (item->HaveFormat())
        return;
    unsigned char text[256];
    layoutfill::toPascal(format, text);
    item->SetFormat(text);
}

void setLength(CLayoutFieldItem* item, double value)
{
    useDefaultFormat(item, "%.2f");
    item->SetFieldAsDouble(value);
}

void setResolution(CLayoutFieldItem* item, double value)
{
    useDefaultFormat(item, "%.3f");
    item->SetFieldAsDouble(value);
}

// Reads one axis in pixels. The result is the getter's own code, and callers use the value only
// when it is 0.
short size(CPSProperties* properties, bool height, double* value)
{
    return height ? properties->GetDocHeight(value) : properties->GetDocWidth(value);
}

short fillName(CLayoutFieldItem* item, CPSProperties* properties, bool base)
{
    unsigned char name[256] = {};
    if (short r = properties->GetTileName(name))
        return r;
    // The base name goes into a std::string first: the NPath temporaries end with this statement,
    // and name, their input, is then overwritten with the result.
    if (base) {
        const std::string text = NPath(name).GetBaseName().Data();
        layoutfill::toPascal(text, name);
    }
    item->SetFieldAsString(name);
    return 0;
}

// Truncated toward zero, held in the 32-bit range.
long truncated(double value)
{
    // The negated comparison also catches NaN, which differs from itself and gives 0; anything at
    // or below -2147483648 gives INT32_MIN.
    if (!(value > -2147483648.0))
        return value != value ? 0 : INT32_MIN;
    if (value > 2147483647.0)
        return INT32_MAX;
    // Only values within the 32-bit range get here, so the cast cannot overflow even where long
    // has 32 bits: 2047.9 gives 2047 and -3.7 gives -3.
    return static_cast<long>(std::trunc(value));
}

// The item is set last, so a failure of either the size or the resolution getter leaves its format
// and value as they were.
short fillLength(CLayoutFieldItem* item, CPSProperties* properties, const DocKey& key)
{
    double pixels = 0.0, resolution = 0.0;
    if (short r = size(properties, key.height, &pixels))
        return r;
    if (short r = properties->GetDocResolution(&resolution))
        return r;
    setLength(item, UUnitConvert::Convert(pixels, resolution, 0, kMeasurePixels, key.unit));
    return 0;
}

short fillResolution(CLayoutFieldItem* item, CPSProperties* properties, bool perCm)
{
    double resolution = 0.0;
    if (short r = properties->GetDocResolution(&resolution))
        return r;
    // The document resolution is taken as pixels per inch, so only the centimetre keys convert:
    // 300 per inch is about 118.110 per centimetre.
    if (perCm)
        resolution = UUnitConvert::ConvertResolution(resolution, kResPerInch, kResPerCentimeter);
    setResolution(item, resolution);
    return 0;
}

// The record starts with the direction byte; the drop and its divisor follow at bytes 4 and 8.
short fillRepeat(CLayoutFieldItem* item, CPSProperties* properties, bool offset)
{
    void* record = nullptr;
    if (short r = properties->GetRapport(&record))
        return r;
    // A getter that succeeds without giving a record leaves the field and still counts as success.
    if (!record)
        return 0;
    const unsigned char* bytes = static_cast<const unsigned char*>(record);
    if (!offset) {
        item->SetFieldAsBoolean(bytes[0]);
        return 0;
    }
    // Copied with memcpy because a byte pointer promises no int32_t alignment, and reading through
    // a cast pointer would break the aliasing rules.
    int32_t drop = 0, divisor = 0;
    std::memcpy(&drop, bytes + 4, sizeof drop);
    std::memcpy(&divisor, bytes + 8, sizeof divisor);
    // A zero divisor means the drop is a distance in pixels, shown in centimetres; otherwise drop
    // and divisor form a fraction. Testing it here also keeps a text such as 5/0 from being shown.
    if (divisor == 0) {
        double resolution = 0.0;
        if (short r = properties->GetDocResolution(&resolution))
            return r;
        // Each branch sets the suffix flag itself, on for the length and off for the fraction, so
        // no earlier setting of the item carries over.
        item->UseSufix(1);
        setLength(item, UUnitConvert::Convert(drop, resolution, 0, kMeasurePixels,
                                              kMeasureCentimeters));
        return 0;
    }
    char text[32];
    // A drop of 1 with a divisor of 2 gives 1/2, not reduced or computed. Two 32-bit numbers take
    // at most 11 characters each, so with slash and terminator 24 of the 32 bytes suffice.
    std::snprintf(text, sizeof text, "%ld/%ld", static_cast<long>(drop),
                  static_cast<long>(divisor));
    unsigned char pascal[256];
    layoutfill::toPascal(text, pascal);
    item->UseSufix(0);
    item->SetFieldAsString(pascal);
    return 0;
}

short fill(CLayoutFieldItem* item, CPSProperties* properties, const DocKey& key)
{
    switch (key.value) {
    case DocValue::Name:
    case DocValue::BaseName:
        return fillName(item, properties, key.value == DocValue::BaseName);
    case DocValue::Pixels: {
        double pixels = 0.0;
        if (short r = size(properties, key.height, &pixels))
            return r;
        item->SetFieldAsLong(truncated(pixels));
        return 0;
    }
    case DocValue::Length:
        return fillLength(item, properties, key);
    case DocValue::InchResolution:
    case DocValue::CmResolution:
        return fillResolution(item, properties, key.value == DocValue::CmResolution);
    case DocValue::RepeatDirection:
    case DocValue::RepeatOffset:
        return fillRepeat(item, properties, key.value == DocValue::RepeatOffset);
    }
    return 0;
}

} // namespace

// Null arguments and unknown keys give 0, just as a filled field does, so the result does not tell
// the caller whether the field was set.
short ULayoutItemFillerDOC::FillLayoutItem(CLayoutFieldItem* item, const unsigned char* key,
                                           CPSProperties* properties)
{
    if (!item || !key || !properties)
        return 0;
    for (const DocKey& row : kKeys_g)
        if (layoutfill::isKey(key, row.key))
            return fill(item, properties, row);
    return 0;
}
