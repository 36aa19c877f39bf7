// TSerializerTest.cpp (qorGeometric tests)

#include "TSerializer.h"

#include "NFile.h"
#include "NFileStream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>

// g++ defines __SANITIZE_ADDRESS__, clang answers __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define QOR_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Feeds hand-built byte strings to the record reader and checks results, outputs and printed
// messages for good, damaged and cut-off files. Records lie flat in the file and form a tree by
// their level numbers, so reading means asking for the next header, then taking or skipping its
// body. The fixture gives each test its own folder, one stream and one reader, which open() places
// just after the header. Builds with AddressSanitizer, marked by this macro, also measure the
// largest allocation. The last test writes a tree with the serializer itself and reads it back.
#define QOR_TEST_ASAN 1
#endif
#endif

#if defined(QOR_TEST_ASAN)
extern "C" int __sanitizer_install_malloc_and_free_hooks(
    void (*onMalloc)(const volatile void*, size_t), void (*onFree)(const volatile void*));
#endif

namespace {

// Global because the hook is a plain function pointer and its lambda can capture nothing; atomic
// because the hook runs on whichever thread allocates.
std::atomic<size_t> largestRequest{0};

// The largest single allocation the body made; without AddressSanitizer's hooks the check is
// not made and the answer is 0.
template <class Body> size_t largestAllocation(Body body)
{
#if defined(QOR_TEST_ASAN)
    // In a template the static exists once for each lambda type, so the hooks are added again for
    // each caller. The counter keeps a maximum, so repeated hooks do not change the answer.
    static const int installed = __sanitizer_install_malloc_and_free_hooks(
        [](const volatile void*, size_t size) {
            size_t seen = largestRequest.load();
            // A failed exchange reloads seen, so the loop also ends when another thread has stored
            // a larger size.
            while (size > seen && !largestRequest.compare_exchange_weak(seen, size)) {
            }
        },
        [](const volatile void*) {});
    (void)installed;
#endif
    largestRequest = 0;
    body();
    return largestRequest.load();
}

// Low byte first. The masks work for negative values too, so -1 gives FF FF.
std::string le16(int16_t v)
{
    return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
}

std::string serializerLe32(uint32_t v)
{
    std::string s;
    for (int i = 0; i < 4; ++i)
        s += static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

// These ten bytes follow four 16-bit values, which makes the header 8 + 10 = 18 bytes long.
const std::string kSerializerSignature("\x92\xAB\x6F\x8C\x9A\x84\x99\x99\x94\x8B", 10);

std::string header(int16_t h0 = 1, int16_t h1 = 2, int16_t h2 = 3, int16_t h3 = 4)
{
    return le16(h0) + le16(h1) + le16(h2) + le16(h3) + kSerializerSignature;
}

// Layout: 4 bytes of identifier, 4 of body length, 2 of level, then the body, so an empty record
// takes 10 bytes. Nesting is held by the level alone; the length of a parent does not include its
// children.
std::string record(uint32_t id, const std::string& body, int16_t level)
{
    return serializerLe32(id) + serializerLe32(static_cast<uint32_t>(body.size())) + le16(level) +
           body;
}

// A level-0 record with a level-1 child and grandchild, then two more top-level records.
std::string tree()
{
    return header() + record(10, "parent", 0) + record(11, "child", 1) +
           record(12, "grandchild", 2) + record(13, std::string(12, 'x'), 0) +
           record(14, "", 0);
}

class Stop : public TIndicadorEstat
{
public:
    // A nonzero answer asks the reader to stop, here from the very first poll.
    int Poll() override { return 1; }
};

class TSerializerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/qorGeometricSerializerXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
    }

    void TearDown() override
    {
        delete reader;
        stream.Close();
        std::system(("rm -rf '" + folder + "'").c_str());
    }

    std::string write(const std::string& bytes, const std::string& name = "file.lut")
    {
        const std::string path = folder + "/" + name;
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the path is handed out. With the default name a second call overwrites
        // the first file.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // A reader positioned after the header.
    TSerializer& open(const std::string& bytes)
    {
        // The fixture has a single reader and stream: opening again deletes the previous reader,
        // so references returned earlier must not be used afterwards.
        stream.Close();
        delete reader;
        EXPECT_EQ(stream.Open(NFile(write(bytes), 4), NFileStream::kBinaryRead), 0);
        reader = new TSerializer(&stream);
        short h0, h1, h2, h3;
        EXPECT_EQ(reader->GetHeader(h0, h1, h2, h3), 0);
        return *reader;
    }

    std::string folder;
    NFileStream stream;
    TSerializer* reader = nullptr;
};

} // namespace

TEST_F(TSerializerTest, HeaderIsCheckedBeforeUse)
{
    std::string badSignature = header();
    // Byte 17 is the last of the 18, so this fails only if the comparison covers the whole
    // signature.
    badSignature[17] = 0;
    struct Case { const char* name; std::string bytes; int result; };
    // Too few bytes give -1; a complete header with a negative value or a wrong signature gives
    // -16103. Zero and 32767 are both accepted.
    const Case cases[] = {
        {"valid", header(5, 0, 7, 32767), 0},
        {"17 bytes", header().substr(0, 17), -1},
        {"empty", "", -1},
        {"negative value 2", header(1, 2, -1, 4), -16103},
        {"last signature byte", badSignature, -16103},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NFileStream file;
        ASSERT_EQ(file.Open(NFile(write(c.bytes), 4), NFileStream::kBinaryRead), 0);
        TSerializer s(&file);
        short h[4] = {-9, -9, -9, -9};
        EXPECT_EQ(s.GetHeader(h[0], h[1], h[2], h[3]), c.result);
        if (c.result == 0) {
            EXPECT_EQ(h[0], 5);
            EXPECT_EQ(h[3], 32767);
        } else {
            EXPECT_EQ(h[0], -9);
        }
    }
}

TEST_F(TSerializerTest, RecordsAtAnotherLevelAreHeldBack)
{
    TSerializer& s = open(header() + record(7, "abc", 1) + record(8, "", 0));
    SER_RECORDHEADER h{};
    // The refusal does not consume the record at level 1: asking again with -1, which takes any
    // level, returns it.
    EXPECT_EQ(s.NextRecord(h, 0, nullptr), 0);
    EXPECT_EQ(s.NextRecord(h, -1, nullptr), 1);
    EXPECT_EQ(h.lID, 7u);
    EXPECT_EQ(h.lLongitud, 3u);
    EXPECT_EQ(h.iNivell, 1);
    unsigned id = 0, length = 9;
    short level = -1;
    EXPECT_EQ(s.NextRecord(id, length, level, 0, nullptr), 1);
    EXPECT_EQ(id, 8u);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(level, 0);
    EXPECT_EQ(s.NextRecord(h, -1, nullptr), 0);
}

TEST_F(TSerializerTest, BodiesAreReadInPartsAndSkipped)
{
    TSerializer& s = open(header() + record(1, "0123456789abcdefghij", 0) +
                          record(2, "0123456789", 0) + record(3, "tail", 0));
    SER_RECORDHEADER h{};
    ASSERT_EQ(s.NextRecord(h, -1, nullptr), 1);
    char buf[32] = {};
    ASSERT_EQ(s.ReadRecord(buf, 4, nullptr), 1);
    EXPECT_EQ(std::string(buf, 4), "0123");
    // The 16 unread bytes are skipped.
    ASSERT_EQ(s.NextRecord(h, -1, nullptr), 1);
    EXPECT_EQ(h.lID, 2u);

    ASSERT_EQ(s.ReadRecord(buf, 3, nullptr), 1);
    std::memset(buf, '.', sizeof buf);
    EXPECT_EQ(s.ReadRecord(buf, 8, nullptr), 0);       // more than is left: nothing read
    EXPECT_EQ(buf[0], '.');
    // 0xFFFFFFFF asks for all that remains, here 10 - 3 = 7 bytes. The dot after them shows that
    // nothing more was written.
    ASSERT_EQ(s.ReadRecord(buf, 0xFFFFFFFF, nullptr), 1);
    EXPECT_EQ(std::string(buf, 8), "3456789.");
    EXPECT_EQ(s.ReadRecord(buf, 1, nullptr), 0);
    EXPECT_EQ(s.ReadRecord(buf, 0xFFFFFFFF, nullptr), 1);   // nothing left to read
    ASSERT_EQ(s.NextRecord(h, -1, nullptr), 1);
    EXPECT_EQ(h.lID, 3u);
}

TEST_F(TSerializerTest, SkipRecordStopsAtTheNextRecordNotDeeper)
{
    TSerializer& s = open(tree());
    SER_RECORDHEADER h{};
    ASSERT_EQ(s.NextRecord(h, 0, nullptr), 1);
    // Skipping from record 10 takes the deeper records 11 and 12 along and leaves 13 to be read.
    EXPECT_EQ(s.SkipRecord(-1, nullptr), 1);
    ASSERT_EQ(s.NextRecord(h, 0, nullptr), 1);
    EXPECT_EQ(h.lID, 13u);

    // From the child with limit 0: the grandchild goes, the next top-level record stays.
    TSerializer& t = open(tree());
    ASSERT_EQ(t.NextRecord(h, -1, nullptr), 1);
    ASSERT_EQ(t.NextRecord(h, -1, nullptr), 1);
    EXPECT_EQ(t.SkipRecord(0, nullptr), 1);
    ASSERT_EQ(t.NextRecord(h, -1, nullptr), 1);
    EXPECT_EQ(h.lID, 13u);
    ASSERT_EQ(t.NextRecord(h, -1, nullptr), 1);
    EXPECT_EQ(t.SkipRecord(-1, nullptr), 1);            // the end of the file
    EXPECT_EQ(t.NextRecord(h, -1, nullptr), 0);
}

TEST_F(TSerializerTest, WholeReadsCheckTheIdentifier)
{
    TSerializer& s = open(header() + record(7, "seven", 0) + record(5, "", 0) +
                          record(6, "twelve bytes", 0) + record(6, "twelve bytes", 0));
    void* buf = nullptr;
    unsigned length = 99;
    testing::internal::CaptureStdout();
    // A wrong identifier holds the record back, so the next call still finds record 7.
    EXPECT_EQ(s.ReadNextRecord(5, buf, &length, 0, nullptr), -1);
    const std::string message = testing::internal::GetCapturedStdout();
    EXPECT_EQ(message,
              "] Error: el registre trobat (lID=7) no \xe9s del tipus esperat (lID=5)\n");
    EXPECT_EQ(buf, nullptr);

    SER_RECORDHEADER h{};
    ASSERT_EQ(s.ReadNextRecord(h, buf, &length, 0, nullptr), 0);
    EXPECT_EQ(h.lID, 7u);
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(length, 5u);
    EXPECT_EQ(std::string(static_cast<char*>(buf), 5), "seven");
    // The body was allocated for the caller, who releases it with free. The pointer is cleared so
    // that the next read can show it stays null.
    std::free(buf);
    buf = nullptr;

    // An empty body allocates nothing and leaves the length alone.
    EXPECT_EQ(s.ReadNextRecord(5, buf, &length, 0, nullptr), 0);
    EXPECT_EQ(buf, nullptr);
    EXPECT_EQ(length, 5u);

    char bounded[16] = {};
    unsigned got = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(s.ReadNextRecord(9, bounded, 8, &got, 0, nullptr), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Error: l'ID del registre trobat (6) no es correspon amb el buscat (9)\n");
    // The buffer takes 8 of the 12 bytes. The result is 1 for a body that was cut and 0 for a
    // complete one, and the 4 bytes left over are skipped before the next record.
    EXPECT_EQ(s.ReadNextRecord(6, bounded, 8, &got, 0, nullptr), 1);
    EXPECT_EQ(got, 8u);
    EXPECT_EQ(std::string(bounded, 8), "twelve b");
    EXPECT_EQ(s.ReadNextRecord(6, bounded, 12, &got, 0, nullptr), 0);
    EXPECT_EQ(got, 12u);
}

TEST_F(TSerializerTest, BodiesLongerThanTheFileAreRefusedBeforeAllocation)
{
    // 18 + 10 + 12 = 40 bytes, but the body claims 0xFFFFFFF0.
    const std::string huge =
        header() + serializerLe32(3) + serializerLe32(0xFFFFFFF0u) + le16(0) + std::string(12, 'z');
    ASSERT_EQ(huge.size(), 40u);
    // 1 MiB lies far below the claimed size of nearly 4 GiB, so an allocation made from the length
    // field would show. Without the hooks the measured 0 passes as well.
    constexpr size_t kSmall = 1u << 20;

    TSerializer& s = open(huge);
    void* buf = nullptr;
    unsigned length = 0;
    testing::internal::CaptureStdout();
    EXPECT_LT(largestAllocation([&] {
                  EXPECT_EQ(s.ReadNextRecord(3, buf, &length, 0, nullptr), -1);
              }),
              kSmall);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Error: EOF inesperat llegint el registre\n");
    EXPECT_EQ(buf, nullptr);

    TSerializer& t = open(huge);
    SER_RECORDHEADER h{};
    testing::internal::CaptureStdout();
    EXPECT_LT(largestAllocation([&] {
                  EXPECT_EQ(t.ReadNextRecord(h, buf, &length, 0, nullptr), -1);
              }),
              kSmall);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(buf, nullptr);
    // The skip stops at the end of the file.
    EXPECT_EQ(t.NextRecord(h, -1, nullptr), 0);

    char bounded[8];
    TSerializer& u = open(huge);
    // Eight of the 12 real bytes fill the buffer, so the claimed length does not matter yet. The
    // next call has to skip the rest of the body and runs into the end of the file.
    EXPECT_EQ(u.ReadNextRecord(3, bounded, 8, &length, 0, nullptr), 1);
    EXPECT_EQ(u.ReadNextRecord(3, bounded, 8, &length, 0, nullptr), -1);

    const std::string path = write(huge, "huge.lut");
    testing::internal::CaptureStdout();
    EXPECT_LT(largestAllocation([&] {
                  EXPECT_EQ(TSerializer::GetRegistre(path.c_str(), 3, buf, length, nullptr), -1);
              }),
              kSmall);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Error: no s'ha pogut llegir el registre!\n");
    EXPECT_EQ(buf, nullptr);
}

TEST_F(TSerializerTest, GetRegistreSkipsOtherSubtrees)
{
    const std::string path = write(tree());
    void* buf = nullptr;
    unsigned length = 0;
    ASSERT_EQ(TSerializer::GetRegistre(path.c_str(), 13, buf, length, nullptr), 0);
    EXPECT_EQ(length, 12u);
    EXPECT_EQ(std::string(static_cast<char*>(buf), length), std::string(12, 'x'));
    std::free(buf);

    // A non-null start value shows that an empty body sets the pointer to null here, and the
    // length to 0, whereas ReadNextRecord leaves the length alone.
    buf = reinterpret_cast<void*>(1);
    EXPECT_EQ(TSerializer::GetRegistre(path.c_str(), 14, buf, length, nullptr), 0);
    EXPECT_EQ(buf, nullptr);
    EXPECT_EQ(length, 0u);

    // A record inside another identifier's subtree is skipped with it.
    EXPECT_EQ(TSerializer::GetRegistre(path.c_str(), 12, buf, length, nullptr), -16102);
    // The codes tell the failures apart: -16102 for an identifier that is not found, -16103 for a
    // refused header and -1 for a file that does not open.
    EXPECT_EQ(TSerializer::GetRegistre(path.c_str(), 99, buf, length, nullptr), -16102);
    const std::string badHeader = write(header(-1), "bad.lut");
    EXPECT_EQ(TSerializer::GetRegistre(badHeader.c_str(), 10, buf, length, nullptr), -16103);
    const std::string missing = folder + "/missing.lut";
    EXPECT_EQ(TSerializer::GetRegistre(missing.c_str(), 10, buf, length, nullptr), -1);

    testing::internal::CaptureStdout();
    EXPECT_EQ(TSerializer::GetRegistre(path.c_str(), 99, length, nullptr), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Error -16102 buscant el registre amb ID=99 al fitxer '" + path + "'\n");

    NFileStream file;
    ASSERT_EQ(file.Open(NFile(path, 4), NFileStream::kBinaryRead), 0);
    // This form takes an open stream and reads the header itself, so the stream is passed at its
    // start.
    void* body = TSerializer::GetRegistre(&file, 10, length, nullptr);
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(std::string(static_cast<char*>(body), length), "parent");
    std::free(body);
}

TEST_F(TSerializerTest, TestFitxerMatchesTheKind)
{
    const std::string kind3 = write(header(3) + record(1, "a", 0), "three.lut");
    const std::string bad = write(header(3).substr(0, 12), "short.lut");
    struct Case { std::string path; int kind; int expected; };
    // The kind is compared with the first header value, and -1 accepts any. A short or absent file
    // answers 0, not an error code.
    const Case cases[] = {
        {kind3, -1, 1}, {kind3, 3, 1}, {kind3, 4, 0}, {bad, -1, 0},
        {folder + "/missing.lut", -1, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TSerializer::TestFitxer(c.path.c_str(), c.kind), c.expected)
            << c.path << ", kind " << c.kind;
}

TEST_F(TSerializerTest, PollStopsEachStep)
{
    TSerializer& s = open(tree());
    Stop stop;
    SER_RECORDHEADER h{};
    void* buf = nullptr;
    // A stop gives 0, the same as having no record to return. The reader stays usable: the call
    // without an indicator further down still gets a record.
    EXPECT_EQ(s.NextRecord(h, -1, &stop), 0);
    EXPECT_EQ(s.ReadNextRecord(h, buf, nullptr, -1, &stop), -1);
    EXPECT_EQ(buf, nullptr);
    ASSERT_EQ(s.NextRecord(h, -1, nullptr), 1);
    char part[4];
    EXPECT_EQ(s.ReadRecord(part, 2, &stop), 0);
    EXPECT_EQ(s.SkipRecord(-1, &stop), 0);
    unsigned length = 0;
    // A separate name keeps file.lut, still open in the fixture's stream, from being overwritten.
    const std::string path = write(tree(), "again.lut");
    EXPECT_EQ(TSerializer::GetRegistre(path.c_str(), 10, buf, length, &stop), -1);
}

TEST_F(TSerializerTest, WriterAndReaderRoundTripATree)
{
    const std::string path = folder + "/written.lut";
    TSerializer* w = TSerializer::Open(path.c_str(), 1, 0);
    ASSERT_NE(w, nullptr);
    // The texts start at offsets 0, 5, 11, 22 and 35, each after the zero byte that ends the one
    // before. The zeros are not written, because the lengths passed below leave them out.
    char text[] = "root\0child\0grandchild\0second child\0next root";
    EXPECT_EQ(w->WriteRecord(text, 4, 1), -1);           // before the header
    ASSERT_EQ(w->CreateHeader(7, 0, 1, 2), 0);
    EXPECT_EQ(w->CreateHeader(7, 0, 1, 2), -16100);
    EXPECT_EQ(w->GetLength(), 18);
    EXPECT_EQ(w->WriteRecord(text, 4, 1), 0);
    // Push(-1) goes one level deeper and Pop(-1) one back, and both return the new level. Other
    // arguments here name the level itself, as in Pop(0) and Push(4).
    EXPECT_EQ(w->Push(-1), 1);
    EXPECT_EQ(w->WriteRecord(text + 5, 5, 2), 0);
    EXPECT_EQ(w->Push(-1), 2);
    EXPECT_EQ(w->WriteRecord(text + 11, 10, 3), 0);
    EXPECT_EQ(w->Pop(-1), 1);
    EXPECT_EQ(w->WriteRecord(text + 22, 12, 4), 0);
    EXPECT_EQ(w->Pop(0), 0);
    EXPECT_EQ(w->WriteRecord(text + 35, 9, 5), 0);
    EXPECT_EQ(w->WriteRecord(nullptr, 3, 6), -1);
    EXPECT_EQ(w->Push(4), 4);
    EXPECT_EQ(w->GetNivell(), 4);
    // Read before Close, as w is not used after it. The refused record 6 adds nothing, so the sum
    // is 18 + 50 + 40 = 108.
    const int length = w->GetLength();
    TSerializer::Close(w);
    EXPECT_EQ(length, 18 + 5 * 10 + 4 + 5 + 10 + 12 + 9);
    EXPECT_EQ(TSerializer::TestFitxer(path.c_str(), 7), 1);

    TSerializer* r = TSerializer::Open(path.c_str(), 0, 0);
    ASSERT_NE(r, nullptr);
    short h0, h1, h2, h3;
    ASSERT_EQ(r->GetHeader(h0, h1, h2, h3), 0);
    EXPECT_EQ(h0, 7);
    EXPECT_EQ(h3, 2);
    void* buf = nullptr;
    unsigned size = 0;
    ASSERT_EQ(r->ReadNextRecord(1, buf, &size, 0, nullptr), 0);
    EXPECT_EQ(std::string(static_cast<char*>(buf), size), "root");
    std::free(buf);
    SER_RECORDHEADER h{};
    ASSERT_EQ(r->NextRecord(h, 1, nullptr), 1);
    EXPECT_EQ(h.lID, 2u);
    // Record 2 goes together with the grandchild below it, so record 4 is next at level 1.
    EXPECT_EQ(r->SkipRecord(-1, nullptr), 1);
    buf = nullptr;
    ASSERT_EQ(r->ReadNextRecord(4, buf, &size, 1, nullptr), 0);
    EXPECT_EQ(std::string(static_cast<char*>(buf), size), "second child");
    std::free(buf);
    // Level 1 is used up: record 5 is at level 0, so it is held back here and read by the
    // following call.
    EXPECT_EQ(r->NextRecord(h, 1, nullptr), 0);
    buf = nullptr;
    ASSERT_EQ(r->ReadNextRecord(h, buf, &size, 0, nullptr), 0);
    EXPECT_EQ(h.lID, 5u);
    EXPECT_EQ(std::string(static_cast<char*>(buf), size), "next root");
    std::free(buf);
    EXPECT_EQ(r->NextRecord(h, -1, nullptr), 0);
    TSerializer::Close(r);

    void* found = TSerializer::GetRegistre(path.c_str(), 5, size, nullptr);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(std::string(static_cast<char*>(found), size), "next root");
    std::free(found);
    EXPECT_EQ(TSerializer::Open((folder + "/none/x.lut").c_str(), 0, 0), nullptr);
    // Closing null is allowed, so the result of a failed Open can be passed on unchecked.
    TSerializer::Close(nullptr);
}
