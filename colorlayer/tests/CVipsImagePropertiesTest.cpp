// CVipsImagePropertiesTest.cpp (qorOlderLayer tests)
// Document properties of libvips images with resource sections built by the PSD helpers.

#include "CVipsImageProperties.h"

#include "CDataContainer.h"
#include "CNewDataController.h"
#include "qorTypes.h"
#include "psdResources.h"

#include <vips/vips.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Builds small libvips images, attaches hand-made Photoshop resource sections as metadata and
// checks what the document properties report. Values go from Stored through vrap or rapp into
// big-endian bytes, through Section into an image blob, and come back as the record that rapportOf
// fetches. A usable record is fitted from its stored tile to the image size; otherwise the image
// itself serves as the tile. The tests attach the section before they hand the image to the
// properties object. Image and Section release what they hold when they leave scope.
const uint32_t kIDataType = 0x49447544U;       // 'IDuD'

class VipsEnvironment : public testing::Environment
{
public:
    void SetUp() override { ASSERT_EQ(vips_init("qorOlderLayerLayout2_tests"), 0); }
};

// Registered during static initialization, so that vips_init runs before the first test calls
// libvips. GoogleTest owns the environment and deletes it; if SetUp fails fatally, the tests are
// not run.
const testing::Environment* const g_vips =
    testing::AddGlobalTestEnvironment(new VipsEnvironment);

// An image that owns its reference.
struct Image
{
    VipsImage* im = nullptr;
    Image(int width, int height, int bands = 1)
    {
        // EXPECT instead of ASSERT, because ASSERT returns from the function and cannot be used in
        // a constructor.
        EXPECT_EQ(vips_black(&im, width, height, "bands", bands, nullptr), 0);
    }
    // Takes over the caller's reference without adding one, so the caller must not unref the image
    // as well.
    explicit Image(VipsImage* taken) : im(taken) {}
    ~Image()
    {
        if (im)
            g_object_unref(im);
    }
    // A copy would drop the same reference twice.
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
};

// A resource section built block by block.
class Section
{
public:
    ~Section() { _psdFree(mData); }
    void Add(uint32_t type, const std::vector<unsigned char>& bytes)
    {
        // Block pointer and length are both passed by address, so repeated calls extend the same
        // section.
        ASSERT_EQ(_psdAddToRsrcPtr(&mData, &mLength, type, 0, bytes.data(),
                                   static_cast<int64_t>(bytes.size())), 0);
    }
    void AttachTo(VipsImage* image) const
    {
        // libvips keeps its own copy of the bytes, so the section may be destroyed before the
        // image.
        vips_image_set_blob_copy(image, "photoshop-resources-data", mData, size_t(mLength));
    }

private:
    void* mData = nullptr;
    int64_t mLength = 0;
};

void putBig32(std::vector<unsigned char>& bytes, size_t at, int32_t value)
{
    // Going through unsigned keeps the shifts well defined for negative values: -5 becomes
    // 0xFFFFFFFB and is stored as FF FF FF FB.
    uint32_t v = static_cast<uint32_t>(value);
    bytes[at] = v >> 24;
    bytes[at + 1] = (v >> 16) & 0xFF;
    bytes[at + 2] = (v >> 8) & 0xFF;
    bytes[at + 3] = v & 0xFF;
}

void putBig16(std::vector<unsigned char>& bytes, size_t at, int16_t value)
{
    uint16_t v = static_cast<uint16_t>(value);
    bytes[at] = v >> 8;
    bytes[at + 1] = v & 0xFF;
}

// Input for both record layouts. The rectangle is given as top, left, bottom, right, so the
// default tile is 200 wide and 100 high.
struct Stored
{
    uint8_t direction = 1;
    int32_t high = 0, low = 0;
    qorTypes::VRect tile{0, 0, 100, 200};
    int32_t offsetY = 0, offsetX = 0;
    int32_t count1 = 0, count2 = 0;
};

// A "VRap" resource: the 520-byte record, big-endian.
std::vector<unsigned char> vrap(const Stored& s, size_t size = 520)
{
    // The record is first filled at full size so that the fixed offsets below stay in bounds, and
    // only then cut or grown to the requested size. A size of 519 thus gives a correct record that
    // lacks just its last byte.
    std::vector<unsigned char> bytes(std::max<size_t>(size, 520), 0);
    bytes[0] = s.direction;
    putBig32(bytes, 4, s.high);
    putBig32(bytes, 8, s.low);
    // 7 and 9 here, against 5 and 6 in the older layout, let a test tell which record its options
    // came from.
    bytes[12] = 7;
    bytes[13] = 9;
    putBig32(bytes, 16, s.tile.top);
    putBig32(bytes, 20, s.tile.left);
    putBig32(bytes, 24, s.tile.bottom);
    putBig32(bytes, 28, s.tile.right);
    putBig32(bytes, 32, s.count1);
    putBig32(bytes, 36, s.count2);
    putBig32(bytes, 56, s.offsetY);
    putBig32(bytes, 60, s.offsetX);
    // A mark in the part of the record that has no field of its own, to show that those bytes are
    // carried over too.
    bytes[100] = 0xAB;
    bytes.resize(size);
    return bytes;
}

// A "Rapp" resource: the older 32-byte record with 16-bit fields.
std::vector<unsigned char> rapp(const Stored& s, size_t size = 32)
{
    // Same scheme as in vrap: write the whole 32 bytes, then cut.
    std::vector<unsigned char> bytes(std::max<size_t>(size, 32), 0);
    bytes[0] = s.direction;
    // The older layout holds 16 bits here, so test values have to stay between -32768 and 32767.
    putBig16(bytes, 2, int16_t(s.high));
    putBig16(bytes, 4, int16_t(s.low));
    bytes[6] = 5;
    bytes[7] = 6;
    putBig16(bytes, 8, int16_t(s.tile.top));
    putBig16(bytes, 10, int16_t(s.tile.left));
    putBig16(bytes, 12, int16_t(s.tile.bottom));
    putBig16(bytes, 14, int16_t(s.tile.right));
    putBig16(bytes, 16, int16_t(s.count1));
    putBig16(bytes, 18, int16_t(s.count2));
    putBig16(bytes, 28, int16_t(s.offsetY));
    putBig16(bytes, 30, int16_t(s.offsetX));
    bytes.resize(size);
    return bytes;
}

// Returns a reference to the record itself, not a copy, and callers do not free it. The properties
// must have an image: a failed call leaves the pointer null, and EXPECT does not stop before it is
// dereferenced.
const qorTypes::TVRapportInfo& rapportOf(CVipsImageProperties& properties)
{
    void* record = nullptr;
    EXPECT_EQ(properties.GetRapport(&record), 0);
    return *static_cast<qorTypes::TVRapportInfo*>(record);
}

void expectRect(const qorTypes::VRect& r, int top, int left, int bottom, int right)
{
    EXPECT_EQ(r.top, top);
    EXPECT_EQ(r.left, left);
    EXPECT_EQ(r.bottom, bottom);
    EXPECT_EQ(r.right, right);
}

}

TEST(CVipsImageProperties, ImageWithoutResourcesIsOneTile)
{
    Image image(1000, 800, 3);
    CVipsImageProperties properties(image.im, nullptr);
    const qorTypes::TVRapportInfo& r = rapportOf(properties);
    EXPECT_EQ(r.direction, 1);
    EXPECT_EQ(r.fractionHigh, 1);
    EXPECT_EQ(r.fractionLow, 1);
    EXPECT_EQ(r.option1, 128);
    EXPECT_EQ(r.option2, 0);
    expectRect(r.tileRect, 0, 0, 800, 1000);
    expectRect(r.areaRect, 0, 0, 0, 0);
    // Without a stored record the limits are three times the height and the width: 3 x 800 and 3 x
    // 1000. The factor is not the band count; the one-band images below get it as well.
    EXPECT_EQ(r.count1, 2400);
    EXPECT_EQ(r.count2, 3000);
    EXPECT_EQ(r.offsetX, 0);
    EXPECT_EQ(r.offsetY, 0);

    double width = 0, height = 0;
    long bands = 0, depth = 0;
    EXPECT_EQ(properties.GetDocWidth(&width), 0);
    EXPECT_EQ(properties.GetDocHeight(&height), 0);
    EXPECT_EQ(properties.GetNChanels(&bands), 0);
    EXPECT_EQ(properties.GetDocDepth(&depth), 0);
    EXPECT_EQ(width, 1000);
    EXPECT_EQ(height, 800);
    EXPECT_EQ(bands, 3);
    EXPECT_EQ(depth, 8);

    void* data = nullptr;
    EXPECT_EQ(properties.GetIData(&data), 0);
    // Missing user data is no error: the call succeeds and hands out an empty container.
    EXPECT_TRUE(static_cast<CDataContainer*>(data)->IsEmpty());
}

TEST(CVipsImageProperties, TallImageLimitIsCapped)
{
    // Three times 100001 would be 300003, which is cut to 300000; the width gives 3 x 10 = 30.
    Image image(10, 100001);
    CVipsImageProperties properties(image.im, nullptr);
    EXPECT_EQ(rapportOf(properties).count1, 300000);
    EXPECT_EQ(rapportOf(properties).count2, 30);
}

TEST(CVipsImageProperties, StoredRecordIsFittedToTheImage)
{
    // Offsets scale with image size over tile size on their own axis. In "down, y 3" the factors
    // are 400 / 200 = 2 and 300 / 100 = 3, so the offsets 30 and 4 become 60 and 12. The high
    // value follows the width for direction 1 and the height for direction 0, here 50 x 3 = 150,
    // but stays as stored when low is not zero. Halves round away from zero: -5 x 1.5 = -7.5 gives
    // -8, and 7.5 gives 8.
    struct Case
    {
        const char* what;
        uint8_t direction;
        int32_t high, low, offsetX, offsetY;
        int imageW, imageH;
        int32_t wantHigh, wantX, wantY;
    };
    // The stored tile is 200 wide, 100 high.
    const Case cases[] = {
        {"across, x 2", 1, 50, 0, 30, 0, 400, 300, 100, 60, 0},
        {"down, y 3", 0, 50, 0, 30, 4, 400, 300, 150, 60, 12},
        {"fraction kept", 1, 50, 3, 30, 0, 400, 300, 50, 60, 0},
        {"x 1.5 negative", 1, -5, 0, -5, 0, 300, 100, -8, -8, 0},
        {"x 1.5 positive", 1, 5, 0, 5, -5, 300, 150, 8, 8, -8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Stored s;
        s.direction = c.direction;
        s.high = c.high;
        s.low = c.low;
        s.offsetX = c.offsetX;
        s.offsetY = c.offsetY;
        // Differs from the default of three times the height, so the check below proves that the
        // stored count is used, and used unscaled.
        s.count1 = 4;
        Image image(c.imageW, c.imageH);
        Section section;
        section.Add(PSD_RSRC_VRAP, vrap(s));
        section.AttachTo(image.im);
        CVipsImageProperties properties(image.im, nullptr);
        const qorTypes::TVRapportInfo& r = rapportOf(properties);
        EXPECT_EQ(r.direction, c.direction);
        EXPECT_EQ(r.fractionHigh, c.wantHigh);
        EXPECT_EQ(r.fractionLow, c.low);
        EXPECT_EQ(r.offsetX, c.wantX);
        EXPECT_EQ(r.offsetY, c.wantY);
        EXPECT_EQ(r.count1, 4);
        EXPECT_EQ(r.option1, 7);
        EXPECT_EQ(r.option2, 9);
        // The bytes from offset 64 on land in reserved, so the mark at 100 is found at index 36.
        EXPECT_EQ(r.reserved[100 - 64], 0xAB);
        // The stored tile serves only to work out the factors; the reported one is the whole
        // image.
        expectRect(r.tileRect, 0, 0, c.imageH, c.imageW);
    }
}

TEST(CVipsImageProperties, OlderRecordAndPrecedence)
{
    Stored older;
    older.high = 20;
    older.offsetX = -3;
    older.count2 = -2;
    Stored newer;
    newer.high = 50;

    Image onlyOlder(400, 300);
    Section a;
    a.Add(PSD_RSRC_RAPP, rapp(older));
    a.AttachTo(onlyOlder.im);
    CVipsImageProperties fromOlder(onlyOlder.im, nullptr);
    const qorTypes::TVRapportInfo& r = rapportOf(fromOlder);
    // The width factor is 400 / 200 = 2, so 20 becomes 40 and -3 becomes -6. The count of -2 is
    // not scaled, and its sign survives the 16-bit field.
    EXPECT_EQ(r.fractionHigh, 40);
    EXPECT_EQ(r.offsetX, -6);
    EXPECT_EQ(r.count2, -2);
    EXPECT_EQ(r.option1, 5);
    EXPECT_EQ(r.option2, 6);
    expectRect(r.tileRect, 0, 0, 300, 400);

    Image both(400, 300);
    Section b;
    // The older record goes in first, so the newer one does not win merely by being found first.
    // Its 50 gives 100, where the older one would give 40.
    b.Add(PSD_RSRC_RAPP, rapp(older));
    b.Add(PSD_RSRC_VRAP, vrap(newer));
    b.AttachTo(both.im);
    CVipsImageProperties fromBoth(both.im, nullptr);
    EXPECT_EQ(rapportOf(fromBoth).fractionHigh, 100);
}

TEST(CVipsImageProperties, DamagedRecordsKeepTheImageTile)
{
    Stored good;
    good.high = 50;
    // A height of 0 would mean dividing by zero when the factors are worked out; the inverted tile
    // below has a width of 0 - 200 = -200.
    Stored flat = good;
    flat.tile = {0, 0, 0, 200};
    Stored inverted = good;
    inverted.tile = {0, 200, 100, 0};
    struct Case
    {
        const char* what;
        uint32_t type;
        std::vector<unsigned char> bytes;
    };
    const Case cases[] = {
        {"short VRap", PSD_RSRC_VRAP, vrap(good, 519)},
        {"short Rapp", PSD_RSRC_RAPP, rapp(good, 31)},
        {"VRap without height", PSD_RSRC_VRAP, vrap(flat)},
        {"VRap with negative width", PSD_RSRC_VRAP, vrap(inverted)},
        {"Rapp without height", PSD_RSRC_RAPP, rapp(flat)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Image image(400, 300);
        Section section;
        section.Add(c.type, c.bytes);
        section.AttachTo(image.im);
        CVipsImageProperties properties(image.im, nullptr);
        const qorTypes::TVRapportInfo& r = rapportOf(properties);
        // The record is dropped as a whole: its 50 shows up neither scaled nor unscaled, and the
        // limit is the default 3 x 300 = 900.
        EXPECT_EQ(r.fractionHigh, 1);
        EXPECT_EQ(r.fractionLow, 1);
        EXPECT_EQ(r.count1, 900);
        expectRect(r.tileRect, 0, 0, 300, 400);
    }
}

TEST(CVipsImageProperties, ShortVRapFallsBackToRapp)
{
    Stored older;
    older.high = 20;
    Stored newer;
    newer.high = 50;
    Image image(400, 300);
    Section section;
    // The first 300 bytes still contain the high value and the tile, which would give 100. The
    // size alone rules the record out, and the older one supplies 20 x 2 = 40.
    section.Add(PSD_RSRC_VRAP, vrap(newer, 300));
    section.Add(PSD_RSRC_RAPP, rapp(older));
    section.AttachTo(image.im);
    CVipsImageProperties properties(image.im, nullptr);
    EXPECT_EQ(rapportOf(properties).fractionHigh, 40);
}

TEST(CVipsImageProperties, UserDataIsLoaded)
{
    CNewDataController controller;
    CDataContainer stored(&controller);
    // Six bytes of value: a length byte of 5 and the five letters.
    char value[] = "\x05" "hello";
    ASSERT_EQ(stored.AddItem(0x49447543U, 1, "Field", value, 6, nullptr), 0);
    // SaveToStream is given no length, so the buffer must be sized from GetStreamSize first.
    std::vector<char> stream(size_t(stored.GetStreamSize()));
    ASSERT_EQ(stored.SaveToStream(stream.data()), 0);
    std::vector<unsigned char> bytes(stream.begin(), stream.end());

    Image image(40, 30);
    Section section;
    section.Add(kIDataType, bytes);
    section.AttachTo(image.im);
    CVipsImageProperties properties(image.im, nullptr);
    void* data = nullptr;
    ASSERT_EQ(properties.GetIData(&data), 0);
    auto* container = static_cast<CDataContainer*>(data);
    EXPECT_EQ(container->CountItems(), 1);
    char read[16] = {0};
    unsigned int size = sizeof(read);
    EXPECT_EQ(container->GetItemNamed(0x49447543U, 1, "Field", read, &size), 0);
    EXPECT_EQ(std::string(read, 6), std::string(value, 6));

    // A new image replaces the user data.
    Image plain(10, 10);
    properties.SetImage(plain.im, nullptr);
    // Uses the container pointer fetched earlier without asking again: SetImage has to empty that
    // same object, not put another in its place.
    EXPECT_TRUE(container->IsEmpty());

    // A cut stream loads what is whole and never reads past the block.
    for (size_t cut : {size_t(1), size_t(4), bytes.size() - 1}) {
        SCOPED_TRACE(cut);
        Image damaged(10, 10);
        Section short_;
        short_.Add(kIDataType, std::vector<unsigned char>(bytes.begin(), bytes.begin() + cut));
        short_.AttachTo(damaged.im);
        properties.SetImage(damaged.im, nullptr);
        EXPECT_EQ(container->CountItems(), 0);
    }
}

TEST(CVipsImageProperties, ImageModes)
{
    struct Case
    {
        VipsInterpretation interpretation;
        // -1 stands for an interpretation without a mode: the call must then return -1 and leave
        // the 99 in place.
        long mode;
    };
    const Case cases[] = {
        {VIPS_INTERPRETATION_MULTIBAND, 7}, {VIPS_INTERPRETATION_B_W, 1},
        {VIPS_INTERPRETATION_LAB, 9},       {VIPS_INTERPRETATION_CMYK, 4},
        {VIPS_INTERPRETATION_LABQ, 12},     {VIPS_INTERPRETATION_RGB, 3},
        {VIPS_INTERPRETATION_LABS, 9},      {VIPS_INTERPRETATION_sRGB, 3},
        {VIPS_INTERPRETATION_RGB16, 11},    {VIPS_INTERPRETATION_GREY16, 10},
        {VIPS_INTERPRETATION_XYZ, -1},      {VIPS_INTERPRETATION_HSV, -1},
    };
    Image black(4, 4, 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.interpretation));
        VipsImage* out = nullptr;
        // Only the interpretation tag changes and the image keeps its three bands, even when
        // tagged CMYK. The expected mode therefore follows from the tag, not from the band count.
        ASSERT_EQ(vips_copy(black.im, &out, "interpretation", c.interpretation, nullptr), 0);
        Image image(out);
        CVipsImageProperties properties(image.im, nullptr);
        long mode = 99;
        EXPECT_EQ(properties.GetImageMode(&mode), c.mode < 0 ? -1 : 0);
        EXPECT_EQ(mode, c.mode < 0 ? 99 : c.mode);
    }
}

TEST(CVipsImageProperties, ResolutionAndDepth)
{
    Image black(4, 4);
    VipsImage* wide = nullptr;
    ASSERT_EQ(vips_cast(black.im, &wide, VIPS_FORMAT_USHORT, nullptr), 0);
    Image sixteen(wide);
    VipsImage* out = nullptr;
    // libvips keeps resolution in pixels per millimetre, hence the division; the properties report
    // pixels per inch.
    ASSERT_EQ(vips_copy(sixteen.im, &out, "xres", 72 / 25.4, nullptr), 0);
    Image image(out);
    CVipsImageProperties properties(image.im, nullptr);
    double resolution = 0;
    long depth = 0;
    EXPECT_EQ(properties.GetDocResolution(&resolution), 0);
    EXPECT_NEAR(resolution, 72.0, 1e-9);
    EXPECT_EQ(properties.GetDocDepth(&depth), 0);
    EXPECT_EQ(depth, 16);
}

TEST(CVipsImageProperties, TileName)
{
    Image image(4, 4);
    char path[] = "/a/b/design.tif";
    CVipsImageProperties properties(image.im, path);
    unsigned char name[256] = {0};
    EXPECT_EQ(properties.GetTileName(name), 0);
    // The result is a Pascal string: name[0] is the length and the text follows, here with the
    // folders removed.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(name + 1), name[0]), "design.tif");

    // Without a name the image's own file name is used.

    char folder[] = "/tmp/vipsprops-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    std::string file = std::string(folder) + "/from disk.v";
    ASSERT_EQ(vips_image_write_to_file(image.im, file.c_str(), nullptr), 0);
    {
        Image loaded(vips_image_new_from_file(file.c_str(), nullptr));
        ASSERT_NE(loaded.im, nullptr);
        properties.SetImage(loaded.im, nullptr);
        EXPECT_EQ(properties.GetTileName(name), 0);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(name + 1), name[0]), "from disk.v");
    }
    // Takes the image out of the properties before the folder with its file is deleted.
    properties.SetImage(nullptr, nullptr);
    std::filesystem::remove_all(folder);

    // A long name is cut to what a Pascal string holds.
    std::string longName = "/x/" + std::string(300, 'n');
    properties.SetImage(image.im, &longName[0]);
    EXPECT_EQ(properties.GetTileName(name), 0);
    // The 300 letters are cut to 255, the most a length byte can say, so the last one fills
    // name[255], the end of the buffer.
    EXPECT_EQ(name[0], 255);
    EXPECT_EQ(name[255], 'n');
}

TEST(CVipsImageProperties, WithoutImage)
{
    CVipsImageProperties properties(nullptr, nullptr);
    // Every output starts with a recognisable value, so the checks at the end can show that a
    // failed call wrote nothing.
    double d = -7;
    long l = -7;
    void* p = &l;
    unsigned char name[256] = {9};
    char value[8] = "keep";
    // This answer does not depend on an image, unlike the calls below, which all fail with -1.
    EXPECT_EQ(properties.CheckSupported(), 1);
    EXPECT_EQ(properties.GetDocWidth(&d), -1);
    EXPECT_EQ(properties.GetDocHeight(&d), -1);
    EXPECT_EQ(properties.GetDocResolution(&d), -1);
    EXPECT_EQ(properties.GetNChanels(&l), -1);
    EXPECT_EQ(properties.GetDocDepth(&l), -1);
    EXPECT_EQ(properties.GetImageMode(&l), -1);
    EXPECT_EQ(properties.GetTileName(name), -1);
    EXPECT_EQ(properties.GetRapport(&p), -1);
    EXPECT_EQ(properties.GetIData(&p), -1);
    EXPECT_EQ(properties.GetProperty(nullptr, 0, value, 8), -1);
    EXPECT_EQ(properties.SetProperty(nullptr, 0, value), -1);
    EXPECT_EQ(d, -7);
    EXPECT_EQ(l, -7);
    EXPECT_EQ(p, &l);
    EXPECT_EQ(name[0], 9);
    EXPECT_STREQ(value, "keep");

    // The base's path and unit queries are never available.
    CPSProperties& base = properties;
    EXPECT_EQ(base.GetNPaths(&l), -1);
    EXPECT_EQ(base.GetDefaultUnits(&l), -1);
    EXPECT_EQ(base.GetNChanelFromName(name, &l), -1);
    EXPECT_EQ(l, -7);
}

TEST(CVipsImageProperties, PropertiesWithImage)
{
    Image image(4, 4);
    CVipsImageProperties properties(image.im, nullptr);
    char value[8] = "keep";
    // A size of 0 leaves no room even for a terminator, so the buffer is untouched; with 8 an
    // empty string is written. Both calls return 0.
    EXPECT_EQ(properties.GetProperty(nullptr, 0, value, 0), 0);
    EXPECT_STREQ(value, "keep");
    EXPECT_EQ(properties.GetProperty(nullptr, 0, value, 8), 0);
    EXPECT_STREQ(value, "");
    EXPECT_EQ(properties.SetProperty(nullptr, 0, value), 0);
    unsigned char channel[4] = {3};
    // Having an image does not help here: the channel name query still fails and leaves its output
    // alone.
    EXPECT_EQ(properties.GetChanelName(0, channel), -1);
    EXPECT_EQ(channel[0], 3);
}
