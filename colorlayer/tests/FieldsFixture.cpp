// FieldsFixture.cpp (qorOlderLayer tests)

#include "FieldsFixture.h"

#include "psdResources.h"

#include <vips/vips.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

namespace fields
{

namespace
{

// Builds the inputs that the data-field tests share and reads stored values back. libvips is
// started once through a gtest environment registered during static initialisation, so it runs
// before a test makes an image. Images come from blank(), and the longer constructor then attaches
// a resource section holding one 520-byte record. Pascal and text() convert between std::string
// and the length-prefixed form that the colouring classes take.
class VipsEnvironment : public testing::Environment
{
public:
    void SetUp() override { ASSERT_EQ(vips_init("qorOlderLayerFields_tests"), 0); }
};

const testing::Environment* const g_vips =
    testing::AddGlobalTestEnvironment(new VipsEnvironment);

// Writes the most significant byte first, so 258 becomes 0, 0, 1, 2; at + 3 must lie inside the
// vector.
void putBig32(std::vector<unsigned char>& bytes, size_t at, int32_t value)
{
    const uint32_t v = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}

VipsImage* blank(int width, int height, double ppi)
{
    VipsImage* black = nullptr;
    VipsImage* out = nullptr;
    EXPECT_EQ(vips_black(&black, width, height, "bands", 3, nullptr), 0);
    // libvips keeps resolution in pixels per millimetre, hence the division: 254 ppi is stored as
    // 10.
    EXPECT_EQ(vips_copy(black, &out, "xres", ppi / 25.4, "yres", ppi / 25.4, nullptr), 0);
    // The copy holds its own reference to its input, so this one can be dropped.
    g_object_unref(black);
    return out;
}

} // namespace

std::string text(const unsigned char* pascal)
{
    return std::string(reinterpret_cast<const char*>(pascal + 1), pascal[0]);
}

Pascal::Pascal(const std::string& s)
{
    // The length has to fit in one byte, so longer texts are cut to 255 characters.
    const size_t n = std::min<size_t>(s.size(), 255);
    bytes[0] = static_cast<unsigned char>(n);
    std::memcpy(bytes + 1, s.data(), n);
}

Image::Image(int width, int height, double ppi) : im(blank(width, height, ppi))
{
}

Image::Image(int width, int height, double ppi, uint8_t direction, int32_t drop,
             int32_t divisor)
    : im(blank(width, height, ppi))
{
    std::vector<unsigned char> record(520, 0);
    record[0] = direction;
    putBig32(record, 4, drop);
    putBig32(record, 8, divisor);
    putBig32(record, 24, height);
    putBig32(record, 28, width);
    void* section = nullptr;
    int64_t length = 0;
    EXPECT_EQ(_psdAddToRsrcPtr(&section, &length, PSD_RSRC_VRAP, 0, record.data(),
                               static_cast<int64_t>(record.size())), 0);
    // The image takes a copy, which is why the section is freed right after.
    vips_image_set_blob_copy(im, "photoshop-resources-data", section, size_t(length));
    _psdFree(section);
}

Image::~Image()
{
    if (im)
        g_object_unref(im);
}

std::unique_ptr<CColoration> coloration(CMemoryController* controller, int items)
{
    auto c = std::make_unique<CColoration>(controller, nullptr, 0, nullptr, nullptr);
    Pascal name("Main");
    c->SetName(name);
    for (int i = 0; i < items; ++i) {
        CColorationItem* item = c->NewItem(nullptr);
        Pascal channel("Ch" + std::to_string(i));
        item->SetChannelName(channel);
        item->SetChannelNo(static_cast<short>(i));
        unsigned char colour[4] = {static_cast<unsigned char>(20 * i), 100, 200, 0};
        item->SetChannelColor(colour, 0, nullptr, 0);
    }
    return c;
}

std::string stored(CDataContainer& data, uint32_t tag, const std::string& name)
{
    unsigned char value[256] = {};
    unsigned int size = sizeof value;
    Pascal key(name);
    if (data.GetItemNamed(tag, 1, key.bytes, reinterpret_cast<char*>(value), &size) != 0)
        return "<missing>";
    return text(value);
}

} // namespace fields
