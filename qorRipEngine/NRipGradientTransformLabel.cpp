// NRipGradientTransformLabel.cpp (qorRipEngine)
// The label form of the gradient transform: the values of the gradient's first colour.

#include "NRipGradientTransform.h"

#include "NRipMarkLabel.h"
#include "NRipObject.h"
#include "NRipTransformKind.h"

#include "NColor.h"
#include "NGradient.h"
#include "NRipFonts.h"
#include "NRipJob.h"
#include "QorVImage.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <strings.h>

namespace
{

// The label spaces "composition" names.
struct LabelSpace
{
    const char* word;
    unsigned space;
};
// Compared without regard to case. A word that is not listed leaves the label in the gradient's
// own space.
const LabelSpace kLabelSpaces[] = {{"RGB", 1}, {"GRAY", 2}, {"LAB", 3}, {"CMYK", 4},
                                   {"HSL", 5}, {"HSB", 6},  {"LCH", 8}};

// Built-in formats of spaces 1 to 8, one-line and one value a line. "\p" is a percent sign;
// the hue formats keep a backslash before the degree sign.
struct LabelFormat
{
    const char* line;
    const char* column;
};
// Indexed by space - 1, so the order of the rows is fixed, and their number must agree with the 1
// to 8 test in `_linkComposition`.
const LabelFormat kFormats[] = {
    {"R: %d G: %d B: %d", "R: %d\nG: %d\nB: %d"},
    {"K: %d", "K: %d"},
    {"L: %d\\p a: %d b: %d", "L: %d\\p\na: %d\nb: %d"},
    {"C: %d\\p M: %d\\p Y: %d\\p K: %d\\p", "C: %d\\p\nM: %d\\p\nY: %d\\p\nK: %d\\p"},
    {"H: %d\\\u00b0 S: %d L: %d", "H: %d\\\u00b0\nS: %d\nL: %d"},
    {"H: %d\\\u00b0 S: %d B: %d", "H: %d\\\u00b0\nS: %d\nB: %d"},
    {"X: %d Y: %d Z: %d", "X: %d\nY: %d\nZ: %d"},
    {"L: %d\\p C: %d H: %d", "L: %d\\p\nC: %d\nH: %d"},
};

// The limit in bytes, without the terminating zero; `FormatLabel` also sizes its buffer from it.
const size_t kLabelBytes = 1023;

// Maps 0 to 255 onto 0 to 100, rounding to the nearest: 127 gives 49.8 and becomes 50.
int percent(unsigned char c)
{
    return int(std::trunc(c * 100.0 / 255.0 + 0.5));
}

// The values a label of `space` prints.
std::vector<int> labelValues(const NColor& colour, unsigned space)
{
    int c[4];
    // A colour with fewer than four components is padded with zeros, so the cases below can read
    // their entries without checking.
    for (unsigned i = 0; i < 4; ++i)
        c[i] = i < colour.Components() ? colour.Component8(i) : 0;
    switch (space) {
    case 2:
        return {c[0]};
    case 3:
        // The a and b components are stored with an offset of 128, so 128 prints as 0 and 100 as
        // -28.
        return {percent(uint8_t(c[0])), c[1] - 128, c[2] - 128};
    case 4:
        return {percent(uint8_t(c[0])), percent(uint8_t(c[1])), percent(uint8_t(c[2])),
                percent(uint8_t(c[3]))};
    default:
        return {c[0], c[1], c[2]};
    }
}

// The text cut to at most `limit` bytes without splitting a UTF-8 sequence.
void cutUTF8(std::string& text, size_t limit)
{
    if (text.size() <= limit)
        return;
    size_t end = limit;
    while (end > 0 && (uint8_t(text[end]) & 0xC0) == 0x80)
        --end;
    text.resize(end);
}

// The decimal count at `at` (moved past its digits), saturated just past INT_MAX.
long long readCount(const std::string& text, size_t& at)
{
    // One more than INT_MAX is enough to tell an oversized count from a valid one, and holding it
    // there keeps the multiplication from overflowing. With no digits the result is 0 and `at`
    // does not move.
    const long long past = static_cast<long long>(INT_MAX) + 1;
    long long count = 0;
    for (; at < text.size() && isdigit(uint8_t(text[at])); ++at)
        count = std::min(count * 10 + (text[at] - '0'), past);
    return count;
}

} // namespace

// Works in three passes: conversions are filled in, the text is cut to the limit, and then "\p"
// and ampersands are replaced. With the value 40, "C: %d\p" becomes first "C: 40\p" and then "C:
// 40%".
std::string NRipGradientTransform::FormatLabel(const std::string& format,
                                               const std::vector<int>& values)
{
    std::string out;
    size_t next = 0;
    for (size_t i = 0; i < format.size() && out.size() < kLabelBytes;) {
        if (format[i] != '%') {
            out += format[i++];
            continue;
        }
        if (i + 1 < format.size() && format[i + 1] == '%') {
            out += '%';
            i += 2;
            continue;
        }
        // A conversion: flags, width, precision, then its letter.
        size_t j = i + 1;
        // strchr also finds the terminating zero of its list, so a zero byte in the format has to
        // be excluded or it would pass as a flag.
        while (j < format.size() && strchr("-+ #0", format[j]) && format[j] != '\0')
            ++j;
        const size_t flagsEnd = j;
        const long long width = readCount(format, j);
        // Found by position, because a count of 0 alone cannot tell a missing width from a written
        // one.
        const bool hasWidth = j > flagsEnd;
        bool hasPrecision = false;
        long long precision = 0;
        if (j < format.size() && format[j] == '.') {
            ++j;
            hasPrecision = true;
            precision = readCount(format, j);
        }
        // Everything from the percent sign up to, but not including, the letter, kept for the
        // cases where the conversion is printed as written.
        const std::string spec = format.substr(i, j - i);
        // A width or precision past INT_MAX is no conversion printf knows: printed as written.
        if (j < format.size() && format[j] == 'd' && next < values.size() && width <= INT_MAX &&
            precision <= INT_MAX) {
            // Width and precision are held to what the label still has room for, so the
            // work stays bounded by the label's size.
            const long long room = static_cast<long long>(kLabelBytes - out.size());
            // Rebuilt from the flags and the limited numbers: with an empty label "%5000d" turns
            // into "%1023d". The result holds a single conversion, which matches the one int
            // passed.
            std::string conversion = format.substr(i, flagsEnd - i);
            if (hasWidth)
                conversion += std::to_string(std::min(width, room));
            if (hasPrecision)
                conversion += "." + std::to_string(std::min(precision, room));
            conversion += 'd';
            char buffer[kLabelBytes + 1];
            // A value is used up only here, so a conversion printed as written does not shift the
            // values that follow.
            if (snprintf(buffer, sizeof buffer, conversion.c_str(), values[next++]) >= 0)
                out += buffer;
            else
                out += spec + 'd';
        }
        else {
            out += spec;
            if (j < format.size())
                out += format[j];
        }
        i = j + 1;
    }
    // The last piece added can run past the limit, as the loop tests the length only before each
    // step. The cut precedes the replacements, so escaping can make the returned text longer than
    // the limit.
    cutUTF8(out, kLabelBytes);
    std::string percentSigns;
    for (size_t i = 0; i < out.size(); ++i)
        if (out[i] == '\\' && i + 1 < out.size() && out[i + 1] == 'p') {
            percentSigns += '%';
            ++i;
        }
        else {
            percentSigns += out[i];
        }
    return NRipMarkLabel::EscapeAmpersands(percentSigns);
}

// Prints the first stop of the gradient, converted to the requested space, and inserts the
// rendered text into the page. The result is assigned in the last step, so a throw on the way
// leaves it empty.
QorVImage NRipGradientTransform::_linkComposition(void* record, const QorVImage& in)
{
    QorVImage result;
    NRipTransformKind::GuardLink(NRipTransformKind::kDropOthers, [&] {
        const TRipGradientTParams& p = *static_cast<TRipGradientTParams*>(record);
        NRipBaseObject* owner = _owner();
        if (!owner || !owner->IsKindOf(NRipObject::GetThisClass()))
            throw -1;
        auto* object = static_cast<NRipObject*>(owner);
        NRipFonts* fonts = object->FontsCenter();
        void* fontMap = fonts ? fonts->FontMap() : nullptr;
        if (!fontMap)
            throw -1;
        const double rx = object->OutputResolutionX() != 0 ? object->OutputResolutionX() : 72.0;
        const double ry = object->OutputResolutionY() != 0 ? object->OutputResolutionY() : 72.0;
        const int cmm = object->WorkingCMM();
        std::unique_ptr<NGradient> gradient = _gradient(cmm);
        const int top = NRipMarkLabel::Pixels(p.top, ry);
        const int left = NRipMarkLabel::Pixels(p.left, rx);
        const int width = NRipMarkLabel::Pixels(p.width, rx);

        unsigned space = gradient->Space();
        for (const LabelSpace& s : kLabelSpaces)
            if (strcasecmp(p.composition.Data(4).c_str(), s.word) == 0)
                space = s.space;
        if (space != gradient->Space())
            gradient->Convert(space);
        const NColor colour = (*gradient)[0];

        std::string label;
        // The bounds protect the format table. A gradient in any other space produces an empty
        // label, even when a format was given.
        if (space >= 1 && space <= 8) {
            std::string format;
            if (p.formater.Data(4).empty()) {
                const bool column = strcasecmp(p.arrange.Data(4).c_str(), "vertical") == 0;
                format = column ? kFormats[space - 1].column : kFormats[space - 1].line;
            }
            else {
                format = p.formater.Data(4);
                // Turns a backslash followed by n, as typed in an attribute, into a real line
                // break. Each round removes one such pair, so the loop ends.
                for (size_t at; (at = format.find("\\n")) != std::string::npos;)
                    format.replace(at, 2, "\n");
            }
            label = FormatLabel(format, labelValues(colour, space));
        }
        // Family, face and whole-number size in one string, such as "Arial Normal 12" with the
        // defaults.
        std::string font = p.fontname.Data(4) + " " + p.fontface.Data(4) + " " +
                           std::to_string(NRipMarkLabel::Truncate(p.fontsize));
        QorVImage text = QorVImage::qorText(&label[0], &font[0], width, p.alignment, rx, ry,
                                            fontMap);
        text = text.copy_set(text.Type(), float(rx / 25.4), float(ry / 25.4), 0, 0);
        // The rendered text is inverted unless "invert" is set, so the attribute keeps the
        // renderer's own polarity.
        if (!p.invert)
            text = text.qorInvert(0, text.Bands());
        NRipJob* job = NRipMarkLabel::JobOf(object);
        // Job and page are both needed to match the text to the page, and the job is dereferenced
        // in the next statement.
        if (!job || !in.isValid())
            throw -1;
        result = in.qorInsert(NRipMarkLabel::IntoInput(text, in, *job), left, top);
    });
    return result;
}
