// Hostile and edge-case files through the PSD file library.

#include "PSDFile.h"
#include "PsdProbeBuilder.h"
#include "psdResources.h"
#include "qorTypes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Packs one row with the library's encoder and returns just the packed bytes, so a test can
// compare them with a literal list of packets.
Bytes encodeProbe(const Bytes& row)
{
    // The middle term is 2n/127 rounded up, the encoder's allowance for packet headers. A row of
    // 129 bytes gives (258 + 126) / 127 = 3, so the buffer holds 129 + 3 + 2 = 134 bytes.
    Bytes out(row.size() + (2 * row.size() + 126) / 127 + 2);
    int32_t n = _psdPackBitsEncode(row.data(), out.data(), static_cast<int32_t>(row.size()));
    // A zero or negative result gives an empty vector. Passing a negative count straight to resize
    // would turn it into an enormous size.
    out.resize(n > 0 ? n : 0);
    return out;
}

// Reads a file with the library and keeps the record open for the test.
struct ProbeReader
{
    PSDFileInfo info{};
    // 99 means PSDReadStart has not run. It differs from both 0 (opened) and 1 (refused), so a
    // file that could not even be prepared fails either kind of check instead of passing as a
    // refusal.
    int start = 99;
    explicit ProbeReader(const std::string& path)
    {
        if (PSDReadPrepare(&info, path.c_str()) == 0)
            start = PSDReadStart(&info);
    }
    // Runs even when PSDReadPrepare failed, so the library has to accept a finish on a record that
    // was never opened.
    ~ProbeReader() { PSDReadFinish(&info); }
    // Calls PSDReadRow twice: with a null buffer to learn the row length, then with a buffer of
    // that size. The first result is ignored; the second is what the caller checks.
    int readRow(uint32_t row, int16_t channel, Bytes& out)
    {
        int64_t length = 0;
        PSDReadRow(&info, row, channel, nullptr, &length);
        // Prefilled with 0xEE so that a byte the library leaves unwritten cannot be mistaken for a
        // zero it wrote.
        out.assign(length > 0 ? length : 0, 0xEE);
        return PSDReadRow(&info, row, channel, out.data(), &length);
    }
};

TEST(PSDFileProbe, PackBitsEncodesTheDocumentedPackets)
{
    // A header h below 0x80 announces h + 1 literal bytes, and one above 0x80 announces 257 - h
    // copies of the next byte. So 0xFF repeats twice and 0xFE three times. A pair that follows a
    // literal stays inside it, as C C does in AABCC, while three equal bytes end the literal and
    // start a repeat.
    struct Case
    {
        const char* name;
        Bytes row;
        Bytes packed;
    } cases[] = {
        {"one byte", {7}, {0x00, 7}},
        {"two equal bytes", {7, 7}, {0x01, 7, 7}},
        {"AABCC", {'A', 'A', 'B', 'C', 'C'}, {0xFF, 'A', 0x02, 'B', 'C', 'C'}},
        {"three equal after literal", {1, 2, 2, 2}, {0x00, 1, 0xFE, 2}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(encodeProbe(c.row), c.packed) << c.name;

    // One packet repeats at most 128 times, and 0x81 is 257 - 129 = 128 copies. The 129th byte is
    // left over and becomes a literal of one.
    Bytes run(129, 'Z');
    EXPECT_EQ(encodeProbe(run), (Bytes{0x81, 'Z', 0x00, 'Z'}));
}

TEST(PSDFileProbe, PackBitsDecodeStaysInsideBothBuffers)
{
    // The headers promise more than either buffer holds: 0x04 announces five literal bytes and
    // 0x81 announces 128 copies. The decoder has to stop at whichever end comes first and return
    // the count it really produced.
    struct Case
    {
        const char* name;
        Bytes packed;
        int32_t wanted;
        Bytes produced;
    } cases[] = {
        {"0x80 is skipped", {0x80, 0x00, 5}, 4, {5}},
        {"literal cut at wanted", {0x04, 1, 2, 3, 4, 5}, 3, {1, 2, 3}},
        {"repeat cut at wanted", {0x81, 9}, 5, {9, 9, 9, 9, 9}},
        {"literal cut at packed end", {0x04, 1, 2}, 8, {1, 2}},
        {"repeat header without byte", {0xFE}, 8, {}},
    };
    for (const Case& c : cases)
    {
        // Exact-size heap buffers so that the sanitizer sees any step outside them.
        std::unique_ptr<uint8_t[]> source(new uint8_t[c.packed.size()]);
        std::memcpy(source.get(), c.packed.data(), c.packed.size());
        std::unique_ptr<uint8_t[]> dest(new uint8_t[c.wanted]);
        std::memset(dest.get(), 0xEE, c.wanted);
        int32_t n = _psdPackBitsDecode(source.get(), dest.get(),
                                       static_cast<int32_t>(c.packed.size()), c.wanted);
        // Must hold before the next line, which builds a vector from the first n bytes of dest and
        // would itself read past the buffer if n were larger than wanted.
        ASSERT_LE(n, c.wanted) << c.name;
        EXPECT_EQ(Bytes(dest.get(), dest.get() + (n > 0 ? n : 0)), c.produced) << c.name;
    }
}

// Each file lies about a size; the reader must refuse it rather than read or allocate past it.
TEST(PSDFileProbe, ReadStartRefusesSizesBeyondTheFile)
{
    struct Case
    {
        const char* name;
        PsdProbeBuilder file;
    };
    std::vector<Case> cases;
    // A sound image of 2 rows by 4 columns with its 8 pixel bytes. Each case starts from a fresh
    // copy and changes the fields it is about, so the refusal can be traced to that change.
    auto base = [] {
        PsdProbeBuilder b;
        b.rows = 2;
        b.columns = 4;
        b.pixels.assign(8, 0x40);
        return b;
    };
    {
        PsdProbeBuilder b = base();
        b.colorLengthOverride = 0x7FFFFFF0;
        cases.push_back({"colour data longer than the file", b});
    }
    {
        PsdProbeBuilder b = base();
        // Read as a signed 32-bit number this length is -16, so a plain signed comparison with the
        // file size would let it through.
        b.resourceLengthOverride = 0xFFFFFFF0u;
        cases.push_back({"resources longer than the file", b});
    }
    {
        PsdProbeBuilder b = base();
        b.layerLengthOverride = 0x7FFFFFF0;
        cases.push_back({"layer section longer than the file", b});
    }
    {
        PsdProbeBuilder b = base();
        b.compression = 2;
        cases.push_back({"zip compression", b});
    }
    {
        PsdProbeBuilder b = base();
        // At one byte per sample this asks for 100000 x 100000 x 56 = 560,000,000,000 bytes, which
        // does not fit in 32 bits. The size has to be worked out in 64 bits before it is compared
        // with the file.
        b.rows = 100000;
        b.columns = 100000;
        b.channels = 56;
        cases.push_back({"raw data larger than the file", b});
    }
    {
        PsdProbeBuilder b = base();
        b.version = 2;
        // A PSB byte count takes 4 bytes, so the table alone would need 2147483647 x 56 x 4 =
        // 481,036,336,928 bytes. The check has to come before the table is allocated.
        b.rows = 0x7FFFFFFF;
        b.columns = 0x7FFFFFFF;
        b.channels = 56;
        b.compression = 1;
        cases.push_back({"byte-count table larger than the file", b});
    }
    {
        PsdProbeBuilder b = base();
        b.version = 3;
        cases.push_back({"version 3", b});
    }
    {
        PsdProbeBuilder b = base();
        // With a zero dimension the image needs no pixel bytes at all, so a check of data size
        // against file size is met trivially. Zero columns, rows and channels therefore need a
        // refusal of their own.
        b.columns = 0;
        b.pixels.clear();
        cases.push_back({"no columns", b});
    }
    {
        PsdProbeBuilder b = base();
        b.rows = 0;
        b.pixels.clear();
        cases.push_back({"no rows", b});
    }
    {
        PsdProbeBuilder b = base();
        b.channels = 0;
        b.pixels.clear();
        cases.push_back({"no channels", b});
    }
    for (int depth : {0, 2, 7, 12, 64}) {
        PsdProbeBuilder b = base();
        b.depth = depth;
        cases.push_back({"an unknown depth", b});
    }
    for (const Case& c : cases)
    {
        std::string path = psdProbePath("sizes.psd");
        c.file.write(path);
        ProbeReader reader(path);
        EXPECT_EQ(reader.start, 1) << c.name;
        std::remove(path.c_str());
    }

    // A header cut anywhere fails with 1.
    Bytes whole = base().bytes();
    // The fixed header is 26 bytes. The cuts leave an empty file, part of the signature, part of
    // the header, a header one byte short, and at 30 a whole header and colour-data length with no
    // resource length after it.
    for (size_t cut : {size_t(0), size_t(3), size_t(11), size_t(25), size_t(30)})
    {
        std::string path = psdProbePath("cut.psd");
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(whole.data(), 1, cut, f);
        std::fclose(f);
        ProbeReader reader(path);
        EXPECT_EQ(reader.start, 1) << "cut at " << cut;
        std::remove(path.c_str());
    }
}

// Headers of no pixels that claim a million rows: refused at the start, before any row.
TEST(PSDFileProbe, ZeroWidthAndDepthHeadersFoundByFuzzingAreRefused)
{
    for (const char* name : {"zero-width-depth-1Mrows.psd", "zero-width-depth-rows.psb"}) {
        SCOPED_TRACE(name);
        // These are stored files, not built ones. If one is absent the prepare step fails, start
        // stays at 99, and the test fails rather than passing unnoticed.
        ProbeReader reader(std::string(QOR_PSD_DATA) + "/psdfile/" + name);
        EXPECT_EQ(reader.start, 1);
        // A null pointer shows that the refused start left no table of row offsets behind for the
        // claimed rows.
        EXPECT_EQ(reader.info.rowOffsets, nullptr);
    }
}

TEST(PSDFileProbe, PackedRowsAreBoundedAndShortRowsZeroFilled)
{
    // 2 rows × 6 columns, 1 channel. Row 0 decodes to 2 bytes only, row 1 is whole.
    PsdProbeBuilder b;
    b.rows = 2;
    b.columns = 6;
    b.compression = 1;
    Bytes row1 = encodeProbe({1, 2, 3, 4, 5, 6});
    // Row 0 is the packet 0xFF 9, two bytes that decode to 9 9. Row 1 has six different bytes and
    // packs to one header plus six literals, 7 bytes.
    b.byteCounts = {2, static_cast<uint32_t>(row1.size())};
    b.pixels = {0xFF, 9};
    b.pixels.insert(b.pixels.end(), row1.begin(), row1.end());
    std::string path = psdProbePath("short.psd");
    b.write(path);
    {
        // The inner block ends the reader's life before the same path is written again for the PSB
        // case.
        ProbeReader reader(path);
        ASSERT_EQ(reader.start, 0);
        Bytes out;
        EXPECT_EQ(reader.readRow(0, 0, out), 0);
        EXPECT_EQ(out, (Bytes{9, 9, 0, 0, 0, 0}));
        EXPECT_EQ(reader.readRow(1, 0, out), 0);
        EXPECT_EQ(out, (Bytes{1, 2, 3, 4, 5, 6}));
    }

    // A PSB byte count of almost 4 GiB that points past the end of the file.
    PsdProbeBuilder big = b;
    big.version = 2;
    // Row 1 begins where row 0 ends, so this one count also pushes the offset of row 1 almost 4
    // GiB past the end. The value needs version 2, since PSD counts are 16 bits wide.
    big.byteCounts = {0xFFFFFFF0u, static_cast<uint32_t>(row1.size())};
    big.write(path);
    {
        ProbeReader reader(path);
        // Either the start or the row read must refuse it; neither may allocate 4 GiB.
        if (reader.start == 0)
        {
            Bytes out;
            EXPECT_EQ(reader.readRow(0, 0, out), 1);
            EXPECT_NE(reader.readRow(1, 0, out), 0) << "offset of row 1 lies beyond the file";
        }
        else
            EXPECT_EQ(reader.start, 1);
    }
    std::remove(path.c_str());
}

TEST(PSDFileProbe, ReadRowRefusesRowsAndChannelsOutsideTheImage)
{
    PsdProbeBuilder b;
    b.rows = 2;
    b.columns = 3;
    b.channels = 2;
    b.pixels.assign(12, 1);
    std::string path = psdProbePath("range.psd");
    b.write(path);
    ProbeReader reader(path);
    ASSERT_EQ(reader.start, 0);
    Bytes out;
    // Valid rows and valid channels are both 0 and 1. The cases take the first value past each
    // end, a negative channel, and the extremes: 0xFFFFFFFF would turn into -1 if it were narrowed
    // to a signed int before the comparison.
    struct Case
    {
        uint32_t row;
        int16_t channel;
    } cases[] = {{2, 0}, {0, 2}, {0, -1}, {0xFFFFFFFFu, 0}, {0, 32767}};
    for (const Case& c : cases)
        EXPECT_EQ(reader.readRow(c.row, c.channel, out), -50) << c.row << "," << c.channel;
    // The row exists but needs 3 bytes and the buffer offers 2. That is reported as 1, a different
    // code from the -50 for a row or channel outside the image.
    int64_t length = 2;
    Bytes small(2);
    EXPECT_EQ(PSDReadRow(&reader.info, 0, 0, small.data(), &length), 1);
    std::remove(path.c_str());
}

// Layer records whose channel counts promise more entries than the section holds.
TEST(PSDFileProbe, LayerChannelsAreReadWithinTheSection)
{
    // Builds a layer section holding one layer record. The channel count is passed apart from the
    // ids, so the record can promise more entries than are written, or a negative number.
    auto layerSection = [](int16_t layerCount, int16_t channelCount,
                           const std::vector<int16_t>& ids) {
        Bytes l;
        PsdProbeBuilder::put(l, 0, 4);
        PsdProbeBuilder::put(l, static_cast<uint16_t>(layerCount), 2);
        for (int i = 0; i < 4; ++i) // rectangle
            PsdProbeBuilder::put(l, 0, 4);
        PsdProbeBuilder::put(l, static_cast<uint16_t>(channelCount), 2);
        for (int16_t id : ids)
        {
            PsdProbeBuilder::put(l, static_cast<uint16_t>(id), 2);
            PsdProbeBuilder::put(l, 0, 4);
        }
        // The fixed part takes 4 + 2 + 16 + 2 = 24 bytes and each id adds 6. Three ids already
        // reach 42, so the padding acts on the case without ids and fills it from 24 to 40.
        while (l.size() < 40)
            l.push_back(0);
        return l;
    };
    // Colour 7 is bits 0 to 2, one for each of the ids 0, 1 and 2. Id -1 sets the alpha mask when
    // the layer count is negative. With a positive count it is not transparency, and the fourth
    // image channel is counted as an extra one instead.
    struct Case
    {
        const char* name;
        int16_t layerCount;
        int16_t channelCount;
        std::vector<int16_t> ids;
        uint32_t colour, alpha, extra;
        int32_t alphaCount;
    } cases[] = {
        {"transparency with negative count", -1, 4, {-1, 0, 1, 2}, 7, 1, 0, 1},
        {"transparency with positive count", 1, 4, {-1, 0, 1, 2}, 7, 0, 1, 0},
        {"channel count past the section", 1, 32767, {0, 1, 2}, 7, 0, 1, 0},
        {"negative channel count", 1, -5, {}, 0, 0, 1, 0},
    };
    for (const Case& c : cases)
    {
        PsdProbeBuilder b;
        b.mode = 3;
        b.channels = 4;
        b.rows = 1;
        b.columns = 1;
        b.layers = layerSection(c.layerCount, c.channelCount, c.ids);
        b.pixels.assign(4, 0);
        std::string path = psdProbePath("layers.psd");
        b.write(path);
        ProbeReader reader(path);
        // A nonsensical channel count does not make the file unreadable: the start succeeds and
        // the masks come from the entries that are present.
        ASSERT_EQ(reader.start, 0) << c.name;
        EXPECT_EQ(reader.info.channelInfo.masks[0], c.colour) << c.name;
        EXPECT_EQ(reader.info.channelInfo.masks[1], c.alpha) << c.name;
        EXPECT_EQ(reader.info.channelInfo.alphaChannels, c.alphaCount) << c.name;
        EXPECT_EQ(reader.info.channelInfo.masks[5], c.extra) << c.name;
        std::remove(path.c_str());
    }
}

TEST(PSDFileProbe, WideImagesRoundTripAsPsb)
{
    // 30000 columns is the widest image written as version 1. One column more switches the file to
    // PSB, although the path and every other setting stay the same.
    struct Case
    {
        int32_t columns;
        int16_t version;
    } cases[] = {{30000, 1}, {30001, 2}};
    for (const Case& c : cases)
    {
        std::string path = psdProbePath("wide.psd");
        PSDFileInfo w{};
        // The writer needs this order: prepare, fill in the image fields, start, write rows,
        // finish. The reader below opens the file after the finish.
        ASSERT_EQ(PSDWritePrepare(&w, path.c_str()), 0);
        w.channels = 2;
        w.rows = 2;
        w.columns = c.columns;
        w.depth = 8;
        w.mode = kPSDGray;
        w.hRes = w.vRes = 300;
        w.compression = 1;
        ASSERT_EQ(PSDWriteStart(&w), 0);
        std::vector<Bytes> rows;
        for (int ch = 0; ch < 2; ++ch)
            for (int y = 0; y < 2; ++y)
            {
                Bytes row(c.columns);
                // Runs of three equal bytes, with a slope that depends on the channel and a start
                // that depends on the row. All four rows differ, so a mixed-up channel or row
                // shows in the comparison.
                for (int32_t x = 0; x < c.columns; ++x)
                    row[x] = static_cast<uint8_t>((x / 3) * (ch + 1) + y);
                EXPECT_EQ(PSDWriteRow(&w, y, ch, row.data(), row.size()), 0);
                rows.push_back(row);
            }
        EXPECT_EQ(PSDWriteFinish(&w), 0);

        ProbeReader reader(path);
        ASSERT_EQ(reader.start, 0);
        EXPECT_EQ(reader.info.version, c.version) << c.columns;
        EXPECT_NEAR(reader.info.hRes, 300, 1e-3);
        Bytes out;
        // Channel 1 before channel 0.
        for (int i : {3, 2, 0, 1})
        {
            // Rows were stored channel by channel, so index i is channel i / 2 and row i % 2. The
            // first read, i = 3, is therefore the last row in the file.
            ASSERT_EQ(reader.readRow(i % 2, i / 2, out), 0);
            EXPECT_EQ(out, rows[i]) << c.columns << " row " << i;
        }
        std::remove(path.c_str());
    }
}

TEST(PSDFileProbe, ResourcesThatOverrunTheirSectionAreNotRead)
{
    // A profile block that declares 1000 bytes in a section of 20.
    Bytes profile = PsdProbeBuilder::resource(1039, {1, 2, 3, 4, 5, 6, 7, 8});
    // With an empty name, a block's big-endian length sits at bytes 8 to 11, after the signature,
    // id and name. 0x03E8 is 1000, while only 8 data bytes follow the 12-byte header.
    profile[8] = 0;
    profile[9] = 0;
    profile[10] = 0x03;
    profile[11] = 0xE8;
    // A thumbnail whose compressed size lies beyond its resource.
    Bytes thumbData(28, 0);
    // Bytes 20 to 23 hold the compressed size. The 28 bytes of data are all header, so not one of
    // the 255 claimed image bytes exists.
    thumbData[23] = 0xFF; // compressed size 255
    Bytes thumb = PsdProbeBuilder::resource(1036, thumbData);

    PsdProbeBuilder b;
    b.resources = thumb;
    // The profile goes last, so its declared length runs past the section itself. The thumbnail
    // block before it has a true length, which lets a search step over it to reach the profile.
    b.resources.insert(b.resources.end(), profile.begin(), profile.end());
    b.pixels.assign(1, 0);
    std::string path = psdProbePath("rsrc.psd");
    b.write(path);
    ProbeReader reader(path);
    ASSERT_EQ(reader.start, 0);
    int64_t length = 0;
    EXPECT_NE(PSDGetEmbeddedProfile(&reader.info, &length, nullptr), 0)
        << "reported a size of " << length;
    PSDThumbnailInfo t{};
    // Larger than the claimed 255 bytes, so a wrong copy would be caught by the result check and
    // not by an overflow of the test's own buffer.
    Bytes buffer(300);
    t.data = buffer.data();
    EXPECT_NE(PSDGetThumbnailImage(&reader.info, &t), 0);
    std::remove(path.c_str());
}

TEST(PSDFileProbe, RapportWithEmptyTileKeepsScaleOne)
{
    qorTypes::TVRapportInfo stored{};
    // The image below is 300 wide and 100 high. Vertically the scale is 100 / 50 = 2, so offsetY
    // goes from 5 to 10 and the area's bottom from 50 to 100. A width of 0 allows no division, so
    // that scale is 1 and offsetX 7 and right 40 are unchanged.
    stored.tileRect = {0, 0, 50, 0}; // top, left, bottom, right: 0 wide, 50 high
    stored.areaRect = {0, 0, 50, 40};
    stored.offsetX = 7;
    stored.offsetY = 5;
    // The stored form is big-endian.
    qorTypes::TVRapportInfo be = stored;
    // Swaps one 32-bit field at a time. The fields not listed are zero from the initialisation of
    // stored, so their byte order makes no difference.
    auto swap = [](int32_t& v) { v = _psdEndianOrderLong(v); };
    swap(be.tileRect.top);
    swap(be.tileRect.left);
    swap(be.tileRect.bottom);
    swap(be.tileRect.right);
    swap(be.areaRect.top);
    swap(be.areaRect.left);
    swap(be.areaRect.bottom);
    swap(be.areaRect.right);
    swap(be.offsetX);
    swap(be.offsetY);

    PsdProbeBuilder b;
    b.rows = 100;
    b.columns = 300;
    b.pixels.assign(30000, 0);
    void* section = nullptr;
    int64_t length = 0;
    ASSERT_EQ(_psdAddToRsrcPtr(&section, &length, PSD_RSRC_VRAP, 0, &be, sizeof be), 0);
    // The library allocated this block, so its bytes are copied into the builder before _psdFree
    // gives it back.
    b.resources.assign(static_cast<uint8_t*>(section), static_cast<uint8_t*>(section) + length);
    _psdFree(section);
    std::string path = psdProbePath("rapp.psd");
    b.write(path);
    ProbeReader reader(path);
    ASSERT_EQ(reader.start, 0);
    qorTypes::TVRapportInfo r{};
    ASSERT_EQ(PSDGetRapportInfo(&reader.info, &r), 0);
    EXPECT_EQ(r.offsetX, 7);
    EXPECT_EQ(r.areaRect.right, 40);
    EXPECT_EQ(r.offsetY, 10);
    EXPECT_EQ(r.areaRect.bottom, 100);
    EXPECT_EQ(r.tileRect.bottom, 100);
    EXPECT_EQ(r.tileRect.right, 300);
    std::remove(path.c_str());
}

} // namespace

namespace {

TEST(PSDFileProbe, FixedPointConversions)
{
    // The fixed form is the value times 65536 with the fraction dropped: 0.99999999 gives
    // 65535.999, stored as 65535. Rounding to nearest would give 65536 instead.
    struct Case
    {
        double value;
        int32_t fixed;
    } cases[] = {
        {72.0, 72 * 65536},
        {-1.5, -98304},
        {0.99999999, 65535}, // truncated towards zero
        {-0.99999999, -65535},
    };
    for (const Case& c : cases)
        EXPECT_EQ(_psdX2Fix(c.value), c.fixed) << c.value;
    EXPECT_DOUBLE_EQ(_psdFix2X(-98304), -1.5);
    // Resolutions past the 16.16 range must not wrap to the other sign.
    EXPECT_GT(_psdX2Fix(1e6), 0);
    // 1e6 x 65536 is far beyond 32 bits, so the conversion has to limit the value before the cast.
    // Only the sign is checked here.
    EXPECT_LT(_psdX2Fix(-1e6), 0);
}

} // namespace

namespace {

// Rows of every length up to a few packets, in patterns that mix runs and literals, pack into
// the documented bound and unpack to themselves.
TEST(PSDFileProbe, PackBitsRoundTripsWithinTheBound)
{
    const char* patterns[] = {"random", "pairs", "runs", "constant"};
    // A fixed seed makes every run use the same bytes. It is carried from row to row, so the
    // random rows do not all begin alike.
    uint32_t seed = 12345;
    // Covers each length from 1 to 300, which includes the packet limits around 128 and 256, then
    // goes in steps of 37 up to 670.
    for (const char* pattern : patterns)
        for (int32_t length = 1; length <= 700; length += (length < 300 ? 1 : 37))
        {
            std::vector<uint8_t> row(length);
            for (int32_t i = 0; i < length; ++i)
            {
                seed = seed * 1103515245u + 12345u;
                switch (pattern[0])
                {
                // Two pattern names begin with r, so the second letter separates them. The runs
                // pattern changes value every 130 bytes, just over the 128 that one packet can
                // repeat.
                case 'r': row[i] = pattern[1] == 'a' ? uint8_t(seed >> 16) : uint8_t(i / 130); break;
                // Alternates two 7s with two bytes taken from the index: 7 7 2 3 7 7 6 7 and so
                // on. This keeps putting short pairs next to literals, where the encoder must
                // choose between them.
                case 'p': row[i] = uint8_t(i / 2 % 2 ? i : 7); break;
                default: row[i] = 42;
                }
            }
            // No spare bytes here, so a write past the bound leaves the allocation. For length 1
            // the bound is 1 + 128 / 127 = 2, exactly a header and its byte.
            int32_t bound = length + (2 * length + 126) / 127;
            std::unique_ptr<uint8_t[]> packed(new uint8_t[bound]);
            int32_t n = _psdPackBitsEncode(row.data(), packed.get(), length);
            ASSERT_GT(n, 0);
            ASSERT_LE(n, bound) << pattern << " " << length;
            // Steps from header to header: a literal packet takes its header plus h + 1 bytes, a
            // repeat takes 2. Decoders skip 0x80, so an encoder that emitted it would waste a
            // byte.
            for (int32_t i = 0; i < n; i += packed[i] < 0x80 ? packed[i] + 2 : 2)
                ASSERT_NE(packed[i], 0x80) << pattern << " " << length << ": header at " << i;
            std::unique_ptr<uint8_t[]> back(new uint8_t[length]);
            ASSERT_EQ(_psdPackBitsDecode(packed.get(), back.get(), n, length), length);
            ASSERT_EQ(std::vector<uint8_t>(back.get(), back.get() + length), row)
                << pattern << " " << length;
        }
}

} // namespace
