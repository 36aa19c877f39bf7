// InterfaceTestSupport.h (qorRipEngine interface tests)
// What the tests of the qorRE_ calls over real jobs share: the library started once for the
// process, a fixture that opens jobs reporting to the recorder and closes them, and the text of
// a job whose pages each show one image.

#pragma once

#include "LifeTestSupport.h"
#include "qorRipEngine.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace interfacetest
{

// The library is started once for the process: its life has tests of its own. Each engine makes
// a font registry: fontconfig reads a configuration of our own, so that the system's
// configuration and font cache stay untouched. With `ownTemp`, the library's temporary folder
// is one of the tests' own, so that work files can be counted without other processes' files.
class LibraryEnvironment : public testing::Environment
{
public:
    explicit LibraryEnvironment(bool ownTemp = false) : ownTemp(ownTemp) {}

    void SetUp() override
    {
        fonts.write("fonts.conf", "<?xml version=\"1.0\"?>\n<fontconfig><cachedir>" +
                                      fonts.file("cache") + "</cachedir></fontconfig>\n");
        setenv("FONTCONFIG_FILE", fonts.file("fonts.conf").c_str(), 1);
        if (ownTemp)
            setenv("TMPDIR", temp.path.c_str(), 1);
        ASSERT_EQ(qorRE_InitLibrary(nullptr, nullptr, nullptr), 0);
    }
    void TearDown() override { EXPECT_EQ(qorRE_DoneLibrary(), 0); }

    lifetest::TempFolder fonts;
    lifetest::TempFolder temp;

private:
    bool ownTemp;
};

// Jobs opened by a test report to the recorder and are closed after it; a report nobody
// expected fails the test.
class JobTest : public testing::Test
{
protected:
    void SetUp() override { lifetest::takeReports(); }

    void TearDown() override
    {
        closeJobs();
        expectNoReports();
    }

    void closeJobs()
    {
        for (CRipEngineData*& handle : handles)
            qorRE_CloseJob(&handle);
    }

    static void expectNoReports()
    {
        for (const lifetest::Report& r : lifetest::takeReports())
            ADD_FAILURE() << "unexpected report " << r.code << " " << r.text;
    }

    // A job from a description (its text or a file's path), kept for closing.
    CRipEngineData* create(const std::string& job, unsigned flags = 0)
    {
        CRipEngineData* handle = qorRE_CreateJob(job.c_str(), nullptr, nullptr, flags,
                                                 lifetest::recordReport, nullptr, nullptr, this);
        EXPECT_NE(handle, nullptr) << job;
        handles.push_back(handle);
        return handle;
    }

    lifetest::TempFolder folder;
    std::vector<CRipEngineData*> handles;
};

// One page showing one image file that fills it.
struct ImagePage
{
    std::string file;
    int width, height;
    const char* title = nullptr;
};

// A 72 dpi RGB job of these pages, page and source n numbered n + 1; `output` goes into the
// Output element.
inline std::string imagePagesJob(const std::vector<ImagePage>& pages,
                                 const std::string& output = "")
{
    std::string sources;
    std::string layout;
    for (size_t i = 0; i < pages.size(); ++i) {
        const std::string id = std::to_string(i + 1);
        const std::string w = std::to_string(pages[i].width);
        const std::string h = std::to_string(pages[i].height);
        const std::string title =
            pages[i].title ? " title=\"" + std::string(pages[i].title) + "\"" : "";
        sources += "<Source Id=\"" + id + "\" URL=\"" + pages[i].file + "\"/>";
        layout += "<Page Id=\"" + id + "\" width=\"" + w + "\" height=\"" + h + "\"" + title +
                  "><Objects><Object Id=\"1\" SourceID=\"" + id +
                  "\" left=\"0\" top=\"0\" width=\"" + w + "\" height=\"" + h +
                  "\"/></Objects></Page>";
    }
    return "<Job><Output><ResolutionX>72</ResolutionX><ResolutionY>72</ResolutionY>"
           "<Space>RGB</Space>" + output + "</Output><Sources>" + sources + "</Sources><Layout>" +
           layout + "</Layout></Job>";
}

// What a folder export killed after it set the earlier export `name` aside leaves in `folder`
// (ending in "/"): its folder `marker` with the lock file that names the export, which no run
// holds, and the earlier export as "<marker>.old" ("<name>.xml" and "_info/jobInfo.xml").
// With `filling`, the run still holds a file of its new export in "job/<name>/".
inline void killedFolderExport(const std::string& folder, const std::string& marker,
                               const std::string& name, bool filling)
{
    std::filesystem::create_directories(folder + marker + "/job/" + name);
    std::ofstream(folder + marker + "/run.lock") << name;
    std::filesystem::create_directories(folder + marker + ".old/_info");
    std::ofstream(folder + marker + ".old/" + name + ".xml") << "earlier " << name;
    std::ofstream(folder + marker + ".old/_info/jobInfo.xml") << "info";
    if (filling)
        std::ofstream(folder + marker + "/job/" + name + "/page1.tif") << "new";
}

}  // namespace interfacetest
