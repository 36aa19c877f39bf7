// QorREArchiveTargetsProbeTest.cpp (qorRipEngine interface tests)
// Packed exports from outside, against what already lies at the destination: an earlier
// archive of the same name on a device that fills at several sizes, with and without the
// free-name flag, and a destination name that is a link to someone else's file. Each case prints
// one "PROBE" line with its figures.

#include "InterfaceTestSupport.h"
#include "LifeTestSupport.h"
#include "PatternTestSupport.h"
#include "qorRipEngine.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace xjb_targets {

unsigned char shade(int x, int y, int b)
{
    return static_cast<unsigned char>(x * 5 + y * 11 + 30 * b);
}

std::string bytesIn(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool present(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

bool sound(const std::string& path)
{
    const int status = std::system(("unzip -tqq '" + path + "' > /dev/null 2>&1").c_str());
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<std::string> namesIn(const std::string& folder, const std::string& prefix = "")
{
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* e = readdir(dir)) {
            const std::string name = e->d_name;
            if (name != "." && name != ".." && name.compare(0, prefix.size(), prefix) == 0)
                names.push_back(name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

class XjbTargetsProbe : public interfacetest::JobTest
{
protected:
    void TearDown() override
    {
        closeJobs();
        qorRE_Flush();
        lifetest::takeReports();
    }

    CRipEngineData* pageJob(int width, int height)
    {
        const std::string path = folder.file("page.tif");
        interfacetest::writePattern(path, width, height, shade, interfacetest::saveByName);
        return create(interfacetest::imagePagesJob({{path, width, height}}));
    }

    // Exports under a file-size limit that stands in for a device filling up.
    int exportCapped(CRipEngineData* handle, const std::string& destination, unsigned long flags,
                     rlim_t limit)
    {
        struct rlimit previous;
        getrlimit(RLIMIT_FSIZE, &previous);
        struct rlimit capped = previous;
        capped.rlim_cur = limit;
        void (*previousSignal)(int) = std::signal(SIGXFSZ, SIG_IGN);
        setrlimit(RLIMIT_FSIZE, &capped);
        const int result = qorRE_ExportJob(handle, destination.c_str(), "Full", flags);
        setrlimit(RLIMIT_FSIZE, &previous);
        std::signal(SIGXFSZ, previousSignal);
        return result;
    }
    // Puts the earlier archive back as the only file of the destination.
    void restore(const std::string& destination, const std::string& earlier)
    {
        for (const std::string& name : namesIn(destination))
            unlink((destination + name).c_str());
        std::ofstream(destination + "Full.xjb", std::ios::binary) << earlier;
    }
};

// A packed export that fails on a filling device at several sizes, onto a destination that
// holds an earlier archive of that name, with and without the free-name flag: the failure is
// answered -1 and reported, no broken archive is left under any name, and no work area stays.
TEST_F(XjbTargetsProbe, FailedExportLeavesNoBrokenArchive)
{
    CRipEngineData* handle = pageJob(96, 64);
    const std::string destination = folder.path + "/dest/";
    mkdir(destination.c_str(), 0700);
    ASSERT_EQ(qorRE_ExportJob(handle, destination.c_str(), "Full", 0x02), 0);
    const std::string earlier = bytesIn(destination + "Full.xjb");
    ASSERT_TRUE(sound(destination + "Full.xjb"));
    const size_t size = earlier.size();
    const char* temp = std::getenv("TMPDIR");
    const std::string tempFolder = temp != nullptr ? temp : "/tmp";
    for (unsigned long flags : {0x02ul, 0x42ul})
        for (size_t limit : {size / 4, size / 2, size - 200, size - 30, size - 1}) {
            SCOPED_TRACE(std::to_string(flags) + " " + std::to_string(limit));
            restore(destination, earlier);
            const int result = exportCapped(handle, destination, flags, limit);
            const size_t reports = lifetest::takeReports().size();
            const bool there = present(destination + "Full.xjb");
            const bool kept = bytesIn(destination + "Full.xjb") == earlier;
            std::string others;
            for (const std::string& name : namesIn(destination))
                if (name != "Full.xjb")
                    others += " " + name + (sound(destination + name) ? "(sound)" : "(broken)");
            std::cout << "PROBE export flags=" << flags << " size=" << size << " limit=" << limit
                      << " result=" << result << " reports=" << reports << " earlierThere="
                      << there << " earlierKept=" << kept << " others=[" << others
                      << " ] work=" << namesIn(tempFolder, "qorTmp-").size() << std::endl;
            EXPECT_EQ(result, -1);
            EXPECT_GT(reports, 0u);
            EXPECT_TRUE(!there || kept);
            EXPECT_TRUE(others.empty());
            EXPECT_TRUE(namesIn(tempFolder, "qorTmp-").empty());
        }
    // With room enough, the free-name flag writes the next name beside the earlier archive.
    restore(destination, earlier);
    EXPECT_EQ(qorRE_ExportJob(handle, destination.c_str(), "Full", 0x42), 0);
    EXPECT_TRUE(sound(destination + "Full-1.xjb"));
    EXPECT_TRUE(bytesIn(destination + "Full.xjb") == earlier);
}

// An export whose archive fails only at closing keeps the earlier archive of that name at the
// destination as it was.
TEST_F(XjbTargetsProbe, FailedExportKeepsTheEarlierArchive)
{
    CRipEngineData* handle = pageJob(96, 64);
    const std::string destination = folder.path + "/dest/";
    mkdir(destination.c_str(), 0700);
    ASSERT_EQ(qorRE_ExportJob(handle, destination.c_str(), "Full", 0x02), 0);
    const std::string earlier = bytesIn(destination + "Full.xjb");
    for (size_t limit : {earlier.size() - 30, earlier.size() - 1}) {
        SCOPED_TRACE(limit);
        restore(destination, earlier);
        EXPECT_EQ(exportCapped(handle, destination, 0x02, limit), -1);
        lifetest::takeReports();
        EXPECT_TRUE(present(destination + "Full.xjb"));
        EXPECT_TRUE(bytesIn(destination + "Full.xjb") == earlier);
    }
}

// The archive's name at the destination is a link to someone else's file: the export never
// writes through it.
TEST_F(XjbTargetsProbe, ExportDoesNotWriteThroughALinkAtTheDestination)
{
    CRipEngineData* handle = pageJob(32, 32);
    const std::string destination = folder.path + "/dest/";
    mkdir(destination.c_str(), 0700);
    const std::string victim = folder.file("victim.txt");
    std::ofstream(victim) << "someone else's";
    ASSERT_EQ(symlink(victim.c_str(), (destination + "Full.xjb").c_str()), 0);
    const int result = qorRE_ExportJob(handle, destination.c_str(), "Full", 0x02);
    lifetest::takeReports();
    std::cout << "PROBE export link result=" << result << " victim=" << bytesIn(victim)
              << " linkStill=" << (present(destination + "Full.xjb") ? 1 : 0) << std::endl;
    EXPECT_EQ(bytesIn(victim), "someone else's");
    if (result == 0)
        EXPECT_TRUE(sound(destination + "Full.xjb"));
}

}  // namespace xjb_targets
