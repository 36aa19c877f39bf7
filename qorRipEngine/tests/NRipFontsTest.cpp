// NRipFontsTest.cpp (qorRipCore tests)
// The font registry against the process's fontconfig configuration. The configuration is a
// small file of the test with no font folders, so only the fonts the tests add are known.

#include "NRipFonts.h"

#include "NChecksum.h"
#include "NErrorHandler.h"
#include "NException.h"
#include "QorOperations.h"

#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>
#include <pango/pangofc-fontmap.h>
#include <vips/vips.h>

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace
{

// The tests need the DejaVu fonts installed in this folder. The constant comes first because the
// paths below are built from it during static initialization, in the order written.
const std::string kFontFolder = "/usr/share/fonts/truetype/dejavu/";
const std::string kSans = kFontFolder + "DejaVuSans.ttf";
const std::string kSansBold = kFontFolder + "DejaVuSans-Bold.ttf";
const std::string kSerifItalic = kFontFolder + "DejaVuSerif-Italic.ttf";

// Points HOME, XDG_* and fontconfig at a private folder before anything reads them.
class FontsEnvironment : public testing::Environment
{
public:
    // This has to run before the first fontconfig call in the process, because fontconfig reads
    // its configuration once and then keeps it as the current one.
    void SetUp() override
    {
        char pattern[] = "/tmp/qorRipFonts-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        for (const char* name : {"home", "data", "config", "cache", "fccache"})
            fs::create_directory(root / name);
        setenv("HOME", (root / "home").c_str(), 1);
        setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
        const fs::path config = root / "fonts.conf";
        // The stream is a temporary, so the file is written and closed at the end of this
        // statement, before its path is published in the environment. It names a cache folder and
        // no font folder.
        std::ofstream(config) << "<?xml version=\"1.0\"?>\n<fontconfig><cachedir>"
                              << (root / "fccache").string() << "</cachedir></fontconfig>\n";
        setenv("FONTCONFIG_FILE", config.c_str(), 1);
    }

    void TearDown() override
    {
        std::error_code ignored;
        // The overload with an error code does not throw, so a leftover that can't be removed does
        // not turn into a test failure.
        fs::remove_all(root, ignored);
    }

    fs::path root;
};

// The test framework owns and deletes the environment. This pointer only gives the tests access to
// root, which is filled once SetUp has run.
FontsEnvironment* const gEnvironment = static_cast<FontsEnvironment*>(
    testing::AddGlobalTestEnvironment(new FontsEnvironment));

class RecordingHandler : public NErrorHandler
{
public:
    struct Report
    {
        int code;
        std::string message;
    };

    using NErrorHandler::exception;
    // Overriding some overloads would hide the base's others by name, which is why the using
    // declaration stands before them. Errors that carry no code of their own are recorded with -1.
    void exception(const NException& e) override { reports.push_back({e.code(), e.message()}); }
    void exception(const std::exception& e) override { reports.push_back({-1, e.what()}); }
    void exception() override { reports.push_back({-1, "unknown"}); }

    std::vector<Report> reports;
};

// How often `file` is among the application fonts of the current configuration.
int registrations(const std::string& file)
{
    // The set belongs to the configuration and must not be freed here. It can be null when no
    // application font exists, which the loop condition covers.
    FcFontSet* set = FcConfigGetFonts(FcConfigGetCurrent(), FcSetApplication);
    int count = 0;
    for (int i = 0; set && i < set->nfont; ++i) {
        FcChar8* name = nullptr;
        // The comparison is on the exact text of the path, so two spellings of one file are
        // counted apart.
        if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &name) == FcResultMatch &&
            file == reinterpret_cast<const char*>(name))
            ++count;
    }
    return count;
}

// Counts every application font, whoever added it, so that 0 means the configuration is truly
// empty.
int applicationFonts()
{
    FcFontSet* set = FcConfigGetFonts(FcConfigGetCurrent(), FcSetApplication);
    return set ? set->nfont : 0;
}

std::set<std::string> families(void* map)
{
    PangoFontFamily** list = nullptr;
    int n = 0;
    pango_font_map_list_families(PANGO_FONT_MAP(map), &list, &n);
    std::set<std::string> names;
    for (int i = 0; i < n; ++i)
        names.insert(pango_font_family_get_name(list[i]));
    // Only the array is freed. The families in it belong to the font map, and their names have
    // been copied by now.
    g_free(list);
    return names;
}

class NRipFontsTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // A folder named after the running test keeps font paths from being shared between tests,
        // which matters because registration goes by path and lives in process-wide state.
        folder = gEnvironment->root / testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(folder);
        previous = NErrorHandler::set(&handler);
    }

    void TearDown() override
    {
        // The old handler is put back before the recording one is destroyed with the fixture.
        NErrorHandler::set(previous);
        // A report that a test expects must be cleared by that test; whatever is left here counts
        // as a failure.
        for (const RecordingHandler::Report& report : handler.reports)
            ADD_FAILURE() << "unexpected report " << report.code << ": " << report.message;
        // Every registry of the test is gone, and with the last one the application fonts.
        EXPECT_EQ(applicationFonts(), 0);
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    // A copy of `font` in the test's folder, under `name`.
    std::string copy(const std::string& font, const std::string& name) const
    {
        const fs::path target = folder / name;
        // Overwriting is needed where a test replaces a broken file with a real font under the
        // same name.
        fs::copy_file(font, target, fs::copy_options::overwrite_existing);
        return target.string();
    }

    // Checks the one report of a failed AddFile, code 134 with the path as its message, and then
    // clears it so that TearDown finds nothing. The ASSERT leaves only this helper, not the
    // calling test.
    void expectFontError(const std::string& path)
    {
        ASSERT_EQ(handler.reports.size(), 1u);
        EXPECT_EQ(handler.reports[0].code, 134);
        EXPECT_EQ(handler.reports[0].message, path);
        handler.reports.clear();
    }

    fs::path folder;
    RecordingHandler handler;
    NErrorHandler* previous = nullptr;
};

TEST_F(NRipFontsTest, RegistersEachPathOnceAndNamesItsFace)
{
    struct Case { std::string font; const char* family; const char* style; };
    const Case cases[] = {
        {kSans, "DejaVu Sans", "Book"},
        {kSansBold, "DejaVu Sans", "Bold"},
        {kSerifItalic, "DejaVu Serif", "Italic"},
    };
    NRipFonts fonts;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.font);
        NPath path(copy(c.font, fs::path(c.font).filename()), 4);
        // The second round asks for a path already known. It must fill in the names again,
        // replacing "old", while the number of registrations stays at 1.
        for (int round = 0; round < 2; ++round) {
            NString family("old", 4);
            NString style("old", 4);
            EXPECT_EQ(fonts.AddFile(path, family, style), 0);
            EXPECT_EQ(family.Data(4), c.family);
            EXPECT_EQ(style.Data(4), c.style);
            EXPECT_EQ(registrations(path.Data(4)), 1) << "round " << round;
        }
    }
}

TEST_F(NRipFontsTest, TwoFormsOfOnePathAreTwoFiles)
{
    const std::string absolute = copy(kSans, "Sans.ttf");
    // Both texts lead to the same file on disk, but the registry goes by the text.
    const std::string relative = fs::relative(absolute, fs::current_path()).string();
    ASSERT_NE(relative, absolute);

    NRipFonts fonts;
    // Each form comes up twice, with the other in between, so the later calls show that both are
    // remembered.
    for (const std::string& text : {absolute, relative, absolute, relative}) {
        NPath path(text, 4);
        NString family, style;
        EXPECT_EQ(fonts.AddFile(path, family, style), 0);
        EXPECT_EQ(family.Data(4), "DejaVu Sans");
    }
    EXPECT_EQ(registrations(absolute), 1);
    EXPECT_EQ(registrations(relative), 1);
}

// Paths of equal length whose endings have one CRC-32 share the checksum; they are still two
// files with their own names.
TEST_F(NRipFontsTest, PathsWithOneChecksumStayTwoFonts)
{
    const std::string book = copy(kSans, "plumless");
    const std::string bold = copy(kSansBold, "buckeroo");
    NChecksum first, second;
    first.Update(book);
    second.Update(bold);
    // The test is meaningless unless the two checksums really collide, so this premise is checked
    // first. The names also lack a font extension, so the fonts are told by their content.
    ASSERT_EQ(first.Checksum(), second.Checksum());

    NRipFonts fonts;
    for (const auto& [text, style] : {std::pair{book, "Book"}, std::pair{bold, "Bold"}}) {
        NPath path(text, 4);
        NString family, found;
        EXPECT_EQ(fonts.AddFile(path, family, found), 0);
        EXPECT_EQ(found.Data(4), style);
        EXPECT_EQ(registrations(text), 1);
    }
}

TEST_F(NRipFontsTest, AFileThatIsNoFontFailsAndIsTriedAgain)
{
    struct Case { const char* name; const char* bytes; };
    // A null text means that no file is created at all, in contrast to the empty one.
    const Case cases[] = {
        {"text.ttf", "not a font\n"},
        {"empty.ttf", ""},
        {"missing.ttf", nullptr},
    };
    NRipFonts fonts;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = (folder / c.name).string();
        if (c.bytes)
            std::ofstream(file) << c.bytes;
        NPath path(file, 4);
        NString family("kept", 4);
        NString style("kept", 4);

        // A failure returns -1 and leaves both output strings as they were.
        EXPECT_EQ(fonts.AddFile(path, family, style), -1);
        expectFontError(file);
        EXPECT_EQ(family.Data(4), "kept");
        EXPECT_EQ(style.Data(4), "kept");
        EXPECT_EQ(registrations(file), 0);

        // Nothing was recorded, so the same path is read again once it holds a font.
        copy(kSans, c.name);
        EXPECT_EQ(fonts.AddFile(path, family, style), 0);
        EXPECT_EQ(family.Data(4), "DejaVu Sans");
        EXPECT_EQ(registrations(file), 1);
    }
}

TEST_F(NRipFontsTest, FontMapIsMadeOnceAndReleasedOnce)
{
    // Held by pointer so that the registry can be destroyed in the middle of the test.
    auto fonts = std::make_unique<NRipFonts>();
    void* map = fonts->FontMap();
    ASSERT_NE(map, nullptr);
    EXPECT_TRUE(PANGO_IS_FC_FONT_MAP(map));
    EXPECT_EQ(fonts->FontMap(), map);

    // The extra reference keeps the map alive after the registry is gone. A count of exactly 1
    // afterwards is the test's own, so the registry gave up its reference and did so once.
    g_object_ref(map);
    fonts.reset();
    EXPECT_EQ(G_OBJECT(map)->ref_count, 1u);
    g_object_unref(map);
}

TEST_F(NRipFontsTest, FontMapSeesFontsAddedAfterIt)
{
    NRipFonts fonts;
    void* map = fonts.FontMap();
    EXPECT_EQ(families(map).count("DejaVu Sans"), 0u);

    NPath path(copy(kSans, "Sans.ttf"), 4);
    NString family, style;
    ASSERT_EQ(fonts.AddFile(path, family, style), 0);
    // The same map pointer is asked again without a new call to FontMap, so AddFile itself must
    // have told the map of the change.
    EXPECT_EQ(families(map).count("DejaVu Sans"), 1u);

    // LoadFontFile has to refresh the map as well, not just AddFile.
    EXPECT_TRUE(fonts.LoadFontFile(NPath(copy(kSerifItalic, "Serif.ttf"), 4)));
    EXPECT_EQ(families(map).count("DejaVu Serif"), 1u);
}

// Fonts registered while labels at several resolutions are laid out through the registry's map
// on other threads: telling the map empties its caches, so it waits for the layouts.
TEST_F(NRipFontsTest, FontsRegisteredWhileTextIsLaidOut)
{
    ASSERT_EQ(VIPS_INIT("NRipFontsTest"), 0);
    NRipFonts fonts;
    NString family, style;
    NPath sans(copy(kSans, "Sans.ttf"), 4);
    // The labels below name DejaVu Sans, so that font is registered before any thread starts.
    ASSERT_EQ(fonts.AddFile(sans, family, style), 0);
    void* map = fonts.FontMap();
    // The copies are made up front on this thread, so the adding thread spends its time on
    // registration alone and overlaps with the layouts.
    std::vector<std::string> files;
    for (int i = 0; i < 12; ++i)
        files.push_back(copy(i % 2 ? kSansBold : kSerifItalic, "F" + std::to_string(i) + ".ttf"));
    // The threads only count failures; the check is made on the main thread after they have ended.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int k = 0; k < 3; ++k)
        threads.emplace_back([&, k] {
            for (int round = 0; round < 30; ++round) {
                VipsImage* out = vips_image_new();
                // The resolutions are 72, 96 and 120. Adding k shifts the cycle, so threads in the
                // same round use different ones.
                const double dpi = 72 + 24 * ((round + k) % 3);
                if (qor_text(out, "Sample <b>bold</b>", "DejaVu Sans 20", 0, 0, dpi, dpi, map))
                    ++failures;
                g_object_unref(out);
            }
        });
    threads.emplace_back([&] {
        for (const std::string& file : files)
            if (!fonts.LoadFontFile(NPath(file, 4)))
                ++failures;
    });
    // The threads use the map, the file list and the counter by reference, so they must be joined
    // before those are read or go out of scope.
    for (std::thread& t : threads)
        t.join();
    // The error text of libvips is shared by the process and is emptied here so that it does not
    // leak into later tests.
    vips_error_clear();
    EXPECT_EQ(failures, 0);
}

TEST_F(NRipFontsTest, FontsStayUntilTheLastRegistryGoes)
{
    const std::string book = copy(kSans, "Book.ttf");
    const std::string bold = copy(kSansBold, "Bold.ttf");
    auto first = std::make_unique<NRipFonts>();
    auto second = std::make_unique<NRipFonts>();
    NString family, style;
    NPath bookPath(book, 4);
    NPath boldPath(bold, 4);
    ASSERT_EQ(first->AddFile(bookPath, family, style), 0);
    ASSERT_EQ(second->AddFile(boldPath, family, style), 0);

    // The registry that added Book is gone, yet its font stays because the second one still lives.
    first.reset();
    EXPECT_EQ(registrations(book), 1);
    EXPECT_EQ(registrations(bold), 1);

    // A registry made after another went counts as live too.
    auto third = std::make_unique<NRipFonts>();
    // Now both registries that added fonts are gone. The third added none, but while it lives the
    // fonts are kept; its end clears them.
    second.reset();
    EXPECT_EQ(registrations(bold), 1);
    third.reset();
    EXPECT_EQ(applicationFonts(), 0);
}

// Registries that added nothing clear nothing: fonts that other code made application fonts
// stay, and the last registry to go after one did add clears them all.
TEST_F(NRipFontsTest, OnlyRegistriesThatAddedFontsClearThem)
{
    const std::string other = copy(kSans, "Other.ttf");
    const std::string book = copy(kSansBold, "Book.ttf");
    ASSERT_TRUE(FcConfigAppFontAddFile(FcConfigGetCurrent(),
                                       reinterpret_cast<const FcChar8*>(other.c_str())));
    // The registry is made and destroyed within this statement.
    std::make_unique<NRipFonts>().reset();
    auto idle = std::make_unique<NRipFonts>();
    // Making a font map does not count as adding a font, so this registry too must leave the
    // foreign one alone.
    idle->FontMap();
    idle.reset();
    EXPECT_EQ(registrations(other), 1);

    auto adding = std::make_unique<NRipFonts>();
    NString family, style;
    NPath bookPath(book, 4);
    ASSERT_EQ(adding->AddFile(bookPath, family, style), 0);
    adding.reset();
    // The clearing is not selective: Other.ttf goes along with Book.ttf.
    EXPECT_EQ(applicationFonts(), 0);
}

TEST_F(NRipFontsTest, LoadFontFileRegistersWithoutRecording)
{
    struct Case { const char* name; const char* font; const char* bytes; bool accepted; };
    // The pointer from c_str stays valid because kSans is a constant that lives as long as the
    // process. A case without font and bytes stands for a missing file.
    const Case cases[] = {
        {"Sans.ttf", kSans.c_str(), nullptr, true},
        {"text.ttf", nullptr, "not a font\n", false},
        {"missing.ttf", nullptr, nullptr, false},
    };
    NRipFonts fonts;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = (folder / c.name).string();
        if (c.font)
            copy(c.font, c.name);
        if (c.bytes)
            std::ofstream(file) << c.bytes;
        // Refusal is told by the return value alone. No report may arrive, or TearDown would fail
        // the test.
        EXPECT_EQ(fonts.LoadFontFile(NPath(file, 4)), c.accepted);
        EXPECT_EQ(registrations(file), c.accepted ? 1 : 0);
    }

    // The loaded file is not in the list: adding it registers it a second time.
    NPath path((folder / "Sans.ttf").string(), 4);
    NString family, style;
    EXPECT_EQ(fonts.AddFile(path, family, style), 0);
    EXPECT_EQ(registrations(path.Data(4)), 2);
}

TEST_F(NRipFontsTest, LoadSystemFontsNeedsBothFolders)
{
    const fs::path data = folder / "data";
    fs::create_directories(data);
    // The user's font folder is looked up through this variable, so the test points it at a folder
    // that has no fonts subfolder yet.
    setenv("XDG_DATA_HOME", data.c_str(), 1);

    NRipFonts fonts;
    // Without a user fonts folder the system fonts are still added.
    EXPECT_FALSE(fonts.LoadSystemFonts());
    // The false result speaks of the missing user folder only; the system font was registered by
    // the same call.
    EXPECT_EQ(registrations(kSans), 1);

    fs::create_directories(data / "fonts");
    fs::copy_file(kSerifItalic, data / "fonts" / "Mine.ttf");
    EXPECT_TRUE(fonts.LoadSystemFonts());
    EXPECT_EQ(registrations((data / "fonts" / "Mine.ttf").string()), 1);

    // The variable belongs to the whole process and is put back for the tests that follow. The
    // checks above are the kind that carry on after a failure, so this line is still reached.
    setenv("XDG_DATA_HOME", (gEnvironment->root / "data").c_str(), 1);
}

// Registries come and go on several threads while one stays: its font is never cleared, and
// each thread reads its own font's names.
TEST_F(NRipFontsTest, RegistriesOnSeveralThreads)
{
    const std::string kept = copy(kSans, "Kept.ttf");
    // This registry lives through the whole test, so none of those made in the threads is ever the
    // last one to go.
    NRipFonts stays;
    NPath keptPath(kept, 4);
    NString family, style;
    ASSERT_EQ(stays.AddFile(keptPath, family, style), 0);

    const std::string bold = copy(kSansBold, "Bold.ttf");
    // Each thread has its own slot, so the counts need no lock; they are read after the join.
    std::vector<int> failures(4, 0);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < failures.size(); ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 5; ++round) {
                // A new registry in each round makes creation and destruction overlap between the
                // threads, all adding the same path.
                NRipFonts fonts;
                NPath path(bold, 4);
                NString threadFamily, threadStyle;
                if (fonts.AddFile(path, threadFamily, threadStyle) != 0 ||
                    threadStyle.Data(4) != "Bold")
                    ++failures[t];
            }
        });
    for (std::thread& thread : threads)
        thread.join();

    for (int failed : failures)
        EXPECT_EQ(failed, 0);
    // Twenty registries have come and gone by now, four threads with five rounds each, and the
    // font of the one that stayed is still registered once.
    EXPECT_EQ(registrations(kept), 1);
}

TEST(NRipFonts, RuntimeClass)
{
    const NRuntimeClass* record = NRipFonts::GetThisClass();
    EXPECT_EQ(record->name, "NRipFonts");
    EXPECT_EQ(record->schema, 0xffff);
    // The record makes an object without its class being named here. The caller owns it, and
    // IsKindOf confirms that it is of the recorded class.
    std::unique_ptr<NBaseObject> made(record->CreateObject());
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(made->IsKindOf(NRipFonts::GetThisClass()));
}

} // namespace
