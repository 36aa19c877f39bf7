// NRipUtilsResourcesTest.cpp (qorRipEngine tests)
// Image resources, metadata and repeat records of the toolbox, over the resource-reader double.

#include "NRipUtils.h"

#include "NRipUtilsTestSupport.h"
#include "qorCMM.h"

#include <vips/vips.h>

#include <cstdlib>
#include <cstring>
#include <string>

using namespace RsrcReaderDouble;

namespace
{

// Most significant byte first, whatever the host's own order: 384 is 0x00000180 and gives the
// bytes 00 00 01 80. The shifts work on the value and not on its memory, so the result is the same
// on each host.
std::string bigEndian32(uint32_t v)
{
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// The same order for the two 16-bit fields that end the thumbnail header: 24 gives 00 18.
std::string bigEndian16(uint16_t v)
{
    return {char(v >> 8), char(v)};
}

// A stored thumbnail: 28-byte big-endian header announcing `compressed` bytes, then `data`.
std::string thumbnail(uint32_t compressed, const std::string& data)
{
    // Six 32-bit fields and two 16-bit ones make 6 * 4 + 2 * 2 = 28 bytes. `compressed` is written
    // as given and not checked against data.size(), so a test can store a header that does not
    // match its data.
    return bigEndian32(1) + bigEndian32(16) + bigEndian32(8) + bigEndian32(48) +
        bigEndian32(384) + bigEndian32(compressed) + bigEndian16(24) + bigEndian16(1) + data;
}

// Copies the record's memory as it stands, gaps between fields included, so the stored resource
// has the host's layout and byte order. This is unlike the thumbnail, which is stored big-endian.
std::string recordBytes(const qorTypes::TVRapportInfo& record)
{
    return std::string(reinterpret_cast<const char*>(&record), sizeof record);
}

// A VRect is filled in the order top, left, bottom, right, so {0, 0, 200, 100} is a tile 200 high
// and 100 wide.
qorTypes::TVRapportInfo storedRecord(qorTypes::VRect tile, int32_t offsetX, int32_t offsetY,
                                     int32_t fractionHigh, int32_t fractionLow, uint8_t direction)
{
    qorTypes::TVRapportInfo record;
    // recordBytes copies every byte, so the gaps and the fields not set below must have a known
    // value too.
    std::memset(&record, 0, sizeof record);
    record.direction = direction;
    record.fractionHigh = fractionHigh;
    record.fractionLow = fractionLow;
    record.tileRect = tile;
    // The same area for each caller, 600 high and 300 wide, whatever the tile is.
    record.areaRect = {0, 0, 600, 300};
    record.offsetX = offsetX;
    record.offsetY = offsetY;
    return record;
}

// The deleter for blocks the toolbox hands over: they come from malloc, so they must go back
// through free and not through delete.
struct Free
{
    void operator()(void* p) const { std::free(p); }
};
using Block = std::unique_ptr<void, Free>;

} // namespace

// Adds nothing to the base fixture but the suite's name. From the base, each test gets the reader
// double behind put, get and calls(), and fails at its end if the error handler holds a report.
// The refusals checked here must therefore come back as return values without being reported.
class NRipUtilsResources : public RipUtilsTest
{
};

// Each kind is asked three times: without a buffer, with a buffer one byte short, and with an
// exact fit. `size` carries the buffer's length in and the payload's length out, and the result is
// 0 in all three cases, so a caller learns that nothing was copied by comparing the sizes.
TEST_F(NRipUtilsResources, DispatcherCopiesOnlyWhatFitsAndReportsThePayloadSize)
{
    QorVImage image = makeImage(4, 4, 3, VIPS_INTERPRETATION_sRGB);
    put(image.image(), kColorations, "<Colorations/>");
    // The explicit length keeps the bytes behind the zero: the payload is 5 bytes, where a plain C
    // string would end after "ab".
    put(image.image(), kChannelNames, std::string("ab\0cd", 5));
    put(image.image(), kChannelColors, std::string(28, '\x07'));
    put(image.image(), kVirtualVision, "<Model/>");

    struct Case { int kind; Resource resource; };
    // Kinds 0 and 1 read the same resource. Kinds 2, 3 and 6 have tests of their own, because they
    // do not simply give back the bytes the reader double stores.
    const Case cases[] = {{0, kColorations}, {1, kColorations}, {4, kChannelNames},
                          {5, kChannelColors}, {7, kVirtualVision}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind);
        std::string expected;
        ASSERT_TRUE(get(image.image(), c.resource, expected));

        // Larger than each payload here, so the check below shows that the size was written, and
        // that a null buffer counts as no room whatever length is announced.
        unsigned long size = 999;
        void* none = nullptr;
        EXPECT_EQ(NRipUtils::_getRsrcResourceData(image, c.kind, 2, &size, &none), 0);
        EXPECT_EQ(size, expected.size());

        // For the 14 bytes of "<Colorations/>" this is a buffer of 13 '#'. They must all survive:
        // a payload that does not fit is not cut to the room there is.
        std::string buffer(expected.size() - 1, '#');
        void* data = buffer.data();
        size = buffer.size();
        EXPECT_EQ(NRipUtils::_getRsrcResourceData(image, c.kind, 2, &size, &data), 0);
        EXPECT_EQ(size, expected.size()) << "the payload size, nothing copied";
        EXPECT_EQ(buffer, std::string(expected.size() - 1, '#'));

        buffer.assign(expected.size(), '#');
        // assign can move the string's storage, so the pointer is taken again.
        data = buffer.data();
        size = buffer.size();
        EXPECT_EQ(NRipUtils::_getRsrcResourceData(image, c.kind, 2, &size, &data), 0);
        EXPECT_EQ(buffer, expected);
    }
    // Looked at after all kinds, so the calls that copied nothing must have closed their reader as
    // well.
    EXPECT_EQ(calls().readers, 0) << "every reader is disposed of";
}

TEST_F(NRipUtilsResources, DispatcherRefusesUnknownKindsAndMissingResources)
{
    QorVImage image = makeImage(4, 4, 3, VIPS_INTERPRETATION_sRGB);
    // One above the highest kind, one below the lowest, and one far off. They are refused before
    // the size is written.
    for (int kind : {8, -1, 100}) {
        unsigned long size = 77;
        void* data = nullptr;
        EXPECT_EQ(NRipUtils::_getRsrcResourceData(image, kind, 0, &size, &data), -1) << kind;
        EXPECT_EQ(size, 77u) << "size untouched for kind " << kind;
    }
    // Kinds 2 and 6 are left out because they write the size even when they fail: 0 for a missing
    // profile, 520 for a missing repeat record.
    for (int kind : {0, 1, 3, 4, 5, 7}) {
        unsigned long size = 77;
        void* data = nullptr;
        EXPECT_EQ(NRipUtils::_getRsrcResourceData(image, kind, 0, &size, &data), -1) << kind;
    }

    // Kind 2 without "qor-icc-checksum".
    unsigned long size = 77;
    void* data = nullptr;
    EXPECT_EQ(NRipUtils::_getRsrcResourceData(image, 2, 0, &size, &data), -1);
    // The 77 is replaced here, unlike for an unknown kind: a missing profile is answered with a
    // length of 0.
    EXPECT_EQ(size, 0u);

    // No reader in the layer: the getters fail.
    reader.reset();
    // The names are put in place after the reader is gone, so the failures below come from the
    // missing reader and not from a missing resource.
    put(image.image(), kChannelNames, "names");
    size = 0;
    EXPECT_EQ(NRipUtils::_getRsrcResourceData(image, 4, 0, &size, &data), -1);
    EXPECT_EQ(NRipUtils::_getRsrcChannelNames(image, &size, &data), -1);
}

// The image holds no profile bytes, only a checksum in its header. The expected bytes are asked of
// the colour module first, and the dispatcher must then find the same profile by that checksum.
TEST_F(NRipUtilsResources, EmbeddedProfileIsCopiedFromTheModulesCache)
{
    qorCMMProfile profile = qorCMM_LockProfile(qorCMM_LoadProfileFromFile("@sRGB"), 1);
    ASSERT_NE(profile, nullptr);
    const uint32_t checksum = qorCMM_ChecksumProfile(profile);
    int64_t length = 0;
    const void* bytes = nullptr;
    // Selector 2 gives the profile's length and selector 3 a pointer to its bytes; the last
    // argument is the size of the variable that receives the answer.
    ASSERT_EQ(qorCMM_GetProfileInformation(profile, 2, &length, sizeof length), 0);
    ASSERT_EQ(qorCMM_GetProfileInformation(profile, 3, &bytes, sizeof bytes), 0);
    // Copied while the profile is still open, so the comparison does not depend on the pointer
    // after the close.
    const std::string expected(static_cast<const char*>(bytes), size_t(length));
    // The profile is closed before the dispatcher is asked, so the lookup below has to succeed
    // without this handle.
    qorCMM_CloseProfile(&profile);

    QorVImage image = makeImage(2, 2, 3, VIPS_INTERPRETATION_sRGB);
    // The header field is a signed int. A checksum with its top bit set is stored as a negative
    // number with the same 32 bits, and the lookup must read it back that way.
    vips_image_set_int(image.image(), "qor-icc-checksum", int(checksum));
    unsigned long size = 0;
    void* data = nullptr;
    EXPECT_EQ(NRipUtils::_getRsrcResourceData(image, 2, 0, &size, &data), 0);
    EXPECT_EQ(size, expected.size());
    std::string buffer(size, '\0');
    // `size` still holds the length from the first call, which is exactly the room the buffer has.
    data = buffer.data();
    EXPECT_EQ(NRipUtils::_getRsrcResourceData(image, 2, 0, &size, &data), 0);
    EXPECT_EQ(buffer, expected);

    // An exclusive or with a non-zero constant always changes the value, so the header no longer
    // names this profile. The size must fall to 0 although the buffer passed in was large enough.
    vips_image_set_int(image.image(), "qor-icc-checksum", int(checksum ^ 0x5a5a5a5a));
    EXPECT_EQ(NRipUtils::_getRsrcResourceData(image, 2, 0, &size, &data), -1);
    EXPECT_EQ(size, 0u);
}

// Kind 3 does not hand out the stored bytes. It builds a 40-byte record in host order: six 32-bit
// fields at 0 to 23, two 16-bit ones at 24 and 26, and at 32 a pointer to a separate block with
// the compressed data.
TEST_F(NRipUtilsResources, ThumbnailRecordIsNativeWithItsOwnDataBlock)
{
    QorVImage image = makeImage(4, 4, 3, VIPS_INTERPRETATION_sRGB);
    // The header announces 5 bytes but 13 follow it; what lies behind "JFIF!" is not part of the
    // picture.
    put(image.image(), kThumbnail, thumbnail(5, "JFIF!trailing"));

    unsigned long size = 0;
    void* none = nullptr;
    EXPECT_EQ(NRipUtils::_getRsrcResourceData(image, 3, 0, &size, &none), 0);
    // The size of the record with its pointer, not the 28 + 5 = 33 bytes of header and data.
    EXPECT_EQ(size, 40u);

    uint8_t record[40];
    // A field the call does not write would read as 0xEE bytes and fail its check.
    std::memset(record, 0xEE, sizeof record);
    void* data = record;
    EXPECT_EQ(NRipUtils::_getRsrcResourceData(image, 3, 0, &size, &data), 0);
    int32_t fields[6];
    // Copied out because a byte array need not be aligned for 32-bit reads. An unconverted 384,
    // stored as 00 00 01 80, would read as 0x80010000 on a little-endian host.
    std::memcpy(fields, record, sizeof fields);
    EXPECT_EQ(fields[0], 1);
    EXPECT_EQ(fields[1], 16);
    EXPECT_EQ(fields[2], 8);
    EXPECT_EQ(fields[3], 48);
    EXPECT_EQ(fields[4], 384);
    EXPECT_EQ(fields[5], 5);
    int16_t bits, planes;
    std::memcpy(&bits, record + 24, 2);
    std::memcpy(&planes, record + 26, 2);
    EXPECT_EQ(bits, 24);
    EXPECT_EQ(planes, 1);
    void* compressed = nullptr;
    std::memcpy(&compressed, record + 32, sizeof compressed);
    ASSERT_NE(compressed, nullptr);
    // The data block belongs to the caller and is not part of the record, so dropping the record
    // alone would leak it.
    Block owned(compressed);
    EXPECT_EQ(std::string(static_cast<char*>(compressed), 5), "JFIF!");

    // A buffer too small for the record is left alone.
    uint8_t small[39];
    std::memset(small, 0xEE, sizeof small);
    data = small;
    size = sizeof small;
    // The result is 0 even though nothing is written. The caller has to see that the 40 it gets
    // back is more than the 39 it offered.
    EXPECT_EQ(NRipUtils::_getRsrcResourceData(image, 3, 0, &size, &data), 0);
    EXPECT_EQ(size, 40u);
    EXPECT_EQ(small[0], 0xEE);
}

TEST_F(NRipUtilsResources, ThumbnailShorterThanItsHeaderSaysIsAFailedRead)
{
    // A stored thumbnail must hold at least 28 bytes plus the announced count. The first holds 28
    // + 5 = 33 and would need 38. For the second, 0xFFFFFFFF + 28 in 32 bits wraps to 27, which
    // would pass a plain comparison with its 28 bytes. The third is one byte short of a header.
    const std::string stored[] = {
        thumbnail(10, "short"),                     // announces more than it holds
        thumbnail(0xFFFFFFFFu, ""),                 // a count that would wrap
        std::string(27, '\0'),                      // not even a header
    };
    for (const std::string& bytes : stored) {
        QorVImage image = makeImage(4, 4, 3, VIPS_INTERPRETATION_sRGB);
        put(image.image(), kThumbnail, bytes);
        uint8_t record[40];
        void* data = record;
        // The buffer has room for the whole record, so the failure can come only from the stored
        // bytes.
        unsigned long size = sizeof record;
        EXPECT_EQ(NRipUtils::_getRsrcResourceData(image, 3, 0, &size, &data), -1)
            << bytes.size() << " bytes";
        EXPECT_EQ(size, 40u) << "size untouched";
    }
}

// Unlike the dispatcher, these functions allocate the block themselves, so the caller asks once
// and frees the result. The thumbnail comes back here as stored, with its big-endian header, and
// not as the native record of kind 3.
TEST_F(NRipUtilsResources, GettersHandTheCallerAMallocBlock)
{
    QorVImage image = makeImage(4, 4, 3, VIPS_INTERPRETATION_sRGB);
    put(image.image(), kColorationsInfo, std::string(520, 'c'));
    put(image.image(), kPanelInfo, std::string(264, 'p'));
    put(image.image(), kThumbnail, thumbnail(1, "x"));
    // The positions lie in the image's header under their own name and are not put into the reader
    // double. The length 3 is given because the middle byte is zero.
    vips_image_set_blob_copy(image.image(), "photoshop-vantel-position", "\x02\x00\x01", 3);

    using Getter = long (*)(const QorVImage&, unsigned long*, void**);
    struct Case { const char* what; Getter get; std::string expected; };
    const Case cases[] = {
        {"colorations info", NRipUtils::_getRsrcColorationsInfo, std::string(520, 'c')},
        {"panel info", NRipUtils::_getRsrcVirtualVisionInfo, std::string(264, 'p')},
        {"thumbnail", NRipUtils::_getRsrcThumbnail, thumbnail(1, "x")},
        {"vantel positions", NRipUtils::_getRsrcChannelVantelPos, std::string("\x02\x00\x01", 3)},
    };
    for (const Case& c : cases) {
        unsigned long size = 0;
        void* data = nullptr;
        EXPECT_EQ(c.get(image, &size, &data), 0) << c.what;
        // Takes the block before the comparison, so it is freed whether or not the bytes match.
        Block owned(data);
        EXPECT_EQ(std::string(static_cast<char*>(data), size), c.expected) << c.what;
    }
    unsigned long size = 0;
    void* data = nullptr;
    EXPECT_EQ(NRipUtils::_getRsrcChannelMap(image, &size, &data), -1) << "no channel map";
    EXPECT_EQ(NRipUtils::_getRsrcChannelNames(image, &size, &data), -1) << "no names";
    // The cast gives the null a type, which makes a handle with no image behind it.
    EXPECT_EQ(NRipUtils::_getRsrcChannelNames(QorVImage(static_cast<VipsImage*>(nullptr)), &size,
                                              &data), -1) << "no pixel object";
}

// A block that grows between the size question and the read.
TEST_F(NRipUtilsResources, GetterReportsTheSizeOfTheBlockItGave)
{
    // The lambdas below must convert to plain function pointers, so they may not capture. They can
    // still name `growing` because it is static.
    static QorRsrcReader growing;
    growing.init = [](VipsImage*) -> void* { return &growing; };
    growing.dispose = [](void*) {};
    // With no buffer this is the size question, answered with 10. The read that follows finds 16
    // bytes, more than the block made for it, and fails.
    growing.getChannelNames = [](void*, unsigned long* size, void* buffer) {
        if (buffer == nullptr) {
            *size = 10;
            return 0;
        }
        *size = 16;
        return -108;
    };
    const QorRsrcReader* previous = qor_layer_services().rsrcReader;
    // This table is shared with the fixture's own double, so the old pointer has to be put back
    // before TearDown removes that double. The checks in between are EXPECT and not ASSERT, so
    // none of them can leave the test early.
    qor_layer_services().rsrcReader = &growing;
    QorVImage image = makeImage(4, 4, 3, VIPS_INTERPRETATION_sRGB);
    unsigned long size = 0;
    void* data = nullptr;
    // The reader's -108 comes out as the getter's own -1.
    EXPECT_EQ(NRipUtils::_getRsrcChannelNames(image, &size, &data), -1);
    Block owned(data);
    // The block was made for 10 bytes. Passing on the 16 from the failed read would invite the
    // caller to read six bytes past its end.
    EXPECT_EQ(size, 10u);
    qor_layer_services().rsrcReader = previous;
}

TEST_F(NRipUtilsResources, ColorationsCarryTheSetNameChannelMapAndNames)
{
    // The image goes through a file because the set's name is taken from the file name; an image
    // made in memory has none.
    const std::string file = writeFile(makeImage(4, 4, 3, VIPS_INTERPRETATION_sRGB),
                                       "Summer design.v");
    QorVImage image(file.c_str(), "r");
    put(image.image(), kColorations, "<Colorations/>");
    put(image.image(), kChannelNames, std::string(12, 'n'));
    qorTypes::TChannelMap map = {};
    map.mode = 3;
    vips_image_set_blob_copy(image.image(), "photoshop-channel-map", &map, sizeof map);

    struct Case { int which; short index; short expected; };
    // Selector 0 passes -1 to the reader whatever index is given, so the 3 is dropped. Selector 1
    // passes the index on.
    for (const Case& c : {Case{0, 3, -1}, Case{1, 3, 3}}) {
        unsigned long size = 0;
        void* data = nullptr;
        EXPECT_EQ(NRipUtils::_getRsrcColorations(image, c.which, c.index, &size, &data), 0);
        Block owned(data);
        EXPECT_EQ(std::string(static_cast<char*>(data), size), "<Colorations/>");
        EXPECT_EQ(calls().index, c.expected);
        // The name is the file name without folder and ".v", behind the three bytes of the UTF-8
        // byte order mark. The escape ends at \xBF because the S that follows is not a hexadecimal
        // digit.
        EXPECT_EQ(calls().name, "\xEF\xBB\xBFSummer design");
        // The 128 bytes are the whole TChannelMap from the image's header; the 12 are the names
        // stored above.
        EXPECT_EQ(calls().channelMapSize, 128u);
        EXPECT_EQ(calls().channelNamesSize, 12u);
    }
    unsigned long size = 0;
    void* data = nullptr;
    // Selectors other than 0 and 1 are not clamped: 2 is refused.
    EXPECT_EQ(NRipUtils::_getRsrcColorations(image, 2, 0, &size, &data), -1);

    void* handle = nullptr;
    EXPECT_EQ(NRipUtils::_getRsrcColorationsHndl(image, &handle, 5), 0);
    Block ownedHandle(handle);
    EXPECT_NE(handle, nullptr);
    // This form takes no index, so the reader gets -1 as with selector 0. Its last argument
    // arrives as the flag.
    EXPECT_EQ(calls().index, -1);
    EXPECT_EQ(calls().flag, 5);
    EXPECT_EQ(calls().name, "\xEF\xBB\xBFSummer design");
}

TEST_F(NRipUtilsResources, VirtualVisionUpdateChangesOnlyTheHandlesImage)
{
    QorVImage image = makeImage(300, 200, 3, VIPS_INTERPRETATION_sRGB);
    // libvips keeps the resolution in pixels per millimetre, so 150 per inch is divided by 25.4.
    image.image()->Xres = 150 / 25.4;
    put(image.image(), kLegacyPanels, "ISPn");
    // A second handle on the same image. The update has to give `image` a changed copy and leave
    // this one with the old panels and no model.
    QorVImage second = image;

    bool changed = false;
    EXPECT_EQ(NRipUtils::_updateRsrcResourceData(image, 7, 0, &changed), 0);
    EXPECT_TRUE(changed);
    EXPECT_EQ(calls().width, 300);
    EXPECT_EQ(calls().height, 200);
    // The comparison is exact, so the expected value repeats the same steps: back to inches in
    // double, then narrowed to float.
    EXPECT_EQ(calls().resolution, double(float(150 / 25.4 * 25.4)));
    std::string model;
    EXPECT_TRUE(get(image.image(), kVirtualVision, model));
    EXPECT_FALSE(get(second.image(), kVirtualVision, model)) << "the original image is not changed";
    EXPECT_TRUE(get(second.image(), kLegacyPanels, model));

    // Cleared by hand so that the second call's answer is not mistaken for the first one's. The
    // call succeeds with nothing to do.
    changed = false;
    EXPECT_EQ(NRipUtils::_updateRsrcVirtualVisionInfo(image, &changed), 0);
    EXPECT_FALSE(changed) << "nothing left to convert";
    EXPECT_EQ(NRipUtils::_updateRsrcResourceData(image, 6, 0, &changed), -1) << "only kind 7";

    long tx = 0, ty = 0;
    EXPECT_EQ(NRipUtils::_getRsrcCalculateVirtualTexturePt(image, 0, 10, 20, &tx, &ty), 0);
    // The point (10, 20) comes back as (20, 40), so the two coordinates are neither mixed up nor
    // lost on the way through the reader.
    EXPECT_EQ(tx, 20);
    EXPECT_EQ(ty, 40);
    EXPECT_EQ(calls().scale, 0.0);
    EXPECT_EQ(NRipUtils::_getRsrcCalculateVirtualTexturePt(image, 1, 10, 20, &tx, &ty), -1);

    void* handle = nullptr;
    EXPECT_EQ(NRipUtils::_getRsrcVirtualVisionHndl(image, &handle), 0);
    // Takes the first handle before the variable is passed again. The call on `second` fails
    // because that image never got a model.
    Block owned(handle);
    EXPECT_EQ(NRipUtils::_getRsrcVirtualVisionHndl(second, &handle), -1);
}

// An image without a record has defaults: direction 1, a fraction of 1/1 and no offset. The single
// readers just return them, while the combined one also returns -1, so a caller can tell defaults
// from stored values.
TEST_F(NRipUtilsResources, WithoutARepeatRecordTheReadersGiveTheDefaults)
{
    QorVImage image = makeImage(200, 400, 3, VIPS_INTERPRETATION_sRGB);
    EXPECT_EQ(NRipUtils::_getRsrcRapportDirection(image), 1);
    EXPECT_EQ(NRipUtils::_getRsrcRapportFractionHigh(image), 1);
    EXPECT_EQ(NRipUtils::_getRsrcRapportFractionLow(image), 1);
    EXPECT_EQ(NRipUtils::_getRsrcRapportOffsetX(image), 0);
    EXPECT_EQ(NRipUtils::_getRsrcRapportOffsetY(image), 0);

    // The 9s differ from each default, so the checks show they were overwritten. Width and height
    // have no default, and the caller's 77 and 88 must stay.
    long direction = 9, high = 9, low = 9, x = 9, y = 9, width = 77, height = 88;
    EXPECT_EQ(NRipUtils::_getRsrcRapportInfo(image, direction, high, low, x, y, width, height), -1);
    EXPECT_EQ(direction, 1);
    EXPECT_EQ(high, 1);
    EXPECT_EQ(low, 1);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(width, 77);
    EXPECT_EQ(height, 88);

    const QorVImage none(static_cast<VipsImage*>(nullptr));
    // Without an image even the single readers give -1 instead of a default.
    EXPECT_EQ(NRipUtils::_getRsrcRapportDirection(none), -1);
    EXPECT_EQ(NRipUtils::_getRsrcRapportOffsetX(none), -1);

    // Kind 6 still answers with the record's size and the reader's failure.
    unsigned long size = 0;
    void* data = nullptr;
    EXPECT_EQ(NRipUtils::_getRsrcResourceData(image, 6, 0, &size, &data), -1);
    EXPECT_EQ(size, 520u);
}

TEST_F(NRipUtilsResources, StoredRepeatIsScaledToTheImage)
{
    // Stored for a 100 x 200 tile, read from a 200 x 400 image.
    QorVImage image = makeImage(200, 400, 3, VIPS_INTERPRETATION_sRGB);
    // The tile is 200 high and 100 wide, so both directions grow by 2: the offsets 10 and 30
    // become 20 and 60, and the drop of 25 becomes 50. The drop counts as a length because its low
    // part is 0.
    put(image.image(), kRapport, recordBytes(storedRecord({0, 0, 200, 100}, 10, 30, 25, 0, 0)));

    long direction, high, low, x, y, width = 0, height = 0;
    EXPECT_EQ(NRipUtils::_getRsrcRapportInfo(image, direction, high, low, x, y, width, height), 0);
    EXPECT_EQ(direction, 0);
    EXPECT_EQ(high, 50) << "an absolute drop scales with the height";
    EXPECT_EQ(low, 0);
    EXPECT_EQ(x, 20);
    EXPECT_EQ(y, 60);
    // The area comes back as it was stored, 300 by 600. Only the tile, the offsets and the drop
    // follow the image.
    EXPECT_EQ(width, 300);
    EXPECT_EQ(height, 600);
    EXPECT_EQ(NRipUtils::_getRsrcRapportOffsetY(image), 60);

    // The 520-byte area: the fields are written, the rest of the caller's bytes are not.
    std::string area(520, '\x5A');
    void* data = area.data();
    unsigned long size = area.size();
    EXPECT_EQ(NRipUtils::_getRsrcResourceData(image, 6, 0, &size, &data), 0);
    qorTypes::TVRapportInfo out;
    std::memcpy(&out, area.data(), sizeof out);
    EXPECT_EQ(out.direction, 0);
    EXPECT_EQ(out.fractionHigh, 50);
    EXPECT_EQ(out.offsetX, 20);
    EXPECT_EQ(out.offsetY, 60);
    EXPECT_EQ(out.areaRect.right, 300);
    EXPECT_EQ(out.areaRect.bottom, 600);
    // The three bytes are a gap between fields, the first reserved byte and the last byte of the
    // area. They show that the call writes field by field and does not copy a whole record over
    // the caller's memory.
    EXPECT_EQ(area[1], '\x5A');
    EXPECT_EQ(area[64], '\x5A');
    EXPECT_EQ(area[519], '\x5A');
}

TEST_F(NRipUtilsResources, ScalingRoundsHalfAwayFromZeroAndNeverDividesByZero)
{
    struct Case
    {
        qorTypes::VRect tile;
        int32_t offsetX, fractionHigh, fractionLow;
        uint8_t direction;
        unsigned long width, height;
        int32_t expectOffsetX, expectHigh;
        qorTypes::VRect expectTile;
    };
    // The largest 32-bit value. The smallest is written -max - 1 below because 2147483648 itself
    // does not fit the type.
    const int32_t max = 2147483647;
    // Direction 0 scales the drop with the height, direction 1 with the width. In the second row
    // the tile goes from 2 to 1 wide, so -5 becomes -2.5 and then -3, and 7 becomes 3.5 and then
    // 4. In the third a low part of 3 makes 7/3 a true fraction, which needs no scaling. A tile
    // without height or width leaves the whole record as stored. The last two rows clamp a product
    // of about 2147483647 * 1000 to the range of the type.
    const Case cases[] = {
        {{0, 0, 200, 100}, 10, 25, 0, 0, 200, 400, 20, 50, {0, 0, 400, 200}},
        {{0, 0, 10, 2}, -5, 7, 0, 1, 1, 10, -3, 4, {0, 0, 10, 1}},      // -2.5, 3.5
        {{0, 0, 10, 2}, 5, 7, 3, 1, 1, 10, 3, 7, {0, 0, 10, 1}},        // 2.5; a fraction stays
        {{0, 0, 0, 100}, 10, 25, 0, 0, 200, 400, 10, 25, {0, 0, 0, 100}},   // no height: as stored
        {{5, 7, 9, 7}, 10, 25, 0, 1, 200, 400, 10, 25, {5, 7, 9, 7}},       // no width
        {{0, 0, 1, 1}, max, max, 0, 1, 1000, 1000, max, max, {0, 0, 1000, 1000}},  // clamped
        {{0, 0, 1, 1}, -max, 1, 0, 1, 1000, 1, -max - 1, 1000, {0, 0, 1, 1000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "offset " << c.offsetX << " on " << c.width);
        qorTypes::TVRapportInfo record =
            storedRecord(c.tile, c.offsetX, 0, c.fractionHigh, c.fractionLow, c.direction);
        // Changes the record in place and takes plain sizes, so no image is needed here.
        updateRapport(&record, c.width, c.height);
        EXPECT_EQ(record.offsetX, c.expectOffsetX);
        EXPECT_EQ(record.fractionHigh, c.expectHigh);
        EXPECT_EQ(record.tileRect.top, c.expectTile.top);
        EXPECT_EQ(record.tileRect.left, c.expectTile.left);
        EXPECT_EQ(record.tileRect.bottom, c.expectTile.bottom);
        EXPECT_EQ(record.tileRect.right, c.expectTile.right);
    }
}

TEST_F(NRipUtilsResources, NewRepeatRecordGoesToACopyOfTheImage)
{
    QorVImage image = makeImage(300, 100, 3, VIPS_INTERPRETATION_sRGB);
    QorVImage second = image;
    // Direction 5 is stored as 1. The two zeros at the end ask for the default area of three tiles
    // each way: 3 * 300 = 900 wide and 3 * 100 = 300 high.
    EXPECT_EQ(NRipUtils::_setRsrcRapportInfo(image, 5, 12, 0, 7, 9, 0, 0), 0);

    std::string bytes;
    ASSERT_TRUE(get(image.image(), kRapport, bytes));
    ASSERT_EQ(bytes.size(), 520u);
    qorTypes::TVRapportInfo record;
    std::memcpy(&record, bytes.data(), sizeof record);
    EXPECT_EQ(record.direction, 1);
    EXPECT_EQ(record.fractionHigh, 12);
    EXPECT_EQ(record.offsetX, 7);
    EXPECT_EQ(record.offsetY, 9);
    EXPECT_EQ(record.count1, 3);
    EXPECT_EQ(record.count2, 3);
    EXPECT_EQ(record.tileRect.right, 300);
    EXPECT_EQ(record.tileRect.bottom, 100);
    EXPECT_EQ(record.areaRect.right, 900);
    EXPECT_EQ(record.areaRect.bottom, 300);
    // The reserved part runs from byte 64 to the end: 64 + 456 = 520.
    EXPECT_EQ(std::string(bytes, 64), std::string(456, '\0')) << "reserved bytes are zero";
    EXPECT_FALSE(get(second.image(), kRapport, bytes)) << "a second handle sees no change";
    EXPECT_EQ(NRipUtils::_getRsrcRapportDirection(second), 1);

    // A width and height that are given replace the three-tile default. The new record takes the
    // place of the first one.
    EXPECT_EQ(NRipUtils::_setRsrcRapportInfo(image, 0, 1, 1, 0, 0, 450, 120), 0);
    long direction, high, low, x, y, width = 0, height = 0;
    EXPECT_EQ(NRipUtils::_getRsrcRapportInfo(image, direction, high, low, x, y, width, height), 0);
    EXPECT_EQ(direction, 0);
    EXPECT_EQ(width, 450);
    EXPECT_EQ(height, 120);

    EXPECT_EQ(NRipUtils::_setRsrcRapportInfo(QorVImage(static_cast<VipsImage*>(nullptr)), 0, 1,
                                             1, 0, 0, 0, 0), -1);
}

TEST_F(NRipUtilsResources, TransparencyIndexAndColourBandsFollowTheInterpretation)
{
    struct Case
    {
        VipsInterpretation type;
        int bands;
        VipsCoding coding;
        bool transparency;
        int expectIndex;
        int expectBands;
    };
    // The transparency band follows the colour bands, so its index is their number: 3 for RGB, 1
    // for grey, 4 for CMYK. A packed LABQ image counts 4 bands but keeps index 3. A multiband
    // image has no fixed number of colours, so all 6 bands count and no index can be given,
    // whatever the map says.
    const Case cases[] = {
        {VIPS_INTERPRETATION_RGB, 4, VIPS_CODING_NONE, true, 3, 3},
        {VIPS_INTERPRETATION_RGB, 4, VIPS_CODING_NONE, false, -1, 3},
        {VIPS_INTERPRETATION_sRGB, 4, VIPS_CODING_NONE, true, 3, 3},
        {VIPS_INTERPRETATION_B_W, 2, VIPS_CODING_NONE, true, 1, 1},
        {VIPS_INTERPRETATION_GREY16, 2, VIPS_CODING_NONE, true, 1, 1},
        {VIPS_INTERPRETATION_CMYK, 5, VIPS_CODING_NONE, true, 4, 4},
        {VIPS_INTERPRETATION_LAB, 4, VIPS_CODING_LABQ, true, 3, 4},
        {VIPS_INTERPRETATION_LAB, 3, VIPS_CODING_NONE, false, -1, 3},
        {VIPS_INTERPRETATION_MULTIBAND, 6, VIPS_CODING_NONE, true, -1, 6},
        {VIPS_INTERPRETATION_XYZ, 3, VIPS_CODING_NONE, false, -1, 3},
        {VIPS_INTERPRETATION_HISTOGRAM, 1, VIPS_CODING_NONE, false, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "interpretation " << c.type << ", " << c.bands);
        QorVImage image = makeImage(2, 2, c.bands, c.type);
        // Set straight in the header, like the interpretation. No pixel is computed in this test,
        // so the coding need not match the data.
        image.image()->Coding = c.coding;
        qorTypes::TChannelMap map = {};
        map.groups[qorTypes::TChannelMap::kTransparency] = c.transparency ? 1 : 0;
        vips_image_set_blob_copy(image.image(), "photoshop-channel-map", &map, sizeof map);
        EXPECT_EQ(NRipUtils::_getTransparencyIndex(image), c.expectIndex);
        EXPECT_EQ(NRipUtils::_getBandsBySpace(image), c.expectBands);
    }
    // A fourth band alone does not mean transparency; the channel map has to say so.
    QorVImage unmapped = makeImage(2, 2, 4, VIPS_INTERPRETATION_sRGB);
    EXPECT_EQ(NRipUtils::_getTransparencyIndex(unmapped), -1) << "no channel map";
    EXPECT_EQ(NRipUtils::_getBandsBySpace(QorVImage(static_cast<VipsImage*>(nullptr))), 0);
}

// The forms that take a path read the same header data from a saved file, so the map must survive
// the write.
TEST_F(NRipUtilsResources, FileFormsOpenTheFile)
{
    qorTypes::TChannelMap map = {};
    map.groups[qorTypes::TChannelMap::kTransparency] = 1;
    QorVImage image = makeImage(8, 4, 4, VIPS_INTERPRETATION_sRGB);
    vips_image_set_blob_copy(image.image(), "photoshop-channel-map", &map, sizeof map);
    const std::string file = writeFile(image, "mapped.v");

    EXPECT_EQ(NRipUtils::_getTransparencyIndex(NPath(file, 4)), 3);
    unsigned long size = 0;
    void* data = nullptr;
    EXPECT_EQ(NRipUtils::_getChannelMap(NPath(file, 4), &size, &data), 0);
    Block owned(data);
    EXPECT_EQ(size, 128u);

    long direction = 0, high, low, x, y, width = 5, height = 6;
    EXPECT_EQ(NRipUtils::_getRapportInfo(NPath(temp() + "missing.v", 4), direction, high, low, x,
                                         y, width, height), -1);
    // A missing file is treated like an image without a record: the direction gets its default,
    // the caller's width stays.
    EXPECT_EQ(direction, 1);
    EXPECT_EQ(width, 5);
    EXPECT_EQ(NRipUtils::_getChannelNames(NPath(temp() + "missing.v", 4), &size, &data), -1);
}
