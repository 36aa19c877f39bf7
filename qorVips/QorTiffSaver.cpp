// QorTiffSaver.cpp (qorVips)
// The TIFF saver's glue: thirteen positional options read from the image name and handed by
// name to the system's TIFF saver.

#include "QorOperations.h"

#include "QorImageName.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace
{

// Turns the options in an image name into arguments for the qortiffsave operation. qor_vips2tiff
// starts a TiffOptions from defaults and the image's own resolution, then passes each non-empty
// option to the reader at the same position in kReaders, which changes the fields it covers. A
// reader returns 0, or -1 with the error text set, and the first failure ends the call before
// anything is saved. When the save itself fails, _oneLineFailure rewrites the error text that the
// save added.
const size_t kMaxDescription = 1023;

// Defaults hold for positions left empty. The fields travel to vips_call as variable arguments,
// which are not converted to the property's type, so each field's type has to match the saver's
// property: an int in place of the double xres would be misread.
struct TiffOptions
{
    int compression = 0;
    int quality = 75;
    int predictor = 1;
    gboolean tile = FALSE;
    int tileWidth = 128;
    int tileHeight = 128;
    gboolean pyramid = FALSE;
    int bpc = 0;
    int resunit = 0;
    double xres = 0;
    double yres = 0;
    gboolean bigtiff = FALSE;
    gboolean split = FALSE;
    std::string description;
    int photometric = -1;
};

// sub tells what a sub-value after the word sets: nothing, the predictor or the JPEG quality.
struct Compression
{
    const char* word;
    int code;
    enum { kNone, kPredictor, kQuality } sub;
};

const Compression kCompressions[] = {
    {"none", 0, Compression::kNone},       {"packbits", 3, Compression::kNone},
    {"ccittfax4", 4, Compression::kNone},  {"lzw", 5, Compression::kPredictor},
    {"deflate", 2, Compression::kPredictor}, {"jpeg", 1, Compression::kQuality},
};

int _compression(const std::string& option, TiffOptions& o)
{
    for (const Compression& c : kCompressions) {
        if (!QorImageName::begins(option, c.word))
            continue;
        o.compression = c.code;
        // lzw and deflate get predictor 2 unless a sub-value replaces it; the other modes get 1.
        o.predictor = c.sub == Compression::kPredictor ? 2 : 1;
        const std::string sub = QorImageName::subValue(option);
        // A sub-value after none, packbits or ccittfax4 is ignored rather than refused.
        if (c.sub == Compression::kNone || sub.empty())
            return 0;
        int value = 0;
        if (!QorImageName::parseInt(sub, value)) {
            vips_error("im_vips2tiff", "%s", c.sub == Compression::kPredictor
                       ? "bad predictor parameter" : "bad JPEG quality parameter");
            return -1;
        }
        (c.sub == Compression::kPredictor ? o.predictor : o.quality) = value;
        return 0;
    }
    vips_error("im_vips2tiff", "unknown compression mode \"%s\"\nshould be one of \"none\", "
               "\"packbits\", \"ccittfax4\", \"lzw\", \"deflate\" or \"jpeg\"", option.c_str());
    return -1;
}

// Two numbers joined by "x".
bool _pair(const std::string& text, double& a, double& b)
{
    // The first x divides the text, so "300x150" gives 300 and 150. When the second half does not
    // parse, a may already have been overwritten.
    const size_t x = text.find('x');
    return x != std::string::npos && QorImageName::parseDouble(text.substr(0, x), a) &&
        QorImageName::parseDouble(text.substr(x + 1), b);
}

int _layout(const std::string& option, TiffOptions& o)
{
    if (QorImageName::begins(option, "tile")) {
        o.tile = TRUE;
        const std::string sub = QorImageName::subValue(option);
        // A bare "tile" keeps the current size, 128 by 128 by default.
        if (sub.empty())
            return 0;
        const size_t x = sub.find('x');
        int w = 0, h = 0;
        if (x == std::string::npos || !QorImageName::parseInt(sub.substr(0, x), w) ||
            !QorImageName::parseInt(sub.substr(x + 1), h)) {
            vips_error("im_vips2tiff", "%s", "bad tile sizes");
            return -1;
        }
        o.tileWidth = w;
        o.tileHeight = h;
        return 0;
    }
    if (QorImageName::begins(option, "strip")) {
        o.tile = FALSE;
        return 0;
    }
    vips_error("im_vips2tiff", "unknown layout mode \"%s\"\nshould be one of \"tile\" or "
               "\"strip\"", option.c_str());
    return -1;
}

int _multiResolution(const std::string& option, TiffOptions& o)
{
    if (QorImageName::begins(option, "pyramid") || QorImageName::begins(option, "flat")) {
        o.pyramid = QorImageName::begins(option, "pyramid");
        return 0;
    }
    vips_error("im_vips2tiff", "unknown multi-res mode \"%s\"\nshould be one of \"flat\" or "
               "\"pyramid\"", option.c_str());
    return -1;
}

int _packing(const std::string& option, TiffOptions& o)
{
    const struct { const char* word; int bpc; } kinds[] = {
        {"onebit", 1}, {"twobit", 2}, {"fourbit", 4}, {"manybit", 0}};
    for (const auto& k : kinds)
        if (QorImageName::begins(option, k.word)) {
            // manybit gives 0, the same value as an empty position.
            o.bpc = k.bpc;
            return 0;
        }
    vips_error("qor_vips2tiff", "unknown format \"%s\"\nshould be one of \"onebit\" or "
               "\"manybit\"", option.c_str());
    return -1;
}

int _resolution(const std::string& option, TiffOptions& o)
{
    if (QorImageName::begins(option, "res_cm"))
        o.resunit = 0;
    else if (QorImageName::begins(option, "res_inch")) {
        // The values are per centimetre until here: an image with 11.811 pixels per mm arrives as
        // 118.11 per cm and becomes 300 per inch.
        o.resunit = 1;
        o.xres *= 2.54;
        o.yres *= 2.54;
    }
    else {
        vips_error("im_vips2tiff", "unknown resolution unit \"%s\"\nshould be one of "
                   "\"res_cm\" or \"res_inch\"", option.c_str());
        return -1;
    }
    const std::string sub = QorImageName::subValue(option);
    if (sub.empty())
        return 0;
    double x = 0, y = 0;
    if (_pair(sub, x, y)) {
        // Explicit numbers replace the image's resolution and are taken as already in the chosen
        // unit, so they are not multiplied by 2.54.
        o.xres = x;
        o.yres = y;
        return 0;
    }
    // A lone number serves both axes: 300 means 300 by 300.
    if (QorImageName::parseDouble(sub, x)) {
        o.xres = o.yres = x;
        return 0;
    }
    vips_error("im_vips2tiff", "%s", "bad resolution values");
    return -1;
}

// The two known encoding names are accepted but change no option; other text is refused.
int _byteOrder(const std::string& option, TiffOptions&)
{
    if (QorImageName::begins(option, "Encoded IBM PC") ||
        QorImageName::begins(option, "Encoded Macintosh"))
        return 0;
    vips_error("qor_vips2tiff", "%s", "unknown encoding mode ");
    return -1;
}

int _split(const std::string& option, TiffOptions& o)
{
    if (QorImageName::begins(option, "split")) {
        o.split = TRUE;
        return 0;
    }
    vips_error("qor_vips2tiff", "unknown split mode \"%s\"", option.c_str());
    return -1;
}

int _bigTiff(const std::string& option, TiffOptions& o)
{
    // Only the exact text "8" turns BigTIFF on; anything else leaves it off without an error.
    o.bigtiff = option == "8";
    return 0;
}

int _description(const std::string& option, TiffOptions& o)
{
    // Longer text is cut to its first 1023 bytes without an error.
    o.description = option.substr(0, kMaxDescription);
    return 0;
}

int _photometric(const std::string& option, TiffOptions& o)
{
    if (QorImageName::parseInt(option, o.photometric))
        return 0;
    vips_error("qor_vips2tiff", "bad photometric parameter \"%s\"", option.c_str());
    return -1;
}

// Positions 6, 9 and 10 accept any text and change nothing, so a name that fills them can still be
// saved.
int _ignored(const std::string&, TiffOptions&)
{
    return 0;
}

// The reader of each position, 1 to 13.
int (*const kReaders[])(const std::string&, TiffOptions&) = {
    _compression, _layout, _multiResolution, _packing, _resolution, _ignored, _byteOrder,
    _split, _ignored, _ignored, _bigTiff, _description, _photometric,
};
// Taken from the table, so adding a reader also moves the limit past which qor_vips2tiff refuses
// options.
const size_t kPositions = sizeof(kReaders) / sizeof(kReaders[0]);

// Whether a line of the error text comes from writing the file: the saver's own domains and
// the system's reason libvips adds under them.
bool _writerLine(const std::string& line)
{
    for (const char* domain : {"vips2tiff: ", "qor_vips2tiff: ", "unix error: "})
        if (line.compare(0, std::strlen(domain), domain) == 0)
            return true;
    return false;
}

// libvips words a failed system call on lines of their own ("write failed", then "unix error:
// No space left on device"). What the failed save added to the error text becomes one line
// that names the file; the text before it is kept. A save that failed because an image it
// writes could not be made (a source that is refused, say) reports that reason alone, under
// its own domain: the file being written is not what failed.
void _oneLineFailure(const std::string& before, const std::string& file)
{
    const char* buffer = vips_error_buffer();
    const std::string text = buffer ? buffer : "";
    // If the text still begins with what was there before the save, only the rest is treated as
    // new; otherwise the whole text is.
    const size_t from = text.compare(0, before.size(), before) == 0 ? before.size() : 0;
    const char* const kSystem = "unix error: ";
    std::string reason;
    bool sourceFailed = false;
    size_t start = from;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (line.empty())
            continue;
        // A "domain: message" line from a domain other than the writer's means that computing the
        // pixels failed, not writing them.
        if (!_writerLine(line) && line.find(": ") != std::string::npos)
            sourceFailed = true;
        if (line.compare(0, std::strlen(kSystem), kSystem) == 0)
            line.erase(0, std::strlen(kSystem));
        // A line without a colon is read as the cause of the one before it and joined with ": "; a
        // line with its own colon follows "; ". Thus "vips2tiff: write failed" and "unix error: No
        // space left on device" become "vips2tiff: write failed: No space left on device".
        if (!reason.empty())
            reason += line.find(':') == std::string::npos ? ": " : "; ";
        reason += line;
    }
    // Clearing has to wait until here, when the text has been copied and the reason built from it.
    vips_error_clear();
    // The earlier lines are put back as they were, each under its domain.
    size_t at = 0;
    while (at < from) {
        size_t end = text.find('\n', at);
        // The earlier text may end without a line break; stopping at from keeps the new lines out
        // of it.
        if (end == std::string::npos || end > from)
            end = from;
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        const size_t colon = line.find(": ");
        // vips_error puts "domain: " in front itself, so the line is split at its first ": " to
        // avoid doubling the domain.
        if (colon != std::string::npos)
            vips_error(line.substr(0, colon).c_str(), "%s", line.substr(colon + 2).c_str());
        else if (!line.empty())
            vips_error("qor_vips2tiff", "%s", line.c_str());
    }
    if (sourceFailed) {
        // The separator is always found, because sourceFailed is set only by a line that contains
        // ": " and that line is part of reason.
        const size_t colon = reason.find(": ");
        vips_error(reason.substr(0, colon).c_str(), "%s", reason.substr(colon + 2).c_str());
    }
    else if (reason.find(file) != std::string::npos)
        vips_error("qor_vips2tiff", "%s", reason.c_str());
    else if (reason.empty())
        vips_error("qor_vips2tiff", "unable to write \"%s\"", file.c_str());
    else
        vips_error("qor_vips2tiff", "unable to write \"%s\": %s", file.c_str(), reason.c_str());
}

} // namespace

int qor_vips2tiff(VipsImage* in, const char* out)
{
    const QorImageName name(out);
    TiffOptions o;
    // VIPS keeps resolution in pixels per mm, so ten times that is per cm, matching the default
    // resunit of 0. It has to be set before the options are read, since _resolution scales these
    // values for inches.
    o.xres = in->Xres * 10;
    o.yres = in->Yres * 10;
    for (size_t n = 1; n <= name.optionCount(); ++n) {
        const std::string option = name.option(n);
        if (option.empty())
            continue;
        // Empty options past the last position were skipped above; only one with text is an error.
        if (n > kPositions) {
            vips_error("qor_vips2tiff", "unknown extra options \"%s\"", option.c_str());
            return -1;
        }
        // Options count from 1, the table from 0.
        if (kReaders[n - 1](option, o))
            return -1;
    }
    // Copied before the save, because the buffer grows during it and _oneLineFailure needs to know
    // where the new text starts.
    const char* known = vips_error_buffer();
    const std::string before = known ? known : "";
    if (vips_call("qortiffsave", in, name.file().c_str(), "compression", o.compression, "Q",
                     o.quality, "predictor", o.predictor, "tile", o.tile, "tile_width",
                     o.tileWidth, "tile_height", o.tileHeight, "pyramid", o.pyramid, "bpc", o.bpc,
                     "resunit", o.resunit, "xres", o.xres, "yres", o.yres, "bigtiff", o.bigtiff,
                     "split", o.split, "desc", o.description.c_str(), "photometric",
                     o.photometric, nullptr) == 0)
        return 0;
    _oneLineFailure(before, name.file());
    return -1;
}
