// QorChannelNamesTest.cpp (qorVips tests)
// qor_channelnames: which channels are named, the name cut, and which resources of an existing
// section are replaced, removed or kept.

#include "QorOperations.h"

#include "ImageOpsSupport.h"
#include "psdResources.h"

#include <cstring>
#include <string>
#include <vector>

namespace
{

using Bytes = std::vector<uint8_t>;

const char* const kResources = "photoshop-resources-data";

ImagePtr blankImage(int bands, VipsInterpretation type)
{
    // The image is a single pixel, so its buffer needs just one byte per band.
    return memoryImage<uint8_t>(Bytes(size_t(bands), 0), 1, 1, bands, VIPS_FORMAT_UCHAR, type);
}

// A section holding one "8BIM" resource per (id, data) pair, set on the image.
void setSection(VipsImage* image, const std::vector<std::pair<uint16_t, std::string>>& blocks)
{
    // The first add starts from a null section of length 0. Each call gets the addresses of both
    // variables and so can replace the buffer and its length as the section grows.
    void* section = nullptr;
    int64_t length = 0;
    for (const auto& b : blocks)
        ASSERT_EQ(_psdAddToRsrcPtr(&section, &length, PSD_RSRC_8BIM, b.first, b.second.data(),
                                   int64_t(b.second.size())),
                  0);
    vips_image_set_blob_copy(image, kResources, section, size_t(length));
    // The section can be freed here because vips_image_set_blob_copy stored a copy of its own.
    _psdFree(section);
}

bool hasSection(VipsImage* image)
{
    return vips_image_get_typeof(image, kResources) != 0;
}

// The data of resource `id`, or "<none>".
std::string resource(VipsImage* image, uint16_t id)
{
    const void* section = nullptr;
    size_t length = 0;
    // The type is checked first because asking libvips for a missing blob would leave a message in
    // its error buffer. A missing section and a section without the resource give different texts,
    // so tests can tell them apart.
    if (!hasSection(image) || vips_image_get_blob(image, kResources, &section, &length))
        return "<no section>";
    void* data = nullptr;
    int64_t size = 0;
    if (_psdGetFromRsrcPtr(section, int64_t(length), PSD_RSRC_8BIM, id, &data, &size) != 0)
        return "<none>";
    // The string is built from the reported size, since the data may contain zero bytes. A padding
    // byte therefore shows up here only if it is counted in the resource's own size.
    return std::string(static_cast<const char*>(data), size_t(size));
}

// One length byte comes before the characters, so the name must be at most 255 bytes long; callers
// cut longer ones first.
std::string pascal(const std::string& name)
{
    return std::string(1, char(name.size())) + name;
}

// A display record in host order: six 16-bit fields, then kind and padding.
struct DisplayRecord
{
    uint16_t fields[6];
    uint8_t kind;
    uint8_t padding;
};
// Records are passed as a plain array, so the stride matters: six 2-byte fields and two single
// bytes give 14 with no gap added by the compiler.
static_assert(sizeof(DisplayRecord) == 14, "display records are 14 bytes");

} // namespace

TEST(QorChannelNames, NamesTheChannelsAfterTheColourChannels)
{
    // At 300 characters this name does not fit a length byte, so 255 characters are expected to
    // remain, or 256 bytes with the length.
    const std::string longName(300, 'x');
    const char* names[] = {"c0", "c1", "c2", "Spot 3", longName.c_str()};
    const std::string cut = pascal(std::string(255, 'x'));
    struct Case
    {
        VipsInterpretation type;
        int bands;
        int nNames;
        std::string expected;
    };
    // Names are indexed by channel, and those of the colour channels are skipped: three for sRGB,
    // four for CMYK, one for B_W, none for MULTIBAND or XYZ. In the first case 7 + 256 = 263 bytes
    // is odd, so one zero byte makes it 264. The CMYK case is 256 bytes and gets none.
    const Case cases[] = {
        // Names 3 and 4 of an RGB image, the long one cut; odd data is padded to even.
        {VIPS_INTERPRETATION_sRGB, 5, 5, pascal("Spot 3") + cut + std::string(1, '\0')},
        {VIPS_INTERPRETATION_sRGB, 4, 4, pascal("Spot 3") + std::string(1, '\0')},
        {VIPS_INTERPRETATION_CMYK, 5, 5, cut},
        {VIPS_INTERPRETATION_B_W, 3, 3, pascal("c1") + pascal("c2")},
        {VIPS_INTERPRETATION_MULTIBAND, 3, 3,
         pascal("c0") + pascal("c1") + pascal("c2") + std::string(1, '\0')},
        {VIPS_INTERPRETATION_XYZ, 2, 2, pascal("c0") + pascal("c1")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "interpretation " << c.type << ", " << c.bands
                                        << " bands");
        ImagePtr in = blankImage(c.bands, c.type);
        ImagePtr out = partial();
        ASSERT_EQ(qor_channelnames(in.get(), out.get(), names, c.nNames, nullptr, 0), 0)
            << takeError();
        EXPECT_EQ(resource(out.get(), 1006), c.expected);
        // No display records were passed, so naming channels must not create a 1007 resource.
        EXPECT_EQ(resource(out.get(), 1007), "<none>");
        EXPECT_EQ(out->Bands, c.bands);
    }
}

TEST(QorChannelNames, DisplayRecordsBecomeBigEndian)
{
    // There is one record per channel, colour channels included. The first three belong to the
    // sRGB colour channels and are left out, so a single 14-byte record is expected.
    const DisplayRecord records[] = {
        {{0, 0, 0, 0, 0, 0}, 0, 0},
        {{0, 0, 0, 0, 0, 0}, 0, 0},
        {{0, 0, 0, 0, 0, 0}, 0, 0},
        {{7, 0x1234, 0xFFFF, 0x0001, 0, 100}, 2, 9},
    };
    ImagePtr in = blankImage(4, VIPS_INTERPRETATION_sRGB);
    ImagePtr out = partial();
    ASSERT_EQ(qor_channelnames(in.get(), out.get(), nullptr, 0,
                               const_cast<DisplayRecord*>(records), 4),
              0)
        << takeError();
    // Each 16-bit field has its high byte first, so 100 becomes 00 64, while the kind and padding
    // bytes are copied unchanged. The length is given explicitly because the literal contains zero
    // bytes.
    const std::string expected("\x00\x07\x12\x34\xFF\xFF\x00\x01\x00\x00\x00\x64\x02\x09", 14);
    EXPECT_EQ(resource(out.get(), 1007), expected);
    EXPECT_EQ(resource(out.get(), 1006), "<none>");
}

TEST(QorChannelNames, ExistingSectionLosesTheThumbnailAndReplacedResources)
{
    const char* names[] = {"Red"};
    const DisplayRecord colours[] = {{{1, 2, 3, 4, 5, 6}, 2, 0}};
    // The old section has one resource to keep, 1005, one to drop in every case, 1036, and three
    // whose fate depends on what the call supplies.
    const std::vector<std::pair<uint16_t, std::string>> old = {
        {1005, "resolution"}, {1006, pascal("old")}, {1007, std::string(14, 'd')},
        {1036, "thumbnail"},  {1045, "unicode"}};
    struct Case
    {
        const char* what;
        bool withNames;
        bool withColours;
        std::string names;      // 1006
        std::string unicode;    // 1045
        std::string display;    // 1007
    };
    const std::string newColours("\x00\x01\x00\x02\x00\x03\x00\x04\x00\x05\x00\x06\x02\x00", 14);
    // Resource 1045 goes only when new names are written, as it would otherwise sit beside names
    // it no longer matches. New colours alone leave both 1006 and 1045 as they were.
    const Case cases[] = {
        {"names and colours", true, true, pascal("Red"), "<none>", newColours},
        {"names only", true, false, pascal("Red"), "<none>", std::string(14, 'd')},
        {"colours only", false, true, pascal("old"), "unicode", newColours},
        {"neither", false, false, pascal("old"), "unicode", std::string(14, 'd')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ImagePtr in = blankImage(1, VIPS_INTERPRETATION_MULTIBAND);
        setSection(in.get(), old);
        ImagePtr out = partial();
        // Both counts stay 1 in every case; a null pointer alone is what says that names or
        // colours are not supplied.
        ASSERT_EQ(qor_channelnames(in.get(), out.get(), c.withNames ? names : nullptr, 1,
                                   c.withColours ? const_cast<DisplayRecord*>(colours) : nullptr,
                                   1),
                  0)
            << takeError();
        // The thumbnail is gone even in the case that supplies neither names nor colours.
        EXPECT_EQ(resource(out.get(), 1036), "<none>");
        EXPECT_EQ(resource(out.get(), 1005), "resolution");
        EXPECT_EQ(resource(out.get(), 1006), c.names);
        EXPECT_EQ(resource(out.get(), 1045), c.unicode);
        EXPECT_EQ(resource(out.get(), 1007), c.display);
        // The input's section is not touched.
        EXPECT_EQ(resource(in.get(), 1036), "thumbnail");
    }
}

TEST(QorChannelNames, SectionsThatEndEmptyOrNeverExisted)
{
    const char* names[] = {"c0", "c1", "c2"};

    // Only a thumbnail: nothing is left, so the output carries no section.
    ImagePtr thumbOnly = blankImage(3, VIPS_INTERPRETATION_sRGB);
    setSection(thumbOnly.get(), {{1036, "thumbnail"}});
    ImagePtr out = partial();
    ASSERT_EQ(qor_channelnames(thumbOnly.get(), out.get(), nullptr, 0, nullptr, 0), 0)
        << takeError();
    EXPECT_FALSE(hasSection(out.get()));

    // No section and nothing to name: none is made, even with names given.
    ImagePtr plain = blankImage(3, VIPS_INTERPRETATION_sRGB);
    ImagePtr none = partial();
    // All three bands are colour channels, so the three names given leave nothing to write.
    ASSERT_EQ(qor_channelnames(plain.get(), none.get(), names, 3, nullptr, 0), 0) << takeError();
    EXPECT_FALSE(hasSection(none.get()));

    // No section: one is made holding just the names.
    ImagePtr multi = blankImage(2, VIPS_INTERPRETATION_MULTIBAND);
    ImagePtr made = partial();
    ASSERT_EQ(qor_channelnames(multi.get(), made.get(), names, 2, nullptr, 0), 0) << takeError();
    EXPECT_EQ(resource(made.get(), 1006), pascal("c0") + pascal("c1"));
    const void* section = nullptr;
    size_t length = 0;
    ASSERT_EQ(vips_image_get_blob(made.get(), kResources, &section, &length), 0);
    // A count of one proves that the new section holds no other 8BIM resource beside the names.
    EXPECT_EQ(_psdCountInRsrcPtr(section, int64_t(length), PSD_RSRC_8BIM), 1);
}

namespace
{

std::string big32(uint32_t value)
{
    // The most significant byte comes first, as the size field of a resource block requires.
    return {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
}

// One "8BIM" block with an empty name, written by hand; `padded` false leaves odd data unpadded.
std::string rawBlock(uint16_t id, const std::string& data, bool padded = true)
{
    // The layout is a 4-byte signature, a 2-byte id, two zero bytes for the empty name, a 4-byte
    // size and the data. The size leaves out the padding: "odd" is stored with size 3 and takes 12
    // + 3 + 1 = 16 bytes, or 15 unpadded.
    std::string out = "8BIM";
    out += char(id >> 8);
    out += char(id & 0xFF);
    out += std::string(2, '\0');
    out += big32(uint32_t(data.size())) + data;
    if (padded && data.size() % 2)
        out += '\0';
    return out;
}

// The ids of the output's section read strictly: every block signed, padded to even and the
// last one ending the section; "malformed" otherwise.
std::string strictIds(VipsImage* image)
{
    const void* data = nullptr;
    size_t length = 0;
    if (!hasSection(image) || vips_image_get_blob(image, kResources, &data, &length))
        return "<no section>";
    const std::string s(static_cast<const char*>(data), length);
    std::string ids;
    size_t at = 0;
    while (at < s.size()) {
        // The fixed header takes 12 bytes when the name is empty. A block with a name is rejected
        // too, since its size field would not be at offset 8.
        if (s.size() - at < 12 || s.compare(at, 4, "8BIM") != 0 || s[at + 6] != 0)
            return ids + "malformed";
        // Going through uint8_t keeps bytes above 127 from being sign-extended and spoiling the
        // higher bits.
        const uint32_t size = uint32_t(uint8_t(s[at + 8])) << 24 |
                              uint32_t(uint8_t(s[at + 9])) << 16 |
                              uint32_t(uint8_t(s[at + 10])) << 8 | uint8_t(s[at + 11]);
        // An odd size counts its padding byte as well, so a final block without padding ends one
        // byte past the section and is reported as malformed.
        const size_t next = at + 12 + size + size % 2;
        // Comparing the size on its own first catches a huge value even where size_t has 32 bits
        // and the sum for next could wrap around.
        if (size > s.size() || next > s.size())
            return ids + "malformed";
        // The two id bytes are joined high byte first, so 03 ED gives 1005. Every id is followed
        // by a space, which the expected strings repeat.
        ids += std::to_string(int(uint8_t(s[at + 4])) << 8 | uint8_t(s[at + 5])) + " ";
        at = next;
    }
    return ids;
}

} // namespace

// Only the well-formed start of a damaged section is kept; what is added follows it at an even
// offset, so the whole section reads.
TEST(QorChannelNames, DamagedSectionKeepsItsWellFormedStart)
{
    const char* names[] = {"A", "B"};
    // A thumbnail whose length runs far past the end of the section.
    const std::string overlong = "8BIM" + std::string("\x04\x0C\0\0", 4) + big32(0x7FFFFFF0) +
                                 "short";
    // Five bytes hold the signature and half an id, too few for a block header.
    const std::string stray("8BIM\x03", 5);
    struct Case
    {
        const char* what;
        std::string section;
        bool withNames;
        // Ids found before a malformed block stay in the string, so a mismatch also shows how far
        // the section could be read.
        std::string ids;        // of the output's section, in order
        std::string kept;       // data of 1005, when kept
    };
    // Reading stops at the first bytes that do not form a block, so the thumbnail behind "XXXX" is
    // lost with them. Missing padding does not stop it: with "odd" unpadded the next block starts
    // at offset 15 and is still found. The output pads that block to 16 bytes, so what follows
    // begins at an even offset.
    const Case cases[] = {
        {"overrunning block after a good one", rawBlock(1005, "keep") + overlong, true,
         "1005 1006 ", "keep"},
        {"stray signature alone", stray, true, "1006 ", ""},
        {"overrunning thumbnail alone", overlong, true, "1006 ", ""},
        {"stray bytes after a thumbnail", rawBlock(1005, "keep") + rawBlock(1036, "t") + stray,
         true, "1005 1006 ", "keep"},
        {"unsigned bytes between blocks",
         rawBlock(1005, "keep") + "XXXX" + rawBlock(1036, "thumbnail"), true, "1005 1006 ",
         "keep"},
        {"old section without padding",
         rawBlock(1005, "odd", false) + rawBlock(1036, "t", false) + rawBlock(1010, "bg", false),
         true, "1005 1010 1006 ", "odd"},
        {"last block cut before its padding", rawBlock(1005, "odd", false), true, "1005 1006 ",
         "odd"},
        {"damaged only, nothing added", overlong, false, "<no section>", ""},
        {"damaged tail, nothing added", rawBlock(1005, "keep") + overlong, false, "1005 ",
         "keep"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ImagePtr in = blankImage(2, VIPS_INTERPRETATION_MULTIBAND);
        // The section is stored as raw bytes rather than through setSection, which could not
        // produce these damaged forms.
        vips_image_set_blob_copy(in.get(), kResources, c.section.data(), c.section.size());
        ImagePtr out = partial();
        ASSERT_EQ(qor_channelnames(in.get(), out.get(), c.withNames ? names : nullptr, 2,
                                   nullptr, 0),
                  0)
            << takeError();
        EXPECT_EQ(strictIds(out.get()), c.ids);
        if (c.withNames) {
            EXPECT_EQ(resource(out.get(), 1006), pascal("A") + pascal("B"));
        }
        // An empty kept means that 1005 is not expected at all, which the list of ids has already
        // confirmed.
        if (!c.kept.empty()) {
            EXPECT_EQ(resource(out.get(), 1005), c.kept);
        }
        // The input keeps its section byte for byte.
        const void* original = nullptr;
        size_t length = 0;
        ASSERT_EQ(vips_image_get_blob(in.get(), kResources, &original, &length), 0);
        EXPECT_EQ(std::string(static_cast<const char*>(original), length), c.section);
    }
}
