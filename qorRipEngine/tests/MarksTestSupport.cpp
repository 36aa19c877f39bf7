// MarksTestSupport.cpp (qorRipEngine tests)

#include "MarksTestSupport.h"

#include "NDuvEVE.h"
#include "NRipOutput.h"

#include <fontconfig/fontconfig.h>
#include <vips/vips.h>

#include <fstream>
#include <sstream>

namespace
{

// Characters of a line, markup tags left out, a UTF-8 sequence counted once.
int characters(const std::string& line)
{
    // Continuation bytes have 10 as their top bits and are skipped, so a two-byte letter adds one.
    // "<b>Ab</b>" gives 2, while an entity such as "&amp;" counts all five of its characters.
    int count = 0;
    bool tag = false;
    for (unsigned char c : line) {
        if (c == '<')
            tag = true;
        else if (c == '>')
            tag = false;
        else if (!tag && (c & 0xC0) != 0x80)
            ++count;
    }
    return count;
}

// True when an ampersand does not open something shaped like an entity. "A & B;" fails on the
// space and "&;" on its empty name; "&amp;" passes, and so does an unknown name, since only the
// shape is tested.
bool bareAmpersand(const std::string& text)
{
    for (size_t at = text.find('&'); at != std::string::npos; at = text.find('&', at + 1)) {
        const size_t end = text.find(';', at);
        if (end == std::string::npos || end == at + 1 ||
            text.find_first_of(" &<", at + 1) < end)
            return true;
    }
    return false;
}

int drawText(im_object* argv)
{
    // The slots are untyped and read by position, so the casts must follow the argument order of
    // the operation whose descriptor is copied. For the last slot only its presence is recorded.
    auto* out = static_cast<VipsImage*>(argv[0]);
    TextCall call{static_cast<const char*>(argv[1]), static_cast<const char*>(argv[2]),
                  *static_cast<int*>(argv[3]), *static_cast<int*>(argv[4]),
                  *static_cast<double*>(argv[5]), *static_cast<double*>(argv[6]),
                  argv[7] != nullptr};
    // Recorded before the checks below, so that refused calls are listed too.
    ShadowText::calls().push_back(call);
    if (bareAmpersand(call.text)) {
        vips_error("qor_text", "%s", "invalid markup in text");
        return -1;
    }
    int lines = 0, longest = 0;
    // getline gives no extra line for a trailing newline: "ab\n" is one line, "a\n\nb" is three.
    std::istringstream text(call.text);
    for (std::string line; std::getline(text, line);) {
        ++lines;
        longest = std::max(longest, characters(line));
    }
    // Text made only of tags or newlines has no characters and fails like an empty one.
    if (lines == 0 || longest == 0) {
        vips_error("qor_text", "%s", "no text to render");
        return -1;
    }
    // "Ab\ncde" has two lines, the longest of three characters, and so gives a block of 24 by 20.
    const int width = 8 * longest, height = 10 * lines;
    std::vector<unsigned char> ink(size_t(width) * size_t(height), 255);
    VipsImage* block = vips_image_new_from_memory_copy(ink.data(), ink.size(), width, height, 1,
                                                       VIPS_FORMAT_UCHAR);
    if (!block)
        return -1;
    block->Type = VIPS_INTERPRETATION_B_W;
    const int result = vips_image_write(block, out);
    g_object_unref(block);
    return result;
}

} // namespace

// Copies the descriptor of the real operation and swaps only its dispatch function, so callers
// meet the same name and argument list. The list of calls is static and is cleared here to keep
// one test's records out of the next.
ShadowText::ShadowText()
{
    calls().clear();
    im_function* real = qor_find_function("qor_text");
    if (!real)
        return;
    function = *real;
    function.disp = &drawText;
    // The registry keeps the address of `package`, which leads to this table and function, so all
    // three are members and must outlive the registration.
    table[0] = &function;
    package = {const_cast<char*>("marks"), 1, table};
    registered = qor_register_package("marks", &package) == &package;
}

ShadowText::~ShadowText()
{
    withdraw();
}

void ShadowText::withdraw()
{
    if (!registered)
        return;
    // Cleared first, which makes a second call, such as the destructor's after an explicit one, do
    // nothing.
    registered = false;
    for (GSList* p = qor_plugin_list; p; p = p->next) {
        auto* plugin = static_cast<qor_plugin*>(p->data);
        if (plugin->pack != &package)
            continue;
        // Removing the entry frees the list link that `p` points to, so the loop must end here
        // without reading p->next.
        qor_plugin_list = g_slist_remove(qor_plugin_list, plugin);
        vips_free(plugin->name);
        vips_free(plugin);
        break;
    }
}

std::vector<TextCall>& ShadowText::calls()
{
    static std::vector<TextCall> recorded;
    return recorded;
}

std::string dejaVuSansFile()
{
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("DejaVu Sans:style=Book"));
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    std::string file;
    FcChar8* name = nullptr;
    FcChar8* family = nullptr;
    // Fontconfig answers with the nearest font when the wanted one is missing, so the family name
    // is compared before the file is accepted.
    if (match && FcPatternGetString(match, FC_FAMILY, 0, &family) == FcResultMatch &&
        std::string(reinterpret_cast<char*>(family)) == "DejaVu Sans" &&
        FcPatternGetString(match, FC_FILE, 0, &name) == FcResultMatch)
        file = reinterpret_cast<char*>(name);
    // The name and family strings belong to `match`; `file` has its own copy by now.
    if (match)
        FcPatternDestroy(match);
    FcPatternDestroy(pattern);
    return file;
}

void MarkTest::SetUp()
{
    TransformTest::SetUp();
    ASSERT_TRUE(shadow.ok());
    const std::string font = dejaVuSansFile();
    ASSERT_FALSE(font.empty()) << "DejaVu Sans is not installed (fonts-dejavu-core)";
    std::ifstream in(font, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    scene.writeFile("dejavu.ttf", bytes.str());
    scene.start({{5, "dejavu.ttf"}});
}

void MarkTest::TearDown()
{
    // The libvips error buffer is shared by the whole process, and drawText's refusals write to
    // it.
    vips_error_clear();
    TransformTest::TearDown();
}

void MarkTest::setOutputModule(const std::string& flags)
{
    // Needs a scene started with a job, since `scene.job` is dereferenced.
    NDuvEVE* module = scene.job->OutputAddr()->DuvEVEAddr();
    module->SetAttributeForKey("flags", flags.c_str(), 1);
    module->SetAttributeForKey("Filename", "module.dll", 1);
    ASSERT_FALSE(module->Empty(1));
}

std::vector<int> boxOf(const QorVImage& image, int value)
{
    const std::vector<unsigned char> pixels = pixelsOf(image);
    const int w = image.Xsize(), h = image.Ysize(), bands = image.Bands();
    // The box starts inside out, so the first hit sets all four edges and x1 stays -1 without one.
    // Edges are inclusive: hits from x 2 to 4 give a width of 3.
    int x0 = w, y0 = h, x1 = -1, y1 = -1;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (pixels[(size_t(y) * w + x) * bands] == value) {
                x0 = std::min(x0, x);
                y0 = std::min(y0, y);
                x1 = std::max(x1, x);
                y1 = std::max(y1, y);
            }
    if (x1 < 0)
        return {0, 0, 0, 0};
    return {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

QorVImage flatImage(int width, int height, int bands, int value, VipsInterpretation type,
                    double dpi)
{
    return typedImage(std::vector<uint8_t>(size_t(width) * height * bands, uint8_t(value)),
                      width, height, bands, type, dpi);
}
