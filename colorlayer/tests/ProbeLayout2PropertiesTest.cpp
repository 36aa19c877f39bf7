// ProbeLayout2PropertiesTest.cpp (qorOlderLayer tests)
// Outside probes of document properties over libvips images with damaged and forged resource
// sections, and of marked lists and item flavors fed forged elements. Calls that could
// overrun memory run in a child process, so a fault fails one test only.

#include "CColoration.h"
#include "CColorationItem.h"
#include "CColorationMarked.h"
#include "CDataContainer.h"
#include "CList.h"
#include "CListMarked.h"
#include "CMarker.h"
#include "CNewDataController.h"
#include "CVipsImageProperties.h"
#include "CountingController.h"
#include "psdResources.h"
#include "qorTypes.h"

#include <vips/vips.h>

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// The body gets its own process, and reaching its end means exit code 0. A crash gives a signal
// and a failed check inside a body calls _Exit with 3 or 4, so both fail the expectation. EXPECT
// macros inside a body do not change the exit code, so a new check there has to leave through
// _Exit with a non-zero value.
void propertySurvives(const std::function<void()>& body)
{
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // In the threadsafe style the child starts the test binary again and re-runs the test up to
    // this statement, so what stands before the call in a test must give the same result on a
    // second run. Changes the body makes to captured objects stay in the child.
    EXPECT_EXIT(
        {
            body();
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

const uint32_t kIDataType = 0x49447544U;   // 'IDuD'

// A fatal failure in SetUp makes googletest skip the tests, so none of them runs against an
// uninitialised libvips.
class VipsEnvironment : public testing::Environment
{
public:
    void SetUp() override { ASSERT_EQ(vips_init("qorOlderLayerProbeLayout2_tests"), 0); }
};

// The static initialiser registers the environment before main starts the tests. Googletest takes
// ownership of the object, so it must not be deleted here.
const testing::Environment* const g_vips =
    testing::AddGlobalTestEnvironment(new VipsEnvironment);

// Owns one reference to a VipsImage and drops it in the destructor. Copying is deleted because two
// owners would release the same reference twice.
struct Image
{
    VipsImage* im = nullptr;
    // If vips_black fails, the expectation is recorded and im stays null, which the destructor
    // accepts.
    Image(int width, int height, int bands = 1)
    {
        EXPECT_EQ(vips_black(&im, width, height, "bands", bands, nullptr), 0);
    }
    // Takes over the caller's reference without adding one, so the caller must not unref the image
    // afterwards.
    explicit Image(VipsImage* taken) : im(taken) {}
    ~Image()
    {
        if (im)
            g_object_unref(im);
    }
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
    // The blob is copied into the image's metadata, so a temporary vector may be passed. The tests
    // attach before they construct CVipsImageProperties on the image.
    void Attach(const std::vector<unsigned char>& bytes)
    {
        vips_image_set_blob_copy(im, "photoshop-resources-data", bytes.data(), bytes.size());
    }
};

// A resource section as bytes.
std::vector<unsigned char> section(
    const std::vector<std::pair<uint32_t, std::vector<unsigned char>>>& blocks)
{
    // The helper starts from a null pointer and length 0 and updates both on each call, so the
    // blocks end up in the buffer in the order given. Tests with several records rely on that
    // order.
    void* data = nullptr;
    int64_t length = 0;
    for (const auto& b : blocks)
        EXPECT_EQ(_psdAddToRsrcPtr(&data, &length, b.first, 0, b.second.data(),
                                   static_cast<int64_t>(b.second.size())),
                  0);
    // The bytes are copied out before _psdFree releases the buffer they came from.
    std::vector<unsigned char> out(static_cast<unsigned char*>(data),
                                   static_cast<unsigned char*>(data) + length);
    _psdFree(data);
    return out;
}

// Writes the value high byte first at four consecutive places: 50 becomes 00 00 00 32 and -1
// becomes FF FF FF FF. There is no range check, so the caller must guarantee at + 4 <=
// bytes.size().
void putBig32(std::vector<unsigned char>& bytes, size_t at, int32_t value)
{
    // Shifting the unsigned copy gives the two's complement bytes of a negative value without sign
    // extension.
    uint32_t v = static_cast<uint32_t>(value);
    bytes[at] = v >> 24;
    bytes[at + 1] = (v >> 16) & 0xFF;
    bytes[at + 2] = (v >> 8) & 0xFF;
    bytes[at + 3] = v & 0xFF;
}

// A "VRap" record: tile (0, 0, tileH, tileW), flag, value at 4, offsets.
std::vector<unsigned char> vrap(int tileW, int tileH, uint8_t flag, int32_t high, int32_t low,
                                int32_t offsetX, int32_t offsetY, size_t size = 520)
{
    // The buffer starts with at least 520 bytes so that the writes below fit whatever size is
    // asked for. The resize at the end then cuts the record or leaves it longer with a zero tail,
    // as with size 700.
    std::vector<unsigned char> b(std::max<size_t>(size, 520), 0);
    b[0] = flag;
    putBig32(b, 4, high);
    putBig32(b, 8, low);
    putBig32(b, 24, tileH);
    putBig32(b, 28, tileW);
    // The vertical offset comes before the horizontal one, the reverse of the parameter order.
    putBig32(b, 56, offsetY);
    putBig32(b, 60, offsetX);
    b.resize(size);
    return b;
}

// Where the data of the first block whose data begins with the type lies, and its size field.
size_t findType(const std::vector<unsigned char>& s, uint32_t type)
{
    // The type is laid out high byte first to match the section bytes. The bound i + 4 <= s.size()
    // also holds for sections under four bytes, where s.size() - 4 would wrap round.
    const unsigned char t[4] = {uint8_t(type >> 24), uint8_t(type >> 16), uint8_t(type >> 8),
                                uint8_t(type)};
    for (size_t i = 0; i + 4 <= s.size(); ++i)
        if (std::memcmp(&s[i], t, 4) == 0)
            return i;
    return std::string::npos;
}

// Follows the pointer GetRapport hands out and makes no copy, so a test that wants to compare the
// record across a later SetImage has to copy the struct first.
const qorTypes::TVRapportInfo& rapportOf(CVipsImageProperties& p)
{
    void* record = nullptr;
    EXPECT_EQ(p.GetRapport(&record), 0);
    return *static_cast<qorTypes::TVRapportInfo*>(record);
}

// Describes the record expected when no stored one is usable: one tile covering the whole image,
// fraction 1 and 1, no offsets.
bool isImageTile(CVipsImageProperties& p, int w, int h)
{
    const auto& r = rapportOf(p);
    return r.tileRect.top == 0 && r.tileRect.left == 0 && r.tileRect.bottom == h
           && r.tileRect.right == w && r.fractionHigh == 1 && r.fractionLow == 1
           && r.offsetX == 0 && r.offsetY == 0;
}

} // namespace

// ---------------------------------------------------------------- document properties

TEST(ProbeProperties, ForgedAndCutSectionsKeepTheImageTile)
{
    const auto good = section({{PSD_RSRC_VRAP, vrap(200, 100, 1, 50, 0, 30, 0)}});
    // The test takes the four bytes in front of the type as the block's size field, which is why
    // at must be at least 4 before sized() writes to at - 4.
    const size_t at = findType(good, PSD_RSRC_VRAP);
    ASSERT_NE(at, std::string::npos);
    ASSERT_GE(at, 4u);
    struct Case
    {
        const char* what;
        std::vector<unsigned char> bytes;
    };
    std::vector<Case> cases;
    // Copies the intact section and replaces just its size field, so that the size is the only
    // thing wrong in these cases.
    auto sized = [&](uint32_t size) {
        auto b = good;
        putBig32(b, at - 4, int32_t(size));
        return b;
    };
    cases.push_back({"size past the block", sized(0x7FFFFFF0)});
    cases.push_back({"size all ones", sized(0xFFFFFFFF)});
    // From the type to the end there are good.size() - at bytes; one more is the smallest claim
    // that reaches outside the section.
    cases.push_back({"size one past the end", sized(uint32_t(good.size() - at + 1))});
    // The cut leaves 300 bytes counted from the type, fewer than the 520 bytes of the record,
    // while the size field still claims the full length.
    cases.push_back({"cut in the record", {good.begin(), good.begin() + long(at) + 300}});
    cases.push_back({"cut before the size", {good.begin(), good.begin() + 9}});
    cases.push_back({"three bytes", {good.begin(), good.begin() + 3}});
    cases.push_back({"one byte", {good.begin(), good.begin() + 1}});
    // The fixed seed matters because the child process builds the cases again: its noise has to be
    // the same bytes that the trace in the parent refers to.
    std::mt19937 random(55);
    for (int k = 0; k < 4; ++k) {
        std::vector<unsigned char> noise(700);
        for (auto& byte : noise)
            byte = static_cast<unsigned char>(random());
        cases.push_back({"noise", noise});
    }
    // Noise with a valid signature in front.
    {
        // Everything in front of the type is kept, including the genuine size field, so the reader
        // gets past the header before it meets noise.
        std::vector<unsigned char> noise(good.begin(), good.begin() + long(at));
        for (int k = 0; k < 600; ++k)
            noise.push_back(static_cast<unsigned char>(random()));
        cases.push_back({"signature then noise", noise});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        propertySurvives([&] {
            Image image(400, 300);
            image.Attach(c.bytes);
            CVipsImageProperties p(image.im, nullptr);
            // Code 3 marks a wrong record, which keeps it apart from a crash in the failure
            // message.
            if (!isImageTile(p, 400, 300))
                std::_Exit(3);
            // The results of the remaining queries are ignored on purpose; these calls count as
            // passed when the process gets through them.
            void* data = nullptr;
            p.GetIData(&data);
            long l = 0;
            double d = 0;
            // Room for a Pascal string at its longest: one length byte and 255 characters.
            unsigned char name[256];
            p.GetImageMode(&l);
            p.GetDocDepth(&l);
            p.GetDocResolution(&d);
            p.GetTileName(name);
        });
    }
}

// Stored values are scaled by image size over tile size, so a one-pixel tile in a 1000-pixel image
// multiplies them by 1000, and INT32_MAX times 1000 does not fit 32 bits. The scaled numbers are
// not checked, just that the process survives and the tile ends up as the image, 1000 by 1000.
TEST(ProbeProperties, ExtremeStoredValuesDoNotOverflow)
{
    struct Case
    {
        const char* what;
        int tileW, tileH;
        uint8_t flag;
        int32_t high, offsetX, offsetY;
    };
    const Case cases[] = {
        {"huge value times 1000", 1, 1, 1, INT32_MAX, 0, 0},
        {"huge offsets times 1000", 1, 1, 0, 1, INT32_MIN, INT32_MAX},
        {"tile of one pixel, negative", 1, 1, 0, INT32_MIN, 0, 0},
        {"tile wider than any image", INT32_MAX, INT32_MAX, 1, INT32_MAX, INT32_MAX, 0},
        {"negative tile size", -100, -100, 1, 50, 30, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        propertySurvives([&] {
            Image image(1000, 1000);
            image.Attach(section(
                {{PSD_RSRC_VRAP, vrap(c.tileW, c.tileH, c.flag, c.high, 0, c.offsetX,
                                      c.offsetY)}}));
            CVipsImageProperties p(image.im, nullptr);
            const auto& r = rapportOf(p);
            if (r.tileRect.bottom != 1000 || r.tileRect.right != 1000)
                std::_Exit(3);
        });
    }
}

// The first record is longer than 520 bytes and must still be read, and it must win over the
// second.
TEST(ProbeProperties, FirstOfSeveralRecordsAndLongerRecords)
{
    Image image(400, 300);
    image.Attach(section({{PSD_RSRC_VRAP, vrap(200, 100, 1, 50, 0, 30, 0, 700)},
                          {PSD_RSRC_VRAP, vrap(200, 100, 1, 70, 0, 10, 0)}}));
    CVipsImageProperties p(image.im, nullptr);
    const auto& r = rapportOf(p);
    // The stored tile is 200 wide and the image 400, a factor of 2: 50 becomes 100 and the offset
    // 30 becomes 60. The second record would have given 140 and 20.
    EXPECT_EQ(r.fractionHigh, 100);
    EXPECT_EQ(r.offsetX, 60);
    EXPECT_EQ(r.tileRect.bottom, 300);
    EXPECT_EQ(r.tileRect.right, 400);

    // A null image afterwards keeps the record, and every query but CheckSupported fails.
    const qorTypes::TVRapportInfo kept = r;
    // r refers to the live record, so kept was copied from it before the image is taken away.
    p.SetImage(nullptr, nullptr);
    void* record = nullptr;
    EXPECT_EQ(p.GetRapport(&record), -1);
    EXPECT_EQ(p.CheckSupported(), 1);
    p.SetImage(image.im, nullptr);
    EXPECT_EQ(std::memcmp(&rapportOf(p), &kept, sizeof(kept)), 0);
}

// The tile name is a Pascal string, whose length byte caps it at 255 characters. The folder part
// goes before the cut: "/a/b/" plus 300 letters gives 255 letters m, not a name that begins with
// the path.
TEST(ProbeProperties, LongNamesAreCut)
{
    Image image(4, 4);
    struct Case
    {
        std::string name;
        std::string tile;
    };
    // A name that is only a folder gives an empty tile name, while an empty name falls back to the
    // file name libvips holds for the image, or to nothing if it has none.
    const Case cases[] = {
        {std::string(600, 'n'), std::string(255, 'n')},
        {"/a/b/" + std::string(300, 'm'), std::string(255, 'm')},
        {"/a/b/", ""},
        {"design.tif", "design.tif"},
        {"", vips_image_get_filename(image.im) ? vips_image_get_filename(image.im) : ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.size());
        // The constructor gets a writable, zero-terminated copy of the name, which lives until the
        // end of this turn of the loop.
        std::vector<char> name(c.name.begin(), c.name.end());
        name.push_back(0);
        CVipsImageProperties p(image.im, name.data());
        unsigned char tile[256];
        // If GetTileName wrote nothing, the length byte would read 0xEE, or 238, and the
        // comparison would fail even for the cases that expect an empty name.
        std::memset(tile, 0xEE, sizeof(tile));
        EXPECT_EQ(p.GetTileName(tile), 0);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(tile + 1), tile[0]), c.tile);
    }
}

// Takes a valid two-item stream and damages one place at a time. GetIData still has to succeed and
// hand out a container, which may have lost items but must not hold more than the two that were
// saved.
TEST(ProbeProperties, ForgedUserDataLoadsNothingBroken)
{
    CNewDataController controller;
    CDataContainer stored(&controller);
    // A Pascal string: the length byte 5 and five characters, which makes the 6 bytes passed to
    // AddItem.
    char value[] = "\x05hello";
    ASSERT_EQ(stored.AddItem(0x49447543U, 1, "Field", value, 6, nullptr), 0);
    ASSERT_EQ(stored.AddItem(0x49447543U, 2, "Other", value, 6, nullptr), 0);
    std::vector<char> stream(size_t(stored.GetStreamSize()));
    ASSERT_EQ(stored.SaveToStream(stream.data()), 0);
    const std::vector<unsigned char> bytes(stream.begin(), stream.end());
    // Every 32-bit word of the stream in turn forged to a huge and a negative value.
    for (size_t at = 0; at + 4 <= bytes.size(); at += 2) {
        // The position moves by two bytes, so the forged words overlap and also hit fields that
        // start halfway through a 32-bit word. As signed numbers the three values are the largest
        // int, -1 and the smallest int.
        for (uint32_t forged : {0x7FFFFFFFu, 0xFFFFFFFFu, 0x80000000u}) {
            auto b = bytes;
            putBig32(b, at, int32_t(forged));
            Image image(10, 10);
            image.Attach(section({{kIDataType, b}}));
            CVipsImageProperties p(image.im, nullptr);
            void* data = nullptr;
            ASSERT_EQ(p.GetIData(&data), 0);
            auto* c = static_cast<CDataContainer*>(data);
            EXPECT_LE(c->CountItems(), 2) << at;
        }
    }
}

// vips_copy changes the header fields alone, which gives a three-band image with resolution 0 and
// an interpretation that GetImageMode has no answer for.
TEST(ProbeProperties, ResolutionZeroAndUnknownModes)
{
    Image black(4, 4, 3);
    VipsImage* out = nullptr;
    ASSERT_EQ(vips_copy(black.im, &out, "xres", 0.0, "interpretation",
                        VIPS_INTERPRETATION_XYZ, nullptr),
              0);
    Image image(out);
    CVipsImageProperties p(image.im, nullptr);
    // Starting from -1 shows that the 0 was written by the call and not left over.
    double r = -1;
    EXPECT_EQ(p.GetDocResolution(&r), 0);
    EXPECT_EQ(r, 0);
    // On failure the output must stay as it was, hence a start value that can be recognised
    // afterwards.
    long mode = 42;
    EXPECT_EQ(p.GetImageMode(&mode), -1);
    EXPECT_EQ(mode, 42);
    long bands = 0;
    EXPECT_EQ(p.GetNChanels(&bands), 0);
    EXPECT_EQ(bands, 3);
    // A float image: 32 bits a sample.
    VipsImage* f = nullptr;
    // The cast is to double, eight bytes a sample, so the expected depth is 64.
    ASSERT_EQ(vips_cast(black.im, &f, VIPS_FORMAT_DOUBLE, nullptr), 0);
    Image wide(f);
    CVipsImageProperties q(wide.im, nullptr);
    long depth = 0;
    EXPECT_EQ(q.GetDocDepth(&depth), 0);
    EXPECT_EQ(depth, 64);
}

// ---------------------------------------------------------------- marked lists

namespace {

// Keeps a CList of pointers to markers it owns itself. The controller is declared first because
// the list is built with its address, and so it is also destroyed after the list.
struct MarkedList
{
    CNewDataController controller;
    CList list{&controller, sizeof(CMarker*)};
    // Sized once in the constructor and not grown later: a reallocation would move the markers and
    // leave the list with pointers to freed memory.
    std::vector<CMarker> markers;

    explicit MarkedList(const std::vector<int>& marks) : markers(marks.size())
    {
        for (size_t k = 0; k < marks.size(); ++k) {
            markers[k].SetMark(marks[k]);
            CMarker* p = &markers[k];
            // AddItems reads an item as raw bytes, and the item here is the pointer itself. That
            // is why the address of p is passed and not p.
            EXPECT_GE(list.AddItems(reinterpret_cast<char*>(&p), 1), 0);
        }
    }
};

// Packs four characters with the first in the highest byte, so "path" becomes 0x70617468. The
// casts to uint8_t keep a character above 127 from spreading its sign into the higher bytes, and
// the array type of five admits literals of exactly four characters.
constexpr unsigned int tag(const char (&t)[5])
{
    return unsigned(uint8_t(t[0])) << 24 | unsigned(uint8_t(t[1])) << 16
           | unsigned(uint8_t(t[2])) << 8 | unsigned(uint8_t(t[3]));
}

class ProbeMarked : public OlderLayerTest
{
protected:
    // The coloration is built on the fixture's controller, so the returned pointer must be gone
    // before the fixture is destroyed. Holding it in a local of the test body ensures that.
    std::unique_ptr<CColoration> coloration(int items)
    {
        auto c = std::make_unique<CColoration>(&controller, nullptr, 0, nullptr, nullptr);
        for (int i = 0; i < items; ++i)
            c->NewItem(nullptr);
        return c;
    }
    // Returns a byte copy of the gradient, so a snapshot taken before a call can be compared with
    // the item's state after it.
    static std::vector<unsigned char> gradientOf(CColorationItem* item)
    {
        auto* g = reinterpret_cast<unsigned char*>(item->GetChannelGradient());
        return {g, g + sizeof(qorTypes::TGradient)};
    }
};

} // namespace

// Marks are bit masks and indexes start at 0. With the marks 0, 1, 3, 1, bit 1 is on items 1, 2
// and 3, and bit 2 is on item 2 alone.
TEST(ProbeListMarked, QueriesAtHostileIndexes)
{
    MarkedList m({0, 1, 3, 1});
    CListMarked view(&m.list);
    EXPECT_EQ(view.FirstItemBit(1), 1);
    EXPECT_EQ(view.LastItemBit(1), 3);
    EXPECT_EQ(view.CountItemsBit(1), 3);
    EXPECT_EQ(view.NextItemBit(1, 1), 2);
    EXPECT_EQ(view.PreviousItemBit(1, 1), -1);
    struct Case
    {
        const char* what;
        int got, want;
    };
    // The rows change the list as they are evaluated, and a braced list is evaluated from top to
    // bottom, so their order matters. Unmarking bit 1 everywhere reports 3 changed items; the two
    // counts after it then see 0 items with bit 1 and 1 with bit 2, because mark 3 has become 2.
    const Case cases[] = {
        {"next from -5", view.NextItemBit(-5, 1), 1},
        {"next from the last", view.NextItemBit(3, 1), -1},
        {"next from far", view.NextItemBit(1000, 1), -1},
        {"previous from far", view.PreviousItemBit(1000, 1), 3},
        {"previous from -1", view.PreviousItemBit(-1, 1), -1},
        {"first of an unused bit", view.FirstItemBit(64), -1},
        {"last of an unused bit", view.LastItemBit(64), -1},
        {"mark -1", view.MarkItemBit(-1, 8), 0},
        {"mark past the end", view.MarkItemBit(4, 8), 0},
        {"mark INT_MIN", view.MarkItemBit(INT_MIN, 8), 0},
        {"unmark past the end", view.UnmarkItemBit(4, 1), 0},
        {"test -1", view.TestItemBit(-1, 1), 0},
        {"test past", view.TestItemBit(4, 1), 0},
        {"unmark all of 1", view.UnmarkItemBit(CListMarked::kAllItems, 1), 3},
        {"count after unmark", view.CountItemsBit(1), 0},
        {"count of 2 kept", view.CountItemsBit(2), 1},
        {"insert unsupported", view.InsertItems(0), -1},
        {"add unsupported", view.AddItems(), -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.want) << c.what;
    // The last index an int holds (the all-items index) has nothing above it.
    propertySurvives([&] {
        if (view.NextItemBit(INT_MAX, 1) != -1)
            std::_Exit(3);
    });
    // The lowest index an int holds has nothing below it.
    propertySurvives([&] {
        if (view.PreviousItemBit(INT_MIN, 1) != -1)
            std::_Exit(3);
    });
    // Bit 8 was passed only with indexes outside the list, so finding it on a marker would mean
    // that a refused call wrote somewhere.
    for (const CMarker& k : m.markers)
        EXPECT_EQ(const_cast<CMarker&>(k).TestBit(8), false);
    // An empty list.
    MarkedList none({});
    CListMarked empty(&none.list);
    EXPECT_EQ(empty.FirstItemBit(1), -1);
    EXPECT_EQ(empty.MarkItemBit(CListMarked::kAllItems, 1), 0);
    EXPECT_EQ(empty.NextItemBit(-1, 1), -1);
}

// The fCMY element is well formed, so a call that accepted a wrong index would have a colour to
// apply, and the gradient snapshots would show it.
TEST_F(ProbeMarked, ViewCallsAtIndexesWithoutItems)
{
    auto c = coloration(2);
    CColorationMarked view(c.get());
    unsigned char cmyk[4] = {1, 2, 3, 4};
    CDataContainer flavors(&controller);
    ASSERT_EQ(flavors.AddItem(tag("fCMY"), 0, "c", reinterpret_cast<char*>(cmyk), 4, nullptr),
              0);
    const auto before0 = gradientOf(c->ItemAt(0));
    const auto before1 = gradientOf(c->ItemAt(1));
    // With two items, 2 is the first index past the end; the others lie below the list or far
    // above it.
    for (int i : {-1, 2, 1000, INT_MIN}) {
        CDataContainer out(&controller);
        EXPECT_EQ(view.AddFlavors(i, &out, 0, nullptr, 0, nullptr, nullptr), 0) << i;
        EXPECT_EQ(out.CountItems(), 0) << i;
        EXPECT_EQ(view.ReciveFlavors(i, &flavors, 0, nullptr), 0) << i;
    }
    EXPECT_EQ(gradientOf(c->ItemAt(0)), before0);
    EXPECT_EQ(gradientOf(c->ItemAt(1)), before1);
    EXPECT_EQ(view.AddFlavors(0, nullptr, 0, nullptr, 0, nullptr, nullptr), 0);
    EXPECT_EQ(view.ReciveFlavors(0, nullptr, 0, nullptr), 0);
    EXPECT_EQ(CColorationMarked::SetFlavors(nullptr, &flavors, 0), 0);
    EXPECT_EQ(CColorationMarked::SetFlavors(c->ItemAt(0), nullptr, 0), 0);
    EXPECT_EQ(gradientOf(c->ItemAt(0)), before0);
}

// A container is accepted by tag and id together: cOpt with id 0 is taken and with id 1 refused.
// fIkL and fvPf do not make a container acceptable on their own.
TEST_F(ProbeMarked, AvailableFlavorTags)
{
    auto c = coloration(1);
    CColorationMarked view(c.get());
    struct Case
    {
        const char* tag;
        short id;
        bool available;
    };
    const Case cases[] = {
        {"gPrS", 0, true}, {"gPrL", 0, true}, {"cOpt", 0, true}, {"fvBO", 0, true},
        {"gXYZ", 0, true}, {"fHSL", 0, true}, {"path", 0, true}, {"fvOb", 0, true},
        {"fIkL", 0, false}, {"fvPf", 0, false}, {"rRGB", 0, false}, {"cOpt", 1, false},
        {"fRGB", -1, false},
    };
    for (const Case& k : cases) {
        CDataContainer flavors(&controller);
        char data[8] = {};
        // tag() needs a reference to an array of five, but the table holds plain pointers. The
        // cast fits because each entry is a literal of four characters and its terminator; a
        // shorter tag in the table would be read past its end.
        ASSERT_EQ(flavors.AddItem(tag(*reinterpret_cast<const char(*)[5]>(k.tag)), k.id, "x",
                                  data, 8, nullptr),
                  0);
        EXPECT_EQ(view.IsAvailableFlavor(0, &flavors, 0), k.available) << k.tag << k.id;
    }
    EXPECT_FALSE(view.IsAvailableFlavor(0, nullptr, 0));
}

// Elements shorter than their tag's size: nothing is read past them and nothing is set from
// them.
TEST_F(ProbeMarked, ShortElementsAreNotReadPastTheirEnd)
{
    struct Case
    {
        const char* tag;
        unsigned size;
        unsigned short flags;
        bool setsColour;   // would change the gradient if read
    };
    const Case cases[] = {
        {"gLab", 100, 0, true},  {"gRGB", 1503, 0, true}, {"fCMY", 2, 0, true},
        {"fRGB", 0, 0, true},    {"cOpt", 2, 0, false},   {"gPrL", 1, 0x80, false},
        {"fIkL", 10, 0, false},  {"fvOb", 4, 0, false},   {"fvPf", 3, 0, false},
        {"path", 5, 0, false},   {"fvBO", 3, 0, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.tag);
        propertySurvives([&] {
            auto col = coloration(1);
            CColorationItem* item = col->ItemAt(0);
            const auto before = gradientOf(item);
            // The vector has at least one byte so that bytes[0] exists for the zero-size case;
            // AddItem is still told the size 0. The 0xFF filling makes a colour wrongly taken from
            // the element visible in the gradient.
            std::vector<char> bytes(k.size ? k.size : 1, char(0xFF));
            bytes[0] = char(200);   // a Pascal length or a level past the element
            CDataContainer flavors(&controller);
            if (flavors.AddItem(tag(*reinterpret_cast<const char(*)[5]>(k.tag)), 0, "x",
                                bytes.data(), k.size, nullptr)
                != 0)
                std::_Exit(4);
            CColorationMarked::SetFlavors(item, &flavors, k.flags);
            // Rows that carry no colour are judged just by the process surviving.
            if (k.setsColour && gradientOf(item) != before)
                std::_Exit(3);
        });
    }
}

// A 64-byte profile name without terminator next to a colour.
TEST_F(ProbeMarked, UnterminatedProfileNameStaysBounded)
{
    propertySurvives([&] {
        auto col = coloration(1);
        CDataContainer flavors(&controller);
        std::vector<char> name(64, 'P');
        flavors.AddItem(tag("fvPf"), 0, "x", name.data(), 64, nullptr);
        unsigned char rgb[4] = {10, 20, 30, 0};
        flavors.AddItem(tag("fRGB"), 0, "x", reinterpret_cast<char*>(rgb), 4, nullptr);
        CColorationMarked::SetFlavors(col->ItemAt(0), &flavors, 0);
        // The buffer is larger than the 64 name bytes and starts zeroed, so a length above 64
        // means that bytes from behind the name were taken along.
        char out[80] = {};
        col->ItemAt(0)->GetChannelColorProfile(out, 80);
        if (std::strlen(out) > 64)
            std::_Exit(3);
    });
}

// The flag 0x80 decides which element supplies the opacity: cOpt without it, gPrL with it. An
// element that does not fit the flag is ignored and the opacity becomes 255.
TEST_F(ProbeMarked, OpacityFlavors)
{
    auto col = coloration(1);
    CColorationItem* item = col->ItemAt(0);
    struct Case
    {
        const char* tag;
        int32_t value;
        unsigned short flags;
        short opacity;
    };
    // cOpt is taken as it is, while gPrL counts from the other end: 255 - 55 = 200.
    const Case cases[] = {
        {"cOpt", 100, 0, 100}, {"gPrL", 55, 0x80, 200}, {"gPrL", 55, 0, 255},
        {"cOpt", 100, 0x80, 255},
    };
    for (const Case& k : cases) {
        // 17 is not an expected result in the table, so each row has to write the opacity to pass.
        item->SetOpacity(17);
        CDataContainer flavors(&controller);
        int32_t v = k.value;
        flavors.AddItem(tag(*reinterpret_cast<const char(*)[5]>(k.tag)), 0, "x",
                        reinterpret_cast<char*>(&v), 4, nullptr);
        CColorationMarked::SetFlavors(item, &flavors, k.flags);
        EXPECT_EQ(item->GetOpacity(), k.opacity) << k.tag << " flags " << k.flags;
    }
}

// The path element is 256 bytes, a length byte and up to 255 characters, and the part behind the
// name must be zero and not leftover memory.
TEST_F(ProbeMarked, TexturePathFlavorTailIsZero)
{
    auto col = coloration(1);
    CColorationItem* item = col->ItemAt(0);
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char folder[] = "/tmp/probe55-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string file = std::string(folder) + "/tex.tif";
    {
        Image image(4, 4);
        ASSERT_EQ(vips_image_write_to_file(image.im, file.c_str(), nullptr), 0);
    }
    item->SetChannelMethod(6);
    item->SetImageFile(file, 0);
    std::string got;
    if (item->GetImageFile(&got) != 0)
        GTEST_SKIP() << "the item keeps no image file here";
    CDataContainer flavors(&controller);
    EXPECT_EQ(CColorationMarked::GetFlavors(item, &flavors, 0), 0);
    EXPECT_EQ(flavors.CountItems(), 2);
    // size goes in as the room available and comes back as the element's length. The 'Z' filling
    // makes a tail byte that was not written stand out.
    std::vector<char> path(300, 'Z');
    unsigned int size = 300;
    ASSERT_EQ(flavors.GetItemIndexed(tag("path"), 0, 1, path.data(), &size), 0);
    ASSERT_EQ(size, 256u);
    const unsigned n = static_cast<unsigned char>(path[0]);
    EXPECT_EQ(std::string(path.data() + 1, n), got);
    for (unsigned k = 1 + n; k < 256; ++k)
        EXPECT_EQ(path[k], 0) << k;
    std::filesystem::remove_all(folder);
}

// Copies colour, opacity and, for some targets, the method from one item to another through a
// container. The gradient and the opacity 120 arrive whatever the target's method was.
TEST_F(ProbeMarked, LiveItemCopyFollowsTheMethodRules)
{
    auto source = coloration(1);
    CColorationItem* from = source->ItemAt(0);
    unsigned char rgb[4] = {10, 200, 30, 0};
    from->SetChannelColor(rgb, 0, nullptr, 0);
    from->SetOpacity(120);
    from->SetChannelMethod(3);
    CDataContainer flavors(&controller);
    ASSERT_EQ(CColorationMarked::GetFlavors(from, &flavors, 0), 0);
    // Targets with method 1 or 6 switch to the source's method 3, while a target with method 4
    // stays at 4.
    struct Case
    {
        short targetMethod;
        short after;
    };
    // Texture and disabled targets take the source's method; others keep theirs.
    for (const Case& c : {Case{1, 3}, Case{6, 3}, Case{4, 4}, Case{3, 3}}) {
        auto other = coloration(1);
        CColorationItem* to = other->ItemAt(0);
        to->SetChannelMethod(c.targetMethod);
        // Inks are switched on first, so finding them off afterwards shows that SetFlavors did it.
        to->SetInkEnable(1);
        CColorationMarked::SetFlavors(to, &flavors, 0);
        EXPECT_EQ(to->GetChannelMethod(), c.after) << c.targetMethod;
        EXPECT_EQ(gradientOf(to), gradientOf(from)) << c.targetMethod;
        EXPECT_EQ(to->GetOpacity(), 120) << c.targetMethod;
        EXPECT_FALSE(to->IsInkEnable()) << c.targetMethod;
    }
}

// Unlike a copy from another item, the container here holds bare colour bytes. The item keeps its
// method 4 and takes the colour space of the fLab element.
TEST_F(ProbeMarked, ColourFromDataKeepsAnOrdinaryMethodAndDisablesInks)
{
    auto col = coloration(1);
    CColorationItem* item = col->ItemAt(0);
    item->SetChannelMethod(4);
    item->SetInkEnable(1);
    item->SetOpacity(40);
    CDataContainer flavors(&controller);
    unsigned char lab[4] = {128, 128, 128, 0};
    flavors.AddItem(tag("fLab"), 0, "x", reinterpret_cast<char*>(lab), 4, nullptr);
    CColorationMarked::SetFlavors(item, &flavors, 0);
    EXPECT_EQ(item->GetChannelMethod(), 4);
    EXPECT_FALSE(item->IsInkEnable());
    EXPECT_EQ(item->GetChannelColorSpace(), 3);
    // Without cOpt the opacity becomes 255.
    EXPECT_EQ(item->GetOpacity(), 255);

    // Nothing recognised: colour and method stay, opacity still becomes 255.
    const auto before = gradientOf(item);
    // The call above left 255, so the opacity is lowered again to prove that the next call writes
    // it too.
    item->SetOpacity(40);
    // The tag gPrS with id 0 passes IsAvailableFlavor, yet these four zero bytes give SetFlavors
    // nothing to set the colour or method from.
    CDataContainer nothing(&controller);
    char junk[4] = {};
    nothing.AddItem(tag("gPrS"), 0, "x", junk, 4, nullptr);
    CColorationMarked::SetFlavors(item, &nothing, 0);
    EXPECT_EQ(gradientOf(item), before);
    EXPECT_EQ(item->GetChannelMethod(), 4);
    EXPECT_EQ(item->GetOpacity(), 255);
}

// The older record has 16-bit fields, high byte first, so a small number sits in the odd byte of
// each pair. Its tile is 200 by 100 in an image of 400 by 300.
TEST(ProbeProperties, OlderRecordKeepsAFractionAndFirstUserDataWins)
{
    // "Rapp" with the value at 8 not 0: the value at 4 is kept as read.
    std::vector<unsigned char> rapp(32, 0);
    rapp[0] = 1;
    rapp[3] = 50;    // value at 4 (16-bit at 2)
    rapp[5] = 3;     // value at 8 (16-bit at 4)
    rapp[13] = 100;  // bottom (16-bit at 12)
    rapp[15] = 200;  // right (16-bit at 14)
    rapp[30] = 0xFF; // horizontal offset -1 (16-bit at 30)
    rapp[31] = 0xFF;
    Image image(400, 300);
    CNewDataController controller;
    CDataContainer first(&controller), second(&controller);
    char v[] = "\x01x";
    ASSERT_EQ(first.AddItem(0x49447543U, 1, "First", v, 2, nullptr), 0);
    ASSERT_EQ(second.AddItem(0x49447543U, 1, "Second", v, 2, nullptr), 0);
    ASSERT_EQ(second.AddItem(0x49447543U, 2, "Third", v, 2, nullptr), 0);
    // Saves a container into a buffer of exactly its stream size and returns the bytes as
    // unsigned, the form section() takes.
    auto streamOf = [](CDataContainer& c) {
        std::vector<char> s(size_t(c.GetStreamSize()));
        EXPECT_EQ(c.SaveToStream(s.data()), 0);
        return std::vector<unsigned char>(s.begin(), s.end());
    };
    image.Attach(section({{PSD_RSRC_RAPP, rapp},
                          {kIDataType, streamOf(first)},
                          {kIDataType, streamOf(second)}}));
    CVipsImageProperties p(image.im, nullptr);
    const auto& r = rapportOf(p);
    // The second value is 3 and not 0, so 50 is not scaled by the width factor of 2 as it is for a
    // "VRap" record with 0 there.
    EXPECT_EQ(r.fractionHigh, 50);
    EXPECT_EQ(r.fractionLow, 3);
    // Offsets are scaled in either case: -1 times 400 / 200 is -2. Reading the field without its
    // sign would give 131070.
    EXPECT_EQ(r.offsetX, -2);
    EXPECT_EQ(r.tileRect.bottom, 300);
    EXPECT_EQ(r.tileRect.right, 400);
    // A 32-byte record has nothing to fill this stretch of the larger struct with, so it must read
    // as zero.
    for (int k = 64; k < 517; ++k)
        ASSERT_EQ(reinterpret_cast<const unsigned char*>(&r)[k], 0) << k;
    void* data = nullptr;
    ASSERT_EQ(p.GetIData(&data), 0);
    auto* c = static_cast<CDataContainer*>(data);
    // The counts tell the outcomes apart: 1 is the first container alone, 2 would be the second
    // and 3 both merged.
    EXPECT_EQ(c->CountItems(), 1);
    // Item indexes in a container start at 1, unlike those in the lists.
    EXPECT_EQ(c->GetItemIndexByName(0x49447543U, 1, "First"), 1);
}

// The refused moves run in the child, so the list used after it here still has its original order.
TEST(ProbeListMarked, MovesOutsideTheListAreRefused)
{
    MarkedList m({1, 2, 4});
    CListMarked view(&m.list);
    propertySurvives([&] {
        view.MoveItems(-1, 1);
        view.MoveItems(0, 100);
        view.MoveItems(INT_MAX, 0);
        if (view.CountItems() != 3)
            std::_Exit(3);
    });
    // Moving item 0 to place 2 turns the marks 1, 2, 4 into 2, 4, 1, so bit 4 is now first found
    // at index 1.
    EXPECT_TRUE(view.MoveItems(0, 2));
    EXPECT_EQ(view.FirstItemBit(4), 1);
    // A view without a list answers with neutral values: false, 0 or a null pointer.
    CListMarked none(nullptr);
    EXPECT_FALSE(none.MoveItems(0, 1));
    EXPECT_EQ(none.CountItems(), 0);
    EXPECT_EQ(none.Lock(), nullptr);
    EXPECT_FALSE(none.IsLocked());
}

// A texture source forces method 6 on its target, even on one with an ordinary method that would
// otherwise be kept, and brings its file and repeat mode along.
TEST_F(ProbeMarked, LiveTextureSourceMakesATextureTarget)
{
    char folder[] = "/tmp/probe55-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string file = std::string(folder) + "/cloth.tif";
    {
        Image image(4, 4);
        ASSERT_EQ(vips_image_write_to_file(image.im, file.c_str(), nullptr), 0);
    }
    auto source = coloration(1);
    CColorationItem* from = source->ItemAt(0);
    from->SetChannelMethod(6);
    ASSERT_EQ(from->SetImageFile(file, 0), 0);
    from->SetRepeatModeImageFile(2);
    from->SetRateImageFile(1.5);
    CDataContainer flavors(&controller);
    ASSERT_EQ(CColorationMarked::GetFlavors(from, &flavors, 0), 0);

    auto other = coloration(1);
    CColorationItem* to = other->ItemAt(0);
    to->SetChannelMethod(3);
    CColorationMarked::SetFlavors(to, &flavors, 0);
    EXPECT_EQ(to->GetChannelMethod(), 6);
    std::string got;
    EXPECT_EQ(to->GetImageFile(&got), 0);
    EXPECT_EQ(got, file);
    EXPECT_EQ(to->GetRepeatModeImageFile(), 2);

    // A texture source without a file removes the target's file.
    auto bare = coloration(1);
    // Method 6 without a file yields one element; a texture with a file yields two, the second
    // need being its path.
    bare->ItemAt(0)->SetChannelMethod(6);
    CDataContainer noFile(&controller);
    ASSERT_EQ(CColorationMarked::GetFlavors(bare->ItemAt(0), &noFile, 0), 0);
    EXPECT_EQ(noFile.CountItems(), 1);
    // The target still has the file from the first copy, so its absence afterwards shows that
    // SetFlavors removed it. The method stays 6.
    CColorationMarked::SetFlavors(to, &noFile, 0);
    EXPECT_FALSE(to->HaveImageFile());
    EXPECT_EQ(to->GetChannelMethod(), 6);
    std::filesystem::remove_all(folder);
}
