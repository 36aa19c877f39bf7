// ProbeColorationsTest.cpp (qorOlderLayer tests)
// Outside probes of items, colorations, lists and XCL files: sizes, versions, hostile and
// short input, sorting, undo and colour-library data.

#include "CColoration.h"
#include "CColorationEXT.h"
#include "CColorationItem.h"
#include "CColorations.h"
#include "CDummyBuffer.h"
#include "CProfileInfo.h"
#include "CProofingInfo.h"
#include "CStreamData.h"
#include "CountingController.h"
#include "UXclColoration.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace {

// Builds a Pascal string: one length byte, then the characters, with no terminating zero. "Two"
// becomes 03 'T' 'w' 'o'. The length byte holds at most 255, so longer text would get a wrapped
// length. Callers that pass pstr(...).data() directly rely on the temporary living until the end
// of the full expression, so that pointer must not be stored.
std::vector<unsigned char> pstr(const std::string& text)
{
    std::vector<unsigned char> p(text.size() + 1);
    p[0] = static_cast<unsigned char>(text.size());
    std::memcpy(p.data() + 1, text.data(), text.size());
    return p;
}

// Reads the coloration's Pascal name back as a std::string. The length byte picks how many
// characters are taken, so bytes behind the name in the buffer don't reach the comparison.
std::string nameOf(CColoration* c)
{
    unsigned char name[34] = {};
    c->GetName(name);
    return std::string(reinterpret_cast<char*>(name + 1), name[0]);
}

// Overwrites four bytes in big-endian order, the order of the stream's version and length fields:
// 0x20000 becomes 00 02 00 00. The vector isn't grown, so at + 4 must not pass its size.
void put32(std::vector<char>& b, size_t at, uint32_t v)
{
    b[at] = char(v >> 24);
    b[at + 1] = char(v >> 16);
    b[at + 2] = char(v >> 8);
    b[at + 3] = char(v);
}

// Builds a colour-library stream from (type, name, value) tuples. WriteFieldToStream writes a
// field's head and returns the place for its value, which is copied in here; the marker then tells
// how many bytes were used.
std::vector<char> libStream(
    const std::vector<std::tuple<unsigned char, std::string, std::string>>& fields)
{
    // The scratch block is fixed at 8192 bytes, so all fields of one call together must fit in it.
    // The zero fill gives bytes that no one writes a known value.
    std::vector<char> bytes(8192, 0);
    CStreamData out(static_cast<long>(bytes.size()));
    out.SetMarkerAtStart();
    for (const auto& f : fields) {
        unsigned char name[256];
        name[0] = static_cast<unsigned char>(std::get<1>(f).size());
        std::memcpy(name + 1, std::get<1>(f).data(), name[0]);
        const std::string& value = std::get<2>(f);
        char* data = out.WriteFieldToStream(std::get<0>(f), name,
                                            static_cast<unsigned>(value.size()), bytes.data());
        // EXPECT only records the failure and goes on, so the copy below needs its own null check.
        EXPECT_NE(data, nullptr);
        if (data)
            std::memcpy(data, value.data(), value.size());
    }
    // Trims the scratch block to the bytes in use. Tests take size() as the exact stream length
    // and count offsets back from the end.
    bytes.resize(static_cast<size_t>(out.GetMarker()));
    return bytes;
}

// Frames data as one XCL chunk: a four-character type, a big-endian 32-bit length, then the data.
// The length counts the data alone, not the 8 header bytes, and there is no padding behind odd
// lengths.
std::string chunk(const std::string& type, const std::string& data)
{
    std::string out = type;
    const size_t n = data.size();
    out += static_cast<char>(n >> 24);
    out += static_cast<char>(n >> 16);
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(n);
    return out + data;
}

struct Chunk
{
    std::string type;
    std::string data;
};

// Splits a file image back into its chunks, the reverse of chunk(). The walk ends when fewer than
// 8 bytes are left for a header. If a length passes the end, substr clips the data and the step
// beyond the end stops the loop, so a cut last chunk comes back shortened.
std::vector<Chunk> chunksOf(const std::string& bytes)
{
    std::vector<Chunk> out;
    size_t at = 0;
    while (at + 8 <= bytes.size()) {
        const unsigned char* b = reinterpret_cast<const unsigned char*>(bytes.data() + at + 4);
        const size_t n = (size_t(b[0]) << 24) | (size_t(b[1]) << 16) | (size_t(b[2]) << 8) | b[3];
        out.push_back({bytes.substr(at, 4), bytes.substr(at + 8, n)});
        at += 8 + n;
    }
    return out;
}

// Fixture that gives each test its own temporary folder and helpers to build items, colorations
// and filled lists. Files must be named through file(), since that is how TearDown learns what to
// delete.
class ProbeColorations : public OlderLayerTest
{
protected:
    void SetUp() override
    {
        OlderLayerTest::SetUp();
        // mkdtemp replaces the six X characters in place, so the template has to be a writable
        // array and not a pointer to a literal.
        char tmpl[] = "/tmp/p52XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        folder = tmpl;
    }
    void TearDown() override
    {
        // Files go first because rmdir removes only an empty folder. A path that was registered
        // but not created makes remove fail, which is ignored.
        for (const std::string& f : files)
            std::remove(f.c_str());
        rmdir(folder.c_str());
        OlderLayerTest::TearDown();
    }
    // Registers the path for deletion and returns it; the file itself isn't created here.
    std::string file(const std::string& name)
    {
        files.push_back(folder + "/" + name);
        return files.back();
    }
    std::string readAll(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The stream is a temporary, so it is flushed and closed at the end of the statement and the
    // bytes can be read back as soon as this returns.
    void writeAll(const std::string& path, const std::string& bytes)
    {
        std::ofstream(path, std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    std::unique_ptr<CColorationItem> item(short channel = 1, const std::string& name = "One")
    {
        std::vector<unsigned char> p = pstr(name);
        // Pads the name with zeros to a full 33-byte field, the length byte plus 32 characters.
        // Names passed in must therefore stay within 32 characters.
        p.resize(33);
        return std::make_unique<CColorationItem>(&controller, channel, p.data(), nullptr,
                                                 nullptr);
    }
    // Makes a coloration whose items can be told apart: item i is named "C<i>", has channel number
    // i and a colour starting with 10 * i. Item 2, for example, is "C2" with colour 20, 80, 160.
    std::unique_ptr<CColoration> coloration(int items = 0)
    {
        auto c = std::make_unique<CColoration>(&controller, nullptr, 0, nullptr, nullptr);
        for (int i = 0; i < items; ++i) {
            CColorationItem* it = c->NewItem(nullptr);
            std::vector<unsigned char> ch = pstr("C" + std::to_string(i));
            it->SetChannelName(ch.data());
            it->SetChannelNo(static_cast<short>(i));
            unsigned char colour[4] = {static_cast<unsigned char>(10 * i), 80, 160, 0};
            it->SetChannelColor(colour, 0, nullptr, 0);
        }
        return c;
    }
    // Adds one coloration per name, each with its own items. Transparency is 20 + i and the first
    // colour byte is 30 times the name's length, so "One" gives 90 and "Three" 150, while "One"
    // and "Two" share a colour and differ by name.
    void fill(CColorations& list, const std::vector<std::string>& names, int items = 2)
    {
        for (const std::string& n : names) {
            CColoration* c = list.NewItem(0, nullptr);
            std::vector<unsigned char> p = pstr(n);
            c->SetName(p.data());
            for (int i = 0; i < items; ++i) {
                CColorationItem* it = c->NewItem(nullptr);
                std::vector<unsigned char> ch = pstr("C" + std::to_string(i));
                it->SetChannelName(ch.data());
                it->SetChannelNo(static_cast<short>(i));
                it->SetTransparency(20 + i);
                unsigned char colour[4] = {static_cast<unsigned char>(n.size() * 30), 40, 7, 0};
                it->SetChannelColor(colour, 0, nullptr, 0);
            }
        }
    }

    std::string folder;
    std::vector<std::string> files;
};

// ---- Items ---------------------------------------------------------------------------------

TEST_F(ProbeColorations, ItemStreamSizesAndVersions)
{
    auto a = item();
    EXPECT_EQ(a->GetStreamSize(), 1566);
    // The sizes by version differ by the 1025 bytes that version 0x20000 appends: 1566 + 1025 =
    // 2591. An unknown version has size 0.
    EXPECT_EQ(a->GetStreamSizeByVersion(0x10000), 1566);
    EXPECT_EQ(a->GetStreamSizeByVersion(0x20000), 2591);
    EXPECT_EQ(a->GetStreamSizeByVersion(0x30000), 0);
    std::vector<char> buf(4000, 0);
    int written = -1;
    EXPECT_EQ(a->SaveToStreamOffset(buf.data(), &written), 0);
    // An item with no curve and no library data fills 1558 bytes: two zero lengths at 1550 and
    // 1554 close the record. GetStreamSize reports 8 more, so it serves as a buffer size and not
    // as the count of bytes written.
    EXPECT_EQ(written, 1558);
    EXPECT_EQ(uint8_t(buf[0]), 0x00);
    EXPECT_EQ(uint8_t(buf[1]), 0x01);

    // A 0x00020000 stream: +1025 bytes read, edit lock from byte 1558.
    std::vector<char> v2(buf.begin(), buf.begin() + 1558);
    v2.resize(1558 + 1025, 0);
    put32(v2, 0, 0x20000);
    v2[1558] = 1;
    // Starts with another channel and name, so equality with a in all but the lock can come only
    // from the load.
    auto b = item(2, "Two");
    int read = 0;
    EXPECT_EQ(b->LoadFromStreamOffset(v2.data(), long(v2.size()), &read), 0);
    EXPECT_EQ(read, 1558 + 1025);
    EXPECT_EQ(b->IsEditLocked(), 1);
    EXPECT_FALSE(*a == *b);   // edit lock differs
}

TEST_F(ProbeColorations, ItemStreamVersionOneKeepsLockAndUnknownVersionReadsFour)
{
    auto a = item();
    std::vector<char> buf(2000, 0);
    int written = 0;
    a->SaveToStreamOffset(buf.data(), &written);
    auto b = item(3, "Three");
    // A version one item stream ends at 1558 and carries no lock byte, so the load must leave this
    // lock alone while it replaces the channel number, 3 becoming 1.
    b->LockEdit(1);
    int read = 0;
    EXPECT_EQ(b->LoadFromStreamOffset(buf.data(), written, &read), 0);
    EXPECT_EQ(read, 1558);
    EXPECT_EQ(b->IsEditLocked(), 1);
    EXPECT_EQ(b->GetChannelNo(), 1);

    std::vector<char> v3(4, 0);
    put32(v3, 0, 0x30000);
    auto c = item(4, "Four");
    read = 0;
    // An unknown version counts as success: the four version bytes are consumed and the item keeps
    // its values. A caller can detect this only through the read count.
    EXPECT_EQ(c->LoadFromStreamOffset(v3.data(), 4, &read), 0);
    EXPECT_EQ(read, 4);
    EXPECT_EQ(c->GetChannelNo(), 4);
}

// Each case damages a valid stream by cutting it or by patching a length. The load must check
// everything before it assigns anything, so channel, colour and curve of the target stay as they
// were.
TEST_F(ProbeColorations, ItemHostileStreamsGiveMinus36AndChangeNothing)
{
    auto src = item();
    std::vector<char> good(2000, 0);
    int written = 0;
    src->SaveToStreamOffset(good.data(), &written);
    good.resize(written);

    struct Case
    {
        const char* what;
        size_t keep;
        // The curve length sits at offset 1550 and the library length at 1554. With a 64-bit long,
        // 0xFFFFFFFF stays positive and isn't mistaken for the -1 that means no patch.
        long curveLen;      // -1: as written
        long libLen;        // -1: as written
    };
    const Case cases[] = {
        {"only the version", 4, -1, -1},
        {"cut in the gradient", 500, -1, -1},
        {"cut before the library length", 1554, -1, -1},
        {"curve length past the end", 1558, 0x7FFFFFF0, -1},
        {"curve length 0xFFFFFFFF", 1558, 0xFFFFFFFFL, -1},
        {"library length past the end", 1558, -1, 100000},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::vector<char> bytes(good.begin(), good.begin() + long(k.keep));
        if (k.curveLen >= 0)
            put32(bytes, 1550, uint32_t(k.curveLen));
        if (k.libLen >= 0)
            put32(bytes, 1554, uint32_t(k.libLen));
        // Channel 7 differs from the source's channel 1, so even a load that fails late would show
        // if it had already stored the number.
        auto target = item(7, "Kept");
        unsigned char before[4];
        target->GetChannelColor(before);
        int read = 0;
        EXPECT_EQ(target->LoadFromStreamOffset(bytes.data(), long(bytes.size()), &read), -36);
        EXPECT_EQ(target->GetChannelNo(), 7);
        unsigned char after[4];
        target->GetChannelColor(after);
        EXPECT_EQ(std::memcmp(before, after, 4), 0);
        EXPECT_FALSE(target->HaveCurve());
    }
}

TEST_F(ProbeColorations, ItemFlatRecords)
{
    // V60 of a channel -2 item: 33 zero bytes of name, 1572 bytes, 20 trailing zeros.
    auto w = item(-2, "White");
    // The 16 extra bytes and the 'x' fill act as a guard: byte 1572 must still be 'x' after the
    // write, and the zeros checked below must have been written by GetAsPtr.
    std::vector<char> rec(w->GetPtrSizeV60() + 16, 'x');
    short version = 0;
    EXPECT_EQ(w->GetPtrSizeV60(), 1572);
    EXPECT_EQ(w->GetAsPtr(rec.data(), &version), 0);
    EXPECT_EQ(version, 60);
    for (int i = 2; i < 35; ++i)
        EXPECT_EQ(rec[i], 0) << i;
    for (int i = 1552; i < 1572; ++i)
        EXPECT_EQ(rec[i], 0) << i;
    EXPECT_EQ(rec[1572], 'x');
    auto r = item(5, "Named");
    EXPECT_EQ(r->SetFromPtr(rec.data(), 1572, 60), 0);
    // Presets the length byte to 9, so a 0 afterwards proves that GetChannelName wrote an empty
    // name and didn't just leave the buffer alone.
    unsigned char name[34] = {9};
    r->GetChannelName(name);
    EXPECT_EQ(name[0], 0);
    EXPECT_EQ(r->GetChannelNo(), -2);

    // V20: method counted from 0, channel -1.
    std::vector<char> v20(41, 0);
    // Fills a 41-byte V20 record by hand: the Pascal name "AB" in bytes 0 to 32, the colour from
    // 33, opacity 128 as 00 80 at 37, and the method in byte 40. The stored 2 reads back as method
    // 3.
    v20[0] = 2;
    v20[1] = 'A';
    v20[2] = 'B';
    v20[33] = char(200);
    v20[34] = 10;
    v20[35] = 20;
    v20[37] = 0;
    v20[38] = char(128);
    v20[40] = 2;
    auto t = item(9, "Nine");
    EXPECT_EQ(t->SetFromPtr(v20.data(), 41, 20), 0);
    EXPECT_EQ(t->GetChannelMethod(), 3);
    EXPECT_EQ(t->GetChannelNo(), -1);
    EXPECT_EQ(t->GetOpacity(), 128);
    unsigned char c[4];
    t->GetChannelColor(c);
    EXPECT_EQ(c[0], 200);
    EXPECT_EQ(c[1], 10);

    // Hostile flat records: a curve length past the end, a V20 shorter than 41.
    std::vector<char> v30(46, 0);
    // The length field takes the record's last four bytes, 42 to 45, so not one curve byte follows
    // it and even a small length would be too long.
    put32(v30, 42, 0x7FFFFFFF);
    auto u = item(11, "Eleven");
    EXPECT_EQ(u->SetFromPtr(v30.data(), long(v30.size()), 30), -36);
    EXPECT_EQ(u->GetChannelNo(), 11);
    EXPECT_FALSE(u->HaveCurve());
    // One byte less than the 41 a V20 record needs. The same item u goes through all three
    // refusals, so channel 11 at the end shows that none of them left a trace.
    EXPECT_EQ(u->SetFromPtr(v20.data(), 40, 20), -36);
    EXPECT_EQ(u->GetChannelNo(), 11);
    // V60 whose library length passes the end.
    std::vector<char> v60(rec.begin(), rec.begin() + 1572);
    put32(v60, 1548, 0x10000);
    EXPECT_EQ(u->SetFromPtr(v60.data(), long(v60.size()), 60), -36);
    EXPECT_EQ(u->GetChannelNo(), 11);
}

TEST_F(ProbeColorations, ItemCurveBytesRoundTripAndCopy)
{
    auto a = item();
    std::vector<char> buf(2000, 0);
    int written = 0;
    a->SaveToStreamOffset(buf.data(), &written);
    // Insert 10 curve bytes and a 1-field library stream.
    std::vector<char> lib = libStream({{3, "Z", "z"}});
    // Rebuilds the tail of a plain item stream by hand: 1550 fixed bytes, curve length, 10 curve
    // bytes from 1554 to 1563, library length at 1564, then the library itself. The curve thus
    // shifts the library length from 1554 to 1564.
    std::vector<char> s(buf.begin(), buf.begin() + 1550);
    s.resize(1550 + 4 + 10 + 4, 0);
    put32(s, 1550, 10);
    for (int i = 0; i < 10; ++i)
        s[1554 + i] = char(i * 7 + 1);
    put32(s, 1564, uint32_t(lib.size()));
    s.insert(s.end(), lib.begin(), lib.end());
    auto b = item(2, "B");
    int read = 0;
    ASSERT_EQ(b->LoadFromStreamOffset(s.data(), long(s.size()), &read), 0);
    EXPECT_EQ(read, int(s.size()));
    EXPECT_TRUE(b->HaveCurve());
    // The reported size grows by exactly the curve and library bytes and keeps its 8 bytes of
    // surplus over what is saved.
    EXPECT_EQ(b->GetStreamSize(), 1566 + 10 + int(lib.size()));
    std::vector<char> out(b->GetStreamSize(), 0);
    ASSERT_EQ(b->SaveToStreamOffset(out.data(), &written), 0);
    EXPECT_EQ(written, int(s.size()));
    // Compares as strings of explicit length, since the streams hold zero bytes. Equality here
    // means that curve and library data are kept as raw bytes through load and save.
    EXPECT_EQ(std::string(out.data(), written), std::string(s.data(), s.size()));

    CColorationItem copy(b.get(), nullptr);
    EXPECT_TRUE(copy.HaveCurve());
    unsigned char curveName[64];
    // The 'q' fill makes sure that the zero length was written by GetCurveFileName: the copy has
    // curve data but reports an empty file name.
    std::memset(curveName, 'q', sizeof curveName);
    copy.GetCurveFileName(curveName);
    EXPECT_EQ(curveName[0], 0);
    EXPECT_TRUE(copy == *b);
    std::vector<char> out2(copy.GetStreamSize(), 0);
    copy.SaveToStreamOffset(out2.data(), &written);
    EXPECT_EQ(std::string(out2.data(), written), std::string(s.data(), s.size()));
}

// The profile name is stored first and the use flag is then set to 5. The getter must give an
// empty string for that flag even though a name was set, and the 'z' fill shows that it really
// wrote the terminator.
TEST_F(ProbeColorations, ItemChannelColorProfileWithOtherUseFlagIsEmpty)
{
    auto a = item();
    a->SetChannelColorProfile(0, const_cast<char*>("Some Profile"));
    a->SetUseColorProfile(5);
    char out[64];
    std::memset(out, 'z', sizeof out);
    a->GetChannelColorProfile(out, 64);
    EXPECT_EQ(out[0], 0);
}

TEST_F(ProbeColorations, ColourLibraryTypeUpgrades)
{
    // Rows are type, data length and expected type, while the call takes the length first. The
    // length decides whether a type is replaced: type 9 stays 9 with 4 bytes but becomes 13 with
    // 8, and type 28 becomes 11 with 8 bytes but stays 28 with 3.
    const struct
    {
        unsigned char type;
        long length;
        unsigned char want;
    } table[] = {{6, 3, 6},   {6, 4, 8},    {7, 3, 7},    {7, 2, 9},    {9, 4, 9},
                 {9, 8, 13},  {10, 8, 10},  {10, 5, 19},  {12, 0, 16},  {13, 8, 13},
                 {13, 4, 17}, {14, 10, 14}, {14, 8, 18},  {15, 1, 18},  {21, 1, 23},
                 {27, 8, 10}, {27, 4, 27},  {28, 8, 11},  {28, 3, 28},  {100, 4, 100},
                 {19, 7, 19}, {131, 9, 131}};
    for (const auto& t : table)
        EXPECT_EQ(CColorationItem::DataTypev1tov3(t.length, t.type), t.want)
            << int(t.type) << "/" << t.length;
}

TEST_F(ProbeColorations, ColourLibraryOwnFieldsDroppedSuffixAndLongSuffix)
{
    auto a = item();
    // These names belong to data the item holds itself, so a library field with such a name is
    // left out on storing. The library block still exists afterwards; only the lookup of "Color"
    // finds nothing.
    std::vector<char> s = libStream({{100, "Color", std::string(4, 'c')},
                                     {107, "Gradient", std::string(1504, 'g')},
                                     {125, "Profile", std::string(7, 'p')}});
    EXPECT_EQ(a->SetColorLibData(s.data(), long(s.size())), 0);
    EXPECT_EQ(a->GetColorLibDataAddr(nullptr) == nullptr, false);
    unsigned int len = 0;
    EXPECT_EQ(a->GetColorLibFieldDataAddr(pstr("Color").data(), &len, nullptr), nullptr);

    // A 3-byte "Color" is kept.
    std::vector<char> s3 = libStream({{100, "Color", std::string(3, 'c')}});
    // Name alone doesn't get a field dropped. Three bytes don't match the four of the item's own
    // colour, so this "Color" stays an ordinary library field.
    EXPECT_EQ(a->SetColorLibData(s3.data(), long(s3.size())), 0);
    unsigned char type = 0;
    EXPECT_NE(a->GetColorLibFieldDataAddr(pstr("Color").data(), &len, &type), nullptr);
    EXPECT_EQ(len, 3u);

    // Suffix on a "Name" holding Red: Red-A, length + 3, extra byte 0.
    std::string red("\x03Red", 4);
    std::vector<char> sn = libStream({{19, "Name", red}});
    EXPECT_EQ(a->SetColorLibData(sn.data(), long(sn.size()), pstr("A").data()), 0);
    char* v = a->GetColorLibFieldDataAddr(pstr("Name").data(), &len, &type);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(len, 7u);
    EXPECT_EQ(std::string(v, 6), std::string("\x05Red-A", 6));
    EXPECT_EQ(v[6], 0);

    // A long name and a long suffix: the Pascal length never passes 255.
    std::string longName(1, char(250));
    longName += std::string(250, 'n');
    std::vector<char> sl = libStream({{19, "Name", longName}});
    std::vector<unsigned char> suffix = pstr(std::string(20, 's'));
    EXPECT_EQ(a->SetColorLibData(sl.data(), long(sl.size()), suffix.data()), 0);
    v = a->GetColorLibFieldDataAddr(pstr("Name").data(), &len, &type);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(uint8_t(v[0]), 255);
    EXPECT_LE(uint8_t(v[0]) + 1u, len);
}

TEST_F(ProbeColorations, ColourLibraryHostileStreamKeepsData)
{
    auto a = item();
    std::vector<char> good = libStream({{3, "Keep", "k"}});
    ASSERT_EQ(a->SetColorLibData(good.data(), long(good.size())), 0);
    // Header claims more than given, and a field whose value length passes the end.
    std::vector<char> bad = libStream({{3, "Evil", std::string(8, 'e')}});
    std::vector<char> bad2 = bad;
    // The stream ends with the 8 value bytes, and the 4 bytes before them are the value length,
    // hence size - 8 - 4.
    put32(bad2, bad2.size() - 8 - 4, 0x7FFFFFF0);   // the field's value length
    for (auto* b : {&bad2}) {
        short r = a->SetColorLibData(b->data(), long(b->size()));
        // Only a nonzero result is required here, not a particular code. What matters is that the
        // new data is refused before the old block is given up, so "Keep" can still be found.
        EXPECT_NE(r, 0);
        EXPECT_NE(a->GetColorLibFieldDataAddr(pstr("Keep").data(), nullptr, nullptr), nullptr);
    }
}

TEST_F(ProbeColorations, ColourLibraryFieldReplacementMovesToEnd)
{
    auto a = item(1, "Chan");
    std::vector<char> s = libStream({{3, "One", "1"}, {3, "Two", "2"}});
    ASSERT_EQ(a->SetColorLibData(s.data(), long(s.size())), 0);
    char v = '9';
    // Setting a field that exists removes the old one and appends the new one, so the order One,
    // Two becomes Two, One. Code that walks the fields can't rely on their original order.
    ASSERT_EQ(a->SetColorLibFieldData(&v, 1, pstr("One").data(), 3), 0);
    unsigned int size = 0;
    char* block = a->GetColorLibDataAddr(&size);
    ASSERT_NE(block, nullptr);
    std::string all(block, size);
    // Searching with the length byte in front matches a whole Pascal field name and not some text
    // inside a value.
    size_t two = all.find("\x03Two");
    size_t one = all.find("\x03One");
    ASSERT_NE(two, std::string::npos);
    ASSERT_NE(one, std::string::npos);
    EXPECT_LT(two, one);
    // A second hit would mean that the old field was left behind next to its replacement.
    EXPECT_EQ(all.find("\x03One", one + 1), std::string::npos);
}

TEST_F(ProbeColorations, ItemComparisonAndCopy)
{
    auto a = item();
    auto b = item();
    unsigned char col[4] = {10, 20, 30, 0};
    a->SetChannelColor(col, 0, nullptr, 0);
    b->SetChannelColor(col, 0, nullptr, 0);
    // Works on a copy of the gradient, so b changes only when the copy is set. Neither the altered
    // entry 100 nor the reserved byte may make the items differ, because they still have to
    // compare equal.
    qorTypes::TGradient g = *b->GetChannelGradient();
    g.colors[100][0] ^= 0x55;     // between stops
    g.reserved[10] = 0x77;
    b->SetChannelGradient(&g, 0, nullptr, 0);
    EXPECT_TRUE(*a == *b);
    std::vector<char> s = libStream({{3, "X", "x"}});
    b->SetColorLibData(s.data(), long(s.size()));
    // Library data does count in the comparison, and it is tested both ways because only one side
    // has any.
    EXPECT_FALSE(*a == *b);
    EXPECT_FALSE(*b == *a);
}

// ---- Colorations ---------------------------------------------------------------------------

TEST_F(ProbeColorations, EmptyColorationStreamAndSizes)
{
    auto c = coloration();
    // Saving an empty coloration fills 1331 bytes, and the reported size is 4 larger. Each item
    // then adds 1566 to the size although it fills only 1558 in the stream, so the surplus grows
    // by 8 per item.
    EXPECT_EQ(c->GetStreamSize(), 1327 + 4 + 4);
    std::vector<char> buf(c->GetStreamSize() + 8, 'x');
    EXPECT_EQ(c->SaveToStream(buf.data()), 0);
    EXPECT_EQ(buf[1331], 'x');
    EXPECT_EQ(uint8_t(buf[1]), 0x02);
    auto d = coloration(3);
    EXPECT_EQ(d->GetStreamSize(), 1327 + 3 * 1566 + 8);
}

TEST_F(ProbeColorations, DarkPredominanceAndVersionOne)
{
    auto c = coloration(1);
    c->SetDarkPredominance(255);
    // The setter limits 255 to 254, while a 255 found in a stream turns into 102 on loading, as
    // shown below. The two ways in therefore treat the same number differently.
    EXPECT_EQ(c->GetDarkPredominance(), 254);
    std::vector<char> buf(c->GetStreamSize(), 0);
    ASSERT_EQ(c->SaveToStream(buf.data()), 0);
    // The dark predominance follows comments (256) and IData (4 + 4) after the item.
    const size_t settings = 43 + 1558 + 256 + 4 + 4;
    put32(buf, settings + 8, 255);
    auto d = coloration();
    ASSERT_EQ(d->LoadFromStream(buf.data(), long(buf.size())), 0);
    EXPECT_EQ(d->GetDarkPredominance(), 102);
    put32(buf, settings + 8, 255);
    auto e = coloration();
    ASSERT_EQ(e->LoadFromStream(buf.data(), long(buf.size())), 0);
    CColoration copy(e.get(), nullptr);
    EXPECT_EQ(copy.GetDarkPredominance(), 102);

    // Version one leaves settings and locks.
    put32(buf, 0, 0x10000);
    // The values set here must survive, since for version one only the part before the settings is
    // taken over. The single item shows that this part was in fact loaded.
    auto f = coloration();
    f->SetMaxInk(1234);
    f->LockEdit(1);
    ASSERT_EQ(f->LoadFromStream(buf.data(), long(buf.size())), 0);
    EXPECT_EQ(f->GetMaxInk(), 1234);
    EXPECT_EQ(f->IsEditLocked(), 1);
    EXPECT_EQ(f->CountItems(), 1);
}

// Loads damaged copies of a two-item stream into a coloration with three items and a max ink of
// 777. Each must give -36, and since source and target differ in item count, a partial load would
// show.
TEST_F(ProbeColorations, ColorationHostileStreams)
{
    auto src = coloration(2);
    std::vector<char> good(src->GetStreamSize(), 0);
    ASSERT_EQ(src->SaveToStream(good.data()), 0);
    struct Case
    {
        const char* what;
        long keep;
        size_t at;
        uint32_t value;
        // Width of the patch in bytes: 4 or 2, or 0 when the case only cuts the stream.
        int width;
    };
    // Bytes really written for two items: head, items, comments, two 4-byte fields, settings, lock
    // bits and the tail, 4447 in all. It is smaller than GetStreamSize, so the cuts are taken from
    // written data and not from the surplus. In the head, the curve length is at 37 and the
    // two-byte item count at 41.
    const long whole = 43 + 2 * 1558 + 256 + 4 + 4 + 28 + 1 + 512 + 4 + 479;
    const Case cases[] = {
        {"just a version", 4, 0, 0, 0},
        {"name cut", 20, 0, 0, 0},
        {"curve length past end", whole, 37, 0x7FFFFFFF, 4},
        {"curve length 0xFFFFFFFF", whole, 37, 0xFFFFFFFF, 4},
        {"item count 30000", whole, 41, 30000, 2},
        {"cut in the second item", 43 + 1558 + 700, 0, 0, 0},
        {"IData length past end", whole, 43 + 2 * 1558 + 256, 0x7FFFFFF0, 4},
        {"cut in the settings", whole - 600, 0, 0, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::vector<char> bytes(good.begin(), good.begin() + k.keep);
        if (k.width == 4)
            put32(bytes, k.at, k.value);
        else if (k.width == 2) {
            bytes[k.at] = char(k.value >> 8);
            bytes[k.at + 1] = char(k.value);
        }
        auto target = coloration(3);
        target->SetMaxInk(777);
        EXPECT_EQ(target->LoadFromStream(bytes.data(), long(bytes.size())), -36);
        EXPECT_EQ(target->CountItems(), 3);
        EXPECT_EQ(target->GetMaxInk(), 777);
    }
}

TEST_F(ProbeColorations, EditLockBitSet)
{
    auto c = coloration(10);
    c->ItemAt(0)->LockEdit(1);
    c->ItemAt(9)->LockEdit(1);
    std::vector<char> buf(c->GetStreamSize(), 0);
    ASSERT_EQ(c->SaveToStream(buf.data()), 0);
    // Offset of the lock bits, a 512-byte set with one bit per item. The items are stored in 1558
    // bytes each, without a lock of their own, so these bits carry the locks.
    const size_t bits = 43 + 10 * 1558 + 256 + 4 + 4 + 28 + 1;
    // Bits run from the highest down. Item 0 is bit 0x80 of byte 0; item 9 is byte 9 / 8 = 1 and
    // bit 0x80 >> 1 = 0x40.
    EXPECT_EQ(uint8_t(buf[bits]), 0x80);
    EXPECT_EQ(uint8_t(buf[bits + 1]), 0x40);
    for (int i = 2; i < 512; ++i)
        EXPECT_EQ(buf[bits + i], 0) << i;
    auto d = coloration();
    ASSERT_EQ(d->LoadFromStream(buf.data(), long(buf.size())), 0);
    ASSERT_EQ(d->CountItems(), 10);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(d->ItemAt(i)->IsEditLocked(), (i == 0 || i == 9) ? 1 : 0) << i;
}

TEST_F(ProbeColorations, FlatRecordsCountsAndHostileSizes)
{
    auto three = coloration(3);
    std::vector<char> rec(three->GetPtrSize() + 8, 0);
    short version = 0;
    ASSERT_EQ(three->GetAsPtr(rec.data(), &version), 0);
    EXPECT_EQ(version, 60);
    EXPECT_EQ(three->CountItemsFromPtr(rec.data(), unsigned(three->GetPtrSize()), 60), 3);
    // The flat record is 299 bytes, 4 more and 1572 for each item: 5019 for three.
    EXPECT_EQ(three->GetPtrSize(), 299 + 4 + 3 * 1572);

    auto two = coloration(2);
    unsigned char cm[256] = {5, 'h', 'e', 'l', 'l', 'o'};
    two->SetComments(cm);
    // Filling from a flat record doesn't add items. The two existing ones take the first two
    // records, the third is stepped over, and reading goes on behind it; that is how the empty
    // comments replace "hello".
    EXPECT_EQ(two->SetFromPtr(rec.data(), unsigned(three->GetPtrSize()), 60), 0);
    unsigned char back[256] = {};
    two->GetComments(back);
    EXPECT_EQ(back[0], 0);      // comments read after the third record
    EXPECT_EQ(two->CountItems(), 2);

    // V20 of 82 bytes.
    std::vector<char> v20(82, 0);
    v20[0] = 1;
    v20[1] = 'P';
    v20[33] = char(1);
    v20[41] = 1;
    v20[42] = 'Q';
    v20[74] = char(2);
    EXPECT_EQ(two->CountItemsFromPtr(v20.data(), 82, 20), 2);
    EXPECT_EQ(two->SetFromPtr(v20.data(), 82, 20), 0);
    unsigned char n[34] = {};
    two->ItemAt(1)->GetChannelName(n);
    EXPECT_EQ(n[1], 'Q');

    // Curve of 10 bytes: count at offset 47.
    std::vector<char> curve(60, 0);
    // The flat form has no version in front, so the curve length is at 33 and the curve at 37. Ten
    // curve bytes move the two-byte item count to 47, where 00 07 reads as 7.
    put32(curve, 33, 10);
    curve[47] = 0;
    curve[48] = 7;
    EXPECT_EQ(two->CountItemsFromPtr(curve.data(), 60, 60), 7);

    // A curve length that points past the record: no read past the end.
    std::vector<char> hostile(41, 0);
    put32(hostile, 33, 0x7FFFFFF0);
    // The count may be zero or negative for an unusable record, so callers should test for a
    // positive number.
    EXPECT_LE(two->CountItemsFromPtr(hostile.data(), 41, 60), 0);
    auto keep = coloration(2);
    keep->SetName(pstr("Keep").data());
    EXPECT_EQ(keep->SetFromPtr(hostile.data(), 41, 60), -36);
    EXPECT_EQ(nameOf(keep.get()), "Keep");
    // A size shorter than the first item record: the read ends, the item keeps its colour.
    unsigned char before[4], after[4];
    keep->ItemAt(0)->GetChannelColor(before);
    // The result code isn't checked here. The test only requires that an item whose record isn't
    // complete keeps its old colour.
    keep->SetFromPtr(rec.data(), 400, 60);
    keep->ItemAt(0)->GetChannelColor(after);
    EXPECT_EQ(std::memcmp(before, after, 4), 0);
}

TEST_F(ProbeColorations, UndoAndInkSets)
{
    auto c = coloration(2);
    // With no saved state, undo returns 1 and 0 only when something was restored.
    EXPECT_EQ(c->DoUndo(), 1);
    c->SetMaxInk(100);
    // States are restored last in, first out. This one holds ink 100 and the original opacity, the
    // second holds ink 200 and opacity 5, and 300 is never saved. Two undos therefore give 200,
    // then 100 with opacity 255 again.
    ASSERT_EQ(c->SaveState(0), 0);
    c->SetMaxInk(200);
    c->ItemAt(0)->SetOpacity(5);
    ASSERT_EQ(c->SaveState(0), 0);
    c->SetMaxInk(300);
    EXPECT_EQ(c->DoUndo(), 0);
    EXPECT_EQ(c->GetMaxInk(), 200);
    EXPECT_EQ(c->DoUndo(), 0);
    EXPECT_EQ(c->GetMaxInk(), 100);
    EXPECT_EQ(c->ItemAt(0)->GetOpacity(), 255);

    // One RGB ink at level 255 -> display colour; a CMYK set leaves the colour.
    qorTypes::TRipInkColors inks{};
    inks.count = 1;
    inks.colorSpace = 0;
    inks.id[0] = 4;
    inks.color[0][0] = 200;
    inks.color[0][1] = 30;
    inks.color[0][2] = 60;
    CColorationItem* it = c->ItemAt(0);
    it->SetInkEnable(1);
    qorTypes::TRipInkLevels lv{};
    lv.count = 1;
    // Ink 4 in slot 0 matches inks.id[0]. The other slots get 255, an ID that the ink set doesn't
    // use.
    std::memset(lv.inkID, 255, 32);
    lv.inkID[0] = 4;
    lv.level[0] = 255;
    it->SetInkLevels(&lv);
    c->SetInkSettingName(const_cast<char*>("Scheme"), &inks);
    unsigned char col[4];
    it->GetChannelColor(col);
    // At the full level of 255 a single ink gives its own colour; a tolerance of 1 allows for
    // rounding in the mix.
    EXPECT_NEAR(col[0], 200, 1);
    EXPECT_NEAR(col[1], 30, 1);
    EXPECT_NEAR(col[2], 60, 1);

    inks.colorSpace = 2;
    inks.count = 100;   // clamps to 32
    // Sets a colour that no mix of these inks explains, so finding 1 and 2 afterwards proves that
    // the call left the display colour alone.
    unsigned char set[4] = {1, 2, 3, 0};
    it->SetChannelColor(set, 0, nullptr, 0);
    c->SetInkSettingName(const_cast<char*>("Cmyk"), &inks);
    it->GetChannelColor(col);
    EXPECT_EQ(col[0], 1);
    EXPECT_EQ(col[1], 2);


    c->SetInkEnable(0);
    // Switching ink off on the coloration reaches its items too: item 0 had it switched on above.
    EXPECT_FALSE(c->ItemAt(0)->IsInkEnable());
}

// Checks how the date is packed into the "__Date" field. The year is in the low bits, the month
// starts at bit 23 and the day at bit 27: 2024-3-5 gives 0x28000000 + 0x01800000 + 0x7E8 =
// 0x298007E8, stored low byte first. The time of day leaves no mark in it.
TEST_F(ProbeColorations, WorkBlockDate)
{
    struct Fixed
    {
        static void early(int* y, int* mo, int* d, int* h, int* mi, int* s)
        {
            *y = 2024, *mo = 3, *d = 5, *h = 10, *mi = 20, *s = 30;
        }
        static void late(int* y, int* mo, int* d, int* h, int* mi, int* s)
        {
            *y = 2024, *mo = 3, *d = 16, *h = 0, *mi = 0, *s = 0;
        }
    };
    CColoration::ClockFn previous = CColoration::sClock;
    for (int pass = 0; pass < 2; ++pass) {
        // The clock has to be replaced before the coloration is made and its block fetched, or the
        // field would carry the real date.
        CColoration::sClock = pass == 0 ? &Fixed::early : &Fixed::late;
        auto c = coloration();
        unsigned int size = 0;
        char* block = c->GetColorLibDataAddr(&size);
        ASSERT_NE(block, nullptr);
        std::string all(block, size);
        size_t at = all.find("\x06__Date");
        ASSERT_NE(at, std::string::npos);
        // Skips the length byte and six characters of the name, then the 4-byte value length, to
        // reach the 8 value bytes.
        const unsigned char* v = reinterpret_cast<const unsigned char*>(all.data() + at + 7 + 4);
        if (pass == 0) {
            const unsigned char want[8] = {0xE8, 0x07, 0x80, 0x29, 0, 0, 0, 0};
            EXPECT_EQ(std::memcmp(v, want, 8), 0);
        } else {
            // From day 16 on, the day sets bit 31, as 16 << 27 is 0x80000000. The 32-bit value is
            // then negative, and widening it to 8 bytes fills the upper four with FF.
            EXPECT_EQ(v[3] & 0x80, 0x80);
            EXPECT_EQ(v[4], 0xFF);
            EXPECT_EQ(v[7], 0xFF);
        }
    }
    // sClock is static and shared by all colorations, so it is put back for the tests that follow.
    CColoration::sClock = previous;
}


TEST_F(ProbeColorations, ExtendedStreamRoundTripAndTruncation)
{
    auto c = coloration(2);
    c->SetName(pstr("Ext").data());
    c->SetPassword(const_cast<char*>("secret"));
    c->ItemAt(1)->SetTransparency(33);
    c->ItemAt(0)->SetComments(const_cast<char*>("note"));
    c->SetLocation(2);
    const long size = c->GetStreamSizeEXT();
    std::vector<char> buf(size, 0);
    ASSERT_EQ(c->SaveToStreamEXT(buf.data()), 0);
    auto d = coloration();
    ASSERT_EQ(d->LoadFromStreamEXT(buf.data(), size), 0);
    EXPECT_TRUE(*d == *c);
    EXPECT_EQ(d->ItemAt(1)->GetTransparency(), 33);
    char pw[40] = {};
    d->GetPassword(pw, 40);
    EXPECT_STREQ(pw, "secret");

    // Cut inside the item extensions, and inside the record: -36, nothing changed.
    for (long keep : {size - 100, size - 2161 - 10, c->GetStreamSize() + 50}) {
        SCOPED_TRACE(keep);
        auto e = coloration(3);
        e->SetName(pstr("Before").data());
        EXPECT_EQ(e->LoadFromStreamEXT(buf.data(), keep), -36);
        EXPECT_EQ(e->CountItems(), 3);
        EXPECT_EQ(nameOf(e.get()), "Before");
    }
}

// ---- Lists ---------------------------------------------------------------------------------

TEST_F(ProbeColorations, ListHeaderVersionsAndName)
{
    CColorations list(&controller, nullptr);
    // Forty characters are given but the name field holds 32, so the stored length byte at offset
    // 4 is 32. Behind the 33-byte field, at 37, comes the composite flag.
    list.SetName(pstr(std::string(40, 'q')).data());
    list.SetUseCompositeChannelsNextCall(1);
    std::vector<char> buf(1100, 'x');
    int written = 0;
    EXPECT_EQ(list.SaveToStreamOffset(buf.data(), &written), 0);
    EXPECT_EQ(written, 1028);
    EXPECT_EQ(buf[4], 32);
    EXPECT_EQ(buf[37], 1);
    EXPECT_EQ(buf[1028], 'x');
    // The request holds for one save only: the header just written has the flag set, but the list
    // reports 0 again.
    EXPECT_EQ(list.UseCompositeChannels(), 0);

    CColorations other(&controller, nullptr);
    // Version 0 is read like version 0x10000, with the full 1028-byte header. Version 0x20000
    // below takes only its own four bytes and leaves the list's name as it was.
    put32(buf, 0, 0);
    int read = 0;
    EXPECT_EQ(other.LoadFromStreamOffset(buf.data(), 1028L, &read), 0);
    EXPECT_EQ(read, 1028);
    EXPECT_EQ(other.UseCompositeChannels(), 1);
    put32(buf, 0, 0x20000);
    CColorations third(&controller, nullptr);
    third.SetName(pstr("Mine").data());
    EXPECT_EQ(third.LoadFromStreamOffset(buf.data(), 1028L, &read), 0);
    EXPECT_EQ(read, 4);
    unsigned char n[34] = {};
    third.GetName(n);
    EXPECT_EQ(n[0], 4);
    // Short header.
    put32(buf, 0, 0x10000);
    CColorations fourth(&controller, nullptr);
    EXPECT_EQ(fourth.LoadFromStreamOffset(buf.data(), 20L, &read), -36);
}

TEST_F(ProbeColorations, ListWalkAndSort)
{
    CColorations list(&controller, nullptr);
    // Location equals position here, so the walk can be followed by location.
    for (int loc = 0; loc < 4; ++loc)
        list.NewItem(0, nullptr)->SetLocation(loc);
    // The 2 is a lower bound and not an exact match: the walk starts at location 2, goes on to 3
    // and then ends with null.
    CColoration* third = list.NextItem(nullptr, 2);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->GetLocation(), 2);
    CColoration* fourth = list.NextItem(third, 2);
    ASSERT_NE(fourth, nullptr);
    EXPECT_EQ(fourth->GetLocation(), 3);
    EXPECT_EQ(list.NextItem(fourth, 2), nullptr);
    EXPECT_EQ(list.NextItem(nullptr, 0)->GetLocation(), 0);

    CColorations names(&controller, nullptr);
    for (const char* n : {"b", "\x8E" "x", "A", "f", "a", "\x83" "x", "e"})
        names.NewItem(0, nullptr)->SetName(pstr(n).data());
    names.Sort();
    std::vector<std::string> got;
    for (int i = 0; i < names.CountItems(); ++i)
        got.push_back(nameOf(names.ItemAt(i)));
    ASSERT_EQ(got.size(), 7u);
    // Positions 0 and 1 hold "A" and "a", whose order isn't checked because case doesn't count.
    // The two accented names come after all plain letters, and since 8E and 83 share the uppercase
    // form 83, either may be first.
    EXPECT_EQ(got[2], "b");
    EXPECT_EQ(got[3], "e");
    EXPECT_EQ(got[4], "f");
    EXPECT_TRUE((got[5] == "\x8E" "x" && got[6] == "\x83" "x")
                || (got[5] == "\x83" "x" && got[6] == "\x8E" "x"));

    char out[256];
    // Takes a Pascal string and gives a zero-terminated one. 8E becomes 83 and D8 becomes D9,
    // while B5 has no uppercase form and stays.
    CColorations::UppercaseName(pstr("\x8E\xD8\xB5z").data(), out);
    EXPECT_STREQ(out, "\x83\xD9\xB5Z");
}

// ---- XCL files -----------------------------------------------------------------------------

TEST_F(ProbeColorations, XclEmptyListExactBytes)
{
    CColorations list(&controller, nullptr);
    std::string path = file("empty.xcl");
    ASSERT_EQ(UXclColoration::SaveColorations(&list, path), 0);
    std::string bytes = readAll(path);
    std::vector<Chunk> chunks = chunksOf(bytes);
    ASSERT_EQ(chunks.size(), 5u);
    EXPECT_EQ(chunks[0].type, "XCL ");
    EXPECT_EQ(chunks[1].type, "Colo");
    EXPECT_EQ(chunks[1].data.size(), 1028u);
    EXPECT_EQ(chunks[2].type, "CCnt");
    EXPECT_EQ(chunks[2].data, std::string(4, '\0'));
    EXPECT_EQ(chunks[3].type, "Xolo");
    EXPECT_EQ(chunks[3].data.size(), 1061u);
    EXPECT_EQ(chunks[4].type, "XCnt");
    EXPECT_EQ(chunks[4].data, std::string(4, '\0'));
    // Each term of 12 is an 8-byte chunk header with 4 bytes of data; the two list headers add 8
    // each to their 1028 and 1061 bytes.
    EXPECT_EQ(bytes.size(), 12 + 8 + 1028 + 12 + 8 + 1061 + 12u);
    // The explicit length of 12 is needed because the text contains zero bytes. The chunk holds 00
    // 01 00 00, the version in big-endian order.
    EXPECT_EQ(bytes.substr(0, 12), std::string("XCL \0\0\0\x04\0\x01\0\0", 12));
}

TEST_F(ProbeColorations, XclIndexTruncationAndForeignFiles)
{
    CColorations list(&controller, nullptr);
    fill(list, {"One", "Two", "Three"});
    list.ItemAt(1)->ItemAt(0)->SetTransparency(77);
    std::string path = file("three.xcl");
    ASSERT_EQ(UXclColoration::SaveColorations(&list, path), 0);
    std::string bytes = readAll(path);
    std::vector<Chunk> chunks = chunksOf(bytes);
    // The five chunks of an empty list plus two for each of three colorations, "Clrt" and "Xlrt".
    // The count in "CCnt" is stored low byte first, unlike the chunk lengths.
    ASSERT_EQ(chunks.size(), 11u);
    EXPECT_EQ(chunks[2].data, std::string("\x03\0\0\0", 4));

    // Index 1: only the second, filled from its record.
    CColorations one(&controller, nullptr);
    // The index counts from 0. The transparency of 77 was set on the second coloration only, so
    // finding it shows that the extension record was matched to the right one.
    EXPECT_EQ(UXclColoration::LoadColorations(&one, path, 1), 0);
    ASSERT_EQ(one.CountItems(), 1);
    EXPECT_EQ(nameOf(one.ItemAt(0)), "Two");
    EXPECT_EQ(one.ItemAt(0)->ItemAt(0)->GetTransparency(), 77);
    // Index past the end: nothing.
    CColorations none(&controller, nullptr);
    EXPECT_EQ(UXclColoration::LoadColorations(&none, path, 9), 0);
    EXPECT_EQ(none.CountItems(), 0);

    // Unknown chunks between known ones are skipped; write -> read -> write is identical.
    std::string spliced;
    for (size_t i = 0; i < chunks.size(); ++i) {
        spliced += chunk(chunks[i].type, chunks[i].data);
        // Puts the foreign chunk between the first and second "Clrt". Its odd length of 13 also
        // shows that the reader goes on right behind the data, without padding.
        if (i == 3)
            spliced += chunk("Junk", std::string(13, 'j'));
    }
    std::string sp = file("spliced.xcl");
    writeAll(sp, spliced);
    CColorations all(&controller, nullptr);
    // 0xFFFFFFFF as index means all colorations.
    EXPECT_EQ(UXclColoration::LoadColorations(&all, sp, 0xFFFFFFFF), 0);
    ASSERT_EQ(all.CountItems(), 3);
    // The file's records carry item extensions into the coloration's own record, so the
    // colorations are compared by items and settings, not as a whole.
    for (int i = 0; i < 3; ++i) {
        CColoration* x = all.ItemAt(i);
        CColoration* y = list.ItemAt(i);
        EXPECT_EQ(nameOf(x), nameOf(y));
        ASSERT_EQ(x->CountItems(), y->CountItems());
        for (int j = 0; j < x->CountItems(); ++j)
            EXPECT_TRUE(*x->ItemAt(j) == *y->ItemAt(j)) << i << "/" << j;
    }
    std::string again = file("again.xcl");
    ASSERT_EQ(UXclColoration::SaveColorations(&all, again), 0);
    // The result equals the file as first saved, not the spliced one, so unknown chunks are not
    // carried along.
    EXPECT_EQ(readAll(again), bytes);

    // Truncated last chunk: the whole ones stay.
    std::string cut = file("cut.xcl");
    // The cut falls in extension data at the end of the file, so all three colorations still load
    // from their own records.
    writeAll(cut, bytes.substr(0, bytes.size() - 100));
    CColorations partial(&controller, nullptr);
    EXPECT_EQ(UXclColoration::LoadColorations(&partial, cut, 0xFFFFFFFF), 0);
    EXPECT_EQ(partial.CountItems(), 3);

    // A short "Clrt" is dropped, the others kept.
    std::string shortClrt;
    // Chunk 4 is the second "Clrt". chunk() writes a new length for the 900 bytes, so the file's
    // framing stays intact and only the record inside is too short.
    for (size_t i = 0; i < chunks.size(); ++i)
        shortClrt += chunk(chunks[i].type,
                           i == 4 ? chunks[i].data.substr(0, 900) : chunks[i].data);
    std::string sc = file("short.xcl");
    writeAll(sc, shortClrt);
    CColorations dropped(&controller, nullptr);
    EXPECT_EQ(UXclColoration::LoadColorations(&dropped, sc, 0xFFFFFFFF), 0);
    ASSERT_EQ(dropped.CountItems(), 2);
    EXPECT_EQ(nameOf(dropped.ItemAt(0)), "One");
    EXPECT_EQ(nameOf(dropped.ItemAt(1)), "Three");

    // Foreign, tiny, empty and missing files.
    std::string foreign = file("foreign.xcl");
    writeAll(foreign, "GIF89a....");
    EXPECT_EQ(UXclColoration::LoadColorations(&none, foreign, 0xFFFFFFFF), -19);
    std::string tiny = file("tiny.xcl");
    writeAll(tiny, "XC");
    EXPECT_EQ(UXclColoration::LoadColorations(&none, tiny, 0xFFFFFFFF), -19);
    std::string empty = file("empty0.xcl");
    writeAll(empty, "");
    EXPECT_NE(UXclColoration::LoadColorations(&none, empty, 0xFFFFFFFF), 0);
    EXPECT_EQ(UXclColoration::LoadColorations(&none, folder + "/missing.xcl", 0xFFFFFFFF), -43);
    EXPECT_EQ(UXclColoration::LoadColorations(&none, folder, 0xFFFFFFFF) == 0, false);
    // The same list went through all the failed loads above, so none of them added a coloration.
    EXPECT_EQ(none.CountItems(), 0);

    // A smaller list saved over a larger file reads back smaller.
    CColorations small(&controller, nullptr);
    fill(small, {"Solo"});
    // Saves to the path of the larger file. Saving must also shorten it, or the old chunks behind
    // the new end would be read as part of the list.
    ASSERT_EQ(UXclColoration::SaveColorations(&small, path), 0);
    CColorations back(&controller, nullptr);
    EXPECT_EQ(UXclColoration::LoadColorations(&back, path, 0xFFFFFFFF), 0);
    EXPECT_EQ(back.CountItems(), 1);
    EXPECT_LT(readAll(path).size(), bytes.size());
}

TEST_F(ProbeColorations, XclHostileBuffers)
{
    // Chunks announcing huge lengths, a "Clrt" with a hostile item count, a "Colo" of 3 bytes.
    std::string header = chunk("XCL ", std::string("\0\x01\0\0", 4));
    std::vector<char> clrt(60, 0);
    put32(clrt, 0, 0x20000);
    // Sets the two-byte item count at 41 to 0x7FFF = 32767, while only 17 bytes follow it. The
    // curve length at 37 is zero, so the count is indeed read from here.
    clrt[41] = char(0x7F);
    clrt[42] = char(0xFF);
    const std::string cases[] = {
        header + chunk("Colo", "abc"),
        header + chunk("Clrt", std::string(clrt.begin(), clrt.end())),
        header + chunk("Xlrt", std::string(50, '\x7F')),
        header + chunk("Xolo", std::string(10, '\xFF')),
        header + std::string("Clrt\xFF\xFF\xFF\xFF", 8) + "tiny",
    };
    for (const std::string& bytes : cases) {
        CDummyBuffer buffer;
        ASSERT_EQ(buffer.SetSize(unsigned(bytes.size())), 0);
        std::memcpy(buffer.GetPtr(), bytes.data(), bytes.size());
        CColorations list(&controller, nullptr);
        // A bad chunk doesn't fail the load: the result is 0 and the list stays empty. Callers
        // have to look at the item count to see whether anything was read.
        EXPECT_EQ(UXclColoration::LoadColorationsFromBuffer(&list, &buffer, "", 0xFFFFFFFF), 0);
        EXPECT_EQ(list.CountItems(), 0);
    }
}

} // namespace
