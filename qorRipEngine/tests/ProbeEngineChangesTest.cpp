// ProbeEngineChangesTest.cpp (qorRipEngine tests)
// Outside probes of three engine behaviours: parent values kept within a scope while option
// sets change in every way a caller can change them, the resolver's walk of a job folder that
// holds unusual entries, and the gradient strip on pages of every band layout and depth.

#include "MarksTestSupport.h"

#include "NGradient.h"
#include "NRipBaseObject.h"
#include "NRipEncodingOptions.h"
#include "NRipGradientTransform.h"
#include "NRipJob.h"
#include "NRipOutput.h"
#include "NRipRenderPdfSettings.h"
#include "NRipSources.h"
#include "NXML.h"

#include <vips/vips.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string asked(NRipBaseObject& asker, const std::string& key, int which)
{
    NString value;
    return asker.ParentValueForKey(key, value, which) ? std::string(value.Data())
                                                     : std::string("<none>");
}

int askedNumber(NRipBaseObject& asker, const std::string& key, int which)
{
    int value = -1;
    return asker.ParentValueForKey(key, &value, which) ? value : -2;
}

std::unique_ptr<NRipJob> jobOf(const std::string& text, const std::string& folder = "/tmp")
{
    std::unique_ptr<NXML> data(makeXML(text));
    NPath where(folder + "/");
    return std::make_unique<NRipJob>(data.get(), where, nullptr, nullptr, nullptr);
}

// An output loaded from `text` ("<Output>...</Output>"), without parent.
std::unique_ptr<NRipOutput> outputOf(const std::string& text)
{
    std::unique_ptr<NXML> data(makeXML(text));
    NPath where("/tmp/");
    return std::make_unique<NRipOutput>(data.get(), where, nullptr, nullptr, nullptr);
}

const char* const kJob = "<Job><Output><Copies>2</Copies><ResolutionX>72</ResolutionX>"
                         "<OutputEncodingOptions><Quality>80</Quality></OutputEncodingOptions>"
                         "</Output></Job>";

} // namespace

// ---- Parent values kept within a scope ------------------------------------------------------

using ProbeKeptValuesTest = TransformTest;

// Each way of changing an output or options element that the caller has shows in the answers
// kept within a scope, as text and as a number: every answer in the scope is the one a look
// outside any scope gives afterwards.
TEST_F(ProbeKeptValuesTest, KeptAnswersFollowEveryWayOfChangingOptions)
{
    auto j = jobOf(kJob);
    NRipOutput& output = *j->OutputAddr();
    ASSERT_EQ(output.Refactor(0, nullptr), 0);
    NRipEncodingOptions& encoding = *output.EncodingOptionsAddr();
    NRipRenderPdfSettings& pdf = *output.PdfSettingsAddr();
    std::unique_ptr<NXML> leaf(makeXML("<Leaf/>"));
    NRipBaseObject underJob("Leaf", leaf.get(), j.get());
    NRipBaseObject underOutput("Leaf", leaf.get(), &output);
    NRipBaseObject underEncoding("Leaf", leaf.get(), &encoding);
    NRipBaseObject underPdf("Leaf", leaf.get(), &pdf);
    NRipBaseObject underJobEncoding("Leaf", leaf.get(), j->EncodingOptionsAddr());

    int next = 10;
    auto another = [&] {
        const std::string value = std::to_string(++next);
        return outputOf("<Output><Copies>" + value + "</Copies><OutputEncodingOptions><Quality>" +
                        value + "</Quality></OutputEncodingOptions></Output>");
    };
    struct Change
    {
        const char* name;
        NRipBaseObject* asker;
        const char* key;
        int which;
        bool moves; // the answer outside a scope is another one afterwards
        std::function<void()> apply;
    };
    const Change changes[] = {
        {"number setter of the loaded set", &underJob, "Copies", 0, true,
         [&] { output.SetValueForKey("Copies", ++next, 0); }},
        {"text setter of the working set", &underOutput, "Copies", 1, true,
         [&] { output.SetValueForKey("Copies", std::to_string(++next).c_str(), 1); }},
        {"real setter of the working set", &underJob, "Copies", 1, true,
         [&] { output.SetValueForKey("Copies", double(++next), 1); }},
        {"options loaded by SetData", &underJob, "Copies", 0, true,
         [&] {
             std::unique_ptr<NXML> data(makeXML("<Output><Copies>" + std::to_string(++next) +
                                                "</Copies></Output>"));
             output.SetData(data.get());
         }},
        {"output cloned from another", &underJob, "Copies", 0, true,
         [&] { output.Clone(*another()); }},
        {"output handed to the job", &underJob, "Copies", 0, true,
         [&] { j->SetOutput(*another()); }},
        {"output assigned as a base element", &underJob, "Copies", 0, false,
         [&] { static_cast<NRipBaseObject&>(output) = *another(); }},
        {"working set refactored again", &underJob, "Copies", 1, true,
         [&] {
             output.Unrefactor(0);
             output.Refactor(0, nullptr);
         }},
        {"working set dropped", &underJob, "Copies", 1, false, [&] { output.Unrefactor(0); }},
        {"working set made", &underJob, "Copies", 1, false,
         [&] { output.Refactor(0, nullptr); }},
        {"job assigned another job", &underJob, "Copies", 0, true,
         [&] {
             auto other = jobOf("<Job><Output><Copies>" + std::to_string(++next) +
                                "</Copies></Output></Job>");
             *j = *other;
         }},
        {"job cloned from another", &underJob, "Copies", 0, true,
         [&] {
             auto other = jobOf("<Job><Output><Copies>" + std::to_string(++next) +
                                "</Copies></Output></Job>");
             j->Clone(*other);
         }},
        {"options element loaded by SetData", &underEncoding, "Quality", 0, true,
         [&] {
             std::unique_ptr<NXML> data(makeXML("<OutputEncodingOptions><Quality>" +
                                                std::to_string(++next) +
                                                "</Quality></OutputEncodingOptions>"));
             encoding.SetData(data.get());
         }},
        {"options element number setter", &underEncoding, "Quality", 1, true,
         [&] { encoding.SetValueForKey("Quality", ++next, 1); }},
        {"options element assigned", &underEncoding, "Quality", 0, true,
         [&] { encoding = *another()->EncodingOptionsAddr(); }},
        {"options element cloned", &underEncoding, "Quality", 0, true,
         [&] { encoding.Clone(*another()->EncodingOptionsAddr()); }},
        {"options element refactored", &underEncoding, "Quality", 0, false,
         [&] { encoding.Refactor(0, nullptr); }},
        {"options element of the job set", &underJobEncoding, "Quality", 0, true,
         [&] { j->SetOutputEncodingOptions(*another()->EncodingOptionsAddr()); }},
        {"PDF settings option", &underPdf, "Resolution", 0, true,
         [&] { pdf.SetValueForKey("Resolution", ++next, 0); }},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.name);
        const std::string before = asked(*c.asker, c.key, c.which);
        std::string inScope;
        int numberInScope = 0;
        {
            const NRipBaseObject::ParentValuesScope scope;
            EXPECT_EQ(asked(*c.asker, c.key, c.which), before);
            askedNumber(*c.asker, c.key, c.which);
            c.apply();
            inScope = asked(*c.asker, c.key, c.which);
            numberInScope = askedNumber(*c.asker, c.key, c.which);
        }
        const std::string after = asked(*c.asker, c.key, c.which);
        if (c.moves)
            EXPECT_NE(after, before) << "the change must show outside a scope";
        EXPECT_EQ(inScope, after) << "kept " << before;
        EXPECT_EQ(numberInScope, askedNumber(*c.asker, c.key, c.which));
    }
    handler.reports.clear();
}

// Nested scopes: a change made while an inner scope lives, or after it ended, shows in the
// outer scope; the end of the inner scope leaves the outer one's answers current.
TEST_F(ProbeKeptValuesTest, NestedScopesFollowChangesMadeInEitherScope)
{
    auto j = jobOf(kJob);
    NRipOutput& output = *j->OutputAddr();
    std::unique_ptr<NXML> leaf(makeXML("<Leaf/>"));
    NRipBaseObject child("Leaf", leaf.get(), j.get());
    const NRipBaseObject::ParentValuesScope outer;
    EXPECT_EQ(asked(child, "Copies", 0), "2");
    {
        const NRipBaseObject::ParentValuesScope inner;
        EXPECT_EQ(asked(child, "Copies", 0), "2");
        output.SetValueForKey("Copies", "3", 0);
        EXPECT_EQ(asked(child, "Copies", 0), "3");
        {
            const NRipBaseObject::ParentValuesScope innermost;
            output.SetValueForKey("Copies", "4", 0);
        }
        EXPECT_EQ(asked(child, "Copies", 0), "4");
    }
    EXPECT_EQ(asked(child, "Copies", 0), "4");
    output.SetValueForKey("Copies", "5", 0);
    EXPECT_EQ(asked(child, "Copies", 0), "5");
    EXPECT_EQ(askedNumber(child, "Copies", 0), 5);
}

// A change made on another thread shows at once in a scope that lives on this one, and two
// threads that each change and read their own job within their own scopes always read what
// they set.
TEST_F(ProbeKeptValuesTest, ScopesOnTwoThreadsFollowChangesOfEitherThread)
{
    auto j = jobOf(kJob);
    std::unique_ptr<NXML> leaf(makeXML("<Leaf/>"));
    NRipBaseObject child("Leaf", leaf.get(), j.get());
    std::mutex lock;
    std::condition_variable turn;
    int step = 0;
    std::string seenBefore, seenAfter;
    std::thread reader([&] {
        const NRipBaseObject::ParentValuesScope scope;
        seenBefore = asked(child, "Copies", 0);
        std::unique_lock<std::mutex> hold(lock);
        step = 1;
        turn.notify_all();
        turn.wait(hold, [&] { return step == 2; });
        hold.unlock();
        seenAfter = asked(child, "Copies", 0);
    });
    {
        std::unique_lock<std::mutex> hold(lock);
        turn.wait(hold, [&] { return step == 1; });
        j->OutputAddr()->SetValueForKey("Copies", "9", 0);
        step = 2;
        turn.notify_all();
    }
    reader.join();
    EXPECT_EQ(seenBefore, "2");
    EXPECT_EQ(seenAfter, "9");

    std::atomic<int> wrong[2] = {{0}, {0}};
    std::vector<std::thread> workers;
    for (int t = 0; t < 2; ++t)
        workers.emplace_back([t, &wrong] {
            auto own = jobOf(kJob);
            std::unique_ptr<NXML> ownLeaf(makeXML("<Leaf/>"));
            NRipBaseObject asker("Leaf", ownLeaf.get(), own.get());
            const NRipBaseObject::ParentValuesScope scope;
            for (int i = 0; i < 300; ++i) {
                const std::string value = std::to_string(t * 1000 + i);
                own->OutputAddr()->SetValueForKey("Copies", value.c_str(), 0);
                if (asked(asker, "Copies", 0) != value)
                    ++wrong[t];
            }
        });
    for (auto& w : workers)
        w.join();
    EXPECT_EQ(wrong[0], 0);
    EXPECT_EQ(wrong[1], 0);
}

// A parent destroyed within a scope and a new one made at the same address answers for
// itself: made from data, copied from another element, or as a whole job.
TEST_F(ProbeKeptValuesTest, ParentRemadeAtTheSameAddressAnswersForItself)
{
    std::unique_ptr<NXML> leaf(makeXML("<Leaf/>"));
    {
        SCOPED_TRACE("output made from data");
        alignas(NRipOutput) unsigned char room[sizeof(NRipOutput)];
        std::unique_ptr<NXML> first(makeXML("<Output><Copies>2</Copies></Output>"));
        std::unique_ptr<NXML> second(makeXML("<Output><Copies>5</Copies></Output>"));
        NPath where("/tmp/");
        auto* made = new (room) NRipOutput(first.get(), where, nullptr, nullptr, nullptr);
        NRipBaseObject child("Leaf", leaf.get(), made);
        const NRipBaseObject::ParentValuesScope scope;
        EXPECT_EQ(asked(child, "Copies", 0), "2");
        made->~NRipOutput();
        made = new (room) NRipOutput(second.get(), where, nullptr, nullptr, nullptr);
        EXPECT_EQ(asked(child, "Copies", 0), "5");
        made->~NRipOutput();
    }
    {
        SCOPED_TRACE("output copied from another");
        auto source = outputOf("<Output><Copies>7</Copies></Output>");
        alignas(NRipOutput) unsigned char room[sizeof(NRipOutput)];
        std::unique_ptr<NXML> first(makeXML("<Output><Copies>2</Copies></Output>"));
        NPath where("/tmp/");
        auto* made = new (room) NRipOutput(first.get(), where, nullptr, nullptr, nullptr);
        NRipBaseObject child("Leaf", leaf.get(), made);
        const NRipBaseObject::ParentValuesScope scope;
        EXPECT_EQ(asked(child, "Copies", 0), "2");
        made->~NRipOutput();
        made = new (room) NRipOutput(*source, nullptr);
        EXPECT_EQ(asked(child, "Copies", 0), "7");
        made->~NRipOutput();
    }
    {
        SCOPED_TRACE("encoding options copied from another");
        auto source = outputOf("<Output><OutputEncodingOptions><Quality>33</Quality>"
                               "</OutputEncodingOptions></Output>");
        alignas(NRipEncodingOptions) unsigned char room[sizeof(NRipEncodingOptions)];
        std::unique_ptr<NXML> first(
            makeXML("<OutputEncodingOptions><Quality>80</Quality></OutputEncodingOptions>"));
        auto* made = new (room) NRipEncodingOptions(first.get(), nullptr);
        NRipBaseObject child("Leaf", leaf.get(), made);
        const NRipBaseObject::ParentValuesScope scope;
        EXPECT_EQ(asked(child, "Quality", 0), "80");
        made->~NRipEncodingOptions();
        made = new (room) NRipEncodingOptions(*source->EncodingOptionsAddr(), nullptr);
        EXPECT_EQ(asked(child, "Quality", 0), "33");
        made->~NRipEncodingOptions();
    }
    {
        SCOPED_TRACE("whole job");
        alignas(NRipJob) unsigned char room[sizeof(NRipJob)];
        std::unique_ptr<NXML> first(makeXML(kJob));
        std::unique_ptr<NXML> second(makeXML("<Job><Output><Copies>6</Copies></Output></Job>"));
        NPath where("/tmp/");
        auto* made = new (room) NRipJob(first.get(), where, nullptr, nullptr, nullptr);
        NRipBaseObject child("Leaf", leaf.get(), made);
        const NRipBaseObject::ParentValuesScope scope;
        EXPECT_EQ(asked(child, "Copies", 0), "2");
        made->~NRipJob();
        made = new (room) NRipJob(second.get(), where, nullptr, nullptr, nullptr);
        EXPECT_EQ(asked(child, "Copies", 0), "6");
        made->~NRipJob();
    }
    handler.reports.clear();
}

// ---- The resolver's walk of the job folder --------------------------------------------------

namespace {

class ProbeFolderWalkTest : public TransformTest
{
protected:
    void SetUp() override
    {
        TransformTest::SetUp();
        char name[] = "/tmp/probe-walk-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        folder = name;
        // Readable by anyone: one case walks it as an unprivileged user.
        ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    }
    void TearDown() override
    {
        removeTree(AT_FDCWD, folder);
        handler.reports.clear();
        TransformTest::TearDown();
    }
    // Removes a tree of any depth, relative to the open folder `at`.
    static void removeTree(int at, const std::string& name)
    {
        struct stat info;
        if (fstatat(at, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            return;
        if (S_ISDIR(info.st_mode)) {
            fchmodat(at, name.c_str(), 0700, 0);
            const int fd = openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
            if (fd >= 0) {
                std::vector<std::string> entries;
                if (DIR* dir = fdopendir(dup(fd))) {
                    while (dirent* e = readdir(dir))
                        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                            entries.emplace_back(e->d_name);
                    closedir(dir);
                }
                for (const auto& e : entries)
                    removeTree(fd, e);
                close(fd);
            }
            unlinkat(at, name.c_str(), AT_REMOVEDIR);
        }
        else {
            unlinkat(at, name.c_str(), 0);
        }
    }
    std::string path(const std::string& relative) const { return folder + "/" + relative; }
    void makeFolder(const std::string& relative, mode_t mode = 0755)
    {
        ASSERT_EQ(mkdir(path(relative).c_str(), mode), 0) << relative;
    }
    void makeFile(const std::string& relative)
    {
        const int fd = open(path(relative).c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        ASSERT_GE(fd, 0) << relative;
        ASSERT_EQ(write(fd, "x", 1), 1);
        close(fd);
    }
    std::unique_ptr<NRipJob> job()
    {
        auto j = jobOf("<Job><Sources><Source Id=\"1\" URL=\"/data/Cotton.tif\"/></Sources></Job>",
                       folder);
        for (auto it = j->SourcesAddr()->Begin(); it != j->SourcesAddr()->End(); ++it)
            (*it)->NRipBaseObject::Refactor(0, nullptr);
        return j;
    }
    static std::string resolved(NRipJob& j, const std::string& reference, int& result)
    {
        char* text = nullptr;
        result = NRipJob::ResolveSource(reference.c_str(), reference.c_str(), &text, &j);
        std::string answer = text ? text : "";
        std::free(text);
        return answer;
    }
    static std::string resolved(NRipJob& j, const std::string& reference)
    {
        int result = 0;
        const std::string answer = resolved(j, reference, result);
        if (result != (answer.empty() ? -1 : int(answer.size()) + 5))
            ADD_FAILURE() << reference << ": result " << result << " for \"" << answer << "\"";
        return answer;
    }

    std::string folder;
};

} // namespace

// Entries that are not plain folders of files: the first match of the sorted walk, depth
// first, wins; folders named like the file, links that loop or lead nowhere and empty folders
// never end the walk before the file that is there.
TEST_F(ProbeFolderWalkTest, UnusualEntriesNeverHideTheFile)
{
    makeFolder("a");
    makeFolder("a/x");
    makeFile("a/x/Twice.tif");
    makeFile("twice.TIF");            // sorts after "a": the deeper file comes first
    makeFolder("b");
    makeFolder("b/Silk.tif");         // a folder named like the file
    makeFolder("b/empty");
    ASSERT_EQ(symlink("..", path("b/up").c_str()), 0);
    ASSERT_EQ(symlink(".", path("b/self").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", path("b/dangling").c_str()), 0);
    ASSERT_EQ(symlink("dangling", path("b/Wool.tif").c_str()), 0); // a link to nothing
    makeFolder("c");
    makeFile("c/SILK.tif");
    makeFile("c/Wool.TIF");
    makeFolder("d");
    makeFile("d/Linen.tif");
    makeFile("d/LINEN.TIF");
    auto j = job();
    const std::pair<const char*, std::string> cases[] = {
        {"Twice.tif", path("a/x/Twice.tif")},
        {"any/where/silk.tif", path("c/SILK.tif")},
        {"Wool.tif", path("c/Wool.TIF")},
        {"linen.tif", path("d/LINEN.TIF")}, // 'I' sorts before 'i'
        {"Hemp.tif", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        EXPECT_EQ(resolved(*j, c.first), c.second);
    }
}

// A tree deeper than the longest path the system opens lies before the file: the walk goes past
// it to the file.
TEST_F(ProbeFolderWalkTest, TreeDeeperThanThePathLimitDoesNotHideTheFile)
{
    makeFolder("a");
    int at = open(path("a").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(at, 0);
    for (int level = 0; level < 1500; ++level) {   // 1500 x "nn/" is past PATH_MAX
        ASSERT_EQ(mkdirat(at, "nn", 0755), 0);
        const int next = openat(at, "nn", O_RDONLY | O_DIRECTORY);
        close(at);
        ASSERT_GE(next, 0);
        at = next;
    }
    close(at);
    makeFolder("z");
    makeFile("z/Stays.tif");
    auto j = job();
    EXPECT_EQ(resolved(*j, "Stays.tif"), path("z/Stays.tif"))
        << (handler.reports.empty() ? "" : handler.reports.front());
}

// A subfolder the caller may not list lies before the file: the walk, run by an unprivileged
// user in a child process, goes past it to the file.
TEST_F(ProbeFolderWalkTest, FolderThatCannotBeListedDoesNotHideTheFile)
{
    makeFolder("a");
    makeFolder("a/locked", 0);
    makeFolder("z");
    makeFile("z/Stays.tif");
    auto j = job();
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipeEnds[0]);
        std::string answer = "<setuid failed>";
        if (setgid(65534) == 0 && setuid(65534) == 0) {
            int result = 0;
            answer = resolved(*j, "Stays.tif", result) + " " + std::to_string(result);
        }
        (void)!write(pipeEnds[1], answer.data(), answer.size());
        close(pipeEnds[1]);
        _exit(0);
    }
    close(pipeEnds[1]);
    std::string answer;
    char buffer[512];
    for (ssize_t got; (got = read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
        answer.append(buffer, size_t(got));
    close(pipeEnds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(answer, path("z/Stays.tif") + " " +
                          std::to_string(path("z/Stays.tif").size() + 5));
}

// Subfolders replaced by files, and files by folders, while the walk runs never end it before
// the file that stays.
TEST_F(ProbeFolderWalkTest, FoldersReplacedByFilesMeanwhileDoNotHideTheFile)
{
    makeFolder("a");
    makeFolder("z");
    makeFile("z/Stays.tif");
    auto j = job();
    std::atomic<bool> done{false};
    // Each a/fN turns from a folder into a file and back by renames, so that it is always
    // one of the two, and sometimes gone.
    for (int n = 0; n < 4; ++n) {
        makeFolder("a/dir" + std::to_string(n));
        makeFile("a/dir" + std::to_string(n) + "/other.tif");
        makeFile("a/file" + std::to_string(n));
    }
    std::thread churn([&] {
        for (int i = 0; !done; ++i) {
            const std::string n = std::to_string(i % 4);
            const std::string entry = path("a/f" + n);
            std::rename(path("a/dir" + n).c_str(), entry.c_str());
            std::rename(entry.c_str(), path("a/dir" + n).c_str());
            std::rename(path("a/file" + n).c_str(), entry.c_str());
            std::rename(entry.c_str(), path("a/file" + n).c_str());
        }
    });
    std::map<std::string, int> odd;
    for (int round = 0; round < 300; ++round) {
        int result = 0;
        const std::string answer = resolved(*j, "Stays.tif", result);
        if (answer != path("z/Stays.tif") || result != int(answer.size()) + 5)
            ++odd["\"" + answer + "\" " + std::to_string(result)];
    }
    done = true;
    churn.join();
    std::string seen;
    for (const auto& [answer, count] : odd)
        seen += answer + " x" + std::to_string(count) + "; ";
    EXPECT_TRUE(odd.empty()) << seen;
}

// ---- The gradient strip on every page kind --------------------------------------------------

namespace {

// The samples of an image as doubles, band-interleaved.
std::vector<double> samplesAsDoubles(const QorVImage& image)
{
    VipsImage* wide = nullptr;
    if (vips_cast(image.image(), &wide, VIPS_FORMAT_DOUBLE, nullptr) != 0) {
        ADD_FAILURE() << vips_error_buffer();
        vips_error_clear();
        return {};
    }
    size_t size = 0;
    void* memory = vips_image_write_to_memory(wide, &size);
    g_object_unref(wide);
    std::vector<double> out(static_cast<double*>(memory),
                            static_cast<double*>(memory) + size / sizeof(double));
    g_free(memory);
    return out;
}

QorVImage flatPage(const std::vector<double>& pixel, int width, int height,
                   VipsBandFormat format, VipsInterpretation type)
{
    const int bands = int(pixel.size());
    if (format == VIPS_FORMAT_FLOAT) {
        std::vector<float> samples;
        for (int i = 0; i < width * height; ++i)
            for (double v : pixel)
                samples.push_back(float(v));
        return typedImage(samples, width, height, bands, type);
    }
    if (format == VIPS_FORMAT_UCHAR) {
        std::vector<uint8_t> samples;
        for (int i = 0; i < width * height; ++i)
            for (double v : pixel)
                samples.push_back(uint8_t(v));
        return typedImage(samples, width, height, bands, type);
    }
    std::vector<uint16_t> samples;
    for (int i = 0; i < width * height; ++i)
        for (double v : pixel)
            samples.push_back(uint16_t(int32_t(v)));
    QorVImage image = typedImage(samples, width, height, bands, type);
    if (format == VIPS_FORMAT_SHORT)
        image = image.copy_morph(bands, VIPS_FORMAT_SHORT, VIPS_CODING_NONE);
    return image;
}

struct PageKind
{
    const char* name;
    const char* space;
    const char* stops;
    VipsBandFormat format;
    VipsInterpretation type;
    std::vector<double> colour; // the ground without alpha
    double alpha;               // the ground's alpha on the page with alpha
    double opaque;              // the alpha of the strip
    const char* border;         // a border colour in the gradient's space
};

const char* const kRedBlueStops = "255,0,0@0;0,0,255@255";
const char* const kLabStops = "50,-20,30@0;90,40,-20@255";
const char* const kCMYKStops = "200,40,0,10@0;0,0,0,255@255";

// Pages in the gradient's own space, as each depth holds it.
const PageKind kPageKinds[] = {
    {"RGB 8", "RGB", kRedBlueStops, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_sRGB, {9, 9, 9}, 0, 255, "0,255,0"},
    {"RGB 16", "RGB", kRedBlueStops, VIPS_FORMAT_USHORT, VIPS_INTERPRETATION_RGB16,
     {2313, 2313, 2313}, 1000, 65535, "0,255,0"},
    {"Lab 8", "LAB", kLabStops, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_LAB, {255, 128, 128}, 40,
     255, "60,10,10"},
    {"LabS", "LAB32", kLabStops, VIPS_FORMAT_SHORT, VIPS_INTERPRETATION_LABS, {32767, 0, 0}, 0,
     32767, "60,10,10"},
    {"CMYK 8", "CMYK", kCMYKStops, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_CMYK, {0, 0, 0, 0}, 7,
     255, "0,0,0,255"},
    {"CMYK 16", "CMYK", kCMYKStops, VIPS_FORMAT_USHORT, VIPS_INTERPRETATION_CMYK, {0, 0, 0, 0},
     7, 65535, "0,0,0,255"},
};

// Grey pages: an RGB gradient makes them RGB pages.
const PageKind kGreyPageKinds[] = {
    {"grey 8", "RGB", kRedBlueStops, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_B_W, {9}, 40, 255, "0,255,0"},
    {"grey 16", "RGB", kRedBlueStops, VIPS_FORMAT_USHORT, VIPS_INTERPRETATION_GREY16, {2313}, 100,
     65535, "0,255,0"},
};

std::string stripElement(const PageKind& k, const std::string& attributes)
{
    return std::string("<Gradient Space=\"") + k.space + "\" " + attributes + ">" + k.stops +
           "</Gradient>";
}

struct StripPlace
{
    const char* attributes;
    int left, top, right, bottom; // the strip's pixels on the page, right and bottom past
    bool bordered = false;
};

const StripPlace kStripPlaces[] = {
    {R"(left="2px" top="1px" width="5px" height="3px" percentages="100,50,0")", 2, 1, 7, 4},
    {R"(left="6px" top="4px" width="5px" height="5px" percentages="0,100")", 6, 4, 11, 9},
    {R"(left="0px" top="0px" width="1px" height="1px")", 0, 0, 1, 1},
    {R"(left="1px" top="2px" width="7px" height="4px" percentages="100,0")", 1, 2, 8, 6, true},
};

} // namespace

class ProbeGradientPagesTest : public MarkTest
{
protected:
    // The same strip on the page with and without alpha: the colour bands agree everywhere, the
    // strip's alpha is opaque and the page's own pixels keep their alpha.
    void compareWithAndWithoutAlpha(const PageKind& k, const StripPlace& s)
    {
        const int width = 9, height = 7;
        std::vector<double> ground = k.colour;
        ground.push_back(k.alpha);
        const QorVImage plainPage = flatPage(k.colour, width, height, k.format, k.type);
        const QorVImage alphaPage = flatPage(ground, width, height, k.format, k.type);
        const std::string attributes =
            s.attributes + (s.bordered ? std::string(" borderColor=\"") + k.border + "\"" : "");
        auto plainT = scene.add<NRipGradientTransform>(stripElement(k, attributes));
        auto alphaT = scene.add<NRipGradientTransform>(stripElement(k, attributes));
        ASSERT_NE(plainT, nullptr);
        ASSERT_NE(alphaT, nullptr);
        QorVImage plainOut, alphaOut;
        ASSERT_EQ(plainT->Link(plainPage, plainOut), 0);
        ASSERT_EQ(alphaT->Link(alphaPage, alphaOut), 0);
        const int colours = plainOut.Bands();
        EXPECT_EQ(int(alphaOut.BandFmt()), int(plainOut.BandFmt()));
        EXPECT_EQ(int(alphaOut.Type()), int(plainOut.Type()));
        ASSERT_EQ(alphaOut.Bands(), colours + 1);
        ASSERT_EQ(alphaOut.Xsize(), plainOut.Xsize());
        ASSERT_EQ(alphaOut.Ysize(), plainOut.Ysize());
        const int outWidth = plainOut.Xsize(), outHeight = plainOut.Ysize();
        const std::vector<double> plain = samplesAsDoubles(plainOut);
        const std::vector<double> withAlpha = samplesAsDoubles(alphaOut);
        int colourMismatches = 0, alphaMismatches = 0;
        std::string first;
        for (int y = 0; y < outHeight; ++y)
            for (int x = 0; x < outWidth; ++x) {
                const bool under = x >= s.left && x < s.right && y >= s.top && y < s.bottom;
                const bool page = x < width && y < height;
                const size_t p = size_t(y * outWidth + x);
                for (int b = 0; b < colours; ++b)
                    if (plain[p * colours + b] != withAlpha[p * (colours + 1) + b] &&
                        colourMismatches++ == 0)
                        first = "colour at " + std::to_string(x) + "," + std::to_string(y) +
                                " band " + std::to_string(b) + ": " +
                                std::to_string(withAlpha[p * (colours + 1) + b]) +
                                " instead of " + std::to_string(plain[p * colours + b]);
                const double alpha = withAlpha[p * (colours + 1) + colours];
                if ((under || page) && alpha != (under ? k.opaque : k.alpha) &&
                    alphaMismatches++ == 0 && first.empty())
                    first = "alpha at " + std::to_string(x) + "," + std::to_string(y) + ": " +
                            std::to_string(alpha);
            }
        EXPECT_EQ(colourMismatches, 0) << first;
        EXPECT_EQ(alphaMismatches, 0) << first;
        if (s.bordered) {
            // The border differs from the patch it frames.
            auto sample = [&](int x, int y, int b) {
                return plain[size_t(y * outWidth + x) * size_t(colours) + size_t(b)];
            };
            bool differs = false;
            for (int b = 0; b < colours; ++b)
                differs = differs || sample(s.left, s.top, b) != sample(s.left + 1, s.top + 1, b);
            EXPECT_TRUE(differs) << "no border";
        }
    }
};

// On a page with an alpha band the strip's colour bands are those the same strip has on the
// same page without alpha, its alpha is opaque, and the page around it keeps its own alpha;
// the same for strips of odd sizes, several patches and strips that run past the page.
TEST_F(ProbeGradientPagesTest, StripOnAPageWithAlphaMatchesThePageWithout)
{
    for (const PageKind& k : kPageKinds)
        for (const StripPlace& s : kStripPlaces) {
            SCOPED_TRACE(std::string(k.name) + " " + s.attributes + (s.bordered ? " border" : ""));
            compareWithAndWithoutAlpha(k, s);
        }
}

// Grey pages with alpha turn RGB under an RGB strip and keep their alpha band: a 9 x 7 grey
// page (8 or 16 bits) with alpha 40 gives the RGB page the page without alpha gives, with its
// alpha beside the strip and opaque under it.
TEST_F(ProbeGradientPagesTest, GreyPageWithAlphaKeepsItsAlpha)
{
    for (const PageKind& k : kGreyPageKinds)
        for (const StripPlace& s : kStripPlaces) {
            SCOPED_TRACE(std::string(k.name) + " " + s.attributes);
            compareWithAndWithoutAlpha(k, s);
        }
}

// The strip on a page without alpha takes the page's format and shows the gradient's colours
// patch by patch: three patches over an odd width of 5 pixels are 2, 1 and 2 pixels wide, the
// first in the first stop's colour and the last in the last stop's.
TEST_F(ProbeGradientPagesTest, StripPatchesOnEveryPageKind)
{
    for (const PageKind& k : kPageKinds) {
        SCOPED_TRACE(k.name);
        const QorVImage page = flatPage(k.colour, 9, 4, k.format, k.type);
        auto t = scene.add<NRipGradientTransform>(stripElement(
            k, R"(left="1px" top="1px" width="5px" height="2px" percentages="100,50,0")"));
        ASSERT_NE(t, nullptr);
        QorVImage out;
        ASSERT_EQ(t->Link(page, out), 0);
        EXPECT_EQ(int(out.BandFmt()), int(k.format));
        ASSERT_EQ(out.Bands(), int(k.colour.size()));
        const std::vector<double> s = samplesAsDoubles(out);
        const size_t bands = k.colour.size();
        auto pixel = [&](int x, int y) {
            const size_t at = (size_t(y) * 9 + size_t(x)) * bands;
            return std::vector<double>(s.begin() + long(at), s.begin() + long(at + bands));
        };
        // Patches: columns 1-2, 3 and 4-5.
        EXPECT_EQ(pixel(1, 1), pixel(2, 2));
        EXPECT_NE(pixel(2, 1), pixel(3, 1));
        EXPECT_NE(pixel(3, 1), pixel(4, 1));
        EXPECT_EQ(pixel(4, 1), pixel(5, 2));
        EXPECT_NE(pixel(1, 1), pixel(5, 1));
        EXPECT_EQ(pixel(6, 1), k.colour);
        EXPECT_EQ(pixel(0, 1), k.colour);
        EXPECT_EQ(pixel(1, 0), k.colour);
        EXPECT_EQ(pixel(1, 3), k.colour);
    }
}

// Float pages, as libvips' own colour operations give them, take a strip in the page's scale:
// the first stop as 0..255 RGB on an sRGB page and as L*, a*, b* on a Lab page, with an opaque
// alpha of 255 on pages with alpha.
TEST_F(ProbeGradientPagesTest, StripOnFloatPagesHoldsTheStopColours)
{
    const struct
    {
        const char* name;
        const char* space;
        const char* stops;
        VipsInterpretation type;
        std::vector<double> ground;
        std::vector<double> expected;
    } cases[] = {
        {"RGB float", "RGB", kRedBlueStops, VIPS_INTERPRETATION_sRGB, {9, 9, 9}, {255, 0, 0}},
        {"RGBA float", "RGB", kRedBlueStops, VIPS_INTERPRETATION_sRGB, {9, 9, 9, 40},
         {255, 0, 0, 255}},
        {"Lab float", "LAB32", kLabStops, VIPS_INTERPRETATION_LAB, {100, 0, 0}, {50, -20, 30}},
        {"Lab float with alpha", "LAB32", kLabStops, VIPS_INTERPRETATION_LAB, {100, 0, 0, 40},
         {50, -20, 30, 255}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QorVImage page = flatPage(c.ground, 4, 3, VIPS_FORMAT_FLOAT, c.type);
        auto t = scene.add<NRipGradientTransform>(std::string("<Gradient Space=\"") + c.space +
                                                  R"(" left="1px" top="1px" width="2px">)" +
                                                  c.stops + "</Gradient>");
        ASSERT_NE(t, nullptr);
        QorVImage out;
        const int linked = t->Link(page, out);
        EXPECT_EQ(linked, 0);
        if (linked != 0)
            continue;
        EXPECT_EQ(int(out.BandFmt()), int(VIPS_FORMAT_FLOAT));
        ASSERT_EQ(out.Bands(), int(c.ground.size()));
        const std::vector<double> s = samplesAsDoubles(out);
        const size_t bands = c.ground.size();
        for (size_t b = 0; b < bands; ++b) {
            EXPECT_NEAR(s[(4 + 1) * bands + b], c.expected[b], 0.5) << "band " << b;
            EXPECT_EQ(s[b], c.ground[b]) << "band " << b << " beside the strip";
        }
    }
    handler.reports.clear();
}
