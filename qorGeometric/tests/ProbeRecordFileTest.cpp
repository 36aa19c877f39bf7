// Record files from outside: header checks, held-back records, partial bodies, lengths that
// run past the file, identifier mismatches and a writer-to-reader round trip.

#include "TSerializer.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

// Mapped heap of the address sanitizer, when it is linked in.
extern "C" size_t __sanitizer_get_heap_size() __attribute__((weak));

namespace {

// The weak symbol has a null address when nothing defines it, so it must be tested before the
// call. In that case every reading is 0, and so is the difference between two readings.
size_t HeapSize()
{
    return __sanitizer_get_heap_size ? __sanitizer_get_heap_size() : 0;
}

// These ten bytes follow the four 16-bit header values, so a full header is 4 * 2 + 10 = 18 bytes.
// The size sums in the tests below rely on that.
const unsigned char kSignature[10] = {0x92, 0xAB, 0x6F, 0x8C, 0x9A, 0x84, 0x99, 0x99, 0x94, 0x8B};

// One record as the tests describe it. On disk it becomes a 10-byte header (identifier, body
// length, level) followed by the body. Children follow their parent directly and are told apart
// only by a higher level.
struct Rec
{
    uint32_t id;
    int16_t level;
    std::string body;
    // A value other than UINT32_MAX lets the header claim a length that differs from the bytes
    // that follow. UINT32_MAX itself therefore cannot be written as a claimed length.
    uint32_t declared = UINT32_MAX; // body length written in the header; UINT32_MAX: body.size()
};

// Copies the bytes as the host holds them in memory, so the files are in the byte order of the
// machine running the tests.
void Put16(std::string& s, int16_t v)
{
    s.append(reinterpret_cast<const char*>(&v), 2);
}

void Put32(std::string& s, uint32_t v)
{
    s.append(reinterpret_cast<const char*>(&v), 4);
}

// The defaults make a header the reader accepts. A test passes its own values only where the
// header itself matters, and cuts the returned string to get a short one.
std::string Header(int16_t h0 = 3, int16_t h1 = 1, int16_t h2 = 2, int16_t h3 = 0)
{
    std::string s;
    Put16(s, h0);
    Put16(s, h1);
    Put16(s, h2);
    Put16(s, h3);
    s.append(reinterpret_cast<const char*>(kSignature), 10);
    return s;
}

// Appends the fields one at a time rather than a whole struct, so no padding gets in. For {5, 0,
// "abc", 64} it writes 4 + 4 + 2 + 3 = 13 bytes, although the header claims a body of 64.
std::string Records(const std::vector<Rec>& recs)
{
    std::string s;
    for (const Rec& r : recs) {
        Put32(s, r.id);
        Put32(s, r.declared == UINT32_MAX ? static_cast<uint32_t>(r.body.size()) : r.declared);
        Put16(s, r.level);
        s += r.body;
    }
    return s;
}

// Owns a temporary file for the length of a scope. Declare it before any reader of its path:
// locals are destroyed in reverse order, so the stream is closed before the file is removed. Do
// not copy it, since each copy would remove the same path.
class RecordFile
{
public:
    explicit RecordFile(const std::string& bytes)
    {
        // mkstemp replaces the six X characters in place, so this has to be a writable array and
        // not a pointer to a literal.
        char name[] = "/tmp/probe-recXXXXXX";
        int fd = mkstemp(name);
        // The ASSERT macros return from the enclosing function and do not compile in a
        // constructor, hence EXPECT here and in Reader.
        EXPECT_GE(fd, 0);
        // Empty input leaves a file of zero length, which the writer tests use as their target and
        // the header test as a case.
        if (!bytes.empty()) {
            EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        }
        close(fd);
        path = name;
    }
    ~RecordFile() { std::remove(path.c_str()); }
    std::string path;
};

// Opens the file for reading and reads its header.
struct Reader
{
    // Leaves the stream just behind the header, so the first NextRecord in a test delivers the
    // first record of the file.
    explicit Reader(const std::string& path)
    {
        s = TSerializer::Open(path.c_str(), 0, 0);
        EXPECT_NE(s, nullptr);
        short h0, h1, h2, h3;
        if (s) {
            EXPECT_EQ(s->GetHeader(h0, h1, h2, h3), 0);
        }
    }
    // Also runs when Open gave null; Close takes a null pointer, as PushPopLevels checks.
    ~Reader() { TSerializer::Close(s); }
    TSerializer* s = nullptr;
};

// Asks for a stop at the very first poll, so a call given this object ends before it delivers
// anything.
struct StopAlways : TIndicadorEstat
{
    int Poll() override { return 1; }
};

// Run in a child with an alarm: an endless walk is killed rather than hanging the suite.
void SearchPastLongBody(const std::string& path)
{
    // SIGALRM kills the child by default. A death by signal is not an exit with code 0, so the
    // EXPECT_EXIT in the parent fails after ten seconds instead of waiting forever.
    alarm(10);
    unsigned len = 0;
    void* buf = nullptr;
    const int rc = TSerializer::GetRegistre(path.c_str(), 3u, buf, len, nullptr);
    // The exit status is the only result that reaches the parent. 0 stands for the expected
    // -16102, the code a search gives when it finds no matching record. _Exit ends the child
    // without running exit handlers.
    std::_Exit(rc == -16102 ? 0 : 1);
}

// Steps onto the record with the overlong body, then skips it. The skip must report 1 and the
// following read must find the end of the file.
void SkipPastLongBody(const std::string& path)
{
    alarm(10);
    TSerializer* s = TSerializer::Open(path.c_str(), 0, 0);
    short a, b, c, d;
    s->GetHeader(a, b, c, d);
    SER_RECORDHEADER h{};
    s->NextRecord(h, -1, nullptr);
    // The order matters: the skip has to run first, and && leaves the second read out if the skip
    // already failed.
    const bool ok = s->SkipRecord(-1, nullptr) == 1 && s->NextRecord(h, -1, nullptr) == 0;
    std::_Exit(ok ? 0 : 1);
}

} // namespace

TEST(ProbeRecordFile, HeaderChecks)
{
    std::string badSig = Header();
    // Index 17 is the last of the 18 header bytes, so only a comparison over the full signature
    // notices the change.
    badSig[17] = 0x00;
    struct Case { const char* name; std::string bytes; int result; };
    // A header one byte short gives -1, like an empty file, while a complete one with a bad value
    // or signature gives -16103. The valid case uses 0 and 32767 to cover both ends of the
    // accepted range.
    const Case cases[] = {
        {"17 bytes", Header().substr(0, 17), -1},
        {"empty", "", -1},
        {"value 2 negative", Header(3, 1, -1, 0), -16103},
        {"value 0 negative", Header(-5, 1, 2, 0), -16103},
        {"last signature byte", badSig, -16103},
        {"valid", Header(7, 0, 32767, 1), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordFile f(c.bytes);
        TSerializer* s = TSerializer::Open(f.path.c_str(), 0, 0);
        // Even the empty file must open; a bad header shows up only in GetHeader.
        ASSERT_NE(s, nullptr);
        // No case uses 11 as a header value, so finding it afterwards proves the slot was not
        // written.
        short h[4] = {11, 11, 11, 11};
        EXPECT_EQ(s->GetHeader(h[0], h[1], h[2], h[3]), c.result);
        if (c.result == 0) {
            EXPECT_EQ(h[0], 7);
            EXPECT_EQ(h[2], 32767);
        } else {
            EXPECT_EQ(h[0], 11); // nothing stored on failure
        }
        TSerializer::Close(s);
    }
}

// A record whose level does not fit the request is not consumed. NextRecord answers 0 and the next
// call sees the same record again, so 0 can mean a held-back record as well as the end of the
// file.
TEST(ProbeRecordFile, HeldBackRecordAndPartialBodySkip)
{
    RecordFile f(Header() + Records({{1, 0, std::string(20, 'a')},
                                     {2, 1, "child"},
                                     {3, 0, "next"}}));
    Reader r(f.path);
    SER_RECORDHEADER h{};
    ASSERT_EQ(r.s->NextRecord(h, 0, nullptr), 1);
    EXPECT_EQ(h.lID, 1u);
    char buf[32] = {};
    ASSERT_EQ(r.s->ReadRecord(buf, 4, nullptr), 1);
    // The remaining 16 body bytes are skipped; the level-1 record is held back.
    EXPECT_EQ(r.s->NextRecord(h, 0, nullptr), 0);
    // Level -1 accepts a record of any level, so the child refused one call earlier is delivered
    // now.
    ASSERT_EQ(r.s->NextRecord(h, -1, nullptr), 1);
    EXPECT_EQ(h.lID, 2u);
    EXPECT_EQ(h.iNivell, 1);
    unsigned id = 0, len = 0;
    // -7 is not a level in this file, so the check for 0 below shows that the call really stored
    // the level.
    short level = -7;
    ASSERT_EQ(r.s->NextRecord(id, len, level, 0, nullptr), 1);
    EXPECT_EQ(id, 3u);
    EXPECT_EQ(len, 4u);
    EXPECT_EQ(level, 0);
    EXPECT_EQ(r.s->NextRecord(h, -1, nullptr), 0); // end of file
}

TEST(ProbeRecordFile, SkipRecordHoldsBackNextSibling)
{
    RecordFile f(Header() + Records({{1, 0, "top"},
                                     {2, 1, "c1"},
                                     {3, 2, "grandchild"},
                                     {4, 1, "c2"},
                                     {5, 0, "sibling"},
                                     {6, 0, "last"}}));
    Reader r(f.path);
    SER_RECORDHEADER h{};
    ASSERT_EQ(r.s->NextRecord(h, 0, nullptr), 1);
    // With -1 the skip covers everything below the current record: 2, 3 and 4 at levels 1, 2 and 1
    // are passed. Record 5 is back at level 0, so it ends the skip and stays available.
    EXPECT_EQ(r.s->SkipRecord(-1, nullptr), 1);
    ASSERT_EQ(r.s->NextRecord(h, 0, nullptr), 1);
    EXPECT_EQ(h.lID, 5u);
    // Skipping the last top record runs into the end of the file: still 1.
    ASSERT_EQ(r.s->NextRecord(h, 0, nullptr), 1);
    EXPECT_EQ(h.lID, 6u);
    EXPECT_EQ(r.s->SkipRecord(-1, nullptr), 1);
    EXPECT_EQ(r.s->NextRecord(h, -1, nullptr), 0);
}

TEST(ProbeRecordFile, ReadRecordBounds)
{
    const std::string body = "0123456789abcdefghij";
    RecordFile f(Header() + Records({{1, 0, body}, {2, 0, "xy"}}));
    Reader r(f.path);
    SER_RECORDHEADER h{};
    ASSERT_EQ(r.s->NextRecord(h, 0, nullptr), 1);
    char buf[64];
    ASSERT_EQ(r.s->ReadRecord(buf, 4, nullptr), 1);
    // More than the unread rest: nothing read, 0.
    std::memset(buf, '#', sizeof buf);
    // After the first 4 of 20 bytes, 16 remain, so a request for 17 is one too many. It is refused
    // as a whole rather than cut down to what is left.
    EXPECT_EQ(r.s->ReadRecord(buf, 17, nullptr), 0);
    EXPECT_EQ(buf[0], '#');
    // The rest is still there, read whole by 0xFFFFFFFF.
    ASSERT_EQ(r.s->ReadRecord(buf, 0xFFFFFFFFu, nullptr), 1);
    EXPECT_EQ(std::string(buf, 16), body.substr(4));
    // Exactly 16 bytes were stored and no terminator was added; a caller who wants a C string must
    // end it himself.
    EXPECT_EQ(buf[16], '#');
    ASSERT_EQ(r.s->NextRecord(h, 0, nullptr), 1);
    EXPECT_EQ(h.lID, 2u);
}

TEST(ProbeRecordFile, PollStopsReading)
{
    RecordFile f(Header() + Records({{5, 0, "abcd"}}));
    Reader r(f.path);
    StopAlways stop;
    SER_RECORDHEADER h{};
    // A stop looks like the end of the file here, both being 0, whereas ReadNextRecord reports it
    // as -1.
    EXPECT_EQ(r.s->NextRecord(h, -1, &stop), 0);
    void* buf = nullptr;
    unsigned len = 99;
    EXPECT_EQ(r.s->ReadNextRecord(5u, buf, &len, 0, &stop), -1);
    EXPECT_EQ(buf, nullptr);
    // Without the poll the record is still there.
    EXPECT_EQ(r.s->ReadNextRecord(5u, buf, &len, 0, nullptr), 0);
    EXPECT_EQ(len, 4u);
    // The buffer was allocated by the call and now belongs to the caller, who releases it with
    // free.
    std::free(buf);
}

TEST(ProbeRecordFile, IdentifierMismatchPrintsLatin1AndHoldsBack)
{
    RecordFile f(Header() + Records({{7, 0, "seven"}, {5, 0, "five"}}));
    Reader r(f.path);
    void* buf = nullptr;
    unsigned len = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(r.s->ReadNextRecord(5u, buf, &len, 0, nullptr), -1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(buf, nullptr);
    EXPECT_NE(out.find("(lID=7)"), std::string::npos) << out;
    EXPECT_NE(out.find("(lID=5)"), std::string::npos) << out;
    // \xE9 is the single Latin-1 byte for the accented letter; in UTF-8 it would be two bytes and
    // the search would fail. The escape ends before the s because s is not a hexadecimal digit.
    EXPECT_NE(out.find("no \xE9s del tipus esperat"), std::string::npos) << out;
    SER_RECORDHEADER h{};
    ASSERT_EQ(r.s->NextRecord(h, 0, nullptr), 1);
    EXPECT_EQ(h.lID, 7u);

    // The bounded form has its own text and also holds the record back.
    RecordFile g(Header() + Records({{7, 0, "seven"}}));
    Reader r2(g.path);
    char small[16];
    unsigned got = 0;
    testing::internal::CaptureStdout();
    // This form reads into a buffer of fixed size supplied by the caller and never needs to
    // allocate.
    EXPECT_EQ(r2.s->ReadNextRecord(5u, small, sizeof small, &got, 0, nullptr), -1);
    const std::string out2 = testing::internal::GetCapturedStdout();
    EXPECT_NE(out2.find("Error: l'ID del registre trobat (7) no es correspon amb el buscat (5)"),
              std::string::npos)
        << out2;
    ASSERT_EQ(r2.s->NextRecord(h, 0, nullptr), 1);
    EXPECT_EQ(h.lID, 7u);
}

TEST(ProbeRecordFile, BoundedReadLeavesRestAndContinues)
{
    RecordFile f(Header() + Records({{5, 0, "ABCDEFGHIJKL"}, {5, 0, "abcdefghijkl"}, {9, 0, "z"}}));
    Reader r(f.path);
    char buf[16] = {};
    unsigned got = 0;
    // Result 1 says that the buffer was filled but part of the body is left, here 4 of 12 bytes.
    // The next call passes over that rest by itself, and its limit of 12 fits the second body
    // exactly, giving 0.
    EXPECT_EQ(r.s->ReadNextRecord(5u, buf, 8, &got, 0, nullptr), 1);
    EXPECT_EQ(got, 8u);
    EXPECT_EQ(std::string(buf, 8), "ABCDEFGH");
    EXPECT_EQ(r.s->ReadNextRecord(5u, buf, 12, &got, 0, nullptr), 0);
    EXPECT_EQ(got, 12u);
    EXPECT_EQ(std::string(buf, 12), "abcdefghijkl");
    SER_RECORDHEADER h{};
    ASSERT_EQ(r.s->NextRecord(h, 0, nullptr), 1);
    EXPECT_EQ(h.lID, 9u);
}

TEST(ProbeRecordFile, EmptyBodies)
{
    RecordFile f(Header() + Records({{5, 0, ""}, {6, 0, ""}}));
    Reader r(f.path);
    void* buf = nullptr;
    // A starting value that no body here has, so an untouched length can be told from a stored 0.
    unsigned len = 1234;
    // Identifier form: nothing allocated, outLen left alone.
    EXPECT_EQ(r.s->ReadNextRecord(5u, buf, &len, 0, nullptr), 0);
    EXPECT_EQ(buf, nullptr);
    EXPECT_EQ(len, 1234u);
    // Header form: allocated even for an empty body, outLen 0.
    SER_RECORDHEADER h{};
    EXPECT_EQ(r.s->ReadNextRecord(h, buf, &len, 0, nullptr), 0);
    EXPECT_EQ(h.lID, 6u);
    EXPECT_EQ(len, 0u);
    EXPECT_NE(buf, nullptr);
    std::free(buf);
}

// A body length far beyond the file must not be allocated, read or used to seek.
TEST(ProbeRecordFile, BodyLongerThanFile)
{
    const std::string bytes = Header() + Records({{5, 0, "abcdefghijkl", 0xFFFFFFF0u}});
    // 18 header bytes, 10 for the record header and 12 of body. The record claims 4294967280
    // bytes, so its body runs far past the end.
    ASSERT_EQ(bytes.size(), 40u);
    RecordFile f(bytes);
    // Taken before the first read so that the check at the end covers each way of reading below.
    // Allocating the claimed length would add almost 4 GiB, well over the limit of 1 GiB.
    const size_t heapBefore = HeapSize();
    {
        Reader r(f.path);
        void* buf = nullptr;
        unsigned len = 77;
        testing::internal::CaptureStdout();
        EXPECT_EQ(r.s->ReadNextRecord(5u, buf, &len, 0, nullptr), -1);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(buf, nullptr);
        EXPECT_NE(out.find("Error: EOF inesperat llegint el registre"), std::string::npos) << out;
    }
    {
        Reader r(f.path);
        void* buf = nullptr;
        unsigned len = 77;
        SER_RECORDHEADER h{};
        testing::internal::CaptureStdout();
        EXPECT_EQ(r.s->ReadNextRecord(h, buf, &len, 0, nullptr), -1);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(buf, nullptr);
    }
    {
        Reader r(f.path);
        SER_RECORDHEADER h{};
        // The record header is complete and is delivered as usual; the impossible length only
        // matters once the body is read or passed over.
        ASSERT_EQ(r.s->NextRecord(h, 0, nullptr), 1);
        char tmp[16];
        EXPECT_EQ(r.s->ReadRecord(tmp, 0xFFFFFFFFu, nullptr), 0);
        EXPECT_EQ(r.s->NextRecord(h, -1, nullptr), 0);
    }
    unsigned len = 0;
    void* buf = nullptr;
    testing::internal::CaptureStdout();
    EXPECT_EQ(TSerializer::GetRegistre(f.path.c_str(), 5u, buf, len, nullptr), -1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(buf, nullptr);
    // No multi-gigabyte buffer was ever mapped.
    EXPECT_LT(HeapSize() - heapBefore, size_t(1) << 30);
}

// Body lengths that are negative as an int must not seek backwards into an endless walk.
TEST(ProbeRecordFile, NegativeAsIntBodyLengthEndsTheWalk)
{
    // Record 1 claims 0xFFFFFFF6 bytes: read as an int offset that would seek back 10 bytes,
    // onto its own header.
    const std::string bytes =
        Header() + Records({{1, 0, "", 0xFFFFFFF6u}, {2, 0, "two"}, {3, 0, "three"}});
    RecordFile f(bytes);
    {
        Reader r(f.path);
        SER_RECORDHEADER h{};
        ASSERT_EQ(r.s->NextRecord(h, -1, nullptr), 1);
        ASSERT_EQ(h.lID, 1u);
        // Whatever follows, the same record is never delivered again.
        int guard = 0;
        // The guard counts deliveries after the first. A walk that keeps finding records leaves
        // the loop at the tenth, and the check below then fails.
        while (r.s->NextRecord(h, -1, nullptr) == 1 && ++guard < 10)
            EXPECT_NE(h.lID, 1u);
        EXPECT_LT(guard, 10);
    }
    // Record 3 is present in the file but lies behind the overlong body, so the search must end as
    // not found.
    EXPECT_EXIT(SearchPastLongBody(f.path), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(SkipPastLongBody(f.path), testing::ExitedWithCode(0), "");
}

TEST(ProbeRecordFile, GetRegistreSearch)
{
    // Record 9 only exists under a parent with another identifier: skipped with it.
    RecordFile f(Header() + Records({{1, 0, "one"}, {9, 1, "hidden"}, {4, 0, ""}, {2, 0, "two!"}}));
    struct Case { unsigned id; int result; unsigned len; const char* body; };
    // Record 4 has an empty body: the search succeeds, sets the length to 0 and leaves the buffer
    // null. ReadNextRecord by identifier differs, since it leaves the length alone in that case.
    const Case cases[] = {
        {2, 0, 4, "two!"},
        {1, 0, 3, "one"},
        {9, -16102, 0, nullptr},
        {77, -16102, 0, nullptr},
        {4, 0, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        void* buf = nullptr;
        unsigned len = 555;
        EXPECT_EQ(TSerializer::GetRegistre(f.path.c_str(), c.id, buf, len, nullptr), c.result);
        if (c.result == 0) {
            EXPECT_EQ(len, c.len);
        }
        if (c.body) {
            ASSERT_NE(buf, nullptr);
            EXPECT_EQ(std::string(static_cast<char*>(buf), len), c.body);
        } else {
            EXPECT_EQ(buf, nullptr);
        }
        // Runs for the failed and empty cases too, where the pointer is null and free does
        // nothing.
        std::free(buf);
    }
    // Header failures pass through.
    RecordFile bad(Header(1, 1, -1, 1) + Records({{2, 0, "x"}}));
    void* buf = nullptr;
    unsigned len = 0;
    EXPECT_EQ(TSerializer::GetRegistre(bad.path.c_str(), 2u, buf, len, nullptr), -16103);
    // The pointer-returning form on a missing file prints the Catalan line.
    testing::internal::CaptureStdout();
    EXPECT_EQ(TSerializer::GetRegistre("/nonexistent/probe.rec", 2u, len, nullptr), nullptr);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("buscant el registre amb ID=2 al fitxer '/nonexistent/probe.rec'"),
              std::string::npos)
        << out;
}

TEST(ProbeRecordFile, TestFitxer)
{
    RecordFile kind3(Header(3) + Records({{1, 0, "x"}}));
    RecordFile shortFile(Header(3).substr(0, 10));
    struct Case { const char* path; int kind; int result; };
    // The kind is compared with the first header value, which is 3 here, and -1 accepts any kind.
    // A file too short for a header and a missing one both give 0, not an error code. The paths
    // point into the RecordFile objects above, which must outlive this table.
    const Case cases[] = {
        {kind3.path.c_str(), -1, 1},
        {kind3.path.c_str(), 3, 1},
        {kind3.path.c_str(), 4, 0},
        {shortFile.path.c_str(), -1, 0},
        {"/nonexistent/probe.rec", -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.kind));
        EXPECT_EQ(TSerializer::TestFitxer(c.path, c.kind), c.result);
    }
}

TEST(ProbeRecordFile, WriterRoundTripOfThreeLevels)
{
    RecordFile f("");
    TSerializer* w = TSerializer::Open(f.path.c_str(), 1, 0);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(w->CreateHeader(2, 5, 0, 9), 0);
    // The header can be written only once per file; a second attempt gives -16100.
    EXPECT_EQ(w->CreateHeader(2, 5, 0, 9), -16100);
    char a[] = "root", b[] = "child", c[] = "grandchild", d[] = "second";
    EXPECT_EQ(w->WriteRecord(a, 4, 10), 0);
    // Push(-1) goes one level deeper and returns the new level. Records written afterwards carry
    // it, so the level has to be set before WriteRecord.
    EXPECT_EQ(w->Push(-1), 1);
    EXPECT_EQ(w->WriteRecord(b, 5, 11), 0);
    EXPECT_EQ(w->Push(-1), 2);
    EXPECT_EQ(w->WriteRecord(c, 10, 12), 0);
    // Goes from level 2 straight to 0, so the next record is a sibling of the root and not of the
    // child.
    EXPECT_EQ(w->Pop(0), 0);
    EXPECT_EQ(w->WriteRecord(d, 6, 13), 0);
    // The file header, four record headers of 10 bytes and the four bodies: 18 + 40 + 25 = 83. The
    // refused second header must not have added anything.
    EXPECT_EQ(w->GetLength(), 18 + 4 * 10 + 4 + 5 + 10 + 6);
    // The writer is closed before the file is opened again, so that all its output is in place for
    // the reader.
    TSerializer::Close(w);

    EXPECT_EQ(TSerializer::TestFitxer(f.path.c_str(), 2), 1);
    Reader r(f.path);
    struct Want { unsigned id; short level; const char* body; };
    const Want want[] = {{10, 0, "root"}, {11, 1, "child"}, {12, 2, "grandchild"}, {13, 0, "second"}};
    for (const Want& wnt : want) {
        SCOPED_TRACE(wnt.id);
        SER_RECORDHEADER h{};
        void* buf = nullptr;
        unsigned len = 0;
        ASSERT_EQ(r.s->ReadNextRecord(h, buf, &len, wnt.level, nullptr), 0);
        EXPECT_EQ(h.lID, wnt.id);
        EXPECT_EQ(h.iNivell, wnt.level);
        EXPECT_EQ(std::string(static_cast<char*>(buf), len), wnt.body);
        std::free(buf);
    }
}

TEST(ProbeRecordFile, PushPopLevels)
{
    RecordFile f("");
    TSerializer* w = TSerializer::Open(f.path.c_str(), 1, 0);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->Push(-1), 1);
    // An explicit level is taken as it is, even if it skips some: 1 becomes 5. Pop mirrors this,
    // with -1 going up by one and any other value here naming the target level.
    EXPECT_EQ(w->Push(5), 5);
    EXPECT_EQ(w->GetNivell(), 5);
    EXPECT_EQ(w->Pop(-1), 4);
    EXPECT_EQ(w->Pop(1), 1);
    EXPECT_EQ(w->Pop(-1), 0);
    TSerializer::Close(w);
    TSerializer::Close(nullptr);
}

TEST(ProbeRecordFile, SkipRecordToAGivenLevel)
{
    RecordFile f(Header() + Records({{1, 0, "a"},
                                     {2, 1, "b"},
                                     {3, 2, "c"},
                                     {4, 2, "d"},
                                     {5, 1, "e"},
                                     {6, 0, "f"}}));
    Reader r(f.path);
    SER_RECORDHEADER h{};
    ASSERT_EQ(r.s->NextRecord(h, 0, nullptr), 1);
    ASSERT_EQ(r.s->NextRecord(h, 1, nullptr), 1);
    // The three reads go down one level each, so the skip starts from record 3 at level 2.
    ASSERT_EQ(r.s->NextRecord(h, 2, nullptr), 1);
    EXPECT_EQ(h.lID, 3u);
    // Up to level 0: the siblings at 2 and the parent's sibling at 1 go too.
    EXPECT_EQ(r.s->SkipRecord(0, nullptr), 1);
    ASSERT_EQ(r.s->NextRecord(h, -1, nullptr), 1);
    EXPECT_EQ(h.lID, 6u);
}

// A caller's own buffer is neither released nor dropped when the body cannot be read whole.
TEST(ProbeRecordFile, CallerBufferSurvivesShortBody)
{
    RecordFile f(Header() + Records({{5, 0, "abc", 64u}}));
    // As large as the claimed length of 64, while the file holds only 3 body bytes. The read
    // therefore fails for lack of data and not for lack of room.
    char* mine = static_cast<char*>(std::malloc(64));
    std::memset(mine, '#', 64);
    {
        Reader r(f.path);
        // A pointer that is not null hands in the caller's own buffer; the other tests pass null
        // to have one allocated.
        void* buf = mine;
        unsigned len = 0;
        testing::internal::CaptureStdout();
        EXPECT_EQ(r.s->ReadNextRecord(5u, buf, &len, 0, nullptr), -1);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(buf, mine);
    }
    {
        Reader r(f.path);
        void* buf = mine;
        unsigned len = 0;
        SER_RECORDHEADER h{};
        testing::internal::CaptureStdout();
        EXPECT_EQ(r.s->ReadNextRecord(h, buf, &len, 0, nullptr), -1);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(buf, mine);
    }
    // The one release of this block, after both forms have failed. Had either call freed it, this
    // would be a double free.
    std::free(mine);
}
