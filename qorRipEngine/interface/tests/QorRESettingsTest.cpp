// QorRESettingsTest.cpp (qorRipEngine interface tests)
// The settings and message calls over real jobs, with the calls linked in directly: zoom,
// output and proofing profiles, print-scheme settings, the output print scheme, messages,
// page post transforms and the calls this platform does not offer.

#include "qorRipEngine.h"

#include "CRipEngineData.h"
#include "EngineSettingsTestSupport.h"
#include "InterfaceTestSupport.h"
#include "LifeTestSupport.h"
#include "NBaseObject.h"
#include "NRObject.h"
#include "NRipCache.h"
#include "NNotification.h"
#include "NNotificationCenter.h"
#include "NRipEngine.h"
#include "NRipJob.h"
#include "NRipLayout.h"
#include "NRipObject.h"
#include "NRipOutputPrintScheme.h"
#include "NRipPage.h"
#include "NString.h"
#include "NXML.h"
#include "RecordingTransform.h"
#include "TProfile.h"
#include "TProofingInfo.h"

#include <lcms2.h>
#include <vips/vips.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using lifetest::Report;
using lifetest::takeReports;

namespace
{

using enginetest::ConvertProfileKind;
using enginetest::kFlipVertical;
using enginetest::Listener;

// The work is done by the initializer, which registers the environment ahead of RUN_ALL_TESTS; the
// constant itself is not read again.
testing::Environment* const gLibrary =
    testing::AddGlobalTestEnvironment(new interfacetest::LibraryEnvironment);

// A coloration source that notes the coloration texts it is sent.
class ColorationStandIn : public NRObject
{
public:
    ColorationStandIn() { checksum = 0x5E77; }
    void Notifications(const std::string& name, void* data, NBaseObject*) override
    {
        // The cast happens before the name is known, but the record is read only once the name
        // matches, as other notifications can carry other types. The pointer must then lead to
        // zero-terminated text, which is copied into `updates`.
        const auto* message = static_cast<const re_MESSAGE*>(data);
        if (name == "UpdateColorations" && message)
            updates.emplace_back(message->value, static_cast<const char*>(message->pointer));
    }
    std::vector<std::pair<int32_t, std::string>> updates;
};

class QorRESettings : public interfacetest::JobTest
{
protected:
    // A job at 72 dpi with one page showing a patterned RGB image of that size.
    CRipEngineData* job(int width, int height, unsigned flags = 0)
    {
        // The count of handles keeps the image files of several jobs in one test apart.
        const std::string id = std::to_string(handles.size());
        const std::string file = folder.file("page" + id + ".v");
        VipsImage* pattern = nullptr;
        // vips_xyz gives every pixel its own column and row as values, so neighbouring rows differ
        // and a flipped page shows. The cast to 8 bits clips at 255, which the small pages used
        // here stay below.
        EXPECT_EQ(vips_xyz(&pattern, width, height, nullptr), 0);
        VipsImage* bands = nullptr;
        VipsImage* grid[3] = {pattern, pattern, pattern};
        EXPECT_EQ(vips_bandjoin(grid, &bands, 3, nullptr), 0);
        VipsImage* chars = nullptr;
        EXPECT_EQ(vips_cast(bands, &chars, VIPS_FORMAT_UCHAR, nullptr), 0);
        VipsImage* typed = nullptr;
        // libvips keeps resolution in pixels per millimetre, so 72 dpi is written as 72 / 25.4,
        // about 2.83. With the job also at 72 dpi, one image pixel falls on one page pixel.
        EXPECT_EQ(vips_copy(chars, &typed, "interpretation", VIPS_INTERPRETATION_sRGB, "xres",
                            72 / 25.4, "yres", 72 / 25.4, nullptr),
                  0);
        EXPECT_EQ(vips_image_write_to_file(typed, file.c_str(), nullptr), 0);
        // Each step returned its own reference. They are dropped only after the write, because
        // that is when libvips computes the pixels.
        for (VipsImage* image : {pattern, bands, chars, typed})
            g_object_unref(image);
        const std::string w = std::to_string(width);
        const std::string h = std::to_string(height);
        const std::string text =
            "<Job><Output><ResolutionX>72</ResolutionX><ResolutionY>72</ResolutionY>"
            "<Space>RGB</Space></Output><Sources><Source Id=\"1\" URL=\"" + file +
            "\"/></Sources><Layout><Page Id=\"1\" width=\"" + w + "\" height=\"" + h +
            "\"><Objects><Object Id=\"1\" SourceID=\"1\" left=\"0\" top=\"0\" width=\"" + w +
            "\" height=\"" + h + "\"/></Objects></Page></Layout></Job>";
        return create(text, flags);
    }

    // A null buffer asks only for the measures, and the starting -1 shows up if a call leaves them
    // unset. The tests also call this between settings to make the handle prepare its page again,
    // so it is more than a plain getter.
    static std::pair<int, int> pageSize(CRipEngineData* handle)
    {
        long size = 0;
        int width = -1;
        int height = -1;
        EXPECT_EQ(qorRE_GetRect(handle, nullptr, nullptr, &size, &width, &height, 0), 0);
        return {width, height};
    }

    // Reads in two steps: the first call measures, the second fills a buffer of exactly that size.
    // If measuring fails the result is empty, so callers compare sizes before they index.
    static std::vector<unsigned char> pixels(CRipEngineData* handle)
    {
        long size = 0;
        if (qorRE_GetRect(handle, nullptr, nullptr, &size, nullptr, nullptr, 0) != 0)
            return {};
        std::vector<unsigned char> buffer(static_cast<size_t>(size));
        EXPECT_EQ(qorRE_GetRect(handle, nullptr, buffer.data(), &size, nullptr, nullptr, 0), 0);
        return buffer;
    }

    // The only report so far: its code, and whether its text holds `part`.
    void expectReport(int code, const std::string& text)
    {
        // Taking the reports also empties the list, which lets a loop call this once per case. The
        // text is compared whole, with its final newline. The ASSERT leaves only this helper, not
        // the test that called it.
        std::vector<Report> reports = takeReports();
        ASSERT_EQ(reports.size(), 1u) << text;
        EXPECT_EQ(reports[0].code, code);
        EXPECT_EQ(reports[0].text, text);
        EXPECT_EQ(reports[0].user, this);
    }

    // An sRGB profile written by lcms2.
    std::string profile(const std::string& relative)
    {
        // A path with a subfolder works only if that folder exists already, so the caller creates
        // it first.
        const std::string file = folder.file(relative);
        cmsHPROFILE srgb = cmsCreate_sRGBProfile();
        EXPECT_TRUE(cmsSaveProfileToFile(srgb, file.c_str()));
        cmsCloseProfile(srgb);
        return file;
    }

    RecordingKind<ConvertProfileKind> convert;
};

} // namespace

TEST_F(QorRESettings, AZoomAtOrBelowZeroIsRefusedWithCodeZero)
{
    CRipEngineData* handle = job(30, 20);
    // Each pair has at least one bad axis, which shows that both are checked. NaN is false in
    // every comparison, so a check written as "zoom <= 0" would let it through; only "not greater
    // than 0" refuses it.
    const std::pair<double, double> zooms[] = {{0, 0}, {-1, 2}, {2, 0}, {NAN, 1}};
    for (const auto& zoom : zooms) {
        SCOPED_TRACE(testing::Message() << zoom.first << ", " << zoom.second);
        EXPECT_EQ(qorRE_SetZoomEx(handle, zoom.first, zoom.second), -1);
        expectReport(0, "Invalid zoom value: Zoom must be bigger than 0\n");
    }
    EXPECT_EQ(qorRE_SetZoom(handle, 0), -1);
    expectReport(0, "Invalid zoom value: Zoom must be bigger than 0\n");
    // A refused zoom must leave no trace: the 0x8000 mark stays clear and the page keeps its 30 x
    // 20.
    EXPECT_EQ(handle->flags & 0x8000, 0u);
    EXPECT_EQ(pageSize(handle), std::make_pair(30, 20));

    EXPECT_EQ(qorRE_SetZoom(nullptr, 2), -1);
    EXPECT_EQ(qorRE_SetZoomEx(nullptr, 0, 0), -1);
}

TEST_F(QorRESettings, AZoomChangesThePageAndSetsTheStaleMark)
{
    CRipEngineData* handle = job(30, 20);
    ASSERT_EQ(pageSize(handle), std::make_pair(30, 20));
    EXPECT_EQ(qorRE_SetZoomEx(handle, 2, 2), 0);
    EXPECT_NE(handle->flags & 0x8000, 0u);
    EXPECT_FALSE(handle->preprocessed);
    EXPECT_EQ(pageSize(handle), std::make_pair(60, 40));
    // A zoom replaces the one before and does not multiply it: 0.5 after 2 gives 15 x 10, half of
    // the original page, not 30 x 20.
    EXPECT_EQ(qorRE_SetZoom(handle, 0.5), 0);
    EXPECT_EQ(pageSize(handle), std::make_pair(15, 10));
}

TEST_F(QorRESettings, OutputProfileNumbersBecomeNamesOfTheJob)
{
    struct Case
    {
        unsigned long engine, intent, quality;
        const char *engineName, *intentName, *qualityName;
    };
    // Numbers past the end of a list fall back: engine 5 becomes an empty name, intent 7 becomes
    // "relative" and quality 9 becomes "normal". Each row mixes the three, so a swapped argument
    // shows up as a wrong name.
    const Case cases[] = {
        {0, 0, 0, "lcms", "perceptual", "draft"},
        {1, 1, 1, "adobe", "saturation", "normal"},
        {2, 2, 2, "native", "relative", "hq"},
        {3, 3, 3, "", "absolute", "normal"},
        {5, 4, 9, "", "match", "normal"},
        {4, 7, 5, "", "relative", "normal"},
    };
    CRipEngineData* handle = job(8, 6);
    // The request as posted: an empty engine name leaves the job's engine as it was.
    std::vector<std::string> posted;
    Listener listener(handle->engine->NotificationCenter(), "OutputProfile", [&](void* data) {
        const auto* profile = static_cast<const TProfile*>(data);
        posted.push_back(profile->cmm.Data(4));
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.engine << " " << c.intent << " " << c.quality);
        posted.clear();
        // The mark may still be set from the case before; clearing it makes the check after the
        // call prove that this call set it.
        handle->flags &= ~uint64_t(0x8000);
        ASSERT_EQ(pageSize(handle), std::make_pair(8, 6));
        EXPECT_EQ(qorRE_SetOutputProfileEx(handle, "@sRGB", c.engine, "RGB", c.intent, false,
                                           true, false, true, false, c.quality, true),
                  0);
        EXPECT_NE(handle->flags & 0x8000, 0u);
        EXPECT_FALSE(handle->preprocessed);
        ASSERT_EQ(pageSize(handle), std::make_pair(8, 6));
        NRipJob& j = *handle->job;
        EXPECT_EQ(j.OutputProfileFilename().Data(4), "@sRGB");
        // The comparison with a list of one also proves that each call posts exactly one request.
        EXPECT_EQ(posted, std::vector<std::string>{c.engineName});
        if (*c.engineName) {
            EXPECT_EQ(j.OutputProfileEngine().Data(4), c.engineName);
        }
        EXPECT_EQ(j.OutputProfileIntent().Data(4), c.intentName);
        EXPECT_EQ(j.OutputProfileQuality().Data(4), c.qualityName);
        EXPECT_EQ(j.OutputProfileSpace().Data(4), "RGB");
        // The call gave false, true, false, true for these four options in turn, so two neighbours
        // swapped on the way would fail here.
        EXPECT_FALSE(j.OutputProfileBPC());
        EXPECT_TRUE(j.OutputProfileWPF());
        EXPECT_FALSE(j.OutputProfileBPF());
        EXPECT_TRUE(j.OutputProfileHIPC());
        EXPECT_TRUE(j.OutputProfileGamutchk());
    }

    // The short call: black-point compensation on, every other option off.
    EXPECT_EQ(qorRE_SetOutputProfile(handle, "@sRGB"), 0);
    ASSERT_EQ(pageSize(handle), std::make_pair(8, 6));
    // The loop left these three as false, true and true, so each has to change for the short call
    // to pass.
    EXPECT_TRUE(handle->job->OutputProfileBPC());
    EXPECT_FALSE(handle->job->OutputProfileWPF());
    EXPECT_FALSE(handle->job->OutputProfileGamutchk());
}

TEST_F(QorRESettings, ProofingProfilesOpenByPathOrByFileName)
{
    const std::string shelf = folder.file("icc");
    ASSERT_EQ(mkdir(shelf.c_str(), 0700), 0);
    const std::string proof = profile("icc/proofA.icc");
    // This one lies outside the shelf folder, so it can be opened by its path but not by its name.
    const std::string second = profile("second.icc");
    setenv("QOR_CMM_PROFILE_FOLDERS", shelf.c_str(), 1);

    CRipEngineData* handle = job(8, 6);
    std::vector<std::string> requests;
    Listener listener(handle->engine->NotificationCenter(), "ProofingProfile", [&](void* data) {
        // Each request is flattened into one line and copied while the notification runs. The
        // three options end it as digits, so "100" means black point on, white proof and black
        // proof off.
        const auto* info = static_cast<const TProofingInfo*>(data);
        requests.push_back(info->profile.Data(4) + "|" + info->outputProfile.Data(4) + "|" +
                           info->engine.Data(4) + "|" + info->intent.Data(4) + "|" +
                           std::to_string(info->blackPoint) + std::to_string(info->whiteProof) +
                           std::to_string(info->blackProof));
    });

    EXPECT_EQ(qorRE_SetProofingProfile(handle, proof.c_str(), "lcms", "relative", true), 0);
    // Not in that folder: found by its file name among the profile folders.
    EXPECT_EQ(qorRE_SetProofingProfile(handle, "/nowhere/proofA.icc", "adobe", "perceptual",
                                       false),
              0);
    EXPECT_EQ(qorRE_SetProofingProfileEx(handle, proof.c_str(), second.c_str(), "native",
                                         "absolute", false, true, true),
              0);
    // The short call supplies "@sRGB" as output profile and leaves the last two options off. The
    // second line holds the path that was found on the shelf, not the /nowhere path that was asked
    // for.
    const std::vector<std::string> expected = {
        proof + "|@sRGB|lcms|relative|100",
        proof + "|@sRGB|adobe|perceptual|000",
        proof + "|" + second + "|native|absolute|011",
    };
    EXPECT_EQ(requests, expected);
    // Unlike a zoom or an output profile, a proofing profile does not set the stale mark.
    EXPECT_EQ(handle->flags & 0x8000, 0u);

    // Neither as a file nor by name: 110 with the path, nothing posted.
    requests.clear();
    EXPECT_EQ(qorRE_SetProofingProfile(handle, "/nowhere/none.icc", "lcms", "relative", true),
              -1);
    expectReport(110, "ICC profile not found: /nowhere/none.icc\n");
    // Here the proofing profile exists and only the output profile is missing. Still nothing may
    // be posted, so both have to be found before the request goes out.
    EXPECT_EQ(qorRE_SetProofingProfileEx(handle, proof.c_str(), "/nowhere/other.icc", "lcms",
                                         "relative", true, false, false),
              -1);
    std::vector<Report> reports = takeReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].code, 110);
    EXPECT_NE(reports[0].text.find("/nowhere/other.icc"), std::string::npos);
    EXPECT_TRUE(requests.empty());
    EXPECT_EQ(qorRE_SetProofingProfile(nullptr, proof.c_str(), "lcms", "relative", true), -1);
    // The variable belongs to the whole process; left set, it would change which profiles later
    // tests can find by name.
    unsetenv("QOR_CMM_PROFILE_FOLDERS");
}

TEST_F(QorRESettings, RipSettingsMergeAsATicketAndRefuseOtherText)
{
    CRipEngineData* handle = job(10, 4);
    // The cast gives the null the same type as the texts, without which the braced list has no
    // common element type.
    for (const char* text : {"not xml", "<PrintScheme>", static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(text ? text : "null");
        EXPECT_EQ(qorRE_UpdateRipSettings(handle, text), -1);
        expectReport(118, "XML parse error: Error reading XML data\n");
    }
    long size = 0;
    ASSERT_EQ(qorRE_GetRect(handle, nullptr, nullptr, &size, nullptr, nullptr, 0), 0);
    // The refused texts changed nothing: the page is still 8 bits a sample, 10 * 4 * 3 = 120
    // bytes.
    EXPECT_EQ(size, 10 * 4 * 3);

    EXPECT_EQ(qorRE_UpdateRipSettings(
                  handle, "<PrintScheme><JobSettings><Output><BitsPerComponent>16"
                          "</BitsPerComponent></Output></JobSettings></PrintScheme>"),
              0);
    EXPECT_FALSE(handle->preprocessed);
    ASSERT_EQ(qorRE_GetRect(handle, nullptr, nullptr, &size, nullptr, nullptr, 0), 0);
    // The merged setting takes effect at the next read, because the call cleared `preprocessed`.
    // Two bytes a sample now make 240.
    EXPECT_EQ(size, 10 * 4 * 3 * 2);
}

TEST_F(QorRESettings, AnOutputPrintSchemeFileIsReRooted)
{
    struct Case
    {
        const char* name;
        const char* content;    // null: no file
        int code;
    };
    // "another root" uses the very name that an accepted scheme is given once it is loaded, yet it
    // is refused as input. A PrintScheme root that has attributes but no children is refused as
    // well.
    const Case cases[] = {
        {"missing", nullptr, 128},
        {"not XML", "<PrintScheme><Inkset>", 118},
        {"another root", "<OutputPrintScheme><Inkset NumChannels=\"3\"/></OutputPrintScheme>",
         118},
        {"no children", "<PrintScheme name=\"empty\"/>", 118},
    };
    CRipEngineData* handle = job(8, 6);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = folder.file(std::string(c.name) + ".xml");
        if (c.content)
            folder.write(std::string(c.name) + ".xml", c.content);
        EXPECT_EQ(qorRE_SetOutputPrintScheme(handle, file.c_str()), -1);
        std::vector<Report> reports = takeReports();
        ASSERT_FALSE(reports.empty());
        // The last report is the one checked, since a refused file may bring more than one.
        EXPECT_EQ(reports.back().code, c.code);
        EXPECT_NE(reports.back().text.find(file), std::string::npos) << reports.back().text;
    }
    EXPECT_EQ(qorRE_SetOutputPrintScheme(handle, nullptr), -1);
    expectReport(128, "File not found: \n");
    // None of the refused files may leave a scheme behind in the job.
    EXPECT_TRUE(handle->job->OutputPrintSchemeAddr()->Empty(0));

    // The root is in lower case, so its name has to match without regard to case. Its attributes
    // and children must survive the change of root to OutputPrintScheme.
    const std::string file = folder.write(
        "scheme.xml", "<printscheme name=\"Proof\" version=\"2\"><OutputProfile "
                      "Filename=\"@sRGB\" Intent=\"perceptual\"/></printscheme>");
    EXPECT_EQ(qorRE_SetOutputPrintScheme(handle, file.c_str()), 0);
    // On success `preprocessed` is true on return, where a zoom or merged settings leave it false.
    EXPECT_TRUE(handle->preprocessed);
    // The test owns what GetData returns, so it is held in a unique_ptr.
    std::unique_ptr<NDataContainer> loaded(handle->job->OutputPrintSchemeAddr()->GetData(0));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->GetMainKey(), "OutputPrintScheme");
    std::string value;
    EXPECT_TRUE(loaded->GetMainAttributeByName("name", value));
    EXPECT_EQ(value, "Proof");
    EXPECT_TRUE(loaded->GetMainAttributeByName("version", value));
    EXPECT_EQ(value, "2");
    EXPECT_NE(loaded->GetAsString(0).find("<OutputProfile"), std::string::npos)
        << loaded->GetAsString(0);
    EXPECT_EQ(handle->job->OutputPrintSchemeAddr()->ParentURL().Data(4), folder.path + "/");
}

TEST_F(QorRESettings, TheNextReadAfterAnOutputPrintSchemeSkipsThePreprocess)
{
    testing::internal::CaptureStdout();
    // This handle is made with the extra flag 0x10 and its calls print trace lines, so each one
    // runs inside a capture.
    CRipEngineData* handle = job(8, 6, 0x10);
    const std::string file = folder.write(
        "scheme.xml", "<PrintScheme><OutputProfile Filename=\"@sRGB\"/></PrintScheme>");
    // The result is kept and checked only after the capture has ended. googletest allows one
    // stdout capture at a time, and an ASSERT in between would return with it still running.
    const int set = qorRE_SetOutputPrintScheme(handle, file.c_str());
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(set, 0);

    testing::internal::CaptureStdout();
    const std::pair<int, int> size = pageSize(handle);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(size, std::make_pair(8, 6));
    EXPECT_EQ(printed.find("Preprocess with handle"), std::string::npos) << printed;
    // The traced handle is closed here, where its trace lines are caught.
    testing::internal::CaptureStdout();
    // The address is that of the fixture's own entry and not of the local copy, so the close works
    // on the handle the fixture holds.
    qorRE_CloseJob(&handles.back());
    testing::internal::GetCapturedStdout();
}

TEST_F(QorRESettings, MessagesOfAnotherRecordAreRefused)
{
    CRipEngineData* handle = job(8, 6);
    // Observers of these names expect other records: the listeners above cast "OutputProfile" data
    // to TProfile and "ProofingProfile" data to TProofingInfo. A re_MESSAGE sent under such a name
    // would be read as the wrong type, so the call refuses it with 116.
    for (const char* name :
         {"Zoom", "ProofingProfile", "OutputProfile", "OutputDuvEVE", "PageMatrixChanged"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(qorRE_SendMessage(handle, name, 1, nullptr), -1);
        expectReport(116, std::string("Invalid argument: ") + name + "\n");
    }
    EXPECT_EQ(qorRE_SendMessage(nullptr, "Invalidate", 1, nullptr), -1);
}

TEST_F(QorRESettings, AMessageReachesTheEnginesObserversWithItsRecord)
{
    CRipEngineData* handle = job(8, 6);
    // The read prepares the page, so that NeedPreprocess is false beforehand and turning true
    // later can only come from the message.
    ASSERT_EQ(pageSize(handle), std::make_pair(8, 6));
    ASSERT_FALSE(handle->engine->NeedPreprocess());
    std::vector<std::pair<int32_t, void*>> seen;
    Listener listener(handle->engine->NotificationCenter(), "Invalidate", [&](void* data) {
        const auto* message = static_cast<const re_MESSAGE*>(data);
        seen.emplace_back(message->value, message->pointer);
    });
    // Only the address matters: the observer must get the same pointer back, next to the value 42.
    int marker = 0;
    EXPECT_EQ(qorRE_SendMessage(handle, "Invalidate", 42, &marker), 0);
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(seen, (std::vector<std::pair<int32_t, void*>>{{42, &marker}}));
    // The engine's own observer dropped what it composed.
    EXPECT_TRUE(handle->engine->NeedPreprocess());
    EXPECT_FALSE(handle->preprocessed);
    EXPECT_EQ(pageSize(handle), std::make_pair(8, 6));
}

TEST_F(QorRESettings, UpdateColorationsReachesTheSourceOfThatId)
{
    CRipEngineData* handle = job(8, 6);
    ASSERT_EQ(pageSize(handle), std::make_pair(8, 6));
    auto* coloration = new ColorationStandIn;
    // The cache knows its sources by text, while the message carries a number; the value 7 has to
    // find the source named "7".
    NString id("7", 4);
    handle->job->CacheAddr()->PushBack(coloration, id, nullptr, false);

    char xcm[] = "<XCM><Coloration name=\"a\"/></XCM>";
    EXPECT_EQ(qorRE_SendMessage(handle, "UpdateColorations", 7, xcm), 0);
    // No source is named "8". The call still answers 0, so success does not mean that anyone was
    // reached, and the update list below must hold only the first message.
    EXPECT_EQ(qorRE_SendMessage(handle, "UpdateColorations", 8, xcm), 0);
    using Update = std::pair<int32_t, std::string>;
    EXPECT_EQ(coloration->updates, std::vector<Update>{Update(7, xcm)});
}

TEST_F(QorRESettings, ObjectMessagesAnswerZeroWheneverThereIsAJob)
{
    // The keys include a page that does not exist and an empty one. All give 0, so a caller cannot
    // tell from the result whether an object was found.
    CRipEngineData* handle = job(8, 6);
    for (const char* key : {"Page@9.width", "Object@0.width", "Page@0.Object@0.value", ""})
        EXPECT_EQ(qorRE_SendObjectMessage(handle, "message", key, "text"), 0) << key;
    EXPECT_EQ(qorRE_SendObjectMessage(handle, "message", nullptr, nullptr), 0);
    NRipPage* page = handle->job->LayoutAddr()->PageAddr(0, 0);
    ASSERT_NE(page, nullptr);
    NRipObject* object = page->ObjectAddr(0, 0);
    ASSERT_NE(object, nullptr);
    NString text;
    // The text did reach the first object of page 0, where it is kept under "Object" and not under
    // the last word of a key that was sent.
    ASSERT_TRUE(object->ValueForKey("Object", text, 0));
    EXPECT_EQ(text.Data(4), "text");
    EXPECT_EQ(qorRE_SendObjectMessage(nullptr, "message", "Page@0.width", "1"), -1);
}

TEST_F(QorRESettings, PagePostTransformsAndResetThroughTheInterface)
{
    CRipEngineData* handle = job(6, 4);
    const std::vector<unsigned char> before = pixels(handle);
    ASSERT_EQ(before.size(), 6u * 4u * 3u);

    // The job has one page, so index 1 does not exist and the call fails. The stale mark is set
    // all the same, but the pixels must not change.
    EXPECT_EQ(qorRE_SetPagePostTransform(handle, 1, kFlipVertical), -1);
    EXPECT_NE(handle->flags & 0x8000, 0u);
    EXPECT_EQ(pixels(handle), before);

    // Cleared because the failed call had set it, so the next check tells whether the successful
    // call sets it too.
    handle->flags &= ~uint64_t(0x8000);
    EXPECT_EQ(qorRE_SetPagePostTransform(handle, 0, kFlipVertical), 0);
    EXPECT_NE(handle->flags & 0x8000, 0u);
    const std::vector<unsigned char> after = pixels(handle);
    ASSERT_EQ(after.size(), before.size());
    // A row is 6 * 3 = 18 bytes. After the flip row 0 must equal the old row 3, and row 3 the old
    // row 0.
    for (int y = 0; y < 4; ++y)
        EXPECT_TRUE(std::equal(after.begin() + y * 18, after.begin() + y * 18 + 18,
                               before.begin() + (3 - y) * 18))
            << "row " << y;

    // Reset clears the output print scheme and restarts the job.
    const std::string file = folder.write(
        "scheme.xml", "<PrintScheme><OutputProfile Filename=\"@sRGB\"/></PrintScheme>");
    // Gives the reset something to clear, which the check after this line confirms.
    ASSERT_EQ(qorRE_SetOutputPrintScheme(handle, file.c_str()), 0);
    ASSERT_FALSE(handle->job->OutputPrintSchemeAddr()->Empty(0));
    EXPECT_EQ(qorRE_Reset(handle), 0);
    EXPECT_TRUE(handle->job->OutputPrintSchemeAddr()->Empty(0));
    // Only the size is compared here, so the test does not say whether the flip outlives a reset.
    EXPECT_EQ(pixels(handle).size(), before.size());
    EXPECT_EQ(qorRE_Reset(nullptr), -1);
}

TEST_F(QorRESettings, CallsThisPlatformDoesNotOffer)
{
    CRipEngineData* handle = job(8, 6);
    // This read makes the handle the most recently used one. The second call below passes a null
    // handle, and its report still arrives with this fixture as its user.
    ASSERT_EQ(pageSize(handle), std::make_pair(8, 6));
    // Reported to the handler of the most recently used handle.
    EXPECT_EQ(qorRE_SetOutputDuvEVE(handle, "curve.duv"), -1);
    expectReport(0, "Invalid call: qorRE_SetOutputDuvEVE call is not valid in Mac "
                    "platforms\n");
    // The longer call reports under the name of the short one, so both texts are the same.
    EXPECT_EQ(qorRE_SetOutputDuvEVEEx(nullptr, "engine", "file", "curve", 1), -1);
    expectReport(0, "Invalid call: qorRE_SetOutputDuvEVE call is not valid in Mac "
                    "platforms\n");
    // Here 0 is the plain answer with or without a handle, unlike the -1 of the calls above.
    EXPECT_EQ(qorRE_VantelCMM_GetChannels(handle), 0);
    EXPECT_EQ(qorRE_VantelCMM_GetChannels(nullptr), 0);
}
