// ProbeRsrcCtrlTest.cpp (qorVirtualVision tests)
// The resource readers over damaged blocks, odd payload sizes and hostile model text.

#include "WPSRsrcController.h"

#include "VirtualVisionFixtures.h"
#include "qorVirtualVision.h"

#include <vips/vips.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace
{

using vvtest::Block;
using vvtest::Bytes;

// Owns one image for the length of a test. The other two constructors delegate to the default one,
// so each image starts as the same blank picture and differs only in the block attached. Keep it a
// local: a copy would release the same reference a second time.
struct Image
{
    Image() : image(vvtest::blankImage(8, 8, 3, 0)) {}
    explicit Image(const Block& block) : Image() { vvtest::attach(image, block); }
    explicit Image(const Bytes& raw) : Image()
    {
        // Stores the bytes exactly as given, past the block builder, so malformed input reaches
        // the reader unchanged. libvips takes its own copy, so the vector may go away afterwards.
        vips_image_set_blob_copy(image, "photoshop-resources-data", raw.data(), raw.size());
    }
    ~Image() { g_object_unref(image); }
    VipsImage* image;
};

// Declare it after the Image it reads. Locals are destroyed in reverse order, so the handle is
// disposed of while the image still exists.
struct Controller
{
    explicit Controller(VipsImage* image) : handle(qor_RsrcCtrl_Init(image)) {}
    ~Controller() { qor_RsrcCtrl_Dispose(handle); }
    void* handle;
};

using Reader = int (*)(void*, unsigned long*, void*);

// The size, then a buffer of exactly that size; the result of the second call.
int readAll(Reader read, void* handle, Bytes& out, int* queried = nullptr)
{
    // Starts at zero so that a query which fails without writing a size ends in the early return
    // below.
    unsigned long size = 0;
    const int first = read(handle, &size, nullptr);
    if (queried)
        *queried = first;
    out.assign(size, 0xEE);
    // With nothing to fetch, the query's own code is the result, and the vector's possibly null
    // data pointer is not passed on, which would be a second query. A failing query that does
    // report a size still goes on to the second call.
    if (size == 0)
        return first;
    return read(handle, &size, out.data());
}

Bytes text(const std::string& s)
{
    // Adds no terminating zero. A C string passed in ends at its first zero byte.
    return Bytes(s.begin(), s.end());
}

Bytes legacyPanel(const std::string& name)
{
    return vvtest::panelRecord(1, name, "", vvtest::fixedGrid(2, 2), vvtest::fixedGrid(2, 2));
}

// One panel whose model and texture grids hold the same four corners, listed row by row, so a
// point of the model maps to nearly the same point of the texture.
const char kSquareModel[] =
    "<VirtualVisionModel Resolution=\"72\" SizeX=\"100\" SizeY=\"100\"><Panel Name=\"sq\">"
    "<ModelGrid><Grid Rows=\"2\" Columns=\"2\">0,0;100,0;0,100;100,100</Grid></ModelGrid>"
    "<TextureGrid><Grid Rows=\"2\" Columns=\"2\">0,0;100,0;0,100;100,100</Grid></TextureGrid>"
    "</Panel></VirtualVisionModel>";

// The readers that share the size-then-buffer signature. The tests compare these pointers to
// single out the two that succeed where the others report nothing found.
const Reader kReaders[] = {qor_RsrcCtrl_GetVRapResource, qor_RsrcCtrl_GetChannelNames,
                           qor_RsrcCtrl_GetChannelColors, qor_RsrcCtrl_GetThumbnail,
                           qor_RsrcCtrl_GetVirtualPanelInfo, qor_RsrcCtrl_GetColorationsInfo,
                           qor_RsrcCtrl_GetVirtualVision};

} // namespace

TEST(ProbeRsrcCtrl, DamagedBlocksReadAsMissing)
{
    // In a built block the signature takes bytes 0 to 3, the id 4 and 5, the empty name 6 and 7,
    // and the big-endian data length starts at byte 8. The writes below therefore hit the name's
    // length byte or the data length.
    Bytes lengthPastEnd = Block().add(1006, Bytes{1, 'A'}).bytes;
    lengthPastEnd[8] = 0x7F;                                   // data length 0x7F000002
    Bytes hugeLength = Block().add(1036, Bytes(6, 1)).bytes;
    std::memset(&hugeLength[8], 0xFF, 4);                     // data length -1
    Bytes oddName = Block().add(1006, Bytes{1, 'A'}).bytes;
    oddName[6] = 200;                                         // name runs past the block
    // The first two cases end inside the signature and inside the id, so not even a resource
    // header is complete.
    const Bytes cases[] = {
        Bytes{'8', 'B', 'I'},
        Bytes{'8', 'B', 'I', 'M', 0x03},
        text("not a resource block at all"),
        lengthPastEnd,
        hugeLength,
        oddName,
    };
    for (const Bytes& raw : cases) {
        SCOPED_TRACE(testing::Message() << "block of " << raw.size() << " bytes");
        Image image(raw);
        Controller c(image.image);
        ASSERT_NE(c.handle, nullptr);
        for (Reader read : kReaders) {
            Bytes out;
            const int result = readAll(read, c.handle, out);
            // Two readers treat a missing resource as success: the colorations give an empty list,
            // and the model comes out as text that begins with the UTF-8 mark, hence more than
            // three bytes starting with 0xEF.
            if (read == qor_RsrcCtrl_GetColorationsInfo)
                EXPECT_TRUE(result == 0 && out.empty()) << result;
            else if (read == qor_RsrcCtrl_GetVirtualVision)     // an empty model as text
                EXPECT_TRUE(result == 0 && out.size() > 3 && out[0] == 0xEF) << result;
            else
                EXPECT_NE(result, 0);
        }
        // Adding to a damaged block must not corrupt it further or crash.
        qorTypes::TVRapportInfo record;
        std::memset(&record, 0, sizeof(record));
        const int set = qor_RsrcCtrl_SetVRapResource(c.handle, 520, &record);
        // The damage differs from case to case, so both storing the record and refusing it with -1
        // are accepted.
        EXPECT_TRUE(set == 0 || set == -1) << set;
    }
}

TEST(ProbeRsrcCtrl, ChannelColourPayloadsOfOddSizesGiveWholeRecordsOnly)
{
    struct Case { uint16_t id; size_t payload; int result; size_t size; };
    // A 1077 payload is a 4-byte version and then 13-byte records, each given out as 14 bytes: 4 +
    // 13 + 5 holds one whole record and gives 14. A 1007 payload has no version, so 20 bytes hold
    // one record of 14 and 6 are dropped.
    const Case cases[] = {
        {1077, 3, -1, 0},             // shorter than its version: missing
        {1077, 4, 0, 0},              // a version and no record
        {1077, 4 + 13 + 5, 0, 14},    // a partial record is dropped
        {1077, 4 + 2 * 13, 0, 28},
        {1007, 20, 0, 14},            // one whole 14-byte record
        {1007, 13, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.id << " of " << c.payload);
        Bytes payload(c.payload);
        for (size_t i = 0; i < payload.size(); ++i)
            payload[i] = uint8_t(i + 1);
        Image image(Block().add(c.id, payload));
        Controller ctrl(image.image);
        // A value no case expects, so a reader that succeeds without writing the size is noticed,
        // above all where the right answer is 0.
        unsigned long size = 777;
        EXPECT_EQ(qor_RsrcCtrl_GetChannelColors(ctrl.handle, &size, nullptr), c.result);
        if (c.result != 0)
            continue;
        EXPECT_EQ(size, c.size);
        // Sixteen guard bytes follow the reported size, while the size passed in stays exact. A
        // write past the records changes a guard.
        Bytes out(size + 16, 0xEE);
        EXPECT_EQ(qor_RsrcCtrl_GetChannelColors(ctrl.handle, &size, out.data()), 0);
        for (size_t i = size; i < out.size(); ++i)
            ASSERT_EQ(out[i], 0xEE) << "byte " << i << " past the records was written";
    }
}

TEST(ProbeRsrcCtrl, SizeProtocolWithoutSizePointerAndWithSmallBuffers)
{
    Image image(Block().add(1006, Bytes{4, 'M', 'a', 's', 'k'}).add(1036, Bytes(40, 7)));
    Controller c(image.image);
    EXPECT_EQ(qor_RsrcCtrl_GetChannelNames(c.handle, nullptr, nullptr), 0)
        << "a null size pointer with a null buffer only asks";
    Bytes out(64, 0xEE);
    // One byte less than the 40 of the thumbnail. The refusal must leave both the buffer and the
    // caller's size as they were.
    unsigned long size = 39;
    EXPECT_EQ(qor_RsrcCtrl_GetThumbnail(c.handle, &size, out.data()), -108);
    EXPECT_EQ(out[0], 0xEE) << "a refused buffer is left alone";
    EXPECT_EQ(size, 39u);
    // A buffer larger than needed is accepted, and only the 40 bytes of payload are written: index
    // 39 is the last of them and index 40 keeps its fill.
    size = 64;
    EXPECT_EQ(qor_RsrcCtrl_GetThumbnail(c.handle, &size, out.data()), 0);
    EXPECT_EQ(out[39], 7);
    EXPECT_EQ(out[40], 0xEE);
}

TEST(ProbeRsrcCtrl, LegacyPanelsWithAShortLastRecord)
{
    Bytes shortOne = legacyPanel("c");
    // Only the first 300 bytes of the record stay.
    shortOne.resize(300);
    {
        Image image(Block().add("ISPn", legacyPanel("a")).add("ISPn", legacyPanel("b"))
                        .add("ISPn", shortOne));
        Controller c(image.image);
        unsigned long size = 0;
        EXPECT_EQ(qor_RsrcCtrl_GetVirtualPanelInfo(c.handle, &size, nullptr), -19);
        // The size is filled in although the call returns -19: 4 bytes of head and 260 for each of
        // the panels a and b make 524.
        EXPECT_EQ(size, 4u + 2 * 260u) << "the short record adds no panel";
        // Starts as true, so the check below proves that the failing call writes false. The counts
        // after it prove that nothing was converted or removed.
        bool updated = true;
        EXPECT_EQ(qor_RsrcCtrl_UpdateVirtualPanelInfo(c.handle, 10, 10, 72, &updated), -19);
        EXPECT_FALSE(updated);
        EXPECT_EQ(vvtest::countResources(image.image, "ISPn"), 3);
        EXPECT_EQ(vvtest::countResources(image.image, "XVM "), 0);
    }
    {
        // The same short record placed first does not spoil the result: the read succeeds with the
        // one whole panel, 4 + 260 bytes.
        Image image(Block().add("ISPn", shortOne).add("ISPn", legacyPanel("b")));
        Controller c(image.image);
        Bytes out;
        ASSERT_EQ(readAll(qor_RsrcCtrl_GetVirtualPanelInfo, c.handle, out), 0);
        ASSERT_EQ(out.size(), 4u + 260u);
        // The name follows the 4-byte head and the 3-byte UTF-8 mark.
        EXPECT_STREQ(reinterpret_cast<const char*>(out.data() + 4 + 3), "b");
    }
}

TEST(ProbeRsrcCtrl, LongPanelNamesAreCutAtACharacterBoundary)
{
    std::string name;
    for (int i = 0; i < 200; ++i)
        name += "\xC3\xA9";                                   // 400 bytes of two-byte letters
    const std::string model = "<VirtualVisionModel><Panel Name=\"" + name
                              + "\" GroupID=\"3\"/></VirtualVisionModel>";
    Image image(Block().add("XVM ", text(model)));
    Controller c(image.image);
    Bytes out;
    ASSERT_EQ(readAll(qor_RsrcCtrl_GetVirtualPanelInfo, c.handle, out), 0);
    ASSERT_EQ(out.size(), 4u + 260u);
    const uint8_t* entry = out.data() + 4;
    // An entry is 256 bytes of name and a 4-byte group. The limit keeps the scan inside the name
    // field even when no zero is found.
    const size_t length = strnlen(reinterpret_cast<const char*>(entry), 256);
    ASSERT_LT(length, 256u) << "no terminating zero inside the entry";
    EXPECT_EQ(Bytes(entry, entry + 3), (Bytes{0xEF, 0xBB, 0xBF}));
    // Past the 3-byte mark each letter takes two bytes, so an even rest means whole letters. With
    // the bound below only 253 (125 letters) or 255 (126 letters) can pass.
    EXPECT_EQ((length - 3) % 2, 0u) << "a letter was cut in half";
    EXPECT_GE(length, 253u);
    int32_t group = 0;
    std::memcpy(&group, entry + 256, 4);
    EXPECT_EQ(group, 3);
}

TEST(ProbeRsrcCtrl, ModelTextWithExternalEntitiesIsNotResolved)
{
    // mkdtemp writes the final name into this array, so it has to be writable.
    char pattern[] = "/tmp/qorVVprobeXXXXXX";
    const std::string folder = mkdtemp(pattern);
    const std::string secret = folder + "/secret.txt";
    FILE* f = fopen(secret.c_str(), "w");
    fputs("TOPSECRET", f);
    fclose(f);
    // The entity names the file just written. Expanded, the panel would be called xTOPSECRET.
    const std::string model = "<?xml version=\"1.0\"?><!DOCTYPE VirtualVisionModel ["
                              "<!ENTITY e SYSTEM \"file://" + secret + "\">]>"
                              "<VirtualVisionModel><Panel Name=\"x&e;\"/></VirtualVisionModel>";
    Image image(Block().add("XVM ", text(model)));
    Controller c(image.image);
    Bytes out;
    // The result is not checked: refusing the model and reading it without the entity are both
    // fine, as long as the file's content does not appear.
    readAll(qor_RsrcCtrl_GetVirtualPanelInfo, c.handle, out);
    const std::string all(out.begin(), out.end());
    EXPECT_EQ(all.find("TOPSECRET"), std::string::npos);
    readAll(qor_RsrcCtrl_GetVirtualVision, c.handle, out);
    EXPECT_EQ(std::string(out.begin(), out.end()).find("TOPSECRET"), std::string::npos);
    vips_error_clear();
    // The file goes first, since rmdir removes only an empty folder.
    remove(secret.c_str());
    rmdir(folder.c_str());
}

TEST(ProbeRsrcCtrl, BrokenModelTextAndPanelIndicesOutOfRange)
{
    // Empty, unclosed, undecodable and wrongly nested text. The third ends at its embedded zero,
    // so three bytes of it are stored.
    for (const char* bad : {"", "<VirtualVisionModel>", "\xFF\xFE<\0x", "<a><b></a>"}) {
        SCOPED_TRACE(bad);
        Image image(Block().add("XVM ", text(bad)));
        Controller c(image.image);
        Bytes out;
        EXPECT_EQ(readAll(qor_RsrcCtrl_GetVirtualVision, c.handle, out), -109);
        EXPECT_EQ(readAll(qor_RsrcCtrl_GetVirtualPanelInfo, c.handle, out), -1);
        void* model = nullptr;
        int version = -5;
        EXPECT_EQ(qor_RsrcCtrl_GetVirtualVisionHndl(c.handle, &model, &version), -109);
        EXPECT_NE(model, nullptr) << "the empty model is handed out all the same";
        // The caller owns the model it was handed and must delete it even though the call reported
        // -109.
        qor_RsrcCtrl_DeleteVirtualVision(model);
        long x = 0, y = 0;
        EXPECT_EQ(qor_RsrcCtrl_CalculateVirtualTexturePt(c.handle, 0, 5, 5, &x, &y, 0), -109);
        vips_error_clear();
    }

    Image image(Block().add("XVM ", text(kSquareModel)));
    Controller c(image.image);
    long x = -1, y = -1;
    EXPECT_EQ(qor_RsrcCtrl_CalculateVirtualTexturePt(c.handle, 0, 50, 50, &x, &y, 0), 0);
    EXPECT_EQ(x, 49);
    EXPECT_EQ(y, 49);
    // The model has one panel, so 0 is the only valid index. The smallest int is written as a
    // difference because its plain literal would be a long and the list's type could not be
    // deduced.
    for (int panel : {-1, 1, 1000000, -2147483647 - 1}) {
        SCOPED_TRACE(panel);
        EXPECT_EQ(qor_RsrcCtrl_CalculateVirtualTexturePt(c.handle, panel, 50, 50, &x, &y, 0), -1);
    }
}

TEST(ProbeRsrcCtrl, TexturePointOfAPointBeyondThe32BitRangeIsOutside)
{
    Image image(Block().add("XVM ", text(kSquareModel)));
    Controller c(image.image);
    long x = -1, y = -1;
    // Cut to 32 bits, 50 + 2^32 would be 50 again, which lies inside the panel. The -1 shows that
    // the full value is looked at.
    EXPECT_EQ(qor_RsrcCtrl_CalculateVirtualTexturePt(c.handle, 0, 50 + (1L << 32), 50, &x, &y,
                                                     0),
              -1);
}

TEST(ProbeRsrcCtrl, ImagesWithoutBlocksAndNullHandles)
{
    Image image;
    Controller c(image.image);
    ASSERT_NE(c.handle, nullptr);
    for (Reader read : kReaders) {
        unsigned long size = 5;
        const int result = read(c.handle, &size, nullptr);
        if (read == qor_RsrcCtrl_GetColorationsInfo || read == qor_RsrcCtrl_GetVirtualVision)
            EXPECT_EQ(result, 0) << "an empty list or an empty model";
        else
            EXPECT_NE(result, 0);
    }
    // The repeat record can be stored on an image that had no block.
    qorTypes::TVRapportInfo record;
    std::memset(&record, 0, sizeof(record));
    record.fractionHigh = 4;
    EXPECT_EQ(qor_RsrcCtrl_SetVRapResource(c.handle, 520, &record), 0);
    EXPECT_EQ(vvtest::countResources(image.image, "VRap"), 1);
    bool updated = false;
    EXPECT_EQ(qor_RsrcCtrl_UpdateVirtualPanelInfo(c.handle, 10, 10, 72, &updated), 0);
    EXPECT_TRUE(updated) << "an image without models receives an empty one";
    EXPECT_EQ(vvtest::countResources(image.image, "XVM "), 1);

    // Disposing of nothing counts as success. The readers do fail on a null handle, including the
    // two that succeed on an image without blocks.
    EXPECT_EQ(qor_RsrcCtrl_Dispose(nullptr), 0);
    unsigned long size = 0;
    for (Reader read : kReaders)
        EXPECT_NE(read(nullptr, &size, nullptr), 0);
    EXPECT_NE(qor_RsrcCtrl_SetVRapResource(nullptr, 520, &record), 0);
    EXPECT_NE(qor_RsrcCtrl_SetVRapResource(c.handle, 520, nullptr), 0);
    void* model = nullptr;
    int version = 0;
    EXPECT_NE(qor_RsrcCtrl_GetVirtualVisionHndl(nullptr, &model, &version), 0);
    vips_error_clear();
}

TEST(ProbeRsrcCtrl, AStoredModelWinsOverLegacyPanelsAndIsGivenAsText)
{
    Image image(Block().add("ISPn", legacyPanel("old")).add("XVM ", text(kSquareModel)));
    Controller c(image.image);
    bool updated = true;
    EXPECT_EQ(qor_RsrcCtrl_UpdateVirtualPanelInfo(c.handle, 20, 20, 300, &updated), 0);
    EXPECT_FALSE(updated);
    EXPECT_EQ(vvtest::countResources(image.image, "XVM "), 1);
    EXPECT_EQ(vvtest::countResources(image.image, "ISPn"), 1);

    Bytes info;
    ASSERT_EQ(readAll(qor_RsrcCtrl_GetVirtualPanelInfo, c.handle, info), 0);
    ASSERT_EQ(info.size(), 4u + 260u);
    int32_t version = 0;
    std::memcpy(&version, info.data(), 4);
    EXPECT_EQ(version, 2);

    Bytes out;
    ASSERT_EQ(readAll(qor_RsrcCtrl_GetVirtualVision, c.handle, out), 0);
    ASSERT_GT(out.size(), 3u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 3), (Bytes{0xEF, 0xBB, 0xBF}));
    EXPECT_NE(out.back(), 0) << "no terminating zero";
    const std::string xml(out.begin() + 3, out.end());
    EXPECT_NE(xml.find("Name=\"sq\""), std::string::npos);
    // The legacy panel is not merged into the text.
    EXPECT_EQ(xml.find("old"), std::string::npos);
}
