// NRipMarkLabel.h (qorRipEngine)
// What the mark transforms (text, rule, gradient strip and label) share: lengths in pixels, the
// output module element of the job, and a label brought into the colour space and depth of the
// image it is drawn on.

#pragma once

#include "NString.h"

#include <string>

class NRipBaseObject;
class NRipFonts;
class NRipJob;
class NRipTransformManager;
class QorVImage;

class NRipMarkLabel
{
public:
    // A real clamped to the int32 range, then cut toward zero (NaN gives 0).
    static int Truncate(double value);
    // A real rounded half away from zero into the int32 range.
    static int Round(double value);
    // A length text in pixels at `ppi` pixels per inch: pixels as written, any other unit
    // through points (a bare number is points), cut toward zero.
    static int Pixels(const NString& text, double ppi);
    // Every "&" of the text that starts no accepted reference as "&amp;"; references
    // ("&lt;", "&#60;") stay, so that markup can carry a "<" as text.
    static std::string EscapeAmpersands(const std::string& text);
    // Whether the "&" at `at` starts a reference the markup parser accepts: "&lt;", "&gt;",
    // "&amp;", "&quot;", "&apos;", or a character reference as XML writes it ("&#10;",
    // "&#x0a;", never "&#X0a;") to a character XML allows.
    static bool StartsEntity(const std::string& text, size_t at);

    // Registers the element's font with `fonts`: the file of the source "fontID" of the
    // manager, or the default font when "fontID" is empty; its family and style become
    // "fontname" and "fontface" of the working copy. Empty, or the failure text.
    static std::string RegisterFont(NRipBaseObject& element, NRipTransformManager& manager,
                                    NRipFonts& fonts);

    // The job's output module element when it has content: its "flags" (0 when absent) and
    // "Filename"; false when the element is empty.
    static bool OutputModule(NRipJob& job, unsigned long& flags, std::string& file);
    // The nearest job above `element`, or null.
    static NRipJob* JobOf(NRipBaseObject* element);

    // A one-band label (text on its ground) in the colour space and depth of `input`: through
    // the job's output module when its element has content and "flags" bit 0 is clear,
    // otherwise converted by profile (the input's cached profile when it has one) and repeated
    // over the bands of a multiband or B_W input; then at the input's bits per sample.
    static QorVImage IntoInput(const QorVImage& label, const QorVImage& input, NRipJob& job);
};
