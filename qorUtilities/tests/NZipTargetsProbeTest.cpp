// NZipTargetsProbeTest.cpp (qorUtilities tests)
// The zip classes from outside, against what already lies at their targets: files to keep or
// replace, links, folders, read-only places, other users, two extractions at once, devices that
// fill while an archive is added to, archive paths that are no archives of ours, and linked
// sources. Each case prints one "PROBE" line with its figures.

#include "NFile.h"
#include "NUnzipFile.h"
#include "NZipFile.h"
#include "ServicesTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zip_targets {

using services_test::readFile;
using services_test::writeFile;

// These are the three bytes of the UTF-8 byte order mark. content() cuts them from the front of a
// listed name, so that the names compare equal to the plain strings the cases expect.
const std::string kMarker = "\xEF\xBB\xBF";
// Used as a number for both user and group, in chown and in inChild(), so no account of that
// number has to exist on the machine.
const uid_t kNobody = 65534;

// A linear congruential generator, so the same size and seed give the same bytes in any run and a
// case can rebuild its expected data instead of keeping it. Unsigned arithmetic makes the overflow
// a defined wrap-around. The shorter of two results with one seed is a prefix of the longer, so
// cases that must tell contents apart use different seeds.
std::string bytesOf(size_t size, unsigned int seed)
{
    std::string bytes(size, '\0');
    unsigned int state = seed * 2654435761u + 1;
    for (char& c : bytes) {
        state = state * 1103515245u + 12345u;
        // The top byte is taken because the low bits of such a generator repeat after short
        // periods.
        c = static_cast<char>(state >> 24);
    }
    return bytes;
}

void probe(const std::string& line)
{
    // The flush by std::endl leaves nothing buffered that a child forked later could carry a copy
    // of.
    std::cout << "PROBE " << line << std::endl;
}

// Gives the shell's exit code, or -1 when the command ended by a signal or could not be started.
// The string goes through the shell, which is why callers put paths in single quotes; a path
// holding such a quote would break the command.
int run(const std::string& command)
{
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Debian's interpreter when it is there: a version manager's shim costs seconds a call.
std::string python3()
{
    return ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

// Uses lstat, so a link counts as existing even when it leads nowhere, and the answer is about the
// name itself and not what lies behind it.
bool exists(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// Gives the type bits alone, and 0 when nothing is at the path. A link answers S_IFLNK, whatever
// it points to. The probe lines print the value shifted by 12: 8 is a regular file, 4 a folder, 10
// a link.
mode_t typeOf(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

void removeAll(const std::string& path)
{
    // The error is dropped because the path is often absent on the first round of a loop. A link
    // inside the tree is removed as a link; its target is not entered.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

// Names under the folder, at any depth, of the extraction's temporary files.
std::vector<std::string> leftovers(const std::string& folder)
{
    std::vector<std::string> found;
    // With the error_code forms a missing folder gives an empty list instead of an exception, and
    // the walk ends at the first error. Folder links are not followed, so only what really lies
    // under the folder is searched.
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error))
        if (it->path().filename().string().rfind(".qorzip", 0) == 0)
            found.push_back(it->path().string());
    return found;
}

// Counts the entries of /proc/self/fd, which include the descriptor the iteration itself holds.
// That extra one is in each count, so only the difference between two calls is meaningful.
int openDescriptors()
{
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++count;
    }
    return count;
}

// An entry written by python's zipfile: its name, bytes, method, Unix mode and date.
struct Entry
{
    // Goes into the JSON text as it stands, without escaping, so it must hold no quote and no
    // backslash. A trailing slash makes it a folder entry.
    std::string name;
    // Passed to the script as hex digits, so any byte value survives the way through JSON.
    std::string data;
    bool deflated = false;
    // A negative value leaves the attribute to zipfile; otherwise the number is stored in the
    // upper 16 bits of the external attributes, where Unix modes live.
    int mode = -1;
    // Year, month, day, hour, minute, second. Zip dates count seconds in steps of two, so an odd
    // second would not come back as given.
    std::vector<int> date = {2020, 1, 2, 3, 4, 6};
};

// SetUp() writes this script beside the test data. "make" builds an archive from a JSON list with
// an implementation independent of the zip classes under test, and "check" reads one back. The
// last field of a "check" line is 1 for a folder entry, which crossCheck() searches for.
const char* kPython = R"PY(
import json, sys, zipfile
mode = sys.argv[1]
if mode == 'make':
    entries = json.load(open(sys.argv[3]))
    with zipfile.ZipFile(sys.argv[2], 'w') as z:
        for e in entries:
            info = zipfile.ZipInfo(e['name'], tuple(e['date']))
            info.compress_type = zipfile.ZIP_DEFLATED if e['deflated'] else zipfile.ZIP_STORED
            if e['mode'] >= 0:
                info.external_attr = e['mode'] << 16
            z.writestr(info, bytes.fromhex(e['data']))
elif mode == 'check':
    # Prints one line per entry: name, method, whether it is a folder; exits 1 when a CRC fails.
    z = zipfile.ZipFile(sys.argv[2])
    bad = z.testzip()
    for i in z.infolist():
        print('%s|%d|%d' % (i.filename, i.compress_type, int(i.is_dir())))
    sys.exit(0 if bad is None else 1)
)PY";

std::string hex(const std::string& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    // The loop variable must be unsigned: a plain char may be negative for bytes from 0x80, and
    // the shift would then index before the digits. 0xEF gives "ef".
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Adds to the shared fixture an archive maker, python(), a check by foreign tools, crossCheck(),
// and a sorted listing through the reader under test, content(). The cases work under tmp and read
// the errors raised by the zip classes from handler.reports.
class NZipTargetsProbe : public services_test::ServicesTest
{
protected:
    void SetUp() override
    {
        ServicesTest::SetUp();
        writeFile(tmp / "probe.py", kPython);
    }
    void TearDown() override
    {
        // Cases provoke errors on purpose; their reports are dropped here before the base class's
        // TearDown runs.
        handler.reports.clear();
        ServicesTest::TearDown();
    }

    // Writes the entries to entries.json and lets the script build the archive in the given order.
    // The assertion at the end leaves only this method when it fails: the case is marked as
    // failed, but its body goes on.
    void python(const std::string& path, const std::vector<Entry>& entries)
    {
        std::string json = "[";
        for (const Entry& e : entries) {
            // Only the opening bracket is there before the first entry, so a longer text means
            // that a comma is due.
            if (json.size() > 1)
                json += ",";
            json += "{\"name\":\"" + e.name + "\",\"data\":\"" + hex(e.data) + "\",\"deflated\":"
                    + (e.deflated ? "true" : "false") + ",\"mode\":" + std::to_string(e.mode)
                    + ",\"date\":[";
            for (size_t i = 0; i < e.date.size(); ++i)
                json += (i ? "," : "") + std::to_string(e.date[i]);
            json += "]}";
        }
        json += "]";
        writeFile(tmp / "entries.json", json);
        // The slash binds tighter than the plus signs, so each path under tmp is formed first and
        // then joined into the quoted command.
        ASSERT_EQ(run(python3() + " '" + tmp / "probe.py" + "' make '" + path + "' '"
                      + tmp / "entries.json" + "'"),
                  0);
    }

    // unzip -t, zipinfo and python agree that the archive is sound and holds these names.
    std::string crossCheck(const std::string& path, const std::vector<std::string>& names)
    {
        // Collects one word for each tool that disagrees, so an empty result means agreement and a
        // failed EXPECT_EQ shows which tool objected, for example " unzip-t python".
        std::string problems;
        // unzip and zipinfo answer 1 for an archive without entries.
        if (names.empty())
            return run(python3() + " '" + tmp / "probe.py" + "' check '" + path + "' > /dev/null 2>&1")
                           == 0
                       ? ""
                       : " python";
        if (run("unzip -tqq '" + path + "' > /dev/null 2>&1") != 0)
            problems += " unzip-t";
        std::vector<std::string> listed;
        {
            const std::string out = tmp / "zipinfo.txt";
            if (run("zipinfo -1 '" + path + "' > '" + out + "' 2>/dev/null") != 0)
                problems += " zipinfo";
            std::string text = readFile(out);
            // Splits at line ends; text after the last newline would be ignored, which is fine as
            // zipinfo ends each name with one.
            for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
                listed.push_back(text.substr(at, end - at));
        }
        // Both lists are sorted, so the order inside the archive does not matter, while a name
        // stored twice must also be listed twice.
        std::vector<std::string> sorted = names;
        std::sort(sorted.begin(), sorted.end());
        std::sort(listed.begin(), listed.end());
        if (listed != sorted)
            problems += " zipinfo-names";
        const std::string out = tmp / "python.txt";
        if (run(python3() + " '" + tmp / "probe.py" + "' check '" + path + "' > '" + out
                + "' 2>/dev/null") != 0)
            problems += " python";
        const std::string text = readFile(out);
        // Folder entries count as a problem here, so this check suits only archives that are meant
        // to hold files alone.
        if (text.find("|1\n") != std::string::npos)
            problems += " folder-entry";
        return problems;
    }

    // Lists the archive through the reader under test. The result is sorted, so an expected list
    // must be written in byte order; names that occur twice stay twice.
    std::vector<std::string> content(const std::string& path)
    {
        NUnzipFile unzip(path, "");
        std::vector<std::string> names;
        unzip.Content(names);
        for (std::string& name : names)
            if (name.rfind(kMarker, 0) == 0)
                name.erase(0, kMarker.size());
        std::sort(names.begin(), names.end());
        return names;
    }
};

// Runs the body in a child process, as `uid` when it is not 0, killed after `seconds`; gives
// what the body answered, "hung" or "crashed".
std::string inChild(const std::function<std::string()>& body, uid_t uid, unsigned seconds)
{
    // The answer travels through a pipe because the child works on a copy of the memory: variables
    // it changes, and test failures it records, do not reach the parent.
    int fds[2];
    if (::pipe(fds) != 0)
        return "no pipe";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        ::alarm(seconds);
        // The order matters: setuid comes last because it gives up the privilege that the two
        // calls before it need. A failure ends the child with code 3, which the caller sees as
        // "exit3".
        if (uid != 0
            && (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0))
            ::_exit(3);
        const std::string out = body();
        ssize_t unused = ::write(fds[1], out.data(), out.size());
        (void)unused;
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string out;
    char buffer[4096];
    // Reads until the end of the stream, which comes only when no write end is open any more;
    // hence the parent closes its own one first. Reading before waitpid also keeps a long answer
    // from filling the pipe and blocking the child.
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        out.append(buffer, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The alarm set in the child kills it with SIGALRM by default, which is how "hung" is told
    // from other deadly signals.
    if (WIFSIGNALED(status))
        return WTERMSIG(status) == SIGALRM ? "hung" : "crashed";
    if (WEXITSTATUS(status) != 0)
        return "exit" + std::to_string(WEXITSTATUS(status));
    return out;
}

// The file-size limit stands in for a device that fills part way.
class SizeLimit
{
public:
    // The limit holds for the whole process and for any regular file it writes, until the object
    // goes. A write that would pass it is cut short at the limit, and the next fails. Declare it
    // before the zip object: locals are destroyed in reverse order, so the archive is then closed
    // while the limit still holds.
    explicit SizeLimit(rlim_t bytes)
    {
        // By default SIGXFSZ ends the process. Ignored, it lets the write return an error instead,
        // as a full disk does, so it has to be in place before the limit is lowered.
        previousSignal = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &previous);
        struct rlimit limit = previous;
        // Only the soft limit changes; the hard one stays, so the destructor can raise the limit
        // again without privilege.
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~SizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &previous);
        // Restored after the limit, so there is no moment with a low limit and a deadly signal.
        std::signal(SIGXFSZ, previousSignal);
    }

private:
    struct rlimit previous;
    void (*previousSignal)(int);
};

// Files already at the entry's name: kept without overwrite, replaced whole with it, for one
// entry and for all, and whatever was there before (writable, read-only, hard-linked).
TEST_F(NZipTargetsProbe, OverwriteOntoExistingFiles)
{
    const std::string path = tmp / "o.zip";
    const std::string big = bytesOf(300000, 1);
    python(path, {{"a.txt", "entry a"}, {"d/big.bin", big}, {"d/z.bin", big, true}});
    // "all" chooses Extract over ExtractOne, "mode" is set on the files already there, and
    // "linked" gives d/big.bin a second hard link outside the target folder.
    struct Case { const char* label; bool all; bool overwrite; mode_t mode; bool linked; };
    const Case cases[] = {
        {"one keep", false, false, 0644, false},   {"one replace", false, true, 0644, false},
        {"all keep", true, false, 0644, false},    {"all replace", true, true, 0644, false},
        {"one replace ro", false, true, 0444, false}, {"all replace ro", true, true, 0444, false},
        {"one replace linked", false, true, 0644, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string out = tmp / "out";
        // Starts each case from an empty folder, so that read-only files or entries of the case
        // before do not count.
        removeAll(out);
        NFile(out + "/d").CreateFolders();
        for (const char* name : {"a.txt", "d/big.bin", "d/z.bin"}) {
            writeFile(out + "/" + name, std::string("theirs ") + name);
            ::chmod((out + "/" + name).c_str(), c.mode);
        }
        if (c.linked)
            ASSERT_EQ(::link((out + "/d/big.bin").c_str(), (tmp / "hardlink").c_str()), 0);
        NUnzipFile unzip(path, "");
        // The last argument of ExtractOne is false, so the entry keeps its folder and lands at
        // out/d/big.bin; with true it would go directly into the target, as a later case shows.
        const int result = c.all ? unzip.Extract(out, c.overwrite)
                                 : unzip.ExtractOne("d/big.bin", out, c.overwrite, false);
        // Keeping an existing file counts as success too, so the result alone does not tell
        // whether the entry was written; the contents below do.
        EXPECT_EQ(result, 0);
        const std::string got = readFile(out + "/d/big.bin");
        // Compared with == inside EXPECT_TRUE so that a failure prints the size and not 300000 raw
        // bytes.
        if (c.overwrite)
            EXPECT_TRUE(got == big) << got.size();
        else
            EXPECT_EQ(got, "theirs d/big.bin");
        // Extracting a single entry must leave the neighbouring a.txt alone, even when overwriting
        // is on.
        if (c.all)
            EXPECT_EQ(readFile(out + "/a.txt"), c.overwrite ? "entry a" : "theirs a.txt");
        else
            EXPECT_EQ(readFile(out + "/a.txt"), "theirs a.txt");
        EXPECT_TRUE(leftovers(out).empty());
        // Mode and link count after the extraction are printed for information and not asserted.
        struct stat st = {};
        ::stat((out + "/d/big.bin").c_str(), &st);
        std::string linkedNote;
        if (c.linked) {
            // 1 would mean that the bytes were written into the shared file, 0 that a new file
            // took over the name. The hard link is removed afterwards because link() fails on a
            // name that exists.
            linkedNote = " hardlinkSeesEntry=" + std::to_string(readFile(tmp / "hardlink") == big);
            ::unlink((tmp / "hardlink").c_str());
        }
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        probe(std::string("overwrite ") + c.label + " result=" + std::to_string(result)
              + " modeAfter=" + mode + " links=" + std::to_string(st.st_nlink) + linkedNote);
    }
}

// The entry's name is already a link (to a file outside, dangling, to a folder outside) or a
// folder: nothing outside the target folder is written or created, a folder in the way fails
// the entry and stays, and no temporary file is left.
TEST_F(NZipTargetsProbe, TargetIsALinkOrAFolder)
{
    const std::string path = tmp / "t.zip";
    python(path, {{"a.txt", "entry a"}, {"in/x.txt", "entry x"}});
    const std::string out = tmp / "out";
    const std::string outside = tmp / "outside";
    struct Case { const char* label; int kind; bool overwrite; bool all; };
    // kind: 0 link to a file outside, 1 dangling link to outside, 2 empty folder, 3 folder
    // with a file, 4 a link to an outside folder in place of the entry's folder.
    const Case cases[] = {{"link to file, replace", 0, true, false},
                          {"link to file, keep", 0, false, false},
                          {"link to file, replace all", 0, true, true},
                          {"dangling, replace", 1, true, false},
                          {"dangling, keep", 1, false, false},
                          {"dangling, keep all", 1, false, true},
                          {"empty folder, replace", 2, true, false},
                          {"empty folder, replace all", 2, true, true},
                          {"empty folder, keep", 2, false, false},
                          {"full folder, replace", 3, true, false},
                          {"folder link, replace", 4, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        removeAll(out);
        removeAll(outside);
        NFile(out).CreateFolders();
        NFile(outside).CreateFolders();
        // This file must keep its content whatever happens at the link; it is the proof that
        // nothing was written through it.
        writeFile(outside + "/victim.txt", "victim");
        const std::string name = out + "/a.txt";
        switch (c.kind) {
        case 0: ASSERT_EQ(::symlink((outside + "/victim.txt").c_str(), name.c_str()), 0); break;
        // The link's target does not exist, so an extraction that opened the name for writing
        // would create made.txt outside, which the checks below look for.
        case 1: ASSERT_EQ(::symlink((outside + "/made.txt").c_str(), name.c_str()), 0); break;
        case 2: NFile(name + "/").CreateFolders(); break;
        case 3:
            NFile(name + "/").CreateFolders();
            writeFile(name + "/kept.txt", "kept");
            break;
        case 4: ASSERT_EQ(::symlink(outside.c_str(), (out + "/in").c_str()), 0); break;
        }
        // Taken from the name itself without following links. For the folder-link case a.txt is
        // not there, and the probe prints 0.
        const mode_t before = typeOf(name);
        NUnzipFile unzip(path, "");
        const int result = c.all ? unzip.Extract(out, c.overwrite)
                                 : unzip.ExtractOne(c.kind == 4 ? "in/x.txt" : "a.txt", out,
                                                    c.overwrite, false);
        const mode_t after = typeOf(name);
        probe(std::string("target ") + c.label + " result=" + std::to_string(result)
              + " victim=" + readFile(outside + "/victim.txt") + " madeOutside="
              + std::to_string(exists(outside + "/made.txt")) + " xOutside="
              + std::to_string(exists(outside + "/x.txt")) + " typeBefore="
              + std::to_string(before >> 12) + " typeAfter=" + std::to_string(after >> 12)
              + " leftovers=" + std::to_string(leftovers(out).size()));
        EXPECT_TRUE(leftovers(out).empty());
        if (c.kind == 4)
            continue;   // A link the caller put in the folder is followed, as by unzip.
        EXPECT_EQ(readFile(outside + "/victim.txt"), "victim");
        EXPECT_FALSE(exists(outside + "/made.txt"));
        // Kind 4 has left the loop already, so this branch is for the two folder kinds. Replacing
        // must fail, since a folder is not removed for a file, while keeping succeeds because the
        // name is taken.
        if (c.kind >= 2) {
            EXPECT_EQ(after, S_IFDIR);
            if (c.overwrite)
                EXPECT_NE(result, 0);
            else
                EXPECT_EQ(result, 0);
            if (c.kind == 3)
                EXPECT_EQ(readFile(name + "/kept.txt"), "kept");
        }
        else if (c.overwrite) {
            EXPECT_EQ(result, 0);
            // Reading follows links, so this check gains its meaning from the one on victim.txt:
            // the entry's text here and the old text there together show that the link was
            // replaced and not written through.
            EXPECT_EQ(readFile(name), "entry a");
        }
    }
}

// Entries in folders that do not exist yet, folder entries, a target two levels deep that
// does not exist, and a file standing where an entry needs a folder.
TEST_F(NZipTargetsProbe, EntriesInFoldersNotYetMade)
{
    const std::string path = tmp / "f.zip";
    python(path, {{"f/", ""}, {"f/g/", ""}, {"a/b/c/d.txt", "deep"}, {"a/e.txt", "e"},
                  {"top.txt", "top"}});
    {
        NUnzipFile unzip(path, "");
        EXPECT_EQ(unzip.Extract(tmp / "x", true), 0);
        EXPECT_EQ(readFile(tmp / "x/a/b/c/d.txt"), "deep");
        EXPECT_EQ(readFile(tmp / "x/a/e.txt"), "e");
        EXPECT_EQ(typeOf(tmp / "x/f/g"), S_IFDIR);
        EXPECT_EQ(unzip.ExtractOne("a/b/c/d.txt", tmp / "y", true, false), 0);
        EXPECT_EQ(readFile(tmp / "y/a/b/c/d.txt"), "deep");
        // With the last argument true the entry's folders are dropped: a/b/c/d.txt arrives as
        // flat/d.txt.
        EXPECT_EQ(unzip.ExtractOne("a/b/c/d.txt", tmp / "flat", true, true), 0);
        EXPECT_EQ(readFile(tmp / "flat/d.txt"), "deep");
        // Whether two missing levels of the target itself are made is only recorded in the probe
        // line, not asserted.
        const int twoDeep = unzip.Extract(tmp / "m1/m2", true);
        probe("folders twoLevelTarget=" + std::to_string(twoDeep) + " made="
              + std::to_string(exists(tmp / "m1/m2/a/b/c/d.txt")));
        // Searches the whole temporary folder, so it covers the four targets used above at once.
        EXPECT_TRUE(leftovers(tmp.path).empty());
    }
    // A file where the entry needs a folder: the entry fails and the file stays.
    NFile(tmp / "z").CreateFolders();
    writeFile(tmp / "z/a", "a file named a");
    NUnzipFile unzip(path, "");
    const int one = unzip.ExtractOne("a/e.txt", tmp / "z", true, false);
    // One entry that fails makes the answer for the whole archive non-zero, even though others
    // such as top.txt have nothing in their way.
    const int all = unzip.Extract(tmp / "z", true);
    probe("folders fileInTheWay one=" + std::to_string(one) + " all=" + std::to_string(all));
    EXPECT_NE(one, 0);
    EXPECT_NE(all, 0);
    EXPECT_EQ(readFile(tmp / "z/a"), "a file named a");
    EXPECT_TRUE(leftovers(tmp / "z").empty());
}

// As another user (root passes every permission check): a read-only folder, a read-only file
// in a writable folder. A failure keeps the file that was there; a success wrote the entry.
TEST_F(NZipTargetsProbe, ReadOnlyPlacesAsAnotherUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs to switch user";
    const std::string path = tmp / "r.zip";
    python(path, {{"a.txt", "entry a"}, {"new.txt", "entry new"}});
    // The other user must be able to pass through the temporary folder to reach the archive and
    // the target.
    ASSERT_EQ(::chmod(tmp.path.c_str(), 0755), 0);
    struct Case { const char* label; mode_t folderMode; mode_t fileMode; const char* name; bool overwrite; };
    const Case cases[] = {
        {"ro folder, writable file, replace", 0555, 0644, "a.txt", true},
        {"ro folder, writable file, keep", 0555, 0644, "a.txt", false},
        {"ro folder, new file", 0555, 0644, "new.txt", true},
        {"rw folder, ro file, replace", 0755, 0444, "a.txt", true},
        {"rw folder, ro file, keep", 0755, 0444, "a.txt", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string out = tmp / "ro";
        removeAll(out);
        ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
        writeFile(out + "/a.txt", "theirs");
        // The folder and its file are given to the other user, so the owner bits of the modes set
        // below are the ones that decide. In a folder with 0555 that user can neither create nor
        // rename a file, while in one with 0755 he can replace even a file with 0444.
        ASSERT_EQ(::chown(out.c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(::chown((out + "/a.txt").c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(::chmod((out + "/a.txt").c_str(), c.fileMode), 0);
        ASSERT_EQ(::chmod(out.c_str(), c.folderMode), 0);
        const std::string answer = inChild(
            [&] {
                NUnzipFile unzip(path, "");
                return std::to_string(unzip.ExtractOne(c.name, out, c.overwrite, false));
            },
            kNobody, 20);
        const std::string got = readFile(out + "/" + c.name);
        probe(std::string("readonly ") + c.label + " result=" + answer + " content=" + got
              + " leftovers=" + std::to_string(leftovers(out).size()));
        ASSERT_NE(answer.find_first_of("0123456789"), std::string::npos) << answer;
        const int result = std::stoi(answer);
        const std::string entry = std::string(c.name) == "a.txt" ? "entry a" : "entry new";
        // On success the old text may remain only where an existing file was to be kept. For
        // example "rw folder, ro file, keep" expects "theirs", and the same place with replace
        // expects "entry a".
        if (result == 0)
            EXPECT_EQ(got, c.overwrite || std::string(c.name) != "a.txt" ? entry : "theirs");
        else
            EXPECT_EQ(got, std::string(c.name) == "a.txt" ? "theirs" : "");
        // Keeping has nothing to write, so even the read-only folder must not turn it into a
        // failure.
        if (!c.overwrite)
            EXPECT_EQ(result, 0);
        if (std::string(c.name) == "new.txt")
            EXPECT_NE(result, 0);
        EXPECT_TRUE(leftovers(out).empty());
        ::chmod(out.c_str(), 0755);
    }
}

// Two extractions into one folder at once, of one archive and of two archives with the same
// names: both succeed, and every file is one entry whole, never a mix of the two.
TEST_F(NZipTargetsProbe, TwoExtractionsIntoOneFolderAtOnce)
{
    std::vector<Entry> first;
    std::vector<Entry> second;
    // The remainders by 4 and 3 spread the 24 files over twelve folders with two files each: 5 and
    // 17 both land in p1/q2. Both extractions therefore need the same folders at nearly the same
    // time.
    for (int i = 0; i < 24; ++i) {
        const std::string name = "p" + std::to_string(i % 4) + "/q" + std::to_string(i % 3)
                                 + "/big" + std::to_string(i) + ".bin";
        // Both archives give a name the same length but bytes from different seeds, so a mixture
        // cannot hide behind a right size and shows only in the content.
        first.push_back({name, bytesOf(200000 + i, 100 + i)});
        // Every second one is deflated, which makes the two extractions run at different speeds
        // over the same names.
        second.push_back({name, bytesOf(200000 + i, 500 + i), i % 2 == 1});
    }
    for (int i = 0; i < 150; ++i) {
        const std::string name = "s" + std::to_string(i % 5) + "/small" + std::to_string(i) + ".txt";
        first.push_back({name, "first " + std::to_string(i)});
        second.push_back({name, "second " + std::to_string(i)});
    }
    python(tmp / "first.zip", first);
    python(tmp / "second.zip", second);
    struct Case { const char* label; const char* a; const char* b; };
    const Case cases[] = {{"same archive", "first.zip", "first.zip"},
                          {"two archives", "first.zip", "second.zip"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        int mixed = 0;
        int failures = 0;
        for (int round = 0; round < 2; ++round) {
            const std::string out = tmp / "shared";
            // Removing the folder brings the race for creating it and its subfolders back in the
            // second round.
            removeAll(out);
            int results[2] = {1, 1};
            // Each thread has a reader of its own and writes only its own element of results,
            // which is read after both joins; no lock is needed.
            std::thread one([&] { results[0] = NUnzipFile(tmp / c.a, "").Extract(out, true); });
            std::thread two([&] { results[1] = NUnzipFile(tmp / c.b, "").Extract(out, true); });
            one.join();
            two.join();
            failures += (results[0] != 0) + (results[1] != 0);
            for (size_t i = 0; i < first.size(); ++i) {
                const std::string got = readFile(out + "/" + first[i].name);
                // A file must equal one of the two entries whole. A missing file equals neither
                // and is counted here as well.
                if (got != first[i].data && got != second[i].data)
                    ++mixed;
            }
            EXPECT_EQ(results[0], 0);
            EXPECT_EQ(results[1], 0);
            EXPECT_TRUE(leftovers(out).empty());
        }
        probe(std::string("concurrent ") + c.label + " failures=" + std::to_string(failures)
              + " mixedOrMissing=" + std::to_string(mixed));
        EXPECT_EQ(mixed, 0);
    }
}

// Extracted files and folders get the usual permissions under the process's umask, whatever
// mode the entry records, and the entry's date as their times.
TEST_F(NZipTargetsProbe, PermissionsAndTimesOfExtractedFiles)
{
    const std::string path = tmp / "m.zip";
    python(path, {{"exec.sh", "#!/bin/sh\n", false, 0100755, {2020, 1, 2, 3, 4, 6}},
                  {"private.txt", "p", true, 0100600, {1999, 12, 31, 23, 59, 58}},
                  {"sub/plain.txt", "q", false, -1, {2037, 6, 30, 12, 0, 0}}});
    // With this mask a file made with 0666 becomes 0640 and a folder made with 0777 becomes 0750,
    // the values expected below. The mask belongs to the whole process, so it is put back before
    // the first assertion that could leave the case.
    const mode_t previous = ::umask(027);
    NUnzipFile unzip(path, "");
    const int all = unzip.Extract(tmp / "x", true);
    NFile(tmp / "y").CreateFolders();
    // An existing file with an unusual mode, 0604, to be overwritten. Its mode afterwards is
    // printed only; the check for 0640 is limited to the files under x.
    writeFile(tmp / "y/exec.sh", "theirs");
    ::chmod((tmp / "y/exec.sh").c_str(), 0604);
    const int over = unzip.ExtractOne("exec.sh", tmp / "y", true, false);
    ::umask(previous);
    EXPECT_EQ(all, 0);
    EXPECT_EQ(over, 0);
    struct Case { const char* name; std::vector<int> date; };
    const Case cases[] = {{"x/exec.sh", {2020, 1, 2, 3, 4, 6}},
                          {"x/private.txt", {1999, 12, 31, 23, 59, 58}},
                          {"x/sub/plain.txt", {2037, 6, 30, 12, 0, 0}},
                          {"y/exec.sh", {2020, 1, 2, 3, 4, 6}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Zip dates carry no time zone and are read as local time. The struct counts years from
        // 1900 and months from 0, so January 2020 is 120 and 0.
        struct tm local = {};
        local.tm_year = c.date[0] - 1900;
        local.tm_mon = c.date[1] - 1;
        local.tm_mday = c.date[2];
        local.tm_hour = c.date[3];
        local.tm_min = c.date[4];
        local.tm_sec = c.date[5];
        // Lets mktime decide whether summer time applies on that date; a fixed value could move
        // the June date by an hour.
        local.tm_isdst = -1;
        const time_t want = std::mktime(&local);
        struct stat st = {};
        // The times are taken before anything reads the files, since reading could move the access
        // time.
        ASSERT_EQ(::stat((tmp / c.name).c_str(), &st), 0);
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        probe(std::string("perm ") + c.name + " mode=" + mode + " mtimeOff="
              + std::to_string(st.st_mtime - want) + " atimeOff="
              + std::to_string(st.st_atime - want));
        if (c.name[0] == 'x')
            EXPECT_EQ(st.st_mode & 07777, 0640u);
        EXPECT_EQ(st.st_mtime, want);
        EXPECT_EQ(st.st_atime, want);
    }
    struct stat folder = {};
    ASSERT_EQ(::stat((tmp / "x/sub").c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 07777, 0750u);
}

// Adding to an existing archive on a device that fills at many sizes, stored, deflated and
// encrypted: every failure puts the archive back byte for byte and is reported; a limit that
// holds the whole result gives the archive an unlimited addition gives.
TEST_F(NZipTargetsProbe, AppendOnAFillingDeviceKeepsTheArchive)
{
    writeFile(tmp / "old1.bin", bytesOf(70000, 1));
    writeFile(tmp / "old2.txt", "old small");
    writeFile(tmp / "a.bin", bytesOf(180000, 2));
    writeFile(tmp / "b.txt", bytesOf(3000, 3));
    struct Mode { int level; const char* password; };
    // The level is used for the added files, and an empty password means no encryption. The
    // entries already in the archive are unencrypted in all three rounds.
    const Mode modes[] = {{0, ""}, {6, ""}, {0, "pw"}};
    for (const Mode& m : modes) {
        SCOPED_TRACE(std::to_string(m.level) + m.password);
        const std::string path = tmp / "old.zip";
        ::unlink(path.c_str());
        {
            NZipFile zip(path, "", false);
            ASSERT_EQ(zip.Add(tmp / "old1.bin", 6), 0);
            ASSERT_EQ(zip.Add(tmp / "old2.txt", 0), 0);
        }
        {   // An archive added to once already.
            // The same name goes in a second time, so the original has two entries called
            // old2.txt.
            NZipFile zip(path, "", true);
            ASSERT_EQ(zip.Add(tmp / "old2.txt", 0), 0);
        }
        const std::string original = readFile(path);
        writeFile(tmp / "whole.zip", original);
        {
            // The yardstick: the same two additions to a copy without any limit. Its size sets the
            // limits below, and its bytes are what the successful run must reproduce.
            NZipFile zip(tmp / "whole.zip", m.password, true);
            ASSERT_EQ(zip.Add(tmp / "a.bin", m.level), 0);
            ASSERT_EQ(zip.Add(tmp / "b.txt", m.level), 0);
        }
        const std::string whole = readFile(tmp / "whole.zip");
        // From no room for a single new byte up to one byte too few for the whole result. With the
        // eleven even steps added below there are 20 limits, each smaller than the finished
        // archive, so no run can succeed.
        std::vector<size_t> limits = {original.size(), original.size() + 1,
                                      original.size() + 30, original.size() + 4096,
                                      whole.size() - 3100, whole.size() - 300, whole.size() - 46,
                                      whole.size() - 22, whole.size() - 1};
        for (int i = 1; i < 12; ++i)
            limits.push_back(original.size() + (whole.size() - original.size()) * i / 12);
        int kept = 0;
        int broken = 0;
        int unreported = 0;
        std::string brokenAt;
        for (size_t limit : limits) {
            writeFile(path, original);
            int a = 1;
            int b = 1;
            {
                // Declared before the archive, so that the limit is still in force when the
                // archive's destructor runs. The file is read back only after the block, when both
                // are gone.
                SizeLimit cap(limit);
                NZipFile zip(path, m.password, true);
                a = zip.Add(tmp / "a.bin", m.level);
                b = zip.Add(tmp / "b.txt", m.level);
            }
            const std::string after = readFile(path);
            if (after == original)
                ++kept;
            else {
                // The entry in brokenAt reads limit, the two Add results and the resulting size,
                // as in " 70200:0/-1:70150".
                ++broken;
                brokenAt += " " + std::to_string(limit) + ":" + std::to_string(a) + "/"
                            + std::to_string(b) + ":" + std::to_string(after.size());
            }
            // A failure may show up only at closing, when no return value is left to carry it; the
            // handler's reports are what is checked instead.
            if (handler.reports.empty())
                ++unreported;
            // Without this a report of an earlier limit would hide a later run that failed
            // silently.
            handler.reports.clear();
        }
        probe("append level=" + std::to_string(m.level) + " password=" + m.password
              + " original=" + std::to_string(original.size()) + " whole="
              + std::to_string(whole.size()) + " limits=" + std::to_string(limits.size())
              + " kept=" + std::to_string(kept) + " broken=" + std::to_string(broken)
              + " unreported=" + std::to_string(unreported) + brokenAt);
        EXPECT_EQ(broken, 0);
        EXPECT_EQ(unreported, 0);
        writeFile(path, original);
        {
            // A file may grow to exactly the limit, so this is the smallest one under which the
            // addition can succeed.
            SizeLimit cap(whole.size());
            NZipFile zip(path, m.password, true);
            EXPECT_EQ(zip.Add(tmp / "a.bin", m.level), 0);
            EXPECT_EQ(zip.Add(tmp / "b.txt", m.level), 0);
        }
        EXPECT_TRUE(handler.reports.empty());
        // Encryption headers begin with random bytes: an encrypted archive is compared by size.
        if (*m.password == '\0')
            EXPECT_TRUE(readFile(path) == whole);
        else
            EXPECT_EQ(readFile(path).size(), whole.size());
        // unzip accepts the password for an archive that also has unencrypted entries, so one call
        // tests old and new ones.
        const std::string key = *m.password ? " -P '" + std::string(m.password) + "'" : "";
        EXPECT_EQ(run("unzip -tqq" + key + " '" + path + "' > /dev/null 2>&1"), 0);
    }
}

// Archive paths that are no archives of ours: a FIFO, a character device of our own making,
// a folder, a link to another file. Whatever the writer answers, it never hangs, never
// removes or replaces them, and never leaves the linked file broken.
TEST_F(NZipTargetsProbe, ArchivePathsThatAreNotOurs)
{
    writeFile(tmp / "a.bin", bytesOf(20000, 4));
    writeFile(tmp / "notes.txt", "not an archive");
    ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir((tmp / "folder.zip").c_str(), 0700), 0);
    // On Linux these numbers are the null device and the one that answers any write with "no
    // space". Making nodes takes privilege; where it fails, the two device cases are left out.
    // Being private nodes under tmp, they can be lost without harm to the system's own.
    const bool devices = ::mknod((tmp / "null").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0
                         && ::mknod((tmp / "full").c_str(), S_IFCHR | 0600, makedev(1, 7)) == 0;
    struct Case { const char* label; const char* name; mode_t type; };
    std::vector<Case> cases = {{"fifo", "fifo", S_IFIFO}, {"folder", "folder.zip", S_IFDIR}};
    if (devices) {
        cases.push_back({"null device", "null", S_IFCHR});
        cases.push_back({"full device", "full", S_IFCHR});
    }
    for (const Case& c : cases)
        for (bool append : {true, false}) {
            SCOPED_TRACE(std::string(c.label) + (append ? " append" : " create"));
            const std::string path = tmp / c.name;
            // Opening a FIFO blocks while nobody has the other end, so a writer that simply opens
            // the path would wait for good. The child's alarm turns that into "hung" after five
            // seconds.
            const std::string answer = inChild(
                [&] {
                    int result = 1;
                    {
                        // The inner block closes the archive before the answer is sent, so a hang
                        // or crash at closing is caught too.
                        NZipFile zip(path, "", append);
                        result = zip.Add(tmp / "a.bin", 0);
                    }
                    return std::to_string(result);
                },
                0, 5);
            struct stat st = {};
            ::lstat(path.c_str(), &st);
            probe(std::string("notours ") + c.label + (append ? " append" : " create")
                  + " result=" + answer + " typeAfter=" + std::to_string((st.st_mode & S_IFMT) >> 12));
            EXPECT_EQ(st.st_mode & S_IFMT, c.type);
            EXPECT_NE(answer, "hung");
            EXPECT_NE(answer, "crashed");
            // The type alone would not notice a node swapped for another device, so the device
            // number is compared as well.
            if (c.type == S_IFCHR)
                EXPECT_EQ(st.st_rdev, makedev(1, std::string(c.name) == "null" ? 3 : 7));
        }

    // Links to another file: a valid archive of ours, and a text.
    {
        NZipFile zip(tmp / "theirs.zip", "", false);
        ASSERT_EQ(zip.Add(tmp / "notes.txt", 0), 0);
    }
    // The bytes to which the linked archive must return after the failed addition below.
    const std::string theirs = readFile(tmp / "theirs.zip");
    ASSERT_EQ(::symlink((tmp / "theirs.zip").c_str(), (tmp / "link.zip").c_str()), 0);
    ASSERT_EQ(::symlink((tmp / "notes.txt").c_str(), (tmp / "notes.zip").c_str()), 0);
    {
        NZipFile zip(tmp / "notes.zip", "", true);
        // A text is no archive to add to, so the addition must be refused, and the two checks
        // after it show that neither the text nor the link has changed.
        EXPECT_NE(zip.Add(tmp / "a.bin", 0), 0);
    }
    handler.reports.clear();
    EXPECT_EQ(readFile(tmp / "notes.txt"), "not an archive");
    EXPECT_EQ(typeOf(tmp / "notes.zip"), S_IFLNK);
    // Adding through the link on a device that fills at closing: the linked archive is put back.
    {
        // Room for the old archive and the 20000 stored bytes, but only 60 more for the headers
        // and the directory that follow. The answer of Add is left unchecked, as the failure may
        // come only when the archive closes.
        SizeLimit cap(theirs.size() + 20000 + 60);
        NZipFile zip(tmp / "link.zip", "", true);
        zip.Add(tmp / "a.bin", 0);
    }
    handler.reports.clear();
    EXPECT_EQ(typeOf(tmp / "link.zip"), S_IFLNK);
    EXPECT_TRUE(readFile(tmp / "theirs.zip") == theirs);
    // A plain addition through the link adds to the linked archive.
    {
        NZipFile zip(tmp / "link.zip", "", true);
        EXPECT_EQ(zip.Add(tmp / "a.bin", 0), 0);
    }
    EXPECT_EQ(typeOf(tmp / "link.zip"), S_IFLNK);
    // The new entry must be in the file the link leads to, beside the one it had.
    EXPECT_EQ(content(tmp / "theirs.zip"), (std::vector<std::string>{"a.bin", "notes.txt"}));
}

// Creating through a link to another file, on a device that fills at closing, reports the
// failure and leaves no broken archive where the link leads.
TEST_F(NZipTargetsProbe, CreatingThroughALinkLeavesNoBrokenArchive)
{
    writeFile(tmp / "a.bin", bytesOf(20000, 4));
    {
        NZipFile zip(tmp / "theirs.zip", "", false);
        ASSERT_EQ(zip.Add(tmp / "a.bin", 0), 0);
    }
    // The archive made through the link would have the same single stored entry under the same
    // name, so this is also the size it needs; the limit below is 30 bytes short of it.
    const size_t whole = readFile(tmp / "theirs.zip").size();
    ASSERT_EQ(::symlink((tmp / "theirs.zip").c_str(), (tmp / "link.zip").c_str()), 0);
    int added = 1;
    {
        SizeLimit cap(whole - 30);
        NZipFile zip(tmp / "link.zip", "", false);
        added = zip.Add(tmp / "a.bin", 0);
    }
    // Looked at only after the block above has closed the archive, because a failure at closing is
    // not in the result of Add.
    const bool reported = !handler.reports.empty();
    handler.reports.clear();
    const bool targetLeft = exists(tmp / "theirs.zip");
    const bool sound = targetLeft && run("unzip -tqq '" + tmp / "theirs.zip" + "' > /dev/null 2>&1") == 0;
    probe("create through link added=" + std::to_string(added) + " reported="
          + std::to_string(reported) + " linkType=" + std::to_string(typeOf(tmp / "link.zip") >> 12)
          + " targetLeft=" + std::to_string(targetLeft) + " targetSize="
          + std::to_string(readFile(tmp / "theirs.zip").size()) + " targetSound="
          + std::to_string(sound));
    EXPECT_TRUE(reported);
    // Two outcomes are accepted: the target is gone, or what lies there passes unzip's test. A
    // truncated file is not.
    EXPECT_TRUE(!targetLeft || sound);
}

// Linked sources of a packed folder, to files and folders, relative and absolute, nested and
// chained: each is packed as what it names under its own name, and every tool reads the
// archive. Links that dangle or lead back into the walk fail the addition and are reported,
// and the archive left is still sound.
TEST_F(NZipTargetsProbe, PackedLinks)
{
    const std::string root = tmp / "src/r";
    NFile(root + "/sub/deeper").CreateFolders();
    NFile(tmp / "src/elsewhere/inner").CreateFolders();
    writeFile(root + "/a.txt", "a");
    writeFile(root + "/sub/b.txt", "b");
    writeFile(root + "/sub/deeper/c.txt", "c");
    writeFile(tmp / "src/elsewhere/e.txt", "e");
    writeFile(tmp / "src/elsewhere/inner/i.txt", "i");
    writeFile(tmp / "src/lone.txt", "lone");
    // The target is stored as given, and a relative one is resolved from the folder that holds the
    // link: "../a.txt" in sub means a.txt in the root.
    auto link = [](const std::string& target, const std::string& at) {
        return ::symlink(target.c_str(), at.c_str()) == 0;
    };
    ASSERT_TRUE(link("a.txt", root + "/rel-file"));
    ASSERT_TRUE(link(tmp / "src/lone.txt", root + "/abs-file"));
    ASSERT_TRUE(link("../a.txt", root + "/sub/up-file"));
    ASSERT_TRUE(link("rel-file", root + "/chain"));
    ASSERT_TRUE(link("sub/deeper", root + "/rel-dir"));
    // Two links to one folder outside the root. Neither leads back to a folder being walked, so
    // the folder must be packed twice, once under each name; having been there before does not
    // make a loop.
    ASSERT_TRUE(link(tmp / "src/elsewhere", root + "/abs-dir"));
    ASSERT_TRUE(link(tmp / "src/elsewhere", root + "/abs-dir2"));
    // Nested: a linked folder that holds a link of its own.
    ASSERT_TRUE(link("../../lone.txt", tmp / "src/elsewhere/inner/to-lone"));
    const std::string path = tmp / "links.zip";
    {
        NZipFile zip(path, "", false);
        EXPECT_EQ(zip.Add(root + "/", 0), 0);
    }
    // In the order content() sorts them, beginning with the last folder name of the packed root.
    // Linked files appear under the link's name, so the text of a.txt is stored four times: as
    // itself, rel-file, chain and sub/up-file.
    const std::vector<std::string> want = {
        "r/a.txt",          "r/abs-dir/e.txt",          "r/abs-dir/inner/i.txt",
        "r/abs-dir/inner/to-lone", "r/abs-dir2/e.txt",  "r/abs-dir2/inner/i.txt",
        "r/abs-dir2/inner/to-lone", "r/abs-file",       "r/chain",
        "r/rel-dir/c.txt",  "r/rel-file",               "r/sub/b.txt",
        "r/sub/deeper/c.txt", "r/sub/up-file"};
    const std::vector<std::string> got = content(path);
    std::string list;
    for (const std::string& n : got)
        list += " " + n;
    probe("links packed:" + list);
    EXPECT_EQ(got, want);
    EXPECT_EQ(crossCheck(path, got), "");
    {
        NUnzipFile unzip(path, "");
        EXPECT_EQ(unzip.Extract(tmp / "out", true), 0);
    }
    EXPECT_EQ(readFile(tmp / "out/r/chain"), "a");
    EXPECT_EQ(readFile(tmp / "out/r/abs-file"), "lone");
    EXPECT_EQ(readFile(tmp / "out/r/abs-dir/inner/to-lone"), "lone");
    EXPECT_EQ(readFile(tmp / "out/r/rel-dir/c.txt"), "c");
    // typeOf does not follow links, so this shows a real folder where the source had a link.
    EXPECT_EQ(typeOf(tmp / "out/r/rel-dir"), S_IFDIR);

    // The added path itself a link, to a folder and to a file.
    ASSERT_TRUE(link(root, tmp / "src/as-link"));
    ASSERT_TRUE(link(tmp / "src/lone.txt", tmp / "src/file-link"));
    {
        NZipFile zip(tmp / "top.zip", "", false);
        // The names in the archive must begin with the link's own name, as-link, and not with that
        // of the folder it leads to.
        const int dir = zip.Add(tmp / "src/as-link/", 0);
        const int file = zip.Add(tmp / "src/file-link", 0);
        probe("links top dir=" + std::to_string(dir) + " file=" + std::to_string(file));
        EXPECT_EQ(dir, 0);
        EXPECT_EQ(file, 0);
    }
    const std::vector<std::string> top = content(tmp / "top.zip");
    EXPECT_TRUE(std::find(top.begin(), top.end(), "as-link/sub/deeper/c.txt") != top.end());
    EXPECT_TRUE(std::find(top.begin(), top.end(), "file-link") != top.end());
    EXPECT_EQ(crossCheck(tmp / "top.zip", top), "");

    // Links that cannot be packed.
    struct Bad { const char* label; std::string target; const char* at; };
    // Each target as written into the link, and the link's place under the root. From sub, "../.."
    // is src, which holds the root again; "../../rel-dir" in sub/deeper goes through the link
    // rel-dir back to sub/deeper itself.
    const Bad bad[] = {{"to the root, absolute", root, "sub/loop"},
                       {"to the grandparent", "../..", "sub/loop"},
                       {"two-step loop", "../../rel-dir", "sub/deeper/back"},
                       {"dangling relative", "nowhere", "gone"},
                       {"dangling absolute", tmp / "src/nowhere", "gone"},
                       {"chain to nothing", "gone2", "gone"},
                       {"to itself", "self", "self"}};
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.label);
        const std::string at = root + "/" + b.at;
        ASSERT_TRUE(link(b.target, at));
        if (std::string(b.label) == "chain to nothing")
            ASSERT_TRUE(link("nowhere", root + "/gone2"));
        int result = 0;
        // Run in a child because a walk that follows a loop without end could not be stopped here;
        // after 20 seconds it counts as "hung". The child's reports exist only in its own memory,
        // so they are joined to the answer, each behind a bar.
        const std::string answer = inChild(
            [&] {
                NZipFile zip(tmp / "bad.zip", "", false);
                const int r = zip.Add(root + "/", 0);
                std::string reports;
                for (const std::string& report : handler.reports)
                    reports += "|" + report;
                return std::to_string(r) + reports;
            },
            0, 20);
        // Takes the number in front of the first bar: "-1|..." gives -1. "hung" and "crashed" have
        // no number and give 0, which fails the check for -1.
        result = std::atoi(answer.c_str());
        const std::vector<std::string> names = content(tmp / "bad.zip");
        probe(std::string("links bad ") + b.label + " answer=" + answer + " entries="
              + std::to_string(names.size()));
        EXPECT_NE(answer, "hung");
        EXPECT_NE(answer, "crashed");
        EXPECT_EQ(result, -1);
        EXPECT_NE(answer.find('|'), std::string::npos);
        // Compares the entries that did get in, however many; with none, crossCheck() asks python
        // alone.
        EXPECT_EQ(crossCheck(tmp / "bad.zip", names), "");
        ::unlink(at.c_str());
        ::unlink((root + "/gone2").c_str());
        ::unlink((tmp / "bad.zip").c_str());
    }
}

// The reader leaves no descriptor behind it. An archive replaced or removed after the reader
// was made: an entry either extracts to the bytes of the archive that was opened, or fails and
// leaves nothing at its name.
TEST_F(NZipTargetsProbe, ReaderOfAnArchiveReplacedUnderIt)
{
    const std::string path = tmp / "k.zip";
    const std::string mine = bytesOf(400000, 7);
    python(path, {{"big.bin", mine}, {"small.txt", "small one"}});
    const int before = openDescriptors();
    {
        NUnzipFile unzip(path, "");
        EXPECT_EQ(unzip.Extract(tmp / "a", true), 0);
        EXPECT_EQ(unzip.ExtractOne("big.bin", tmp / "b", true, false), 0);
        probe("descriptors whileOpen=" + std::to_string(openDescriptors() - before));
        // Taken while the reader still lives but after its extractions are done, so descriptors of
        // extracted files must be closed by now.
        EXPECT_LE(openDescriptors() - before, 2);
    }
    EXPECT_EQ(openDescriptors(), before);

    struct Case { const char* label; bool replace; };
    for (const Case& c : {Case{"replaced", true}, Case{"removed", false}}) {
        SCOPED_TRACE(c.label);
        python(path, {{"big.bin", mine}, {"small.txt", "small one"}});
        // Same names and same lengths as in the first archive, so a reader that went back to the
        // path would find entries just where it expects them. Only the bytes reveal which archive
        // was read.
        python(tmp / "other.zip", {{"big.bin", bytesOf(400000, 8)}, {"small.txt", "small two"}});
        removeAll(tmp / "c");
        NUnzipFile unzip(path, "");
        std::vector<std::string> names;
        // Uses the reader once before the archive is exchanged, so that it has dealt with the
        // original.
        EXPECT_EQ(unzip.Content(names), 0);
        if (c.replace)
            ASSERT_EQ(std::rename((tmp / "other.zip").c_str(), path.c_str()), 0);
        else
            ASSERT_EQ(::unlink(path.c_str()), 0);
        const int one = unzip.ExtractOne("big.bin", tmp / "c", true, false);
        const int small = unzip.ExtractOne("small.txt", tmp / "c", true, false);
        const std::string got = readFile(tmp / "c/big.bin");
        probe(std::string("reader archive ") + c.label + " one=" + std::to_string(one)
              + " small=" + std::to_string(small) + " same=" + std::to_string(got == mine)
              + " other=" + std::to_string(got == bytesOf(400000, 8)) + " left="
              + std::to_string(exists(tmp / "c/big.bin")));
        // Success with the other archive's bytes would be the worst outcome, a mix-up without an
        // error, and fails here. The result for small.txt is only printed.
        if (one == 0)
            EXPECT_TRUE(got == mine);
        else
            EXPECT_FALSE(exists(tmp / "c/big.bin"));
        EXPECT_TRUE(leftovers(tmp / "c").empty());
    }
}

// Entries that fail (damaged bytes, a wrong password, a device that fills) leave no temporary
// file and keep the file that was at their name; names up to the longest a folder takes
// extract under temporary names of their own.
TEST_F(NZipTargetsProbe, FailedEntriesLeaveNoTemporaryFiles)
{
    const std::string big = bytesOf(300000, 9);
    const std::string path = tmp / "d.zip";
    std::vector<Entry> entries = {{"ok.txt", "fine"}, {"big.bin", big}, {"def.bin", big, true}};
    // 255 bytes is the usual limit for one name on Linux file systems, so a temporary name made by
    // adding to the longest entry name could not be created. The text of each entry is its name's
    // length.
    for (size_t length = 248; length <= 255; ++length)
        entries.push_back({std::string(length - 4, 'n') + ".txt", std::to_string(length)});
    python(path, entries);
    std::string damaged = readFile(path);
    // big.bin is stored uncompressed, so its first 64 bytes can be found in the archive as they
    // are and mark where its data begins.
    const size_t at = damaged.find(big.substr(0, 64));
    ASSERT_NE(at, std::string::npos);
    // Flips one bit in the middle of the 300000 bytes. The structure of the archive stays intact,
    // and only the checksum over the entry's data gives the damage away.
    damaged[at + 150000] ^= 0x10;
    writeFile(tmp / "damaged.zip", damaged);
    writeFile(tmp / "big.bin", big);
    ASSERT_EQ(run("cd '" + tmp.path + "' && zip -q -0 -P pw pw.zip big.bin"), 0);

    // A null name means the whole archive is extracted, and a limit of 0 means none is set.
    struct Case { const char* label; std::string archive; const char* password; const char* name; size_t limit; };
    const Case cases[] = {
        {"damaged one", tmp / "damaged.zip", "", "big.bin", 0},
        {"damaged all", tmp / "damaged.zip", "", nullptr, 0},
        {"wrong password", tmp / "pw.zip", "wrong", "big.bin", 0},
        {"filling stored", path, "", "big.bin", 100000},
        {"filling deflated", path, "", "def.bin", 100000},
        {"filling all", path, "", nullptr, 100000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string out = tmp / "out";
        removeAll(out);
        NFile(out).CreateFolders();
        writeFile(out + "/big.bin", "theirs");
        writeFile(out + "/def.bin", "theirs");
        int result = 0;
        {
            NUnzipFile unzip(c.archive, c.password);
            // Made after the reader and therefore destroyed first, so the limit ends with the
            // block and does not affect the output below. The limit of 100000 stops the
            // 300000-byte entries part way, while the small ones fit.
            std::unique_ptr<SizeLimit> cap(c.limit ? new SizeLimit(c.limit) : nullptr);
            result = c.name ? unzip.ExtractOne(c.name, out, true, false) : unzip.Extract(out, true);
        }
        std::string listing;
        // Names are cut to twelve characters because the long ones would flood the probe line; a
        // temporary file's prefix still shows.
        for (const auto& entry : std::filesystem::directory_iterator(out))
            listing += " " + entry.path().filename().string().substr(0, 12);
        probe(std::string("failed ") + c.label + " result=" + std::to_string(result)
              + " listing=" + listing);
        EXPECT_NE(result, 0);
        EXPECT_TRUE(leftovers(out).empty());
        if (c.name != nullptr)
            EXPECT_EQ(readFile(out + "/" + c.name), "theirs");
        // When everything is extracted, big.bin may be the old file or the complete entry, but
        // nothing in between.
        EXPECT_EQ(readFile(out + "/big.bin") == "theirs" || readFile(out + "/big.bin") == big,
                  true);
    }

    NUnzipFile unzip(path, "");
    for (size_t length = 248; length <= 255; ++length) {
        // For 250 this is 246 letters and ".txt", and the file must contain "250", which shows
        // that the long names, different only in length, are not confused.
        const std::string name = std::string(length - 4, 'n') + ".txt";
        EXPECT_EQ(unzip.ExtractOne(name, tmp / "long", true, false), 0) << length;
        EXPECT_EQ(readFile(tmp / ("long/" + name)), std::to_string(length));
    }
    EXPECT_TRUE(leftovers(tmp / "long").empty());
}

}   // namespace zip_targets
