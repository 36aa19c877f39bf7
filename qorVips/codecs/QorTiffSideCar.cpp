// QorTiffSideCar.cpp (qorVips codecs)

#include "QorTiffSideCar.h"

#include "NString.h"
#include "NXML.h"
#include "qorRapport.h"

#include <strings.h>

#include <climits>
#include <cmath>
#include <cstring>

namespace
{

const char* const kRoot = "Tarvex_Spool_File";

// Truncates toward zero and clamps to the int32_t range, because converting an out-of-range double
// to an integer is undefined behaviour in C++.
int32_t _toInt(double value)
{
    // The negated test also catches NaN, which fails every ordered comparison and so comes out as
    // 0.
    if (!(value > double(INT32_MIN)))
        return value != value ? 0 : INT32_MIN;
    if (value >= double(INT32_MAX))
        return INT32_MAX;
    return int32_t(value);
}

// The drop ratio v as the fraction (100 - 100 v) * 100 / 10000.
void _setDrop(qorTypes::TVRapportInfo& record, double ratio)
{
    // A ratio of 0.25 gives (100 - 25) * 100 = 7500, that is 7500/10000.
    record.fractionHigh = _toInt((100.0 - 100.0 * ratio) * 100.0);
    record.fractionLow = 10000;
}

double _number(NXML& xml, const char* child)
{
    // A missing element and unreadable text both give 0, which the caller's "> 0" tests treat as
    // not set.
    NXML element;
    if (!xml.GetObjectForKey(std::string(kRoot) + "." + child, element, -1))
        return 0;
    // Only a plain finite decimal counts, white space around it aside; anything else reads as 0.
    std::string text = element.GetMainValue();
    // For all-blank text the search returns npos, and npos + 1 wraps to 0, so the whole string is
    // erased.
    text.erase(text.find_last_not_of(" \t\r\n") + 1);
    double value = 0;
    return NString::ParseDouble(text, value) ? value : 0;
}

} // namespace

std::string qor_tiff_sidecar_name(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = path.find_last_of('.');
    // The dot must lie past the first character of the file name: "a.b/scan" becomes
    // "a.b/scan.xml" and ".scan" becomes ".scan.xml", while "a/scan.tif" becomes "a/scan.xml".
    if (dot != std::string::npos && dot > start)
        return path.substr(0, dot) + ".xml";
    return path + ".xml";
}

// On false, sideCar is left untouched; on true, all three fields have been overwritten.
bool qor_tiff_read_sidecar(const std::string& xmlPath, QorTiffSideCar& sideCar)
{
    NXML xml;
    if (!xml.LoadFromFile(xmlPath, true) || strcasecmp(xml.GetMainKey().c_str(), kRoot) != 0)
        return false;
    sideCar.outputWidthMM = _number(xml, "OutputWidthMM");
    sideCar.outputHeightMM = _number(xml, "OutputHeightMM");
    sideCar.dropRatio = _number(xml, "DropRatio");
    return true;
}

// Fills the record from the tag first, then lets positive side car values override it field by
// field. Either source is enough; with neither, the result is false and the record stays zeroed.
bool qor_tiff_repeat_record(const void* tag, size_t tagSize, const std::string& imagePath,
    int width, int height, double xres, double yres, qorTypes::TVRapportInfo& record)
{
    std::memset(&record, 0, sizeof record);
    bool made = false;
    if (tag && tagSize >= 12) {
        // Bytes 4 to 11: a little-endian double.
        const unsigned char* b = static_cast<const unsigned char*>(tag) + 4;
        uint64_t bits = 0;
        // Shifting in from byte 11 down to byte 4 makes the result independent of the host's byte
        // order.
        for (int i = 7; i >= 0; --i)
            bits = (bits << 8) | b[i];
        double ratio = 0;
        std::memcpy(&ratio, &bits, sizeof ratio);
        _setDrop(record, ratio);
        record.direction = 0;
        record.areaRect.bottom = height;
        record.areaRect.right = width;
        made = true;
    }
    QorTiffSideCar sideCar;
    if (qor_tiff_read_sidecar(qor_tiff_sidecar_name(imagePath), sideCar)) {
        made = true;
        if (sideCar.outputWidthMM > 0)
            record.areaRect.right = _toInt(sideCar.outputWidthMM * xres);
        if (sideCar.outputHeightMM > 0)
            record.areaRect.bottom = _toInt(sideCar.outputHeightMM * yres);
        if (sideCar.dropRatio > 0)
            _setDrop(record, sideCar.dropRatio);
    }
    if (!made)
        return false;
    // Spans the full image, even where the side car has changed areaRect.
    record.tileRect = {0, 0, height, width};
    qorRapp_EndianVRapport(&record);
    return true;
}
