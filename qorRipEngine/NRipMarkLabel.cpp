// NRipMarkLabel.cpp (qorRipEngine)

#include "NRipMarkLabel.h"

#include "NRipTransformManager.h"
#include "NRipUtils.h"

#include "NDuvEVE.h"
#include "NPath.h"
#include "NRipFonts.h"
#include "NRipJob.h"
#include "NRipOutput.h"

#include "NUnitConvert.h"
#include "QorHeader.h"
#include "QorVImage.h"
#include "qorCMM.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace
{

// Colour-space codes of the profile conversion by the input's interpretation; 1 (grey) for
// any other.
struct SpaceRow
{
    int interpretation;
    int space;
};
const SpaceRow kSpaces[] = {
    {VIPS_INTERPRETATION_LAB, 2},  {VIPS_INTERPRETATION_LABQ, 2}, {VIPS_INTERPRETATION_LABS, 2},
    {VIPS_INTERPRETATION_CMYK, 4}, {VIPS_INTERPRETATION_RGB, 0},  {VIPS_INTERPRETATION_sRGB, 0},
    {VIPS_INTERPRETATION_RGB16, 0},
};

int spaceOf(int interpretation)
{
    for (const SpaceRow& row : kSpaces)
        if (row.interpretation == interpretation)
            return row.space;
    return 1;
}

} // namespace

// The limits are tested before the cast, because casting a double outside the int range is
// undefined in C++. NaN is taken out first, since it fails both comparisons.
int NRipMarkLabel::Truncate(double value)
{
    if (std::isnan(value))
        return 0;
    if (value <= double(INT_MIN))
        return INT_MIN;
    if (value >= double(INT_MAX))
        return INT_MAX;
    return static_cast<int>(value);
}

int NRipMarkLabel::Round(double value)
{
    // 2.4 becomes 2.9 and is cut to 2; -2.5 becomes -3.0 and gives -3. NaN stays NaN through the
    // addition, so Truncate returns 0.
    return Truncate(value < 0 ? value - 0.5 : value + 0.5);
}

int NRipMarkLabel::Pixels(const NString& text, double ppi)
{
    // A pixel length is already in the target unit, so `ppi` plays no part. Other units go through
    // points: 36 points at 300 ppi are 150 pixels.
    if (NUnitConvert::seeUnits(text) == kUnitPixel)
        return Truncate(NString::DoubleValue(NUnitConvert::getValue(text.Data(4))));
    const double points = NUnitConvert::unit2eps(text, kUnitNone);
    return Truncate(NUnitConvert::unit2unit(points, ppi, kUnitPoint, kUnitPixel));
}

bool NRipMarkLabel::StartsEntity(const std::string& text, size_t at)
{
    // `at` must be the position of the ampersand. If that is the last character, i equals the
    // text's size; compare accepts this position and finds no name there.
    size_t i = at + 1;
    if (i < text.size() && text[i] == '#') {
        ++i;
        // XML writes a hexadecimal reference with a lower-case x only.
        const bool hex = i < text.size() && text[i] == 'x';
        if (hex)
            ++i;
        // Remembers where the digits begin, so that "&#;" and "&#x;" are refused for having none.
        const size_t digits = i;
        unsigned long code = 0;
        // The casts matter for bytes above 127: a negative char passed to isdigit or isxdigit is
        // undefined.
        while (i < text.size() && (hex ? isxdigit(uint8_t(text[i])) : isdigit(uint8_t(text[i])))) {
            const char c = text[i];
            const unsigned digit = isdigit(uint8_t(c)) ? unsigned(c - '0')
                                                       : unsigned(tolower(uint8_t(c)) - 'a' + 10);
            // Capped one above the last Unicode code point. A long run of digits can therefore not
            // overflow and wrap round to a valid code, and the capped value fails the range test
            // below.
            code = std::min(code * (hex ? 16 : 10) + digit, 0x110000UL);
            ++i;
        }
        // Only a character XML allows: tab, line feed, carriage return, no other control
        // character, no surrogate, nothing beyond Unicode.
        const bool character = code == 0x9 || code == 0xA || code == 0xD
                               || (code >= 0x20 && code <= 0xD7FF)
                               || (code >= 0xE000 && code <= 0xFFFD)
                               || (code >= 0x10000 && code <= 0x10FFFF);
        return i > digits && i < text.size() && text[i] == ';' && character;
    }
    // Only the five references the markup parser knows.
    static const char* const kNames[] = {"lt;", "gt;", "amp;", "quot;", "apos;"};
    // The names include the semicolon, so "&lt" without one is no reference and its ampersand gets
    // escaped.
    for (const char* name : kNames)
        if (text.compare(i, strlen(name), name) == 0)
            return true;
    return false;
}

std::string NRipMarkLabel::EscapeAmpersands(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    // "a & b &lt; c" becomes "a &amp; b &lt; c". Accepted references are left as they are, so a
    // second run over the result changes nothing.
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == '&' && !StartsEntity(text, i))
            out += "&amp;";
        else
            out += text[i];
    return out;
}

std::string NRipMarkLabel::RegisterFont(NRipBaseObject& element, NRipTransformManager& manager,
                                        NRipFonts& fonts)
{
    NString id;
    element.AttributeForKey("fontID", id, 1);
    NPath file;
    // Without an ID the default font is used; with one, the manager must know it, and there is no
    // falling back to the default.
    if (id.Data(4).empty()) {
        file = NRipUtils::_getDefaultFontPath();
        if (file.Empty())
            return "Default font not found";
    }
    else if (!manager.GetSourceURLbyID(id, file)) {
        return NString::StringWithFormat("Can't load font sourceID %s", id.Data(4).c_str());
    }
    NString family, style;
    // AddFile reports family and style through its arguments. They reach the element only on
    // success, so a failed call leaves "fontname" and "fontface" as they were.
    if (fonts.AddFile(file, family, style) != 0)
        return NString::StringWithFormat("Can't read font family %s and style %s",
                                         family.Data(4).c_str(), style.Data(4).c_str());
    element.SetAttributeForKey("fontname", family, 1);
    element.SetAttributeForKey("fontface", style, 1);
    return std::string();
}

NRipJob* NRipMarkLabel::JobOf(NRipBaseObject* element)
{
    // The static cast relies on ParentKindOf having searched for the job's class.
    return element ? static_cast<NRipJob*>(element->ParentKindOf(NRipJob::GetThisClass()))
                   : nullptr;
}

bool NRipMarkLabel::OutputModule(NRipJob& job, unsigned long& flags, std::string& file)
{
    NDuvEVE* module = job.OutputAddr()->DuvEVEAddr();
    // On false, `flags` and `file` are not written, so the caller must set them beforehand, as
    // IntoInput does.
    if (!module || module->Empty(1))
        return false;
    NString text;
    flags = module->AttributeForKey("flags", text, 1) ? text.UIntValue() : 0;
    NString name;
    module->AttributeForKey("Filename", name, 1);
    file = name.Data(4);
    return true;
}

QorVImage NRipMarkLabel::IntoInput(const QorVImage& label, const QorVImage& input, NRipJob& job)
{
    QorVImage out;
    unsigned long flags = 0;
    std::string file;
    // The module is used only when it has content and bit 0 is clear. A set bit 0 leads to the
    // profile branch even though a file name was read.
    if (OutputModule(job, flags, file) && !(flags & 1)) {
        out = label.qorRipEngineCMM(file.c_str(), flags, nullptr);
    }
    else {
        char* data = nullptr;
        unsigned long size = 0;
        int intent = 2;
        int space = spaceOf(input.Type());
        int checksum = 0;
        // The field is optional. Asking for its type first avoids a libvips error for an image
        // that does not carry it.
        if (vips_image_get_typeof(input.image(), "qor-icc-checksum") != 0 &&
            vips_image_get_int(input.image(), "qor-icc-checksum", &checksum) == 0) {
            qorCMMProfile profile = qorCMM_GetProfileFromCache(uint32_t(checksum));
            if (profile) {
                int64_t bytes = 0;
                void* address = nullptr;
                int32_t code = space;
                // All three answers are needed together. If one fails, data, size and space keep
                // their starting values and the conversion runs on the space code alone.
                if (qorCMM_GetProfileInformation(profile, 2, &bytes, sizeof bytes) == 0 &&
                    qorCMM_GetProfileInformation(profile, 3, &address, sizeof address) == 0 &&
                    qorCMM_GetProfileInformation(profile, 1, &code, sizeof code) == 0) {
                    // A locked profile's bytes live for the process.
                    data = static_cast<char*>(address);
                    size = static_cast<unsigned long>(bytes);
                    space = code;
                }
                qorCMM_CloseProfile(&profile);
            }
        }
        out = label.qorProfilesCMM(&data, &size, &intent, &space, 1, 1, 0);
        const int type = input.Type();
        // For these two types a converted label with another band count is dropped, and the
        // unconverted label is repeated instead. A one-band label for a six-band input is joined
        // five times, for b from 1 to 5.
        if (out.Bands() != input.Bands() &&
            (type == VIPS_INTERPRETATION_MULTIBAND || type == VIPS_INTERPRETATION_B_W)) {
            QorVImage joined = label;
            for (int b = label.Bands(); b < input.Bands(); ++b)
                joined = joined.bandjoin(label);
            // Joining does not give the label the input's type, so it is set here, along with the
            // label's own resolution.
            out = joined.copy_set(type, joined.Xres(), joined.Yres(), 0, 0);
        }
    }
    // Done last, for both branches, so the label has the depth of the image it is drawn on.
    const int bits = qor_bits(input.image());
    if (qor_bits(out.image()) != bits)
        out = out.qorBpc(bits);
    return out;
}
