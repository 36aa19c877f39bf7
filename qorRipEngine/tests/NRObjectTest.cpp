// NRObjectTest.cpp (qorRipEngine tests)

#include "NRObject.h"

#include "NRColorations.h"
#include "NRUrl.h"

#include "NErrorHandler.h"
#include "NException.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{

// Checks class records, property answers, checksums, file name changes and copying for NRObject
// and the source classes derived from it. The handler collects the name of each exception reported
// to it; the fixture installs it before a test and requires an empty list afterwards, so an object
// that reports an error fails the test even when its return values look right. NotingUrl overrides
// two virtual methods to expose the order of steps inside a file name change, and ask() runs one
// property query against a prefilled buffer so that untouched bytes can be told from written ones.
class ObjectRecordingHandler : public NErrorHandler
{
public:
    using NErrorHandler::exception;
    // Declaring this override would hide any other base overloads named exception; the using
    // declaration above keeps them visible.
    void exception(const NException& e) override { reports.push_back(e.name()); }
    std::vector<std::string> reports;
};

class NRObjectTest : public testing::Test
{
protected:
    void SetUp() override { previous = NErrorHandler::set(&handler); }
    void TearDown() override
    {
        // The former handler goes back before the check and before the fixture dies, since the
        // installed pointer refers to a member of the fixture.
        NErrorHandler::set(previous);
        EXPECT_TRUE(handler.reports.empty());
    }

    ObjectRecordingHandler handler;
    NErrorHandler* previous = nullptr;
};

uint32_t objectCrcOf(const std::string& bytes)
{
    // A CRC started from 0 with zlib gives an expected value that does not depend on the class
    // under test.
    return static_cast<uint32_t>(
        crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// A file source that notes, in order, what SetFileName makes it do.
class NotingUrl : public NRUrl
{
public:
    int Close() override
    {
        // The note is taken before the throw and reads fileName as it stands now, so it shows
        // whether the old or the new name was in place. The base Close() is not called.
        notes.push_back("close " + fileName.Data(4));
        if (throwOnClose)
            throw NException("close failed", 1);
        return 0;
    }
    void UpdateChecksum() override
    {
        // Forwarding to the base keeps the checksum real while the note records which name it is
        // computed from.
        notes.push_back("checksum " + fileName.Data(4));
        NRUrl::UpdateChecksum();
    }

    std::vector<std::string> notes;
    bool throwOnClose = false;
};

// Asks `object` for `key` with a buffer of `capacity` bytes; the answer, the result and the
// length after the call.
struct Query
{
    int result;
    unsigned long length;
    std::string text;
};

Query ask(NRObject& object, const char* key, unsigned long capacity)
{
    // The buffer has one byte more than the object is told about, and that byte holds a zero. When
    // nothing is written the text therefore still ends, and reads as `capacity` hashes: a refused
    // query with capacity 6 gives "######".
    std::vector<char> buffer(capacity + 1, '#');
    buffer[capacity] = '\0';
    Query query{0, capacity, std::string()};
    // The length goes in as the capacity and comes back as the object left it.
    query.result = object.DataProvider(key, buffer.data(), &query.length);
    query.text = buffer.data();
    return query;
}

TEST_F(NRObjectTest, ClassRecordsFormTheSourceTree)
{
    struct Case
    {
        const NRuntimeClass* record;
        const char* name;
        const NRuntimeClass* base;
        bool creatable;
    };
    const Case cases[] = {
        {NRObject::GetThisClass(), "NRObject", NBaseObject::GetThisClass(), false},
        {NRUrl::GetThisClass(), "NRUrl", NRObject::GetThisClass(), true},
        {NRColorations::GetThisClass(), "NRColorations", NRUrl::GetThisClass(), true},
    };
    // Records are compared by address, so the base getter and a created object must both return
    // the very same record. NRObject's record creates nothing, although the class itself can be
    // constructed directly, as the next test does.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.record->name, c.name);
        EXPECT_EQ(c.record->schema, 0xffff);
        EXPECT_EQ(c.record->baseClassGetter(), c.base);
        std::unique_ptr<NBaseObject> made(c.record->CreateObject());
        EXPECT_EQ(made != nullptr, c.creatable);
        if (made) {
            EXPECT_EQ(made->GetRuntimeClass(), c.record);
        }
    }
}

TEST_F(NRObjectTest, BaseAnswersNothingAndKeepsChecksumZero)
{
    NRObject object;
    object.UpdateChecksum();
    EXPECT_EQ(object.Checksum(), 0u);
    EXPECT_EQ(ask(object, "Source.URL", 100).result, -1);
    NPath folder("/tmp/");
    NString name("x", 4);
    EXPECT_EQ(object.Export(folder, name, 0, nullptr), 0);

    // Observing is a state that the two calls switch on and off; a new object starts with it off.
    EXPECT_FALSE(object.IsObserving());
    object.AddObservers();
    EXPECT_TRUE(object.IsObserving());
    object.RemoveObservers();
    EXPECT_FALSE(object.IsObserving());
}

TEST_F(NRObjectTest, SourceUrlAnswersTheBaseNameInAnyCase)
{
    NRUrl url;
    url.SetFileName(NPath("/some/folder/design.tif"));
    struct Case
    {
        const char* key;
        unsigned long capacity;
        int result;
        unsigned long length;
        const char* text;
    };
    // On success the length becomes that of the text without its zero byte, yet the capacity must
    // hold both: "design" has 6 characters, so 7 bytes are enough and 6 are refused. A refusal
    // leaves the length at the capacity passed in.
    const Case cases[] = {
        {"Source.URL", 100, 0, 6, "design"},
        {"source.url", 100, 0, 6, "design"},
        {"SOURCE.Url", 100, 0, 6, "design"},
        {"Source.URL", 7, 0, 6, "design"},          // room for the zero byte
        {"Source.URL", 6, -1, 6, "######"},         // no room: nothing written, length kept
        {"Source.URL", 1, -1, 1, "#"},
        {"Source", 100, -1, 100, ""},               // group without item
        {"Source.Name", 100, -1, 100, ""},
        {"Document.URL", 100, -1, 100, ""},
        {"", 100, -1, 100, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.key << "\" capacity " << c.capacity);
        const Query query = ask(url, c.key, c.capacity);
        EXPECT_EQ(query.result, c.result);
        EXPECT_EQ(query.length, c.length);
        // Refused queries with 100 bytes skip the text check, because their buffer still holds
        // hashes and not the "" of the table.
        if (c.result == 0 || c.capacity < 10) {
            EXPECT_EQ(query.text, c.text);
        }
    }
    // A null key is refused even with a null buffer.
    unsigned long length = 100;
    EXPECT_EQ(url.DataProvider(nullptr, nullptr, &length), -1);
}

TEST_F(NRObjectTest, ChecksumIsTheCrcOfTheFileName)
{
    // The name holds a two-byte UTF-8 character, so the checksum has to run over the encoded bytes
    // to match.
    const std::string name = "/work/d\xc3\xa9sign.tif";
    NRUrl first;
    NRUrl second;
    NRUrl other;
    first.SetFileName(NPath(name, 4));
    second.SetFileName(NPath(name, 4));
    other.SetFileName(NPath("/work/other.tif"));
    EXPECT_EQ(first.Checksum(), objectCrcOf(name));
    EXPECT_EQ(first.Checksum(), second.Checksum());
    EXPECT_NE(first.Checksum(), other.Checksum());
}

TEST_F(NRObjectTest, SetFileNameClosesBeforeItStoresAndSums)
{
    NotingUrl url;
    url.SetFileName(NPath("/a/old.tif"));
    // The first SetFileName() leaves notes of its own; only those of the second are wanted.
    url.notes.clear();
    url.SetFileName(NPath("/a/new.tif"));
    // Close must still see the old name and the checksum must already see the new one, which fixes
    // the order as close, store, sum.
    EXPECT_EQ(url.notes, (std::vector<std::string>{"close /a/old.tif", "checksum /a/new.tif"}));
    EXPECT_EQ(url.GetFileName().Data(4), "/a/new.tif");
}

TEST_F(NRObjectTest, LoadFromFileSwallowsFailures)
{
    NotingUrl url;
    // The result is 0 although nothing gets opened, so callers have to ask IsOpen() to learn
    // whether a load worked.
    EXPECT_EQ(url.LoadFromFile(NPath("/a/one.xcm")), 0);
    EXPECT_EQ(url.GetFileName().Data(4), "/a/one.xcm");
    EXPECT_FALSE(url.IsOpen());

    // Close throws before the new name is stored, so the object keeps /a/one.xcm. The exception
    // does not leave LoadFromFile(), the result stays 0, and the empty list demanded in TearDown()
    // shows that it is not reported either.
    url.throwOnClose = true;
    EXPECT_EQ(url.LoadFromFile(NPath("/a/two.xcm")), 0);
    EXPECT_EQ(url.GetFileName().Data(4), "/a/one.xcm");
}

TEST_F(NRObjectTest, CopiesCarryConfiguration)
{
    NRObject owner;
    NPath folder("/jobs/");
    NRUrl source;
    source.SetParent(&owner);
    source.SetParentURL(folder);
    source.AddObservers();
    source.SetFileName(NPath("/a/design.tif"));

    NRUrl copy;
    // Assignment carries the parent pointer, parent URL and observing state along with the file
    // name and its checksum.
    copy = source;
    EXPECT_EQ(copy.GetParent(), &owner);
    EXPECT_EQ(copy.ParentURL().Data(4), "/jobs/");
    EXPECT_TRUE(copy.IsObserving());
    EXPECT_EQ(copy.Checksum(), source.Checksum());
    EXPECT_EQ(copy.GetFileName().Data(4), "/a/design.tif");

    // Assigning an object to itself must not lose the name, which would happen if the target were
    // cleared before the source was read.
    NRUrl& self = copy;
    copy = self;
    EXPECT_EQ(copy.GetFileName().Data(4), "/a/design.tif");

}

} // namespace
