// PSDFileTest.cpp (qorVips psd tests)
// The PSD file library: PackBits, reading files written byte by byte (modes, sections,
// layers, packed rows in any order, damaged files), writing PSD and PSB, and the getters.

#include "PSDFile.h"

#include "PsdFixtures.h"
#include "psdResources.h"
#include "qorTypes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

using namespace psdfixtures;

namespace
{

// Packs a row into a buffer with room for the packet headers, then trims it to the count the
// encoder returned. An empty row gives an empty result.
Bytes encode(const Bytes& row)
{
    Bytes out(row.size() + (2 * row.size() + 126) / 127 + 2);
    out.resize(size_t(_psdPackBitsEncode(row.data(), out.data(), int32_t(row.size()))));
    return out;
}

Bytes filled(size_t n, unsigned char v)
{
    // The parentheses matter: braces would select the initializer-list constructor instead of
    // making n copies of v.
    return Bytes(n, v);
}

// Reads a file written by psdBytes; the record is finished by the destructor.
struct Reader
{
    // Opening and parsing are separate steps here, so a test can check that a damaged file still
    // prepares with 0 and is refused by Start.
    explicit Reader(const std::string& path) { prepared = PSDReadPrepare(&info, path.c_str()); }
    ~Reader() { PSDReadFinish(&info); }
    int Start() { return PSDReadStart(&info); }
    // Needs a successful Start, because the buffer is sized from info.rowBytes. The bytes come
    // back even when the read fails, so a test that cares about failure has to look at result
    // afterwards.
    Bytes Row(uint32_t row, int16_t channel)
    {
        Bytes b(size_t(info.rowBytes));
        int64_t length = info.rowBytes;
        result = PSDReadRow(&info, row, channel, b.data(), &length);
        return b;
    }

    PSDFileInfo info;
    int prepared = 0;
    int result = 0;
};

class PSDFile : public ::testing::Test
{
protected:
    std::string Write(const PsdSpec& spec)
    {
        // A new name for each file, because several tests write a second file while a Reader still
        // holds the first one open.
        return folder.write("f" + std::to_string(++_count) + ".psd", psdBytes(spec));
    }

    TempFolder folder;

private:
    int _count = 0;
};

} // namespace

// ---- PackBits ------------------------------------------------------------------------------

TEST(PSDPackBits, EncodesRunsAndLiteralsAsSpecified)
{
    struct Case { const char* what; Bytes row; Bytes packed; };
    // 0x81 stands for 257 - 129 = 128 copies, the most one packet can repeat, so the 129th byte
    // goes into a literal of its own.
    Bytes runOf129 = {0x81, 'A', 0x00, 'A'};
    // 0x7F announces 128 literal bytes, the largest literal. The remaining 2 of the 130 bytes need
    // a second packet with header 0x01.
    Bytes literal130 = {0x7F};
    Bytes ramp(130);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = uint8_t(i);
    literal130.insert(literal130.end(), ramp.begin(), ramp.begin() + 128);
    literal130.push_back(0x01);
    literal130.insert(literal130.end(), ramp.begin() + 128, ramp.end());
    // A repeat of two is used at the start of a row but not inside a literal: B A A C takes 5
    // bytes as one literal, while splitting it into literal, repeat and literal would take 6. From
    // three equal bytes on, the repeat is worth a packet of its own.
    const Case cases[] = {
        {"empty", {}, {}},
        {"one byte", {'A'}, {0x00, 'A'}},
        {"two equal bytes", {'A', 'A'}, {0x01, 'A', 'A'}},
        {"A A B C C", {'A', 'A', 'B', 'C', 'C'}, {0xFF, 'A', 0x02, 'B', 'C', 'C'}},
        {"129 equal", filled(129, 'A'), runOf129},
        {"256 equal", filled(256, 'A'), {0x81, 'A', 0x81, 'A'}},
        {"pending literal, then a pair", {'B', 'A', 'A', 'C'}, {0x03, 'B', 'A', 'A', 'C'}},
        {"pending literal, then three", {'B', 'A', 'A', 'A'}, {0x00, 'B', 0xFE, 'A'}},
        {"130 distinct", ramp, literal130},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes packed = encode(c.row);
        EXPECT_EQ(packed, c.packed);
    }
}

TEST(PSDPackBits, DecodingStaysInsideBothBuffers)
{
    // wanted is both the number of bytes asked for and the exact size of the output buffer.
    // Truncated input is no error: the decoder returns the bytes it could produce, which may be
    // none.
    struct Case { const char* what; Bytes packed; int32_t wanted; Bytes produced; };
    const Case cases[] = {
        {"0x80 is skipped", {0x80, 0x00, 'A'}, 4, {'A'}},
        {"only 0x80", {0x80}, 4, {}},
        {"literal cut at the wanted length", {0x03, 'A', 'B', 'C', 'D'}, 2, {'A', 'B'}},
        {"literal cut at the packed end", {0x05, 'A', 'B'}, 8, {'A', 'B'}},
        {"repeat cut at the wanted length", {0x81, 'Z'}, 3, {'Z', 'Z', 'Z'}},
        {"repeat without its byte", {0xFE}, 8, {}},
        {"repeat then literal", {0xFE, 'A', 0x00, 'B'}, 8, {'A', 'A', 'A', 'B'}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Exact-size heap buffers, so that ASan sees any access past either.
        std::vector<unsigned char> in(c.packed.begin(), c.packed.end());
        std::vector<unsigned char> out(size_t(c.wanted));
        const int32_t n = _psdPackBitsDecode(in.empty() ? nullptr : in.data(), out.data(),
                                             int32_t(in.size()), c.wanted);
        // Comes before the comparison because the next line uses n to build a range over out, and
        // a wrong count would run outside it.
        ASSERT_EQ(n, int32_t(c.produced.size()));
        EXPECT_EQ(Bytes(out.begin(), out.begin() + n), c.produced);
    }
}

TEST(PSDPackBits, RandomRowsRoundTrip)
{
    // mt19937 with a fixed seed yields the same numbers on every platform, so a failing trial can
    // be repeated.
    std::mt19937 random(7);
    for (int trial = 0; trial < 300; ++trial) {
        Bytes row(random() % 600);
        // Few distinct values give runs of every length.
        const unsigned spread = 1 + random() % 4;
        // With a spread of 1 the whole row is zeros, while a spread of 4 gives mostly short runs
        // broken up by literals. Between them the trials reach both kinds of packet.
        for (auto& v : row)
            v = uint8_t(random() % spread);
        const Bytes packed = encode(row);
        // Checks the bound without the two spare bytes that encode() allocates. For the longest
        // row here, 599 bytes, it is 599 + 1324 / 127 = 609.
        EXPECT_LE(packed.size(), row.size() + (2 * row.size() + 126) / 127);
        Bytes back(row.size());
        ASSERT_EQ(_psdPackBitsDecode(packed.data(), back.data(), int32_t(packed.size()),
                                     int32_t(back.size())),
                  int32_t(row.size()));
        EXPECT_EQ(back, row);
    }
}

TEST(PSDFixed, ConvertsSixteenDotSixteen)
{
    EXPECT_EQ(_psdFix2X(72 << 16), 72.0);
    EXPECT_EQ(_psdFix2X(-(1 << 15)), -0.5);
    EXPECT_EQ(_psdX2Fix(300.5), int32_t(300.5 * 65536));
    // The product is about -65536.66. Truncation towards zero gives -65536, where rounding down
    // would give -65537.
    EXPECT_EQ(_psdX2Fix(-1.00001), -65536);
    // Far outside the 16.16 range, which ends just below 32768, so the result is held at the
    // largest int32_t instead of wrapping.
    EXPECT_EQ(_psdX2Fix(1e12), INT32_MAX);
}

// ---- reading -------------------------------------------------------------------------------

TEST_F(PSDFile, ModeAndDepthGiveTheCode)
{
    // mode and depth go into the file header; code is what the reader leaves in info.mode. Depth
    // can change the code, as RGB gives 3, 11 or 16 for 8, 16 or 32 bits. Header modes 11, 12 and
    // 17 are folded onto codes also reached from modes 3, 9 and 1. The unknown mode 40 passes
    // through with no colour channels.
    struct Case { uint16_t mode, depth; int16_t code; int32_t colours; };
    const Case cases[] = {
        {0, 1, 0, 1},  {1, 8, 1, 1},   {1, 16, 10, 1}, {1, 32, 17, 1}, {2, 8, 2, 1},
        {3, 8, 3, 3},  {3, 16, 11, 3}, {3, 32, 16, 3}, {4, 8, 4, 4},   {4, 16, 13, 4},
        {4, 32, 4, 4}, {7, 8, 7, 0},   {7, 16, 14, 0}, {8, 8, 8, 0},   {8, 16, 15, 0},
        {9, 8, 9, 3},  {9, 16, 12, 3}, {11, 8, 3, 3},  {12, 8, 9, 3},  {17, 16, 10, 1},
        {5, 8, 5, 3},  {1, 1, 1, 1},   {40, 8, 40, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << ", depth " << c.depth);
        PsdSpec s;
        s.mode = c.mode;
        s.depth = c.depth;
        s.channels = 4;
        s.rows = 2;
        s.columns = 3;
        // 4 channels of 2 rows make 8 stored rows. Row bytes are rounded up to whole bytes: 3
        // columns at depth 1 give (3 + 7) / 8 = 1, and at depth 16 they give 55 / 8 = 6.
        s.planarRows.assign(8, Bytes(size_t((3 * c.depth + 7) / 8)));
        Reader r(Write(s));
        ASSERT_EQ(r.Start(), 0);
        EXPECT_EQ(r.info.mode, c.code);
        EXPECT_EQ(r.info.channelInfo.colorChannels, c.colours);
        EXPECT_EQ(r.info.rowBytes, (3 * c.depth + 7) / 8);
        // The file holds no resolution resource, so both values fall back to 72.
        EXPECT_EQ(r.info.hRes, 72.0);
        EXPECT_EQ(r.info.vRes, 72.0);
    }
}

TEST_F(PSDFile, ResolutionComesFromResource1005)
{
    // Sixteen bytes: horizontal resolution in 16.16, two 16-bit words, then the vertical
    // resolution and its two words. The low half 0x8000 adds one half, which makes the second
    // value 150.5.
    Bytes data;
    put(data, 300u << 16, 4);
    put(data, 0x00010001, 4);
    put(data, (150u << 16) | 0x8000, 4);
    put(data, 0x00010001, 4);
    PsdSpec s;
    s.resources = resource(1005, data);
    s.planarRows = {Bytes(1)};
    Reader r(Write(s));
    ASSERT_EQ(r.Start(), 0);
    EXPECT_EQ(r.info.hRes, 300.0);
    EXPECT_EQ(r.info.vRes, 150.5);

    // A 1005 too short for both numbers is not used.
    s.resources = resource(1005, Bytes(data.begin(), data.begin() + 10));
    Reader shortOne(Write(s));
    ASSERT_EQ(shortOne.Start(), 0);
    EXPECT_EQ(shortOne.info.hRes, 72.0);
}

TEST_F(PSDFile, DuotoneAndIndexedColourModeData)
{
    PsdSpec s;
    s.mode = 8;
    // The length of this block is odd and unrelated to a palette. Reading row 1 correctly below
    // shows that the reader steps over it by its stated length.
    s.colorModeData = Bytes(37, 0xEE);
    s.resources = resource(1006, {3, 'I', 'n', 'k'});
    s.rows = 2;
    s.columns = 3;
    s.planarRows = {{1, 2, 3}, {4, 5, 6}};
    Reader duotone(Write(s));
    ASSERT_EQ(duotone.Start(), 0);
    EXPECT_EQ(duotone.info.mode, kPSDDuotone);
    EXPECT_EQ(duotone.info.rsrcLength, int64_t(s.resources.size()));
    EXPECT_EQ(duotone.Row(1, 0), Bytes({4, 5, 6}));

    s.mode = 2;
    // 256 entries of 3 bytes. The values i * 7, cut to 8 bits, differ between neighbours, so a
    // shifted or reordered palette fails the memcmp.
    s.colorModeData.assign(768, 0);
    for (int i = 0; i < 768; ++i)
        s.colorModeData[size_t(i)] = uint8_t(i * 7);
    Reader indexed(Write(s));
    ASSERT_EQ(indexed.Start(), 0);
    EXPECT_EQ(0, std::memcmp(indexed.info.palette, s.colorModeData.data(), 768));
    EXPECT_EQ(indexed.Row(0, 0), Bytes({1, 2, 3}));
}

TEST_F(PSDFile, ChannelMasksFromTheFirstLayer)
{
    // The masks hold one bit per channel: colour 7 is three channels and 15 is four. Without
    // layers, 5 channels less 3 colours leave 2 extras, mask 3. Id -1 becomes transparency when
    // the layer count is negative, and id -2 counts as an extra even when the image has just 3
    // channels.
    struct Case
    {
        const char* what;
        uint16_t version, mode, channels;
        int16_t layerCount;
        std::vector<int16_t> ids;
        bool noLayers;
        int32_t alpha;
        uint32_t colour, transparency, extra;
    };
    const Case cases[] = {
        {"RGB, 5 channels, no layers", 1, 3, 5, 0, {}, true, 0, 7, 0, 3},
        {"negative count with transparency", 1, 3, 4, -1, {-1, 0, 1, 2}, false, 1, 7, 1, 0},
        {"positive count ignores transparency", 1, 3, 4, 1, {-1, 0, 1, 2}, false, 0, 7, 0, 1},
        {"user mask is an extra channel", 1, 3, 3, 1, {0, 1, 2, -2}, false, 0, 7, 0, 1},
        {"PSB entries", 2, 4, 5, -1, {-1, 0, 1, 2, 3}, false, 1, 15, 1, 0},
        {"no layer channels", 1, 3, 3, 1, {}, false, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PsdSpec s;
        s.version = c.version;
        s.mode = c.mode;
        s.channels = c.channels;
        // Having no layer section differs from having a layer with no channels. In the first case
        // the colour mask comes from the mode; in the second, which is the last case above, it is
        // 0.
        if (!c.noLayers)
            s.layers = layerSection(c.version == 2, c.layerCount, c.ids);
        s.planarRows.assign(c.channels, Bytes(1));
        Reader r(Write(s));
        ASSERT_EQ(r.Start(), 0);
        const PSDChannelInfo& ci = r.info.channelInfo;
        EXPECT_EQ(ci.alphaChannels, c.alpha);
        EXPECT_EQ(ci.field, -1);
        EXPECT_EQ(ci.masks[0], c.colour);
        EXPECT_EQ(ci.masks[1], c.transparency);
        EXPECT_EQ(ci.masks[5], c.extra);
    }
}

TEST_F(PSDFile, PackedRowsInAnyOrderMatchFileOrder)
{
    // Both versions are needed because the row byte counts are 2 bytes wide in PSD and 4 in PSB,
    // and each row's position is the sum of the counts before it.
    for (uint16_t version : {1, 2}) {
        SCOPED_TRACE(testing::Message() << "version " << version);
        PsdSpec s;
        s.version = version;
        s.mode = 3;
        s.channels = 3;
        s.rows = 4;
        s.columns = 300;
        s.compression = 1;
        std::mt19937 random(version);
        for (int i = 0; i < 12; ++i) {
            Bytes row(300);
            for (auto& v : row)
                v = uint8_t(random());
            // Rows are stored channel after channel, so row y of channel c has index c * 4 + y.
            s.planarRows.push_back(row);
        }
        Reader backwards(Write(s));
        ASSERT_EQ(backwards.Start(), 0);
        for (int c = 2; c >= 0; --c)
            for (int y = 3; y >= 0; --y) {
                // The first row asked for is the last one in the file, index 11, and each later
                // read goes back by one. A reader that simply carried on from its current position
                // would return the wrong bytes.
                EXPECT_EQ(backwards.Row(uint32_t(y), int16_t(c)), s.planarRows[size_t(c * 4 + y)]);
                EXPECT_EQ(backwards.result, 0);
            }
    }
}

TEST_F(PSDFile, ShortPackedRowIsZeroFilled)
{
    PsdSpec s;
    s.columns = 6;
    s.compression = 1;
    s.planarRows = {{9, 9}};        // packs to 3 bytes, decodes to 2 of the 6
    Reader r(Write(s));
    ASSERT_EQ(r.Start(), 0);
    EXPECT_EQ(r.Row(0, 0), Bytes({9, 9, 0, 0, 0, 0}));
    EXPECT_EQ(r.result, 0);
}

TEST_F(PSDFile, ReadRowChecksItsArguments)
{
    PsdSpec s;
    s.rows = 2;
    s.columns = 5;
    s.planarRows = {Bytes(5, 1), Bytes(5, 2)};
    Reader r(Write(s));
    ASSERT_EQ(r.Start(), 0);
    int64_t length = 0;
    // A null buffer turns the call into a size query: it returns 0 and puts the row length into
    // length.
    EXPECT_EQ(PSDReadRow(&r.info, 0, 0, nullptr, &length), 0);
    EXPECT_EQ(length, 5);
    Bytes buffer(5);
    length = 4;
    EXPECT_EQ(PSDReadRow(&r.info, 0, 0, buffer.data(), &length), 1);
    // Restored to the full 5 bytes so that the row or channel is the one thing wrong in the next
    // two calls. They then give -50, not the 1 of a short buffer.
    length = 5;
    EXPECT_EQ(PSDReadRow(&r.info, 2, 0, buffer.data(), &length), -50);
    EXPECT_EQ(PSDReadRow(&r.info, 0, 1, buffer.data(), &length), -50);
    // The same record is still usable after the refused calls.
    EXPECT_EQ(PSDReadRow(&r.info, 1, 0, buffer.data(), &length), 0);
    EXPECT_EQ(buffer, Bytes(5, 2));
}

TEST_F(PSDFile, DamagedFilesFailWithOne)
{
    PsdSpec good;
    good.mode = 3;
    good.channels = 3;
    good.rows = 2;
    good.columns = 4;
    good.resources = resource(1006, {1, 'x'});
    good.layers = layerSection(false, 1, {0, 1, 2});
    good.compression = 1;
    good.planarRows.assign(6, Bytes(4, 3));
    const Bytes bytes = psdBytes(good);
    // The undamaged file has to open first. Otherwise the failures below could come from the
    // fixture and not from the damage.
    Reader whole(folder.write("good.psd", bytes));
    ASSERT_EQ(whole.Start(), 0);

    // Overwrites bytes in a copy of the good file without changing its length, so a patched size
    // field disagrees with what is really there.
    auto patched = [&](size_t at, std::initializer_list<unsigned char> values) {
        Bytes b = bytes;
        std::copy(values.begin(), values.end(), b.begin() + long(at));
        return b;
    };
    // The header is 26 bytes and the empty colour-mode block just its 4-byte length. The resource
    // and layer sections each add a 4-byte length and their content, which leads to the
    // compression word at imageAt.
    const size_t resourcesAt = 26 + 4;
    const size_t layersAt = resourcesAt + 4 + good.resources.size();
    const size_t imageAt = layersAt + 4 + good.layers.size();
    // Uncompressed rows have a size known from the header, so a single missing byte can already be
    // refused at the start. With packed rows, the same loss shows up when the row is read.
    PsdSpec rawSpec = good;
    rawSpec.compression = 0;
    Bytes raw = psdBytes(rawSpec);
    raw.pop_back();
    struct Case { const char* what; Bytes file; };
    // Offset 12 holds the channel count and offset 14 the rows. 0x7FFF channels of 2 rows need a
    // table of 32767 x 2 x 2 = 131068 bytes, far more than the file has. Rows of 0x80000000 are
    // one past the largest int32_t and would be negative there.
    const Case cases[] = {
        {"one byte short", Bytes(bytes.begin(), bytes.end() - 1)},
        {"header only", Bytes(bytes.begin(), bytes.begin() + 20)},
        {"bad signature", patched(0, {'8', 'B', 'P', 'X'})},
        {"version 3", patched(4, {0, 3})},
        {"colour-mode data past the end", patched(26, {0x7F, 0, 0, 0})},
        {"resources past the end", patched(resourcesAt, {0, 0x10, 0, 0})},
        {"layers past the end", patched(layersAt, {0xFF, 0xFF, 0xFF, 0xF0})},
        {"ZIP compression", patched(imageAt, {0, 2})},
        {"byte counts past the end", patched(12, {0x7F, 0xFF})},
        {"raw rows one byte short", raw},
        {"rows beyond 2^31", patched(14, {0x80, 0, 0, 0})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reader r(folder.write(std::string(c.what) + ".psd", c.file));
        // Preparing succeeds even for a file with a bad signature or a cut header; the content is
        // judged in Start.
        ASSERT_EQ(r.prepared, 0);
        const int started = r.Start();
        if (std::string(c.what) == "one byte short") {
            // The table is whole: the start succeeds and the last row's read fails.
            ASSERT_EQ(started, 0);
            // Row 1 of channel 2 is the last row stored, the one that lost its final byte.
            r.Row(1, 2);
            EXPECT_EQ(r.result, 1);
        }
        else
            EXPECT_EQ(started, 1);
    }
}

TEST_F(PSDFile, PrepareAndValidity)
{
    PSDFileInfo info;
    EXPECT_EQ(PSDReadPrepare(&info, (folder.file("missing.psd")).c_str()), 1);
    // Finishing after a failed prepare returns 0, which is what lets the Reader destructor call it
    // unconditionally.
    EXPECT_EQ(PSDReadFinish(&info), 0);
    const std::string other = folder.write("other.psd", {'8', 'B', 'P'});
    // PSDIsValid answers yes or no, so 0 means not valid here, the reverse of the 0 for success in
    // the other calls. Three bytes are too few for the 4-byte signature.
    EXPECT_EQ(PSDIsValid(other.c_str()), 0);
    PsdSpec s;
    s.planarRows = {Bytes(1)};
    EXPECT_EQ(PSDIsValid(Write(s).c_str()), 1);
}

// ---- writing -------------------------------------------------------------------------------

namespace
{

// Writes a one-channel 8-bit grey image of the given size, every row filled with its index.
int writeGrey(const std::string& path, int32_t rows, int32_t columns, int16_t compression)
{
    PSDFileInfo info;
    if (PSDWritePrepare(&info, path.c_str()))
        return 1;
    // The fields are filled in between prepare and start, because the start writes the header from
    // them.
    info.channels = 1;
    info.rows = rows;
    info.columns = columns;
    info.depth = 8;
    info.mode = kPSDGray;
    info.hRes = 200;
    info.vRes = 100;
    info.compression = compression;
    int result = PSDWriteStart(&info);
    Bytes row(static_cast<size_t>(columns), 0);
    for (int32_t y = 0; y < rows && !result; ++y) {
        // The index is cut to 8 bits, so the values repeat every 256 rows.
        std::fill(row.begin(), row.end(), uint8_t(y));
        result = PSDWriteRow(&info, y, 0, row.data(), int64_t(row.size()));
    }
    // The finish runs even when a row failed, so the record is closed on that path too. The
    // earlier error takes precedence over the result of the finish.
    const int finished = PSDWriteFinish(&info);
    return result ? result : finished;
}

// Reads a big-endian number of width bytes at offset at. The caller has to make sure that at +
// width lies within the file, since operator[] does not check.
uint64_t big(const Bytes& b, size_t at, int width)
{
    uint64_t v = 0;
    for (int i = 0; i < width; ++i)
        v = v << 8 | b[at + size_t(i)];
    return v;
}

} // namespace

TEST_F(PSDFile, WritesPsdUpTo30000AndPsbBeyond)
{
    struct Case { int32_t rows, columns; int version; };
    // The limit of 30000 applies to rows and columns separately, so each is tested on its own at
    // the limit and one past it.
    const Case cases[] = {{1, 30000, 1}, {30000, 1, 1}, {1, 30001, 2}, {30001, 1, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rows << " x " << c.columns);
        const std::string path = folder.file("w.psd");
        ASSERT_EQ(writeGrey(path, c.rows, c.columns, 1), 0);
        const Bytes b = readAll(path);
        ASSERT_GT(b.size(), 60u);
        EXPECT_EQ(big(b, 4, 2), uint64_t(c.version));
        // Colour-mode data, resources (only the new 1005), the layer section's length width.
        const size_t resources = 26 + 4;
        const uint64_t rsrcLength = big(b, resources, 4);
        // One block: 12 bytes of signature, id, empty name and length, followed by 16 bytes of
        // resolution data.
        EXPECT_EQ(rsrcLength, 28u);
        const size_t layers = resources + 4 + rsrcLength;
        // A PSB stores the length of the layer section in 8 bytes and each row count in 4, where a
        // PSD uses 4 and 2. All offsets after this point depend on these widths.
        const int lengthWidth = c.version == 2 ? 8 : 4;
        EXPECT_EQ(big(b, layers, lengthWidth), 0u);
        const size_t image = layers + size_t(lengthWidth);
        EXPECT_EQ(big(b, image, 2), 1u);
        const int countWidth = c.version == 2 ? 4 : 2;
        const size_t pixels = image + 2 + size_t(c.rows) * size_t(countWidth);
        uint64_t total = 0;
        for (int32_t y = 0; y < c.rows; ++y)
            total += big(b, image + 2 + size_t(y) * size_t(countWidth), countWidth);
        // The counts have to account for each byte up to the end of the file. For 1 x 30000, the
        // row packs into 235 repeat packets, 470 bytes, and the pixels begin at 70, so the file is
        // 540 bytes long.
        EXPECT_EQ(pixels + total, b.size());

        Reader r(path);
        ASSERT_EQ(r.Start(), 0);
        EXPECT_EQ(r.info.version, c.version);
        EXPECT_EQ(r.info.hRes, 200.0);
        EXPECT_EQ(r.info.vRes, 100.0);
        // The last row is the one furthest into the data. For 30000 rows its value is 29999 cut to
        // 8 bits, which is 47.
        EXPECT_EQ(r.Row(uint32_t(c.rows - 1), 0), Bytes(size_t(c.columns), uint8_t(c.rows - 1)));
    }
}

TEST_F(PSDFile, RawAndPackedWritesReadBack)
{
    for (int16_t compression : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "compression " << compression);
        const std::string path = folder.file("rw.psd");
        // 333 equal bytes exceed two full repeats of 128, so each packed row needs three packets.
        ASSERT_EQ(writeGrey(path, 40, 333, compression), 0);
        Reader r(path);
        ASSERT_EQ(r.Start(), 0);
        EXPECT_EQ(r.info.compression, compression);
        // Starts at the last row, returns to the first and then jumps to the middle, so both
        // storage forms are read by position and not in sequence.
        for (uint32_t y : {39u, 0u, 17u})
            EXPECT_EQ(r.Row(y, 0), Bytes(333, uint8_t(y)));
    }
}

TEST_F(PSDFile, WriteRowRefusesRowsOutsideTheImage)
{
    PSDFileInfo info;
    ASSERT_EQ(PSDWritePrepare(&info, folder.file("bad.psd").c_str()), 0);
    info.channels = 1;
    info.rows = 2;
    info.columns = 4;
    info.depth = 8;
    info.mode = kPSDGray;
    info.compression = 1;
    ASSERT_EQ(PSDWriteStart(&info), 0);
    const Bytes row(4, 1);
    EXPECT_EQ(PSDWriteRow(&info, 2, 0, row.data(), 4), -50);
    EXPECT_EQ(PSDWriteRow(&info, 0, 1, row.data(), 4), -50);
    // A row of 3 bytes where 4 are needed is refused with -50. PSDReadRow answers a short buffer
    // with 1 instead.
    EXPECT_EQ(PSDWriteRow(&info, 0, 0, row.data(), 3), -50);
    // No row was accepted, yet the finish still returns 0.
    EXPECT_EQ(PSDWriteFinish(&info), 0);
}

// ---- getters -------------------------------------------------------------------------------

namespace
{

// Builds a 28-byte thumbnail header followed by actual image bytes. The compressed size is passed
// separately, so the header can claim more than is there. The other numbers agree with each other:
// 16 pixels x 3 bytes = 48 per row, and 48 x 8 rows = 384.
Bytes thumbnail(int32_t compressed, size_t actual)
{
    Bytes b;
    put(b, 1, 4);           // format
    put(b, 16, 4);
    put(b, 8, 4);
    put(b, 48, 4);
    put(b, 384, 4);
    put(b, uint32_t(compressed), 4);
    put(b, 24, 2);
    put(b, 1, 2);
    for (size_t i = 0; i < actual; ++i)
        b.push_back(uint8_t(0xA0 + i));
    return b;
}

} // namespace

TEST_F(PSDFile, ResourceGettersSizeThenCopy)
{
    PsdSpec s;
    s.planarRows = {Bytes(1)};
    Reader none(Write(s));
    ASSERT_EQ(none.Start(), 0);
    int64_t length = 0;
    // A missing length pointer is a caller's error, -50, and is told apart from a resource that is
    // not in the file, -108.
    EXPECT_EQ(PSDGetEmbeddedProfile(&none.info, nullptr, nullptr), -50);
    EXPECT_EQ(PSDGetEmbeddedProfile(&none.info, &length, nullptr), -108);
    PSDThumbnailInfo thumb = {};
    EXPECT_EQ(PSDGetThumbnailImage(&none.info, &thumb), -108);
    qorTypes::TVRapportInfo repeat = {};
    EXPECT_EQ(PSDGetRapportInfo(&none.info, &repeat), -108);

    // Five bytes, an odd length. Resource data is padded to an even size in the file, so the
    // getter has to report 5 and not 6.
    const Bytes profile = {'i', 'c', 'c', '!', 5};
    s.resources = resource(1039, profile);
    append(s.resources, resource(1007, {1, 2, 3, 4}));
    append(s.resources, resource(1036, thumbnail(3, 3)));
    Reader r(Write(s));
    ASSERT_EQ(r.Start(), 0);
    // These three getters share one signature, so one loop can check the size query, the full copy
    // and the partial copy for each.
    typedef int (*Getter)(PSDFileInfo*, int64_t*, void*);
    // found is the result expected from the size query. For absent channel names it is 1, not the
    // -108 that the profile getter gives.
    struct Case { const char* what; Getter get; int found; Bytes data; };
    const Case cases[] = {
        {"profile", PSDGetEmbeddedProfile, 0, profile},
        {"display", PSDGetDiplayInfo, 0, {1, 2, 3, 4}},
        {"names", PSDGetChannelNames, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        length = -1;
        ASSERT_EQ(c.get(&r.info, &length, nullptr), c.found);
        if (c.found)
            continue;
        ASSERT_EQ(length, int64_t(c.data.size()));
        // Two bytes more than the data, filled with 0xCC. The byte just after the copied range
        // must still be 0xCC afterwards.
        Bytes copy(c.data.size() + 2, 0xCC);
        EXPECT_EQ(c.get(&r.info, &length, copy.data()), 0);
        EXPECT_EQ(Bytes(copy.begin(), copy.begin() + length), c.data);
        EXPECT_EQ(copy[size_t(length)], 0xCC);
        // A smaller length copies only what it asks for.
        length = 1;
        std::fill(copy.begin(), copy.end(), 0xCC);
        EXPECT_EQ(c.get(&r.info, &length, copy.data()), 0);
        EXPECT_EQ(copy[1], 0xCC);
    }

    // Exactly the 3 compressed bytes. The caller supplies this buffer through thumb.data, and the
    // getter fills it along with the header fields.
    unsigned char jfif[3] = {};
    thumb.data = jfif;
    ASSERT_EQ(PSDGetThumbnailImage(&r.info, &thumb), 0);
    EXPECT_EQ(thumb.format, 1);
    EXPECT_EQ(thumb.width, 16);
    EXPECT_EQ(thumb.height, 8);
    EXPECT_EQ(thumb.widthBytes, 48);
    EXPECT_EQ(thumb.totalSize, 384);
    EXPECT_EQ(thumb.compressedSize, 3);
    EXPECT_EQ(thumb.bitsPerPixel, 24);
    EXPECT_EQ(thumb.planes, 1);
    EXPECT_EQ(jfif[2], 0xA2);
    // This file has resources but no rapport record, which gives -1. The file without any
    // resources gave -108 above.
    EXPECT_EQ(PSDGetRapportInfo(&r.info, &repeat), -1);
}

TEST_F(PSDFile, ThumbnailMustFitItsResource)
{
    // Three bytes are present. 4 is one too many, and -1 would pass a plain signed test for being
    // too large, so negative sizes need their own refusal.
    for (int32_t claimed : {4, -1}) {
        PsdSpec s;
        s.planarRows = {Bytes(1)};
        s.resources = resource(1036, thumbnail(claimed, 3));
        Reader r(Write(s));
        ASSERT_EQ(r.Start(), 0);
        PSDThumbnailInfo thumb = {};
        EXPECT_EQ(PSDGetThumbnailImage(&r.info, &thumb), 1);
    }
}

namespace
{

// Lays out the 32-bit record field by field in big-endian order. The zero bytes after the
// direction and after the two options keep the following numbers on 4-byte boundaries, and offsetY
// is stored before offsetX.
Bytes storedVRapport(uint8_t direction, int32_t fractionHigh, int32_t fractionLow,
                     qorTypes::VRect tile, qorTypes::VRect area, int32_t offsetY,
                     int32_t offsetX)
{
    Bytes b;
    b.push_back(direction);
    put(b, 0, 3);
    put(b, uint32_t(fractionHigh), 4);
    put(b, uint32_t(fractionLow), 4);
    b.push_back(7);         // option1, stored as any non-zero byte
    b.push_back(0);
    put(b, 0, 2);
    for (int32_t v : {tile.top, tile.left, tile.bottom, tile.right})
        put(b, uint32_t(v), 4);
    put(b, 5, 4);
    put(b, 6, 4);
    for (int32_t v : {area.top, area.left, area.bottom, area.right})
        put(b, uint32_t(v), 4);
    put(b, uint32_t(offsetY), 4);
    put(b, uint32_t(offsetX), 4);
    // The fields fill the first 64 bytes; zeros extend the record to 520. Length matters, since a
    // VRap of 100 bytes is passed over in favour of Rapp.
    b.resize(520, 0);
    return b;
}

// The older record carries the same kind of data in 16-bit fields, 32 bytes in all. Its area
// starts at 1, 2 so that the expected origin of 0, 0 has to come from the getter, and its offsetY
// is fixed at -4.
Bytes storedRapport(int16_t fractionHigh, qorTypes::Rect tile, int16_t offsetX)
{
    Bytes b = {0, 0};
    put(b, uint16_t(fractionHigh), 2);
    put(b, 0, 2);
    b.push_back(0);
    b.push_back(1);
    for (int16_t v : {tile.top, tile.left, tile.bottom, tile.right})
        put(b, uint16_t(v), 2);
    put(b, 2, 2);
    put(b, 3, 2);
    for (int16_t v : {int16_t(1), int16_t(2), tile.bottom, tile.right})
        put(b, uint16_t(v), 2);
    put(b, uint16_t(int16_t(-4)), 2);
    put(b, uint16_t(offsetX), 2);
    return b;
}

} // namespace

TEST_F(PSDFile, RapportInfoIsRescaledToTheImage)
{
    struct Case
    {
        const char* what;
        Bytes resources;
        int32_t fractionHigh, offsetX, offsetY, areaRight, areaBottom;
        uint8_t direction, option1, option2;
    };
    // The image is 300 x 100, so a 100 x 50 tile scales by 3 across and 2 down: offsetX -3 becomes
    // -9 and offsetY 7 becomes 14. fractionHigh follows the height for direction 0 (25 to 50) and
    // the width for direction 1 (25 to 75). A non-zero fractionLow makes the pair a ratio, which
    // does not depend on size and stays 25. The older record scales alike: -10 to -20 and -4 to
    // -8.
    const Case cases[] = {
        {"100 x 50 tile in 300 x 100",
         privateResource("VRap", storedVRapport(0, 25, 0, {0, 0, 50, 100}, {4, 4, 50, 100}, 7,
                                                -3)),
         50, -9, 14, 300, 100, 0, 1, 0},
        {"horizontal drop scales by the width",
         privateResource("VRap", storedVRapport(1, 25, 0, {0, 0, 50, 100}, {0, 0, 50, 100}, 0,
                                                0)),
         75, 0, 0, 300, 100, 1, 1, 0},
        {"a fraction is not scaled",
         privateResource("VRap", storedVRapport(0, 25, 2, {0, 0, 50, 100}, {0, 0, 50, 100}, 0,
                                                1)),
         25, 3, 0, 300, 100, 0, 1, 0},
        {"matching tile changes nothing",
         privateResource("VRap", storedVRapport(0, 25, 0, {0, 0, 100, 300}, {0, 0, 33, 77}, 7,
                                                -3)),
         25, -3, 7, 77, 33, 0, 1, 0},
        {"empty tile scales by 1",
         privateResource("VRap", storedVRapport(0, 25, 0, {0, 0, 0, 0}, {0, 0, 10, 20}, 7, -3)),
         25, -3, 7, 20, 10, 0, 1, 0},
        {"older record widened",
         privateResource("Rapp", storedRapport(-10, {0, 0, 50, 100}, -3)),
         -20, -9, -8, 300, 100, 0, 0, 1},
        {"short VRap falls back to Rapp",
         privateResource("VRap", Bytes(100, 0)) +
             privateResource("Rapp", storedRapport(10, {0, 0, 100, 300}, 1)),
         10, 1, -4, 300, 100, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PsdSpec s;
        s.rows = 100;
        s.columns = 300;
        s.planarRows.assign(100, Bytes(300));
        s.resources = c.resources;
        Reader r(Write(s));
        ASSERT_EQ(r.Start(), 0);
        qorTypes::TVRapportInfo record;
        // Filled with a pattern so that a field the getter fails to set shows up as 0x5A5A5A5A and
        // not as a plausible zero.
        std::memset(&record, 0x5A, sizeof record);
        ASSERT_EQ(PSDGetRapportInfo(&r.info, &record), 0);
        EXPECT_EQ(record.direction, c.direction);
        // The stored byte is 7 in the VRap cases, and the getter has to reduce it to 1.
        EXPECT_EQ(record.option1, c.option1);
        EXPECT_EQ(record.option2, c.option2);
        EXPECT_EQ(record.fractionHigh, c.fractionHigh);
        EXPECT_EQ(record.offsetX, c.offsetX);
        EXPECT_EQ(record.offsetY, c.offsetY);
        EXPECT_EQ(record.areaRect.right, c.areaRight);
        EXPECT_EQ(record.areaRect.bottom, c.areaBottom);
        // Holds even for the case whose stored area began at 4, 4: the origin is reset, not
        // scaled.
        EXPECT_EQ(record.areaRect.top, 0);
        EXPECT_EQ(record.areaRect.left, 0);
        EXPECT_EQ(record.tileRect.top, 0);
        EXPECT_EQ(record.tileRect.left, 0);
        // After rescaling, the tile is the whole image in each case, including the one that was
        // stored empty.
        EXPECT_EQ(record.tileRect.bottom, 100);
        EXPECT_EQ(record.tileRect.right, 300);
        // The pattern is still in place, so the getter leaves the start of the reserved bytes
        // alone.
        EXPECT_EQ(record.reserved[0], 0x5A);
    }
}
