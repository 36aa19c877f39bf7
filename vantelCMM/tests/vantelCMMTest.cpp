// vantelCMMTest.cpp (vantelCMM tests)
// The vnt plain functions: creation from texts and files, conversion, the cache and ciphering.

#include "CVntBlowfish.h"
#include "vantelCMM.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// A printf format, not finished XML: cmyk() fills the two %s with the source and destination
// depth. Any other percent sign added here would have to be doubled.
const char kCmyk[] =
    "<VantelWorkflow xmlVersion='2' srcColorspace='rgb' dstColorspace='C,M,Y,K' srcBpc='%s' "
    "dstBpc='%s'>\n"
    "  <vantelCore srcColorspace='rgb' dstColorspace='C,M,Y,K'/>\n"
    "  <vantelBlack dstColorspace='C,M,Y,K'/>\n"
    "</VantelWorkflow>\n";

std::string cmyk(const char* srcBpc = "8", const char* dstBpc = "8")
{
    // The filled text is far shorter than this buffer. snprintf would cut a longer one without
    // notice, and the XML would then lose its closing tag.
    char text[1024];
    snprintf(text, sizeof text, kCmyk, srcBpc, dstBpc);
    return text;
}

// Owns an engine handle and closes it on every way out of a test, including the early return of a
// failed ASSERT. A null handle may be stored, since closing one is allowed. Do not copy it: both
// copies would close the same handle.
struct Transform
{
    explicit Transform(void* h) : handle(h) {}
    ~Transform() { vntCloseTransform(&handle); }
    void* handle;
};

// Enciphers as the workflow files are: zero-padded to 8 bytes, Blowfish ECB, big-endian.
std::string encipher(const std::string& plain, const unsigned char* key)
{
    CVntBlowfish cipher(key, 32);
    std::string data = plain;
    // Rounds the length up to whole blocks: 13 bytes become 16, while 16 stay 16. An empty text
    // stays empty.
    data.resize((data.size() + 7) / 8 * 8, '\0');
    for (size_t at = 0; at < data.size(); at += 8) {
        // The bytes are read as unsigned, because a negative char would spread its sign over the
        // other bytes of the word.
        auto* p = reinterpret_cast<unsigned char*>(&data[at]);
        // Bytes 01 02 03 04 become 0x01020304. The first byte is widened before the shift, because
        // as a plain int a value of 0x80 or more would run into the sign bit.
        uint32_t l = uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
        uint32_t r = uint32_t(p[4]) << 24 | p[5] << 16 | p[6] << 8 | p[7];
        cipher.Encipher(l, r);
        // Writes both halves back in the same byte order, over the block they came from.
        for (int i = 0; i < 4; ++i) {
            p[i] = uint8_t(l >> (24 - 8 * i));
            p[4 + i] = uint8_t(r >> (24 - 8 * i));
        }
    }
    return data;
}

// Gives each test its own temporary folder, so that tests running side by side do not meet. Files
// must be created through write(): TearDown unlinks just the recorded paths, and rmdir fails on a
// folder that still holds something.
class VantelFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/vantelCMMTestXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override
    {
        for (const std::string& file : files)
            unlink(file.c_str());
        rmdir(folder.c_str());
    }
    std::string write(const std::string& name, const std::string& contents)
    {
        const std::string path = folder + "/" + name;
        // Binary mode keeps enciphered bytes as they are. The stream is a temporary that closes at
        // the end of the statement, so the file is complete before its path is returned.
        std::ofstream(path, std::ios::binary) << contents;
        files.push_back(path);
        return path;
    }
    std::string folder;
    std::vector<std::string> files;
};

// Converts packed 8-bit RGB pixels as one row. The transform must not be null and must take three
// 8-bit channels and give 8-bit inks, since the output is sized from the channel count alone.
std::vector<uint8_t> convert8(void* t, const std::vector<uint8_t>& rgb)
{
    std::vector<uint8_t> out(rgb.size() / 3 * vntGetOutChannels(t));
    // EXPECT is used because ASSERT needs a function that returns void.
    EXPECT_EQ(vntConvertColors(t, rgb.data(), out.data(), int(rgb.size() / 3), 1, 0, 0), 0);
    return out;
}

} // namespace

TEST(vantelCMM, CreatesAndAnswersQueries)
{
    Transform t(vntCreateTransform(cmyk("8", "16").c_str(), nullptr));
    ASSERT_NE(t.handle, nullptr);
    EXPECT_EQ(vntGetInChannels(t.handle), 3);
    EXPECT_EQ(vntGetInBPC(t.handle), 8);
    EXPECT_EQ(vntGetOutChannels(t.handle), 4);
    EXPECT_EQ(vntGetOutBPC(t.handle), 16);

    // Three pixels: cyan, white and black. The output follows the order of dstColorspace, so K is
    // the last sample of each pixel, at out[3], out[7] and out[11]. Full ink at 16 bits is 65535.
    const uint8_t rgb[] = {0, 255, 255, 255, 255, 255, 0, 0, 0};
    uint16_t out[12];
    ASSERT_EQ(vntConvertColors(t.handle, rgb, out, 3, 1, 0, 0), 0);
    EXPECT_EQ(out[0], 65535);   // cyan
    EXPECT_EQ(out[3], 0);
    for (int i = 4; i < 8; ++i)
        EXPECT_EQ(out[i], 0);   // paper
    EXPECT_EQ(out[11], 65535);  // black

    // A null handle is reported with -1, while closing accepts both a pointer to a null handle and
    // a null pointer.
    EXPECT_EQ(vntConvertColors(nullptr, rgb, out, 1, 1, 0, 0), -1);
    void* none = nullptr;
    vntCloseTransform(&none);
    vntCloseTransform(nullptr);
}

TEST(vantelCMM, RefusalsPrintTheirMessageOnly)
{
    // The loop adds 39 entries to the leading C, so the space has 40 inks and is refused as not
    // valid.
    std::string fortyInks;
    for (int i = 1; i < 40; ++i)
        fortyInks += ",M";
    struct Case
    {
        std::string workflow;
        const char* message;
    };
    // Each of the attribute cases leaves out or spoils one thing and keeps the rest right, so the
    // message it expects is the one for that check. A null message marks text that does not parse
    // as XML.
    const Case cases[] = {
        {"<Other srcColorspace='rgb'/>", "if (strcasecmp(sName, \"VantelWorkflow\") != 0)\n"},
        {"<VantelWorkflow dstColorspace='C' srcBpc='8' dstBpc='8'/>", "if (pInSpace == NULL)\n"},
        {"<VantelWorkflow srcColorspace='rgb' srcBpc='8' dstBpc='8'/>",
         "if (pDstSpace == NULL)\n"},
        {"<VantelWorkflow srcColorspace='rgb' dstColorspace='C' dstBpc='8'/>",
         "if (pSrcBpc == NULL)\n"},
        {"<VantelWorkflow srcColorspace='rgb' dstColorspace='C' srcBpc='8'/>",
         "if (pDstBpc == NULL)\n"},
        {"<VantelWorkflow srcColorspace='rgb' dstColorspace='C" + fortyInks +
             "' srcBpc='8' dstBpc='8'/>",
         "if (!pCsIn->IsValid() || !pCsOut->IsValid())\n"},
        {"<VantelWorkflow srcColorspace='LAB' dstColorspace='C' srcBpc='8' dstBpc='8'/>",
         "srcColorspace is neither \"rgb\" nor \"cmyk\"\n"},
        {"secret <workflow text", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        void* t = vntCreateTransformEx(c.workflow.c_str(), int(c.workflow.size()), nullptr, 0);
        // The capture ends before the first expectation, so that the report of a failure is not
        // swallowed with the engine's output.
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(t, nullptr) << c.workflow;
        if (c.message) {
            EXPECT_EQ(printed, c.message);
        } else {
            // rfind with position 0 can match nowhere but at the start, so this asks whether the
            // output begins with the text.
            EXPECT_EQ(printed.rfind("if (!theXML.IntegrityTest() || theXML.ParseStatus() != "
                                    "XML_PARSE_OK)\nStatus=",
                                    0),
                      0u)
                << printed;
            // The parse error must not repeat any of the workflow's contents.
            EXPECT_EQ(printed.find("secret"), std::string::npos);
            EXPECT_NE(printed.find("Status=1"), std::string::npos) << printed;
        }
    }
    testing::internal::CaptureStdout();
    EXPECT_EQ(vntCreateTransform(nullptr, nullptr), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "if (xmlDefinition == NULL)\n");

    // A lower-case root is accepted.
    std::string lower = cmyk();
    // Opening and closing tag have to change together, since XML names must match in case. After
    // the first replacement the closing tag is the one place left that still has the capitals, and
    // rfind finds it.
    lower.replace(lower.find("VantelWorkflow"), 14, "vantelworkflow");
    lower.replace(lower.rfind("VantelWorkflow"), 14, "vantelworkflow");
    Transform t(vntCreateTransform(lower.c_str(), nullptr));
    EXPECT_NE(t.handle, nullptr);
}

TEST_F(VantelFiles, WorkflowsAndVariablesAsFilesOrTexts)
{
    const std::string workflow =
        "<VantelWorkflow srcColorspace='rgb' dstColorspace='$(ink),K' srcBpc='8' dstBpc='8'>"
        "<ramp srcChannel='rgbR' dstChannel='$(ink)'>M0,0;L100,$(top);</ramp>"
        "</VantelWorkflow>";
    // The value of top refers to half, which is defined after it, so references inside values must
    // be resolved regardless of order. The element without a name attribute defines nothing.
    const std::string variables = "<v><a name='ink' value='C'/><skipped value='x'/>"
                                  "<b name='top' value='$(half)'/><c name='half' value='50'/></v>";
    const std::string workflowPath = write("workflow.xml", workflow);
    const std::string variablesPath = write("variables.xml", variables);
    // The same path behind a UTF-8 byte order mark, which must be taken off before the file is
    // opened.
    const std::string marked = "\xEF\xBB\xBF" + workflowPath;

    const std::vector<uint8_t> rgb = {255, 0, 0, 0, 0, 0};
    std::vector<uint8_t> expected;
    // Runs the six combinations of workflow as text, path or marked path with variables as text or
    // path; all must convert alike.
    for (const std::string& w : {workflow, workflowPath, marked})
        for (const std::string& v : {variables, variablesPath}) {
            Transform t(vntCreateTransform(w.c_str(), v.c_str()));
            ASSERT_NE(t.handle, nullptr) << w << " " << v;
            ASSERT_EQ(vntGetOutChannels(t.handle), 2);
            const std::vector<uint8_t> out = convert8(t.handle, rgb);
            // Half of 255 is 127.5, which rounds up to 128. The two output channels are C and K,
            // so out[2] is the cyan of the second pixel.
            EXPECT_EQ(out[0], 128);   // red 100 % to cyan 50 %
            EXPECT_EQ(out[2], 0);
        }
    // An unmarked path is Mac OS Roman: byte 0x8E is "é", stored in UTF-8 on disk.
    write("caf\xC3\xA9.xml", workflow);
    const std::string roman = folder + "/caf\x8E.xml";
    Transform fromRoman(vntCreateTransform(roman.c_str(), variables.c_str()));
    EXPECT_NE(fromRoman.handle, nullptr);

    // This variant takes explicit lengths, and it must recognise a path just as the other does.
    Transform ex(vntCreateTransformEx(workflowPath.c_str(), int(workflowPath.size()),
                                      variables.c_str(), int(variables.size())));
    EXPECT_NE(ex.handle, nullptr);

    // Without variables the references stay and the ink is unknown: written as 0.
    Transform bare(vntCreateTransform(workflow.c_str(), "<not xml"));
    ASSERT_NE(bare.handle, nullptr);
    EXPECT_EQ(convert8(bare.handle, rgb)[0], 0);
}

TEST_F(VantelFiles, EncipheredWorkflowFiles)
{
    const std::string plain = cmyk();
    unsigned char key[32];
    for (int i = 0; i < 32; ++i)
        key[i] = uint8_t(i * 7 + 3);
    // The file holds the text enciphered under the test's own key, so it is unreadable until that
    // key is set.
    const std::string path = write("secret.xml", encipher(plain, key));

    testing::internal::CaptureStdout();
    EXPECT_EQ(vntCreateTransform(path.c_str(), nullptr), nullptr);   // the built-in key fails
    const std::string printed = testing::internal::GetCapturedStdout();
    // What the failed attempt prints must not contain any workflow text.
    EXPECT_EQ(printed.find("vantelCore"), std::string::npos);

    ASSERT_EQ(vntSetWorkflowKey(key, 32), 0);
    Transform t(vntCreateTransform(path.c_str(), nullptr));
    // The key is shared by all later creations, so it is put back straight away, before an ASSERT
    // could leave the test. The transform needs it no longer: it converts correctly below with the
    // key already reset.
    EXPECT_EQ(vntSetWorkflowKey(nullptr, 0), 0);
    ASSERT_NE(t.handle, nullptr);
    Transform reference(vntCreateTransform(plain.c_str(), nullptr));
    const std::vector<uint8_t> rgb = {10, 200, 30, 250, 250, 250, 0, 0, 0};
    EXPECT_EQ(convert8(t.handle, rgb), convert8(reference.handle, rgb));
    // A key of 31 bytes is refused. The refusal leaves the key in force unchanged, as the creation
    // from own.xml further down still works.
    EXPECT_EQ(vntSetWorkflowKey(key, 31), -1);

    // The built-in key reads files enciphered under it.
    const char builtIn[] = "Vantel workflow key / qorSuite 2";
    // encipher reads exactly 32 bytes. The literal has 32 characters, so its terminating zero is
    // not part of the key.
    const std::string own = write("own.xml", encipher(plain, reinterpret_cast<const unsigned char*>(builtIn)));
    Transform byDefault(vntCreateTransform(own.c_str(), nullptr));
    EXPECT_NE(byDefault.handle, nullptr);
}

TEST(vantelCMM, DecodeSizes)
{
    const unsigned char key[] = "key";
    const unsigned char data[10] = {};
    int size = 0;
    // With a null output buffer the call reports just the size needed: 10 bytes round up to 16,
    // plus one for a terminating zero. Empty data still needs that one byte.
    EXPECT_EQ(vntDecodeXMLData(key, 3, data, 10, nullptr, &size), 0);
    EXPECT_EQ(size, 17);
    EXPECT_EQ(vntDecodeXMLData(key, 3, data, 0, nullptr, &size), 0);
    EXPECT_EQ(size, 1);
    // A key without any bytes is an error.
    EXPECT_EQ(vntDecodeXMLData(key, 0, data, 10, nullptr, &size), -1);
    // Filling with 0xAA makes the terminating zero at index 16 visible as something the call
    // wrote.
    std::vector<unsigned char> buffer(17, 0xAA);
    EXPECT_EQ(vntDecodeXMLData(key, 3, data, 10, buffer.data(), &size), 0);
    EXPECT_EQ(buffer[16], 0);
}

// Runs known Blowfish test vectors in both directions, so the cipher is held to the standard and
// not just to its own inverse.
TEST(CVntBlowfish, PublishedVectors)
{
    struct Case
    {
        uint64_t key, plain, cipher;
    };
    const Case cases[] = {
        {0x0000000000000000ULL, 0x0000000000000000ULL, 0x4EF997456198DD78ULL},
        {0xFFFFFFFFFFFFFFFFULL, 0xFFFFFFFFFFFFFFFFULL, 0x51866FD5B85ECB8AULL},
        {0x3000000000000000ULL, 0x1000000000000001ULL, 0x7D856F9A613063F2ULL},
        {0x1111111111111111ULL, 0x1111111111111111ULL, 0x2466DD878B963C9DULL},
        {0x0123456789ABCDEFULL, 0x1111111111111111ULL, 0x61F9C3802281B096ULL},
        {0xFEDCBA9876543210ULL, 0x0123456789ABCDEFULL, 0x0ACEAB0FC6A0A28DULL},
    };
    for (const Case& c : cases) {
        unsigned char key[8];
        // Takes the key from its highest byte down, so 0x0123456789ABCDEF starts with byte 01. The
        // block is split the same way, the high half in l and the low half in r.
        for (int i = 0; i < 8; ++i)
            key[i] = uint8_t(c.key >> (56 - 8 * i));
        const CVntBlowfish cipher(key, 8);
        uint32_t l = uint32_t(c.plain >> 32), r = uint32_t(c.plain);
        cipher.Encipher(l, r);
        EXPECT_EQ((uint64_t(l) << 32) | r, c.cipher) << std::hex << c.key;
        // Both calls work in place, so this starts from the ciphertext just checked and must
        // return to the plain halves.
        cipher.Decipher(l, r);
        EXPECT_EQ((uint64_t(l) << 32) | r, c.plain);
    }
}

TEST(vantelCMM, CacheNeighboursConvertAsAlone)
{
    Transform t(vntCreateTransform(cmyk().c_str(), nullptr));
    ASSERT_NE(t.handle, nullptr);
    // (r + g) ^ b is the same for both colours: they share one cache entry.
    const std::vector<uint8_t> a = {10, 0, 0}, b = {0, 10, 0};
    Transform fresh(vntCreateTransform(cmyk().c_str(), nullptr));
    const std::vector<uint8_t> aloneA = convert8(fresh.handle, a);
    Transform fresh2(vntCreateTransform(cmyk().c_str(), nullptr));
    const std::vector<uint8_t> aloneB = convert8(fresh2.handle, b);
    // If both colours gave the same inks, a wrong cache hit could not be told from a right one.
    ASSERT_NE(aloneA, aloneB);
    // Each conversion pushes the other colour out of the shared entry, so from the second on the
    // stored colour has to be compared with the pixel, not just the index.
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(convert8(t.handle, a), aloneA);
        EXPECT_EQ(convert8(t.handle, b), aloneB);
    }
    // A row mixing them, and repeated colours, match too.
    const std::vector<uint8_t> row = {10, 0, 0, 0, 10, 0, 10, 0, 0, 10, 0, 0};
    const std::vector<uint8_t> out = convert8(t.handle, row);
    const std::vector<uint8_t> want = {aloneA[0], aloneA[1], aloneA[2], aloneA[3],
                                       aloneB[0], aloneB[1], aloneB[2], aloneB[3],
                                       aloneA[0], aloneA[1], aloneA[2], aloneA[3],
                                       aloneA[0], aloneA[1], aloneA[2], aloneA[3]};
    EXPECT_EQ(out, want);
}

namespace {

// The 16-bit counterpart of convert8, with the same demands on the transform apart from the depth.
std::vector<uint16_t> convert16(void* t, const std::vector<uint16_t>& rgb)
{
    std::vector<uint16_t> out(rgb.size() / 3 * size_t(vntGetOutChannels(t)));
    EXPECT_EQ(vntConvertColors(t, rgb.data(), out.data(), int(rgb.size() / 3), 1, 0, 0), 0);
    return out;
}

}  // namespace

// A colour converts to the same inks whatever was converted before it. Half the pixels are
// random, half share the cache entry of one of them: (r + g) ^ b of the 13-bit values.
TEST(vantelCMM, InksDoNotDependOnThePixelsBefore)
{
    // The path is relative, so the test must run from the folder that contains data; otherwise the
    // text is empty and the assertion below stops the test.
    std::ifstream file("data/workflows/sevencolour.xml");
    std::stringstream text;
    text << file.rdbuf();
    const std::string workflow = text.str();
    ASSERT_FALSE(workflow.empty());

    // The fixed seed makes a failure repeatable with the same standard library.
    std::mt19937 random(82);
    std::uniform_int_distribution<int> value(0, 65535);
    std::vector<uint16_t> row;
    for (int i = 0; i < 300; ++i) {
        const int r = value(random), g = value(random), b = value(random);
        // A multiple of 8 between 8 and 1600, which is 1 to 200 steps of the 13-bit values. The
        // sign moves r towards the middle of the range, so r + shift cannot leave 16 bits; g can,
        // and is checked below.
        const int shift = (value(random) % 200 + 1) * 8 * (r < 32768 ? 1 : -1);
        row.insert(row.end(), {uint16_t(r), uint16_t(g), uint16_t(b)});
        if (g - shift >= 0 && g - shift <= 65535)
            row.insert(row.end(), {uint16_t(r + shift), uint16_t(g - shift), uint16_t(b)});
    }
    const size_t pixels = row.size() / 3;
    // Copies one pixel out of a packed row; width is 3 for RGB and 7 for inks.
    auto pixel = [&](const std::vector<uint16_t>& from, size_t i, size_t width) {
        return std::vector<uint16_t>(from.begin() + long(i * width),
                                     from.begin() + long((i + 1) * width));
    };

    // Each pixel alone: the pixels go into batches in which no two share a cache entry, and
    // each batch runs through a fresh transform, so every pixel meets an unused entry.
    std::vector<std::vector<size_t>> batches;
    std::vector<std::vector<bool>> used;
    for (size_t i = 0; i < pixels; ++i) {
        const uint16_t* rgb = &row[i * 3];
        // Two 13-bit values add up to at most 16382, and the XOR with a third cannot set a bit
        // above the fourteenth. The index therefore stays below the 16384 flags each batch gets.
        const size_t entry = size_t(((rgb[0] >> 3) + (rgb[1] >> 3)) ^ (rgb[2] >> 3));
        size_t b = 0;
        // First fit: the pixel joins the first batch whose entry is still free, and if there is
        // none a new batch is opened.
        while (b < batches.size() && used[b][entry])
            ++b;
        if (b == batches.size()) {
            batches.emplace_back();
            used.emplace_back(16384, false);
        }
        batches[b].push_back(i);
        used[b][entry] = true;
    }
    // One batch would mean that no two pixels share an entry, and the comparisons below would then
    // say nothing about the cache.
    ASSERT_GE(batches.size(), 2u);
    std::vector<uint16_t> alone(pixels * 7);
    for (const std::vector<size_t>& batch : batches) {
        Transform t(vntCreateTransform(workflow.c_str(), nullptr));
        ASSERT_NE(t.handle, nullptr);
        ASSERT_EQ(vntGetOutChannels(t.handle), 7);
        std::vector<uint16_t> in;
        for (size_t i : batch) {
            const std::vector<uint16_t> one = pixel(row, i, 3);
            in.insert(in.end(), one.begin(), one.end());
        }
        const std::vector<uint16_t> out = convert16(t.handle, in);
        // Position n in the batch belongs to pixel batch[n] of the row, so the inks go back to
        // that place and alone ends up in row order.
        for (size_t n = 0; n < batch.size(); ++n)
            std::copy_n(out.begin() + long(n * 7), 7, alone.begin() + long(batch[n] * 7));
    }
    // A few pixels each through a transform of its own agree with their batches.
    for (size_t i = 0; i < 4; ++i) {
        Transform t(vntCreateTransform(workflow.c_str(), nullptr));
        EXPECT_EQ(convert16(t.handle, pixel(row, i, 3)), pixel(alone, i, 7)) << i;
    }

    std::vector<uint16_t> reversedRow, reversedAlone;
    // The test comes before the decrement, so the unsigned index runs from pixels - 1 down to 0
    // without wrapping. Whole pixels are reversed; the samples within each keep their order.
    for (size_t i = pixels; i-- > 0;) {
        reversedRow.insert(reversedRow.end(), row.begin() + long(i * 3),
                           row.begin() + long(i * 3 + 3));
        reversedAlone.insert(reversedAlone.end(), alone.begin() + long(i * 7),
                             alone.begin() + long(i * 7 + 7));
    }
    Transform t(vntCreateTransform(workflow.c_str(), nullptr));
    ASSERT_NE(t.handle, nullptr);
    // One transform serves all three passes. The second starts with the cache the first has left
    // behind, and the reversed row meets colours that share an entry in the opposite order.
    EXPECT_EQ(convert16(t.handle, row), alone) << "the row";
    EXPECT_EQ(convert16(t.handle, row), alone) << "the row again";
    EXPECT_EQ(convert16(t.handle, reversedRow), reversedAlone) << "the row reversed";

    // One transform per thread, each starting at another pixel of the row.
    std::vector<std::vector<uint16_t>> results(8);
    std::vector<std::thread> threads;
    for (size_t n = 0; n < results.size(); ++n)
        threads.emplace_back([&, n] {
            Transform own(vntCreateTransform(workflow.c_str(), nullptr));
            // Thread n starts at pixel n and takes the first n pixels at the end, so the caches
            // fill in different orders.
            std::vector<uint16_t> rotated(row.begin() + long(n * 3), row.end());
            rotated.insert(rotated.end(), row.begin(), row.begin() + long(n * 3));
            results[n] = convert16(own.handle, rotated);
            // Rotating through reverse iterators turns the row to the right by n pixels. For n = 2
            // the order 2, 3, ..., 0, 1 becomes 0, 1, 2, 3 again and can be compared with alone.
            std::rotate(results[n].rbegin(), results[n].rbegin() + long(n * 7),
                        results[n].rend());
        });
    // All threads are joined before any result is read.
    for (std::thread& thread : threads)
        thread.join();
    for (size_t n = 0; n < results.size(); ++n)
        EXPECT_EQ(results[n], alone) << "thread " << n;
}

TEST(vantelCMM, RowsAlignmentsAndScaleLimits)
{
    Transform t(vntCreateTransform(cmyk("32", "32").c_str(), nullptr));
    ASSERT_NE(t.handle, nullptr);
    // Two rows of two pixels, rows padded to 32 bytes in and 48 out.
    std::vector<int32_t> in(16, 0);
    // At depth 32 a sample is an int on the engine's own scale of 0 to 8191. The first pixel
    // leaves that range on both sides, and the second is the same colour with the limits applied.
    const int32_t px[4][3] = {{-5, 9000, 4000}, {0, 8191, 4000}, {8191, 0, 0}, {0, 0, 0}};
    for (int p = 0; p < 4; ++p)
        for (int c = 0; c < 3; ++c)
            in[(p / 2) * 8 + (p % 2) * 3 + c] = px[p][c];
    // An output row is 12 ints, 8 samples and 4 padding. No ink can be -7, so an int that still
    // holds it was not written.
    std::vector<int32_t> out(24, -7);
    ASSERT_EQ(vntConvertColors(t.handle, in.data(), out.data(), 2, 2, 32, 48), 0);
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(out[c], out[4 + c]) << c;   // -5 and 9000 act as 0 and 8191
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(out[8 + c], -7);           // padding untouched
        EXPECT_TRUE(out[12 + c] >= 0 && out[12 + c] <= 8191);
    }
    EXPECT_EQ(out[12 + 4 + 3], 8191);        // black pixel, K
    // Default black addition: K = 8191 - brightness.
    EXPECT_EQ(out[3], 8191 - 8191);
    EXPECT_EQ(out[12 + 3], 8191 - 8191);
}

TEST(vantelCMM, CmykSourceAndExtraInks)
{
    // The destination mixes the four process inks with a spot channel, 1, and a lower-case c that
    // is no known channel. The latter still takes up a place in the output.
    const char* workflow =
        "<VantelWorkflow srcColorspace='cmyk' dstColorspace='C,M,Y,K,1,c' srcBpc='8' "
        "dstBpc='8'><vantelCore srcColorspace='cmyk' dstColorspace='C,M,Y,K'/>"
        "<ramp srcChannel='cmykK' dstChannel='1'>M0,0;L100,100;</ramp></VantelWorkflow>";
    Transform t(vntCreateTransform(workflow, nullptr));
    ASSERT_NE(t.handle, nullptr);
    EXPECT_EQ(vntGetInChannels(t.handle), 4);
    EXPECT_EQ(vntGetOutChannels(t.handle), 6);
    const uint8_t in[] = {0, 0, 0, 255, 255, 0, 0, 0};
    uint8_t out[12];
    // The fill of 0x55 tells a channel that was written as 0 from one that was skipped.
    memset(out, 0x55, sizeof out);
    ASSERT_EQ(vntConvertColors(t.handle, in, out, 2, 1, 0, 0), 0);
    EXPECT_EQ(out[3], 255);    // K from the source's K
    EXPECT_EQ(out[4], 255);    // spot 1 by the ramp
    EXPECT_EQ(out[5], 0);      // unknown channel written as 0
    EXPECT_EQ(out[6], 255);    // cyan stays cyan
    // The second pixel starts at out[6], so this is its K. The source has none there, and none may
    // be created from pure cyan.
    EXPECT_EQ(out[9], 0);
}

TEST(vantelCMM, NumbersIgnoreTheProcessLocale)
{
    const char* workflow =
        "<VantelWorkflow srcColorspace='rgb' dstColorspace='C' srcBpc='8' dstBpc='8'>"
        "<ramp srcChannel='rgbR' dstChannel='C' rangeY='33.5'>M0,0;L100,33.5;</ramp>"
        "</VantelWorkflow>";
    const uint8_t in[] = {255, 0, 0};
    uint8_t reference = 0, out = 0;
    {
        Transform t(vntCreateTransform(workflow, nullptr));
        vntConvertColors(t.handle, in, &reference, 1, 1, 0, 0);
    }
    EXPECT_EQ(reference, 255);
    // The name is copied into a string, because later setlocale calls may overwrite the buffer it
    // points to.
    const std::string saved = setlocale(LC_NUMERIC, nullptr);
    bool found = false;
    // Stops at the first locale that is installed. A failed setlocale changes nothing, so the skip
    // below leaves the locale as it was.
    for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "es_ES.UTF-8", "de_DE", "fr_FR"})
        if (setlocale(LC_NUMERIC, name)) {
            found = true;
            break;
        }
    if (!found)
        GTEST_SKIP() << "no locale with a decimal comma is installed";
    Transform t(vntCreateTransform(workflow, nullptr));
    vntConvertColors(t.handle, in, &out, 1, 1, 0, 0);
    EXPECT_STRNE(setlocale(LC_NUMERIC, nullptr), "C");   // creation left the locale alone
    // The locale belongs to the whole process, so it is restored here for the tests that follow.
    setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_EQ(out, reference);
}

TEST(vantelCMM, CreationOnSeveralThreads)
{
    const std::string workflow = cmyk();
    // One element per creating thread, allocated in advance, so the threads share no element.
    std::vector<std::vector<uint8_t>> results(2);
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i)
        threads.emplace_back([&, i] {
            Transform t(vntCreateTransform(workflow.c_str(), nullptr));
            results[i] = convert8(t.handle, {12, 200, 99});
        });
    std::string formatted;
    // This thread formats numbers while the other two create transforms, which must not disturb
    // printf output elsewhere in the process.
    threads.emplace_back([&] {
        char text[32];
        for (int i = 0; i < 1000; ++i)
            snprintf(text, sizeof text, "%.2f", i / 3.0);
        // Just the last text is kept: 999 / 3 = 333.00.
        formatted = text;
    });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(results[0], results[1]);
    EXPECT_EQ(formatted, "333.00");
}

namespace {

// Converts five fixed colours through the core separation followed by the given node. An empty
// node gives the core's result alone, which serves as the baseline.
std::vector<uint8_t> convertWithNode(const std::string& node)
{
    const std::string workflow =
        "<VantelWorkflow srcColorspace='rgb' dstColorspace='C,M,Y,K' srcBpc='8' dstBpc='8'>"
        "<vantelCore srcColorspace='rgb' dstColorspace='C,M,Y,K'/>" +
        node + "</VantelWorkflow>";
    Transform t(vntCreateTransform(workflow.c_str(), nullptr));
    EXPECT_NE(t.handle, nullptr) << node;
    const uint8_t in[] = {20, 60, 200, 120, 30, 40, 90, 90, 90, 250, 10, 10, 0, 0, 0};
    // If creation fails, the fill of 0x55 is returned unconverted, after the expectation above has
    // already reported it.
    std::vector<uint8_t> out(20, 0x55);
    if (t.handle) {
        EXPECT_EQ(vntConvertColors(t.handle, in, out.data(), 5, 1, 0, 0), 0) << node;
    }
    return out;
}

}  // namespace

// A number that is not finite, or does not fit single precision, counts as an absent attribute;
// a huge GCRversion keeps the low flag bits of the wrapped sum.
TEST(vantelCMM, NonFiniteNumbersActAsAbsent)
{
    // Each pair holds a node with numbers that cannot be used and a node that must give the same
    // inks. For example, 1e39 is a valid double but lies above the single-precision maximum of
    // about 3.4e38.
    const struct
    {
        std::string node, same;
    } cases[] = {
        {"<vantelInkLimit srcColorspace='C,M,Y,K' dstColorspace='C,M,Y,K' inkLimit='100' method='clip'>"
         "<InkLimitGroup srcColorspace='C,M' ratio='-inf'/></vantelInkLimit>",
         "<vantelInkLimit srcColorspace='C,M,Y,K' dstColorspace='C,M,Y,K' inkLimit='100' method='clip'>"
         "<InkLimitGroup srcColorspace='C,M'/></vantelInkLimit>"},
        {"<vantelInkLimit srcColorspace='C,M,Y,K' dstColorspace='C,M,Y,K' inkLimit='100' method='clip'>"
         "<InkLimitGroup srcColorspace='C,M' ratio='1e39'/></vantelInkLimit>",
         "<vantelInkLimit srcColorspace='C,M,Y,K' dstColorspace='C,M,Y,K' inkLimit='100' method='clip'>"
         "<InkLimitGroup srcColorspace='C,M'/></vantelInkLimit>"},
        // No finite limit: the node is not built, like one without the attribute.
        {"<vantelInkLimit srcColorspace='C,M,Y,K' dstColorspace='C,M,Y,K' inkLimit='nan'/>", ""},
        {"<vantelBlack dstColorspace='C,M,Y,K' bodyLight='nan' balance='inf,nan,1,-inf'/>",
         "<vantelBlack dstColorspace='C,M,Y,K'/>"},
        {"<ramp srcChannel='rgbR' dstChannel='C' rangeX='inf' rangeY='1e39'>M0,0;L50,80;</ramp>",
         "<ramp srcChannel='rgbR' dstChannel='C'>M0,0;L50,80;</ramp>"},
        {"<vantelBlack dstColorspace='C,M,Y,K' GCRversion='2147483647' noKVersion='2' "
         "end='0,40,40,40'/>",
         "<vantelBlack dstColorspace='C,M,Y,K' GCRversion='6' end='0,40,40,40'/>"},
    };
    const std::vector<uint8_t> plain = convertWithNode("");
    for (const auto& c : cases) {
        const std::vector<uint8_t> expected = convertWithNode(c.same);
        // Equality means something only if the node changes these pixels at all. The case whose
        // node is not built is left out of this check, as its expected result is the baseline
        // itself.
        if (!c.same.empty()) {
            EXPECT_NE(expected, plain) << c.same;   // the node does act on these pixels
        }
        EXPECT_EQ(convertWithNode(c.node), expected) << c.node;
    }
}
