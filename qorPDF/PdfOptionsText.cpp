// PdfOptionsText.cpp (qorPDF)

#include "PdfOptionsText.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace qorpdf {

namespace {

// Turns render parameters into key=value lines and takes the colour settings back out of such
// text. Build appends three groups through one printf-style helper; Read cuts the text into lines,
// splits each at its first equals sign and hands both halves to readLine. A name's position in
// these tables is the array index in both directions, so their order must follow the slots of the
// parameter arrays. Shading, output profile and PdfBlockICC lines are written but not read back.
const char* const kKindNames[kKinds] = {"Image", "Fill", "Stroke", "Text"};
const char* const kSpaceNames[3] = {"RGB", "CMYK", "Gray"};
const char* const kIntentNames[4] = {"Relative", "Absolute", "Perceptual", "Saturated"};

// Each line is formatted in 1,024 bytes, as the options store reads them.
void line(std::string& out, const char* format, ...)
{
    char buffer[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    out += buffer;
}

void shadingLines(std::string& out, const PdfRenderParams& p)
{
    // Slot 0 is the default for types without a value of their own: with slot 0 at 0.5 and slot 3
    // at 0.2, type 3 gets 0.2 and the others 0.5. When both are zero or below, the type gets no
    // line.
    for (int type = 2; type <= 7; ++type) {
        const double v = p.shadingConvergence[type] > 0 ? p.shadingConvergence[type]
                                                         : p.shadingConvergence[0];
        if (v > 0)
            line(out, "ShaderConvergence%i=%f\n", type, v);
    }
    // A shading is drawn at most at the page's resolution, compared before any cast: the
    // resolution may lie beyond an int.
    for (int type = 1; type <= 7; ++type) {
        const int v = p.shadingPPI[type] > 0 ? p.shadingPPI[type] : p.shadingPPI[0];
        // A value of 600 at resolution 300 is written as 300, a value of 150 stays 150. A negative
        // or NaN resolution sets no limit.
        if (v > 0)
            line(out, "ShaderPPI%i=%i\n", type,
                 double(v) < p.resolution || !(p.resolution >= 0) ? v : int(p.resolution));
    }
}

const char* modelName(int model)
{
    return model == kModelRGB ? "RGB" : model == kModelCMYK ? "CMYK" : "GRAY";
}

void colourLines(std::string& out, const PdfRenderParams& p)
{
    for (int kind = 0; kind < kKinds; ++kind) {
        const char* k = kKindNames[kind];
        // The general output profile only decides whether this line appears; the value written is
        // the kind's own.
        if (!p.outputProfile.empty())
            line(out, "ColorProfile[Output][%s][%s]=%s\n", modelName(p.model), k,
                 p.kindOutputProfile[kind].c_str());
        for (int space = 0; space < 3; ++space) {
            const char* s = kSpaceNames[space];
            if (!p.inputProfile[kind][space].empty())
                line(out, "ColorProfile[Input][%s][%s]=%s\n", s, k,
                     p.inputProfile[kind][space].c_str());
            line(out, "BlackPointCompensation[%s][%s]=%s\n", s, k,
                 p.blackPoint[kind][space] ? "Y" : "N");
            const int intent = p.intent[kind][space];
            // An intent outside 0 to 3 is written as Relative, which keeps the index inside the
            // table.
            line(out, "Intent[%s][%s]=%s\n", s, k,
                 kIntentNames[intent >= 0 && intent < 4 ? intent : 0]);
            if (p.blockEmbedded[kind][space])
                line(out, "PdfBlockICC[%s][%s]=%s\n", s, k, "Y");
        }
    }
}

void fixedLines(std::string& out)
{
    line(out, "RIPTranslatedPatterns=%s\n", "N");
    line(out, "ImageResizerMaxMB=%i\n", 0);
    line(out, "ImageResizerMaxResolution=%i\n", 0);
    line(out, "ImageResizerMaxOversample=%i\n", 2);
    line(out, "DeviceNLinearColorants=%s\n", "N");
    line(out, "PdfDeviceNColorants=%s\n", "N");
    line(out, "DeviceNSeparations=%s\n", "N");
    line(out, "ForceNearestNeighborImg=%s\n", "Y");
}

int indexOf(const std::string& word, const char* const* names, int count)
{
    for (int i = 0; i < count; ++i)
        if (word == names[i])
            return i;
    return -1;
}

// "Prefix[Space][Kind]" split into its space and kind; false for any other key.
bool colourKey(const std::string& key, const char* prefix, int& space, int& kind)
{
    const size_t n = std::strlen(prefix);
    if (key.compare(0, n, prefix) != 0 || key.size() < n + 2 || key[n] != '[' ||
        key.back() != ']')
        return false;
    const size_t mid = key.find("][", n);
    if (mid == std::string::npos)
        return false;
    // For "Intent[CMYK][Fill]" n is 6 and mid is 11, so the two cuts are 4 characters from 7 and 4
    // from 13: space 1, kind 1.
    space = indexOf(key.substr(n + 1, mid - n - 1), kSpaceNames, 3);
    kind = indexOf(key.substr(mid + 2, key.size() - mid - 3), kKindNames, kKinds);
    return space >= 0 && kind >= 0;
}

void readLine(const std::string& key, const std::string& value, PdfColorOptions& o)
{
    int space = 0, kind = 0;
    if (colourKey(key, "ColorProfile[Input]", space, kind))
        o.space[kind][space].inputProfile = value;
    else if (colourKey(key, "BlackPointCompensation", space, kind))
        o.space[kind][space].blackPoint = value == "Y";
    else if (colourKey(key, "Intent", space, kind)) {
        const int i = indexOf(value, kIntentNames, 4);
        o.space[kind][space].intent = i < 0 ? 0 : i;
    }
}

}  // namespace

std::string PdfOptionsText::Build(const PdfRenderParams& params)
{
    std::string out;
    shadingLines(out, params);
    colourLines(out, params);
    fixedLines(out);
    return out;
}

void PdfOptionsText::Read(const std::string& text, PdfColorOptions& options)
{
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // The last line may lack its newline; it then runs to the end of the text, and the next
        // start lies past the end and stops the loop.
        if (end == std::string::npos)
            end = text.size();
        std::string l = text.substr(start, end - start);
        if (!l.empty() && l.back() == '\r')
            l.pop_back();
        const size_t eq = l.find('=');
        if (eq != std::string::npos)
            readLine(l.substr(0, eq), l.substr(eq + 1), options);
        start = end + 1;
    }
}

}  // namespace qorpdf
