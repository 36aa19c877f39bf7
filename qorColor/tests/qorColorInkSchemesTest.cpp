// qorColorInkSchemesTest.cpp (qorColor tests)
// The ink-scheme functions through the shared library: folder loads, lookups, stream loads.

#include "qorColor.h"

#include "RecordingHandlerTest.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// A temporary directory that is removed with its contents at the end of the scope. Do not copy it:
// each copy's destructor would remove the same directory.
struct Folder
{
    Folder()
    {
        // mkdtemp writes the final name over the X's, so the pattern has to be a writable array.
        char pattern[] = "/tmp/qorColorInks-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~Folder() { std::system(("rm -rf '" + path + "'").c_str()); }
    void write(const std::string& name, const std::string& text) const
    {
        std::ofstream(path + "/" + name) << text;
    }
    std::string path;
};

// Both texts go in unescaped, so they must not hold XML special characters.
std::string scheme(const std::string& name, const std::string& description)
{
    return "<PrintScheme Name=\"" + name + "\" Description=\"" + description
           + "\"><InkSet><Ink ShortName=\"C\"/></InkSet></PrintScheme>";
}

// The "Description" of a looked-up scheme, or "<none>".
std::string lookup(const char* name)
{
    void* handle = qorColor_GetInkSchemeByName(name);
    if (handle == nullptr)
        return "<none>";
    // Fits 63 bytes plus the closing zero; the result of the read is not checked, so test
    // descriptions have to stay short.
    char text[64] = {};
    unsigned long capacity = sizeof text;
    qorColor_GetAttribute(handle, "Description", text, &capacity);
    qorColor_DeleteInkScheme(&handle);
    return text;
}

}   // namespace

// Runs before any folder load of this process.
TEST(qorColorInkSchemes, AFolderLoadFillsTheListOthersAreSkipped)
{
    EXPECT_EQ(lookup("First"), "<none>");
    EXPECT_EQ(qorColor_LoadInkSchemeFolder(nullptr, 0), -109);

    Folder folder;
    folder.write("A.XML", scheme("First", "capital"));
    folder.write("b.xml", scheme("Second", "small"));
    // A valid scheme that is passed over for its extension, whereas d.xml has the extension but
    // the wrong root element. Neither makes the load fail.
    folder.write("c.txt", scheme("Third", "text"));
    folder.write("d.xml", "<Other Name=\"Fourth\"/>");
    ASSERT_EQ(std::system(("mkdir '" + folder.path + "/sub'").c_str()), 0);
    std::ofstream(folder.path + "/sub/e.xml") << scheme("Fifth", "nested");
    // A link back to the folder does not make the walk go round for ever.
    ASSERT_EQ(symlink(folder.path.c_str(), (folder.path + "/sub/loop").c_str()), 0);

    EXPECT_EQ(qorColor_LoadInkSchemeFolder(folder.path.c_str(), 0), 0);
    EXPECT_EQ(lookup("first"), "capital");    // case is ignored
    EXPECT_EQ(lookup("SECOND"), "small");
    EXPECT_EQ(lookup("Fifth"), "nested");
    EXPECT_EQ(lookup("Third"), "<none>");
    EXPECT_EQ(lookup("Fourth"), "<none>");

    // Lookups hand out independent copies.
    void* copy = qorColor_GetInkSchemeByName("First");
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(qorColor_SetAttribute(copy, "Description", "changed", 7), 0);
    EXPECT_EQ(lookup("First"), "capital");
    qorColor_DeleteInkScheme(&copy);
    EXPECT_EQ(copy, nullptr);

    // An empty folder empties the list.
    Folder empty;
    // A load replaces the whole list instead of adding to it. Later tests that load a folder use
    // this to leave the process-wide list empty behind them.
    EXPECT_EQ(qorColor_LoadInkSchemeFolder(empty.path.c_str(), 0), 0);
    EXPECT_EQ(lookup("First"), "<none>");
}

TEST(qorColorInkSchemes, TheFirstOfTwoEqualNamesIsKept)
{
    Folder folder;
    ASSERT_EQ(std::system(("mkdir '" + folder.path + "/a' '" + folder.path + "/b'").c_str()), 0);
    folder.write("a/one.xml", scheme("Same", "one"));
    folder.write("b/two.xml", scheme("Same", "two"));
    ASSERT_EQ(qorColor_LoadInkSchemeFolder(folder.path.c_str(), 0), 0);
    const std::string found = lookup("same");
    // Which of the two files is met first depends on the directory order, so either is right.
    EXPECT_TRUE(found == "one" || found == "two");
    // Reloading walks in the same order and keeps the same one.
    ASSERT_EQ(qorColor_LoadInkSchemeFolder(folder.path.c_str(), 0), 0);
    EXPECT_EQ(lookup("same"), found);
    Folder empty;
    qorColor_LoadInkSchemeFolder(empty.path.c_str(), 0);
}

TEST(qorColorInkSchemes, UnreadableFilesAreReportedToTheLibrarysHandler)
{
    RecordingHandler own;
    RecordingHandler library;
    // The test binary and the library each keep a current handler: NErrorHandler::set changes the
    // one here, qorColor_SetErrorHandler the one in the library.
    NErrorHandler* previousOwn = NErrorHandler::set(&own);
    void* previousLibrary = qorColor_SetErrorHandler(&library);

    Folder folder;
    folder.write("good.xml", scheme("Good", "good"));
    // The inner element is closed by the wrong tag, so this is not well-formed XML. The file costs
    // one report, while the load still returns 0 and keeps good.xml.
    folder.write("bad.xml", "<PrintScheme><unclosed></PrintScheme>");
    EXPECT_EQ(qorColor_LoadInkSchemeFolder(folder.path.c_str(), 0), 0);
    EXPECT_EQ(lookup("Good"), "good");
    EXPECT_EQ(library.reports.size(), 1u);
    EXPECT_TRUE(own.reports.empty());

    // Both recorders are locals, so the former handlers go back before the test ends.
    qorColor_SetErrorHandler(previousLibrary);
    NErrorHandler::set(previousOwn);
    Folder empty;
    qorColor_LoadInkSchemeFolder(empty.path.c_str(), 0);
}

TEST(qorColorInkSchemes, StreamLoadsNeedXmlButNoValidity)
{
    const char valid[] = "<PrintScheme Name=\"x\"/>";
    const char other[] = "<Scheme Name=\"x\"/>";
    const char broken[] = "<PrintScheme";
    void* a = qorColor_LoadInkSchemeFromStream(valid, sizeof valid - 1, 0);
    // The root element is not PrintScheme, yet the stream load accepts it, unlike the folder load,
    // which skips such a file.
    void* b = qorColor_LoadInkSchemeFromStream(other, sizeof other - 1, 0);
    EXPECT_NE(a, nullptr);
    EXPECT_NE(b, nullptr);
    EXPECT_EQ(qorColor_LoadInkSchemeFromStream(broken, sizeof broken - 1, 0), nullptr);
    EXPECT_EQ(qorColor_LoadInkSchemeFromStream(nullptr, 4, 0), nullptr);
    EXPECT_EQ(lookup("x"), "<none>");    // not added to the list
    qorColor_DeleteInkScheme(&a);
    qorColor_DeleteInkScheme(&b);
    EXPECT_EQ(qorColor_GetInkSchemeByName(nullptr), nullptr);
}

TEST(qorColorInkSchemes, LookupsRunDuringAReload)
{
    Folder folder;
    for (int i = 0; i < 20; ++i)
        folder.write("s" + std::to_string(i) + ".xml", scheme("S" + std::to_string(i), "d"));
    ASSERT_EQ(qorColor_LoadInkSchemeFolder(folder.path.c_str(), 0), 0);
    std::atomic<bool> done{false};
    std::atomic<int> found{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 8; ++t) {
        // The number t is copied because the loop goes on changing it; the rest is captured by
        // reference and has to outlive the threads, which the joins below ensure.
        readers.emplace_back([&, t] {
            while (!done) {
                void* handle = qorColor_GetInkSchemeByName(("s" + std::to_string(t)).c_str());
                if (handle != nullptr)
                    ++found;
                // Also reached with a null handle, which the delete has to accept.
                qorColor_DeleteInkScheme(&handle);
            }
        });
    }
    // EXPECT rather than ASSERT: a return from here would destroy threads that are still joinable,
    // which ends the program.
    for (int round = 0; round < 5; ++round)
        EXPECT_EQ(qorColor_LoadInkSchemeFolder(folder.path.c_str(), 0), 0);
    done = true;
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_GT(found.load(), 0);
    EXPECT_EQ(lookup("S19"), "d");
    Folder empty;
    qorColor_LoadInkSchemeFolder(empty.path.c_str(), 0);
}
