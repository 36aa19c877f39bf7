// LayoutKindsTestSupport.cpp (qorRipEngine tests)

#include "LayoutKindsTestSupport.h"

#include "NXML.h"
#include "QorColorLibrary.h"
#include "QorLayerServices.h"
#include "qorColorLayoutGlue.h"
#include "qorColorationGlue.h"

#include <unistd.h>

#include <fstream>

// Starts the older coloration layer around a test, and builds on disk a small job in which an
// object and its transforms look up their sources. A scene makes its folder when constructed, the
// write and save methods fill it and note each name, and the start method then parses a job whose
// source URLs point into it. Destruction runs the other way: the job is aborted before the noted
// files and the folder go. The text fixtures at the end supply coloration and layout content.
void OlderLayerTest::SetUp()
{
    TransformTest::SetUp();
    qor_colorLibrary_install();
    qor_colorationGlue_install();
    qor_colorLayoutGlue_install();
    globals = qor_InitColorationGlobals();
    ASSERT_NE(globals, nullptr);
    char empty[] = "";
    ASSERT_EQ(qor_WorkingProfilesColorationGlobals(globals, empty, empty, empty, empty, 0), 0);
}

void OlderLayerTest::TearDown()
{
    EXPECT_EQ(qor_EndColorationGlobals(globals), 0);
    TransformTest::TearDown();
}

bool layoutSheetsDrawn()
{
    // A partly filled table counts as not drawn: all five calls must be registered.
    const QorLayoutFilterCalls& c = qor_layer_services().layoutFilters;
    return c.initColorLayout && c.initColorLayoutFilter && c.doParametersColorLayoutFilter &&
        c.doFilterColorLayoutFilter && c.doMaskColorLayoutFilter;
}

LayoutScene::LayoutScene() : object("")
{
    // mkdtemp replaces the X's in place, so the pattern has to be a writable array.
    char pattern[] = "/tmp/qorLayoutKindsXXXXXX";
    folder = mkdtemp(pattern);
}

LayoutScene::~LayoutScene()
{
    // The job is null when start was not called or was called without a job.
    if (job)
        job->Abort();
    for (const std::string& name : files)
        unlink(path(name).c_str());
    // rmdir removes only an empty directory, so a file that was never added to `files` leaves the
    // folder behind.
    rmdir(folder.c_str());
}

void LayoutScene::writeFile(const std::string& name, const std::string& bytes)
{
    std::ofstream(path(name), std::ios::binary) << bytes;
    files.push_back(name);
}

void LayoutScene::saveImage(const std::string& name, const QorVImage& image)
{
    // A failed save returns here, before the name is noted for removal.
    ASSERT_EQ(vips_image_write_to_file(image.image(), path(name).c_str(), nullptr), 0);
    files.push_back(name);
}

void LayoutScene::start(const std::vector<std::pair<int, std::string>>& sources, bool withJob)
{
    manager.SetParent(&object);
    if (!withJob)
        return;
    std::string text = "<Job><Sources>";
    // The pair {5, "a.tif"} gives Id 5 and the URL folder/a.tif; an empty name gives an empty URL,
    // not the bare folder.
    for (const auto& s : sources)
        text += "<Source Id=\"" + std::to_string(s.first) + "\" URL=\"" +
            (s.second.empty() ? std::string() : path(s.second)) + "\"/>";
    text += "</Sources></Job>";
    std::unique_ptr<NXML> data(makeXML(text));
    NPath where(folder + "/");
    job = std::make_unique<LayoutJob>(data.get(), where);
    job->settingsFolder = folder;
    job->OutputAddr()->Refactor(0, nullptr);
    job->SourcesAddr()->Refactor(0, nullptr);
    job->CacheAddr()->Start(job->SourcesAddr(), 0, 0, nullptr);
    object.SetParent(job.get());
}

void LayoutScene::design(const std::string& sourceID)
{
    object.SetAttributeForKey("SourceID", sourceID.c_str(), 0);
    object.SetAttributeForKey("SourceID", sourceID.c_str(), 1);
}

std::string layerColorations(const std::string& space)
{
    const std::string alias = space == "RGB" ? " Alias=\"@sRGB\""
        : space == "LAB"                     ? " Alias=\"@CIELAB\""
                                             : "";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Colorations Name=\"Design\">"
           "<Coloration Name=\"Red\"><ProfileInfo" + alias + " Space=\"" + space +
        "\" Intent=\"Relative\"/><InkSettings Name=\"Generic CMYK Inkset\"/>"
        "<ColorationItem ID=\"0\" ChannelNo=\"0\" ChannelName=\"A\" Method=\"multiply\">"
        "<Gradient Space=\"RGB\" UseProfile=\"Y\">255,0,0@0;255,255,255@255</Gradient>"
        "</ColorationItem>"
        "<ColorationItem ID=\"1\" ChannelNo=\"1\" ChannelName=\"Spot\" Method=\"Add\">"
        "<Gradient Space=\"RGB\" UseProfile=\"Y\">0,0,255@0;255,255,255@255</Gradient>"
        "</ColorationItem></Coloration></Colorations>";
}

// Inner elements stand inside the outer tag, before its closing bracket, so this text is not
// well-formed XML.
const char kLayoutText[] =
    "<HEADER TOP=\"0\" LEFT=\"0\" WIDTH=\"60\" HEIGHT=\"12\" "
    "<ITEM TOP=\"0\" LEFT=\"0\" WIDTH=\"60\" HEIGHT=\"12\" BACKGROUND=\"#202020\">>"
    "<BODY WIDTH=\"30\" HEIGHT=\"20\" "
    "<FILTERCOLOR TOP=\"2\" LEFT=\"2\" WIDTH=\"26\" HEIGHT=\"16\">>";
