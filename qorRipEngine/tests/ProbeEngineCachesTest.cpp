// ProbeEngineCachesTest.cpp (qorRipEngine tests)
// Outside probes of what the engine keeps between calls: the format found for a file, the
// resolver's walk of the job folder and the state numbers of XML containers. Every answer must
// be the one a fresh look at the file, folder or document gives.

#include "ImageSourcesTestSupport.h"
#include "NRipBaseObject.h"
#include "NRipEncodingOptions.h"
#include "NRipJob.h"
#include "NRipObject.h"
#include "NRipOutput.h"
#include "NRipUtils.h"
#include "NXML.h"
#include "QorVImage.h"

#include <gtest/gtest.h>
#include <vips/vips.h>
#include <vips/vips7compat.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

// A document parsed from text, owned by the caller.
NXML* parsedXML(const std::string& text)
{
    auto* xml = new NXML;
    if (!xml->SetAsString(text))
        ADD_FAILURE() << "fixture does not parse: " << text;
    return xml;
}

class ProbeEngineCachesTest : public ImageSourcesTest
{
protected:
    // What libvips itself finds in the file now: the first suffix of the format, or none.
    static std::optional<std::string> freshSuffix(const std::string& file)
    {
        VipsFormatClass* format = vips_format_for_file(file.c_str());
        vips_error_clear();
        if (!format)
            return std::nullopt;
        return std::string(format->suffs && format->suffs[0] ? format->suffs[0] : "");
    }
    static std::string freshLoader(const std::string& file)
    {
        const char* loader = vips_foreign_find_load(file.c_str());
        vips_error_clear();
        return loader ? loader : "";
    }
    static std::string keptLoader(const std::string& file)
    {
        VipsObject* op = NRipUtils::_loaderFor(file);
        if (!op)
            return "";
        std::string name = G_OBJECT_TYPE_NAME(op);
        g_object_unref(op);
        return name;
    }
    // Sets both times of the file to exactly `when`.
    static void setTimes(const std::string& file, const timespec& when)
    {
        const timespec both[2] = {when, when};
        ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), both, 0), 0);
    }
    // Bytes of a TIFF and of a non-image file of exactly the same length.
    std::string tiffBytes()
    {
        const std::string saved = path("saved.tif");
        saveImage(patternImage(8, 6, 3, 72), saved, "tiffsave", nullptr);
        return fileBytes(saved);
    }
    static std::string plainBytes(size_t size) { return std::string(size, 'q'); }

    std::unique_ptr<NRipJob> job(const std::string& text)
    {
        std::unique_ptr<NXML> data(parsedXML(text));
        NPath where(folder + "/");
        return std::make_unique<NRipJob>(data.get(), where, nullptr, nullptr, nullptr);
    }
    static void workingCopies(NRipJob& j)
    {
        for (auto it = j.SourcesAddr()->Begin(); it != j.SourcesAddr()->End(); ++it)
            (*it)->NRipBaseObject::Refactor(0, nullptr);
    }
    static std::string resolved(NRipJob& j, const std::string& reference, int& result)
    {
        char* text = nullptr;
        result = NRipJob::ResolveSource(reference.c_str(), reference.c_str(), &text, &j);
        std::string answer = text ? text : "";
        std::free(text);
        return answer;
    }
    void makeFolder(const std::string& relative)
    {
        ASSERT_EQ(mkdir(path(relative).c_str(), 0700), 0) << relative;
    }
};

const char* const kOneSource =
    "<Job><Sources><Source Id=\"1\" URL=\"/data/Cotton.tif\"/></Sources></Job>";

} // namespace

// ---- The format kept per file ---------------------------------------------------------------

// A file replaced by one of another format, of the same size and with the same times set back
// exactly, is recognised as what it now holds, however it was replaced.
TEST_F(ProbeEngineCachesTest, FileReplacedWithSameSizeAndTimesIsRecognisedAgain)
{
    const std::string tiff = tiffBytes();
    const std::string plain = plainBytes(tiff.size());
    const std::string file = path("picture.img");
    const timespec when{1700000000, 123456789};
    enum class How { InPlace, Rename, RemoveAndCreate };
    const struct
    {
        How how;
        const char* name;
    } ways[] = {
        {How::InPlace, "in place"},
        {How::Rename, "by rename"},
        {How::RemoveAndCreate, "removed and created"},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        // Twice each way: from TIFF to plain bytes and back.
        const std::string* contents[] = {&tiff, &plain, &tiff};
        writeFile(file, *contents[0]);
        setTimes(file, when);
        for (int step = 0; step < 3; ++step) {
            SCOPED_TRACE(step);
            if (step > 0) {
                switch (way.how) {
                case How::InPlace:
                    writeFile(file, *contents[step]);
                    break;
                case How::Rename:
                    writeFile(path("next.img"), *contents[step]);
                    setTimes(path("next.img"), when);
                    ASSERT_EQ(std::rename(path("next.img").c_str(), file.c_str()), 0);
                    break;
                case How::RemoveAndCreate:
                    ASSERT_EQ(std::remove(file.c_str()), 0);
                    writeFile(file, *contents[step]);
                    break;
                }
                setTimes(file, when);
            }
            struct stat st {};
            ASSERT_EQ(stat(file.c_str(), &st), 0);
            ASSERT_EQ(static_cast<size_t>(st.st_size), tiff.size());
            ASSERT_EQ(st.st_mtim.tv_sec, when.tv_sec);
            ASSERT_EQ(st.st_mtim.tv_nsec, when.tv_nsec);
            for (int round = 0; round < 2; ++round) {
                EXPECT_EQ(NRipUtils::_formatSuffix(file), freshSuffix(file));
                EXPECT_EQ(keptLoader(file), freshLoader(file));
            }
        }
    }
    EXPECT_STREQ(vips_error_buffer(), "");
}

namespace {

// A format and a loader that the test registers with libvips while it runs: files that start
// with "qqqq".
gboolean startsWithQ(const char* file)
{
    char head[4] = {0, 0, 0, 0};
    FILE* f = std::fopen(file, "rb");
    if (!f)
        return FALSE;
    const size_t got = std::fread(head, 1, 4, f);
    std::fclose(f);
    return got == 4 && std::string(head, 4) == "qqqq";
}
int noImage(const char*, VipsImage*) { return -1; }
const char* qSuffixes[] = {".qqq", nullptr};

struct ProbeQFormat
{
    VipsFormat parent;
};
struct ProbeQFormatClass
{
    VipsFormatClass parent;
};
G_DEFINE_TYPE(ProbeQFormat, probe_q_format, VIPS_TYPE_FORMAT)
void probe_q_format_class_init(ProbeQFormatClass* klass)
{
    auto* object = VIPS_OBJECT_CLASS(klass);
    object->nickname = "probeq";
    object->description = "probe format";
    auto* format = reinterpret_cast<VipsFormatClass*>(klass);
    format->is_a = startsWithQ;
    format->header = noImage;
    format->load = noImage;
    format->suffs = qSuffixes;
}
void probe_q_format_init(ProbeQFormat*) {}

struct ProbeQLoad
{
    VipsForeignLoad parent;
    char* filename;
};
struct ProbeQLoadClass
{
    VipsForeignLoadClass parent;
};
G_DEFINE_TYPE(ProbeQLoad, probe_q_load, VIPS_TYPE_FOREIGN_LOAD)
int noHeader(VipsForeignLoad*) { return -1; }
void probe_q_load_class_init(ProbeQLoadClass* klass)
{
    auto* gobject = G_OBJECT_CLASS(klass);
    gobject->set_property = vips_object_set_property;
    gobject->get_property = vips_object_get_property;
    auto* object = VIPS_OBJECT_CLASS(klass);
    object->nickname = "probeqload";
    object->description = "probe loader";
    auto* foreign = reinterpret_cast<VipsForeignClass*>(klass);
    foreign->suffs = qSuffixes;
    auto* load = reinterpret_cast<VipsForeignLoadClass*>(klass);
    load->is_a = startsWithQ;
    load->header = noHeader;
    load->load = noHeader;
    VIPS_ARG_STRING(klass, "filename", 1, "Filename", "File to load from",
                    VIPS_ARGUMENT_REQUIRED_INPUT, G_STRUCT_OFFSET(ProbeQLoad, filename), nullptr);
}
void probe_q_load_init(ProbeQLoad*) {}

} // namespace

// A format registered after a file was looked at is found for it at the next look.
TEST_F(ProbeEngineCachesTest, AFormatRegisteredLaterIsFoundForAFileSeenBefore)
{
    const std::string file = path("plain.qqq");
    writeFile(file, "qqqq and more");
    EXPECT_EQ(NRipUtils::_formatSuffix(file), freshSuffix(file));
    EXPECT_EQ(keptLoader(file), freshLoader(file));
    g_type_class_unref(g_type_class_ref(probe_q_format_get_type()));
    g_type_class_unref(g_type_class_ref(probe_q_load_get_type()));
    ASSERT_EQ(freshSuffix(file), std::optional<std::string>(".qqq"));
    ASSERT_EQ(freshLoader(file), "ProbeQLoad");
    EXPECT_EQ(NRipUtils::_formatSuffix(file), freshSuffix(file));
    EXPECT_EQ(keptLoader(file), freshLoader(file));
}

// Threads that look at their own files, each rewritten in another format between looks, all
// get what libvips finds in the file now.
TEST_F(ProbeEngineCachesTest, FormatsKeptForFilesOfSeveralThreadsStayTheirOwn)
{
    const std::string tiff = tiffBytes();
    const std::string plain = plainBytes(tiff.size());
    const timespec when{1700000000, 5};
    std::vector<std::string> files;
    for (int t = 0; t < 4; ++t)
        files.push_back(path("thread" + std::to_string(t) + ".img"));
    std::vector<int> wrong(files.size(), 0);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < files.size(); ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                writeFile(files[t], (round + t) % 2 ? plain : tiff);
                const timespec both[2] = {when, when};
                utimensat(AT_FDCWD, files[t].c_str(), both, 0);
                if (NRipUtils::_formatSuffix(files[t]) != freshSuffix(files[t]) ||
                    keptLoader(files[t]) != freshLoader(files[t]))
                    ++wrong[t];
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (size_t t = 0; t < files.size(); ++t)
        EXPECT_EQ(wrong[t], 0) << files[t];
}

// ---- The resolver's walk of the job folder --------------------------------------------------

// Names that differ only in case, dot files and folders, names that are not UTF-8, folders
// reached again through links, and a deep tree: the first match of the sorted walk wins.
TEST_F(ProbeEngineCachesTest, ResolverWalkFindsTheFirstMatchOfTheSortedWalk)
{
    makeFolder("b");
    makeFolder(".dot");
    makeFolder("c");
    makeFolder("\xff-raw");
    writeFile(path("b/silk.TIF"), "x");
    writeFile(path("b/Silk.tif"), "x");          // 'S' sorts before 's'
    writeFile(path(".dot/Wool.tif"), "x");
    writeFile(path("c/wool.tif"), "x");
    writeFile(path("c/\xe9t\xe9.tif"), "x");     // Latin-1 bytes, not UTF-8
    writeFile(path("\xff-raw/Linen.tif"), "x");
    ASSERT_EQ(symlink(path("c").c_str(), path("a-link").c_str()), 0);
    ASSERT_EQ(symlink(path("b").c_str(), path("c/back").c_str()), 0);
    std::string deep = "d";
    makeFolder(deep);
    for (int level = 0; level < 40; ++level) {
        deep += "/n";
        makeFolder(deep);
    }
    writeFile(path(deep + "/Deep.tif"), "x");
    auto j = job(kOneSource);
    workingCopies(*j);

    const struct
    {
        std::string reference;
        std::string expected;
    } cases[] = {
        {"any/SILK.tif", path("b/Silk.tif")},
        {"wool.TIF", path(".dot/Wool.tif")},
        {"Linen.tif", path("\xff-raw/Linen.tif")},
        {"deep.tif", path(deep + "/Deep.tif")},
        {"Cotton.tif", "/data/Cotton.tif"},
        {"Hemp.tif", ""},
    };
    for (int round = 0; round < 2; ++round) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.reference);
            int result = 0;
            EXPECT_EQ(resolved(*j, c.reference, result), c.expected);
            EXPECT_EQ(result, c.expected.empty() ? -1 : static_cast<int>(c.expected.size()) + 5);
        }
    }
}

// The walk reads the folder as it is at each call: files removed, added or renamed between two
// calls, and folders that appear, change the answer at once.
TEST_F(ProbeEngineCachesTest, ResolverSeesTheFolderAsItIsNow)
{
    makeFolder("m");
    makeFolder("z");
    writeFile(path("m/Silk.tif"), "x");
    writeFile(path("z/SILK.tif"), "x");
    auto j = job(kOneSource);
    workingCopies(*j);
    int result = 0;
    EXPECT_EQ(resolved(*j, "Silk.tif", result), path("m/Silk.tif"));

    ASSERT_EQ(std::remove(path("m/Silk.tif").c_str()), 0);
    EXPECT_EQ(resolved(*j, "Silk.tif", result), path("z/SILK.tif"));

    makeFolder("a");
    writeFile(path("a/silk.tif"), "x");
    EXPECT_EQ(resolved(*j, "Silk.tif", result), path("a/silk.tif"));

    ASSERT_EQ(std::rename(path("a/silk.tif").c_str(), path("a/other.tif").c_str()), 0);
    EXPECT_EQ(resolved(*j, "Silk.tif", result), path("z/SILK.tif"));
    EXPECT_EQ(resolved(*j, "other.tif", result), path("a/other.tif"));

    ASSERT_EQ(std::remove(path("z/SILK.tif").c_str()), 0);
    EXPECT_EQ(resolved(*j, "Silk.tif", result), "");
    EXPECT_EQ(result, -1);
}

// ---- XML container state numbers ------------------------------------------------------------

// Whenever what a container answers changes, its generation has changed too, whichever
// container or call made the change.
TEST_F(ProbeEngineCachesTest, ContainerGenerationFollowsEveryChangeOfWhatItAnswers)
{
    NXML job;
    ASSERT_TRUE(job.SetAsString("<Job><Page w=\"1\"><Object Id=\"1\" left=\"2\"/></Page></Job>"));
    NXML page;
    ASSERT_TRUE(job.GetObjectForKey("Job.Page", page, -1));
    NXML object;
    ASSERT_TRUE(page.GetObjectForKey("Page.Object", object, -1));

    auto read = [](NXML& xml, const char* name) {
        std::string value;
        return xml.GetMainAttributeByName(name, value) ? value : std::string("(none)");
    };
    struct Seen
    {
        uint64_t generation;
        std::string w, left, key;
    };
    auto seen = [&]() {
        return std::vector<Seen>{
            {page.Generation(), read(page, "w"), "", page.GetMainKey()},
            {object.Generation(), "", read(object, "left"), object.GetMainKey()}};
    };
    const struct
    {
        const char* change;
        std::function<bool()> apply;
    } changes[] = {
        {"job edits the page", [&] { return job.SetAttributeForKey("Job.Page", "w", "5"); }},
        {"job edits the object",
         [&] { return job.SetAttributeForKey("Job.Page.Object", "left", "9"); }},
        {"page edits the object",
         [&] { return page.SetAttributeForKey("Page.Object", "left", "7"); }},
        {"job replaces its document",
         [&] { return job.SetAsString("<Job><Page w=\"3\"><Object left=\"4\"/></Page></Job>"); }},
        {"page edits itself", [&] { return page.SetAttributeForKey("Page", "w", "8"); }},
        {"page is assigned another", [&] { NXML other; other.SetAsString("<Page w=\"11\"/>"); page = other; return true; }},
        {"object is cloned from another", [&] { NXML other; other.SetAsString("<Thing left=\"12\"/>"); object.Clone(other); return true; }},
        {"object's attribute removed", [&] { return object.RemoveAttributeForKey("Thing", "left"); }},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.change);
        const std::vector<Seen> before = seen();
        EXPECT_TRUE(c.apply());
        const std::vector<Seen> after = seen();
        for (size_t i = 0; i < before.size(); ++i) {
            SCOPED_TRACE(i == 0 ? "page" : "object");
            const bool answersChanged = before[i].w != after[i].w ||
                                        before[i].left != after[i].left ||
                                        before[i].key != after[i].key;
            if (answersChanged)
                EXPECT_NE(before[i].generation, after[i].generation)
                    << "w " << before[i].w << "->" << after[i].w << ", left " << before[i].left
                    << "->" << after[i].left;
        }
    }
}

// ---- Parent values kept during a composition ------------------------------------------------

// Within a scope of kept parent values, each of the two containers of the parent answers for
// itself, whatever was asked first, and a parent given other data answers from it at once.
TEST_F(ProbeEngineCachesTest, KeptParentValuesAnswerPerContainerAndData)
{
    std::unique_ptr<NXML> top(parsedXML("<Width>5</Width>"));
    NRipBaseObject root("Width", top.get(), nullptr);
    ASSERT_EQ(root.NRipBaseObject::Refactor(0, nullptr), 0);
    ASSERT_TRUE(root.SetAsString(1, "<Width>6</Width>"));
    std::unique_ptr<NXML> leaf(parsedXML("<Leaf/>"));
    NRipBaseObject child("Leaf", leaf.get(), &root);
    ASSERT_EQ(child.NRipBaseObject::Refactor(0, nullptr), 0);
    std::unique_ptr<NXML> seven(parsedXML("<Width>7</Width>"));
    std::unique_ptr<NXML> eight(parsedXML("<Width>8</Width>"));

    auto width = [&](int which) {
        NString value;
        return child.ParentValueForKey("Width", value, which) ? std::string(value.Data())
                                                              : std::string("<none>");
    };
    auto number = [&](int which) {
        double value = -1;
        return child.ParentValueForKey("Width", &value, which) ? value : -2.0;
    };
    const std::string plain0 = width(0), plain1 = width(1);
    EXPECT_EQ(plain0, "5");
    EXPECT_EQ(plain1, "6");
    {
        const NRipBaseObject::ParentValuesScope scope;
        EXPECT_EQ(width(0), plain0);
        EXPECT_EQ(width(1), plain1);
        EXPECT_EQ(number(1), 6.0);
        EXPECT_EQ(number(0), 5.0);
    }
    {
        const NRipBaseObject::ParentValuesScope scope;
        EXPECT_EQ(number(1), 6.0);
        EXPECT_EQ(width(0), plain0);
        EXPECT_EQ(width(1), plain1);
    }
    {
        const NRipBaseObject::ParentValuesScope scope;
        ASSERT_EQ(root.SetData(seven.get()), 0);
        EXPECT_EQ(width(0), "7");
        ASSERT_EQ(root.SetData(eight.get()), 0);
        EXPECT_EQ(width(0), "8");
        EXPECT_EQ(number(0), 8.0);
    }
    std::string inScope1;
    {
        // Changed by another thread, through the element and through another container.
        const NRipBaseObject::ParentValuesScope scope;
        EXPECT_EQ(width(0), "8");
        std::thread([&] { root.SetAsString(0, "<Width>9</Width>"); }).join();
        EXPECT_EQ(width(0), "9");
        std::thread([&] {
            std::unique_ptr<NXML> other(parsedXML("<Other/>"));
            other->SetAttributeForKey("Other", "x", "1");
        }).join();
        EXPECT_EQ(width(0), "9");
        std::thread([&] { ASSERT_TRUE(root.SetValueForKey("Width", "10", 0)); }).join();
        EXPECT_EQ(width(0), "10");
        inScope1 = width(1);
    }
    EXPECT_EQ(width(1), inScope1);
}

// ---- Object boxes kept in absolute units ----------------------------------------------------

namespace {

// The element above an object, giving one source image that the test may swap.
class SwappableSourceHolder : public NRipBaseObject
{
public:
    SwappableSourceHolder() : NRipBaseObject("Page", nullptr) {}
    bool SourceImagebyID(const NString& id, QorVImage& out, NRipBasePtrArray*) override
    {
        if (std::string(id.Data()) != "7" || !image.isValid())
            return false;
        out = image;
        return true;
    }
    QorVImage image;
};

std::unique_ptr<NRipObject> objectUnder(const std::string& text, NBaseObject* parent)
{
    auto object = std::make_unique<NRipObject>(parent);
    std::unique_ptr<NXML> xml(parsedXML(text));
    EXPECT_EQ(object->SetData(xml.get()), 0) << text;
    EXPECT_EQ(object->NRipTransformable::Refactor(0, nullptr), 0) << text;
    return object;
}

std::vector<double> boundsOf(NRipObject& object, int which)
{
    double top = -1, left = -1, width = -1, height = -1;
    object.GetBounds(&top, &left, &width, &height, which);
    return {top, left, width, height};
}

} // namespace

// An object whose attributes stay the same while its source image changes size or resolution
// gets the box a fresh object gets with the new image, in every unit.
TEST_F(ProbeEngineCachesTest, ObjectBoxFollowsItsSourceImageWhileAttributesStay)
{
    // Whether the box depends on the image, so that the swap must show.
    const struct
    {
        const char* text;
        bool followsImage;
    } cases[] = {
        {"SourceID=\"7\" top=\"10mm\" left=\"12\" width=\"1in\" height=\"30pt\"", false},
        {"SourceID=\"7\" top=\"100px\" left=\"20px\"", true},
        {"SourceID=\"7\" left=\"50%\" height=\"25%\"", true},
        {"SourceID=\"7\" width=\"2rp\" height=\"1rp\"", true},
        {"left=\"50%\" top=\"3\"", false},
    };
    SwappableSourceHolder holder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string xml = std::string("<Object Id=\"1\" ") + c.text + "/>";
        holder.image = patternImage(1000, 400, 1, 100, VIPS_INTERPRETATION_B_W);
        auto kept = objectUnder(xml, &holder);
        std::vector<double> before[2];
        for (int which = 0; which < 2; ++which)
            before[which] = boundsOf(*kept, which);
        holder.image = patternImage(300, 600, 1, 50, VIPS_INTERPRETATION_B_W);
        auto fresh = objectUnder(xml, &holder);
        for (int which = 0; which < 2; ++which) {
            SCOPED_TRACE(which);
            const std::vector<double> expected = boundsOf(*fresh, which);
            EXPECT_EQ(before[which] != expected, c.followsImage);
            const std::vector<double> got = boundsOf(*kept, which);
            for (int i = 0; i < 4; ++i)
                EXPECT_NEAR(got[i], expected[i], 1e-9) << "top/left/width/height #" << i;
        }
    }
}

// Within a scope of kept parent values, what the job answers from its output's option sets
// follows a change of an option, as it does outside any scope.
TEST_F(ProbeEngineCachesTest, KeptParentValuesFollowTheJobsOutputOptions)
{
    auto j = job("<Job><Output><ResolutionX>72</ResolutionX><ResolutionY>72</ResolutionY>"
                 "</Output></Job>");
    std::unique_ptr<NXML> leaf(parsedXML("<Leaf/>"));
    NRipBaseObject child("Leaf", leaf.get(), j.get());
    const struct
    {
        const char* key;
        NRipBaseObject* owner;
        int which;
        const char* changed;
    } cases[] = {
        {"ResolutionX", j->OutputAddr(), 0, "150"},
        {"ResolutionY", j->OutputAddr(), 1, "300"},
    };
    ASSERT_EQ(j->OutputAddr()->Refactor(0, nullptr), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        auto answer = [&] {
            NString value;
            return child.ParentValueForKey(c.key, value, c.which) ? std::string(value.Data())
                                                                 : std::string("<none>");
        };
        auto setOption = [&](const std::string& text) {
            NString value(text.c_str());
            return c.owner->SetValueForKey(c.key, value, c.which);
        };
        // Outside a scope, the answer follows the option.
        const std::string loaded = answer();
        ASSERT_TRUE(setOption(c.changed));
        const std::string unkept = answer();
        EXPECT_EQ(unkept, c.changed);
        ASSERT_TRUE(setOption(loaded));
        EXPECT_EQ(answer(), loaded);
        {
            const NRipBaseObject::ParentValuesScope scope;
            EXPECT_EQ(answer(), loaded);
            ASSERT_TRUE(setOption(c.changed));
            EXPECT_EQ(answer(), unkept);
        }
        {
            const NRipBaseObject::ParentValuesScope scope;
            EXPECT_EQ(answer(), unkept);
        }
    }
}

// Every way an option set changes (an option set, loaded, merged, assigned, cleared, copied to
// the working set) shows at once in the answers kept within a scope: each answer is the one a
// look outside any scope gives afterwards.
TEST_F(ProbeEngineCachesTest, KeptParentValuesFollowEveryChangeOfAnOptionSet)
{
    auto j = job("<Job><Output><Copies>2</Copies>"
                 "<OutputEncodingOptions><Quality>80</Quality></OutputEncodingOptions>"
                 "</Output></Job>");
    NRipOutput& output = *j->OutputAddr();
    ASSERT_EQ(output.Refactor(0, nullptr), 0);
    NRipEncodingOptions& encoding = *output.EncodingOptionsAddr();
    std::unique_ptr<NXML> leaf(parsedXML("<Leaf/>"));
    NRipBaseObject underJob("Leaf", leaf.get(), j.get());
    NRipBaseObject underEncoding("Leaf", leaf.get(), &encoding);

    auto other = [](const char* copies, const char* quality) {
        auto made = std::make_unique<NRipOutput>();
        NString text(copies);
        made->SetValueForKey("Copies", text, 0);
        NString level(quality);
        made->EncodingOptionsAddr()->SetValueForKey("Quality", level, 0);
        return made;
    };
    const struct
    {
        const char* change;
        NRipBaseObject* asker;
        const char* key;
        int which;
        std::function<void()> apply;
    } changes[] = {
        {"option of the loaded set", &underJob, "Copies", 0,
         [&] { NString v("3"); output.SetValueForKey("Copies", v, 0); }},
        {"option of the working set", &underJob, "Copies", 1,
         [&] { NString v("4"); output.SetValueForKey("Copies", v, 1); }},
        {"bits per component", &underJob, "BitsPerComponent", 0,
         [&] { output.SetOutputBPC(16); }},
        {"merged from another output", &underJob, "Copies", 0,
         [&] { output.Merge(*other("5", "10")); }},
        {"working set copied from the loaded one", &underJob, "Copies", 1,
         [&] {
             output.Unrefactor(0);
             output.Refactor(0, nullptr);
         }},
        {"assigned another output", &underJob, "Copies", 0,
         [&] { output = *other("6", "20"); }},
        {"cleared", &underJob, "Copies", 0, [&] { output.Clear(); }},
        {"option of an options element", &underEncoding, "Quality", 0,
         [&] { NString v("90"); encoding.SetValueForKey("Quality", v, 0); }},
        {"options element merged", &underEncoding, "Quality", 0,
         [&] { encoding.Merge(*other("1", "30")->EncodingOptionsAddr()); }},
        {"options element assigned by its output", &underEncoding, "Quality", 0,
         [&] { output.SetEncodingOptions(*other("1", "40")->EncodingOptionsAddr()); }},
        {"options element cleared", &underEncoding, "Quality", 0, [&] { encoding.Clear(); }},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.change);
        auto answer = [&] {
            NString value;
            return c.asker->ParentValueForKey(c.key, value, c.which)
                       ? std::string(value.Data())
                       : std::string("<none>");
        };
        const std::string before = answer();
        std::string inScope;
        {
            const NRipBaseObject::ParentValuesScope scope;
            EXPECT_EQ(answer(), before);
            c.apply();
            inScope = answer();
        }
        const std::string after = answer();
        EXPECT_NE(after, before) << "the change must show outside a scope";
        EXPECT_EQ(inScope, after) << "kept " << before;
    }
}

// Files and folders that come and go while the walk runs never break it: the answer is the
// file that stays, or a file that was there. Folders removed between the listing of their
// parent and their own opening are skipped, not taken for a folder that cannot be listed.
TEST_F(ProbeEngineCachesTest, ResolverWalkSurvivesFilesRemovedMeanwhile)
{
    makeFolder("a");
    makeFolder("z");
    writeFile(path("z/Stays.tif"), "x");
    auto j = job(kOneSource);
    workingCopies(*j);
    std::atomic<bool> done{false};
    std::thread churn([&] {
        for (int i = 0; !done; ++i) {
            const std::string sub = path("a/f" + std::to_string(i % 8));
            mkdir(sub.c_str(), 0700);
            writeFile(sub + "/stays.TIF", "x");
            std::remove((sub + "/stays.TIF").c_str());
            rmdir(sub.c_str());
        }
    });
    int odd = 0;
    std::map<std::string, int> oddAnswers;
    for (int round = 0; round < 200; ++round) {
        int result = 0;
        const std::string answer = resolved(*j, "Stays.tif", result);
        const bool churned = answer.rfind(path("a/f"), 0) == 0;
        if ((answer != path("z/Stays.tif") && !churned) ||
            result != static_cast<int>(answer.size()) + 5) {
            ++odd;
            ++oddAnswers["\"" + answer + "\" result " + std::to_string(result)];
        }
    }
    done = true;
    churn.join();
    std::string seen;
    for (const auto& [answer, count] : oddAnswers)
        seen += answer + " x" + std::to_string(count) + "; ";
    EXPECT_EQ(odd, 0) << seen << "reports " << handler.reports.size()
                      << (handler.reports.empty() ? "" : ": " + handler.reports.front());
    handler.reports.clear();
}
