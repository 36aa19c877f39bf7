// NRipObjectRefactorTest.cpp (qorRipEngine tests)
// The placed object's refactor under real jobs loaded from text: the box and inside box in
// points, hidden objects, variables, the job's automatic output transforms in their order, the
// locator exchange, and a failed pass that runs again.

#include "ImageSourcesTestSupport.h"
#include "ObjectRefactorTestSupport.h"

#include "NRipBasePtr.h"
#include "NRipBasePtrArray.h"
#include "NRipJob.h"
#include "NRipLocator.h"
#include "NRipObject.h"
#include "NRipPage.h"
#include "NRipTransform.h"
#include "NRipTransformManager.h"
#include "NRipVariables.h"
#include "NXML.h"
#include "QorRipEngineExceptions.h"

#include <lcms2.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace
{

// Reads the working copy by default, which is where the refactor writes; 0 for `which` reads the
// attribute as it was loaded.
std::string attribute(NRipBaseObject& element, const char* key, int which = 1)
{
    NString value;
    element.AttributeForKey(key, value, which);
    return value.Data(4);
}

// A six-channel placeholder profile.
void writeSixChannelProfile(const std::string& path)
{
    // Only header fields are set and no tags are added. That is enough to read a six-colour space
    // from the profile, but not to convert colours with it.
    cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
    cmsSetColorSpace(profile, cmsSig6colorData);
    cmsSetDeviceClass(profile, cmsSigOutputClass);
    cmsSetPCS(profile, cmsSigLabData);
    ASSERT_TRUE(cmsSaveProfileToFile(profile, path.c_str()));
    cmsCloseProfile(profile);
}

// A length written by the refactor: its number (to single precision, as resolutions are
// stored) and its " points" suffix.
void expectPoints(const std::string& text, double expected)
{
    const size_t unit = text.find(" points");
    ASSERT_NE(unit, std::string::npos) << text;
    // The suffix is seven characters long and has to end the text, so a unit written twice or text
    // after it fails here.
    EXPECT_EQ(unit + 7, text.size()) << text;
    EXPECT_NEAR(std::stod(text.substr(0, unit)), expected, 1e-4) << text;
}

} // namespace

class NRipObjectRefactorTest : public ImageSourcesTest
{
protected:
    void TearDown() override
    {
        // Objects and the page were built with plain pointers to their parents, so the children go
        // first and the job last, all before the base class clears up.
        objects.clear();
        page.reset();
        job.reset();
        ImageSourcesTest::TearDown();
    }

    // A job of one source file "s.tif" (when `source` is valid) and the given output, with its
    // output, sources and cache made ready as the job's pass makes them.
    template <class Job = RecordingJob>
    Job* makeJob(const std::string& output, const QorVImage& source = QorVImage(),
                 const std::string& extraSources = "")
    {
        // Without a valid image the job gets no source 1, only what extraSources names. With one,
        // the image goes through a real TIFF file, so its size and resolution are read back as for
        // a job's own source.
        std::string sources = extraSources;
        if (source.isValid()) {
            saveImage(source, path("s.tif"), "tiffsave", nullptr);
            sources += "<Source Id=\"1\" URL=\"" + path("s.tif") + "\"/>";
        }
        std::unique_ptr<NXML> data(
            objectXML("<Job><Sources>" + sources + "</Sources><Output>" + output +
                      "</Output></Job>"));
        NPath where(folder + "/");
        Job* made;
        // NRipJob and the test jobs have different constructors, so the choice is made at compile
        // time; an ordinary if would have to compile both calls for each type.
        if constexpr (std::is_same_v<Job, NRipJob>)
            made = new NRipJob(data.get(), where, nullptr, nullptr, nullptr);
        else
            made = new Job(data.get(), where);
        // This destroys the previous job. Tests that make several jobs clear their objects, and
        // the page if there is one, before they come here.
        job.reset(made);
        // The order matters: output and sources need their working copies before the cache starts,
        // as the cache is started from the sources. A test that registers more afterwards has to
        // start the cache again.
        EXPECT_EQ(job->OutputAddr()->Refactor(0, nullptr), 0);
        EXPECT_EQ(job->SourcesAddr()->Refactor(0, nullptr), 0);
        EXPECT_EQ(job->CacheAddr()->Start(job->SourcesAddr(), 0, 0, nullptr), 0);
        return made;
    }

    // A page of that size under the job.
    NRipPage* makePage(const std::string& attributes)
    {
        std::unique_ptr<NXML> data(objectXML("<Page " + attributes + "/>"));
        page = std::make_unique<NRipPage>(data.get(), job.get());
        // Only the base class's refactor runs, so the page gets its working copy without the work
        // of a full page pass.
        page->NRipBaseObject::Refactor(0, nullptr);
        return page.get();
    }

    // An object from its element text under `parent` (the job when null).
    template <class Object = NRipObject>
    Object* makeObject(const std::string& element, NBaseObject* parent = nullptr)
    {
        std::unique_ptr<NXML> data(objectXML(element));
        auto* made = new Object(data.get(), parent ? parent : job.get());
        // The fixture takes ownership at once and hands out a plain pointer, which is valid until
        // objects is cleared or the test ends.
        objects.emplace_back(made);
        return made;
    }

    std::unique_ptr<NRipJob> job;
    std::unique_ptr<NRipPage> page;
    std::vector<std::unique_ptr<NRipObject>> objects;
};

const char* const kRgb72 = "<ResolutionX>72</ResolutionX><ResolutionY>72</ResolutionY>"
                           "<Space>RGB</Space><BitsPerComponent>8</BitsPerComponent>";

// ---- The box and the inside box -------------------------------------------------------------

TEST_F(NRipObjectRefactorTest, BoxLengthsResolveToPoints)
{
    struct Case
    {
        const char* name;
        int sourceWidth;                // pixels; the height is half of it
        double sourcePpi;
        const char* resolution;         // output ppi
        const char* attributes;
        bool onPage;                    // under a 600-point page
        const char* key;
        double expected;
    };
    // The 300 x 150 source at 150 ppi is 2 x 1 inches, or 144 x 72 points, so 2r is 288 and 50% is
    // 72. A box pixel counts at the output's 100 ppi (200px is 144 points), an inside pixel at the
    // source's 150 ppi (150px is 72 points). The 500 pixel source at 72 ppi leaves 600 - 500 = 100
    // points on the page, the left expected for both masked cases.
    const Case cases[] = {
        {"output pixels", 300, 150, "100", "width=\"200px\" height=\"10\"", false, "width",
         144},
        {"repeats of the source", 300, 150, "100", "width=\"2r\" height=\"10\"", false, "width",
         288},
        {"percent of the source", 300, 150, "100", "width=\"50%\" height=\"10\"", false,
         "width", 72},
        {"left kept inside the page", 500, 72, "72",
         "left=\"400\" width=\"10\" height=\"10\" autoPositionMask=\"left\"", true, "left",
         100},
        {"negative left brought in", 500, 72, "72",
         "left=\"-20\" width=\"10\" height=\"10\" autoPositionMask=\" LEFT | none\"", true,
         "left", 100},
        {"mask without page", 500, 72, "72",
         "left=\"400\" width=\"10\" height=\"10\" autoPositionMask=\"left\"", false, "left",
         400},
        {"missing size is natural", 300, 150, "100", "", false, "width", 144},
        {"rotation swaps a natural box", 300, 150, "100", "rotation=\"90\"", false, "width",
         72},
        {"rapport keeps it", 300, 150, "100", "rotation=\"90\" repeat=\"rapport\"", false,
         "width", 144},
        {"aspect and fit derive the width", 300, 150, "100",
         "height=\"36\" MaintainAspectRatio=\"yes\" fitMode=\"auto\"", false, "width",
         72},
        {"without fit the width is natural", 300, 150, "100",
         "height=\"36\" MaintainAspectRatio=\"yes\"", false, "width", 144},
        {"inside pixels of the source", 300, 150, "100", "insideWidth=\"150px\"", false,
         "insideWidth", 72},
        {"inside repeats of the source", 300, 150, "100", "insideLeft=\"0.5r\"", false,
         "insideLeft", 72},
        {"inside percent stays a number", 300, 150, "100", "insideTop=\"50%\"", false,
         "insideTop", 50},
        {"empty inside is zero", 300, 150, "100", "", false, "insideHeight", 0},
        {"rapport inside takes the box", 300, 150, "100",
         "repeat=\"rapport\" width=\"20\" height=\"30\"", false, "insideHeight", 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Objects and page point to the job of the round before, which makeJob is about to
        // destroy, so they have to go first.
        objects.clear();
        page.reset();
        const QorVImage source = patternImage(c.sourceWidth, c.sourceWidth / 2, 3,
                                              c.sourcePpi);
        makeJob(std::string("<ResolutionX>") + c.resolution + "</ResolutionX><ResolutionY>" +
                    c.resolution + "</ResolutionY><Space>RGB</Space>",
                source);
        // The page is made after the job because it takes the job as its parent. Without a page
        // there is nothing to keep the left edge inside, and the 400 points stay as written.
        NBaseObject* parent = c.onPage ? makePage("width=\"600\" height=\"600\"") : nullptr;
        NRipObject* object =
            makeObject("<Object Id=\"1\" SourceID=\"1\" " + std::string(c.attributes) + "/>",
                       parent);
        handler.reports.clear();    // the schema of the element as loaded is not the subject
        ASSERT_EQ(object->Refactor(0, nullptr), 0);
        expectPoints(attribute(*object, c.key), c.expected);
    }
}

// The box is the frame of the source's natural size; a rotating transform turns the picture
// that the placement fits into it.
TEST_F(NRipObjectRefactorTest, RotateTransformKeepsTheUnrotatedBox)
{
    makeJob(kRgb72, patternImage(100, 50, 3, 72));
    NRipObject* object = makeObject(
        "<Object Id=\"1\" SourceID=\"1\"><Transformations><Rotate degrees=\"90\"/>"
        "</Transformations></Object>");
    ASSERT_EQ(object->Refactor(0, nullptr), 0);
    // 100 x 50 pixels at 72 ppi are 100 x 50 points. The Rotate transform leaves that box alone,
    // unlike the rotation attribute, which swaps the sides of a natural box in the cases above.
    expectPoints(attribute(*object, "width"), 100);
    expectPoints(attribute(*object, "height"), 50);
    ASSERT_NE(object->TransformAddr(0, 1), nullptr);
}

// Without a source, and with neither width nor height, the box comes from the object's own
// picture at its resolution, divided by the page view's scale; the one-pixel blank of the
// output space is made for every space the output may name.
TEST_F(NRipObjectRefactorTest, BlankObjectSizesFromItsOwnPicture)
{
    struct Case
    {
        const char* space;
        double zoom;                    // the page view's scale
        int result;
        double width;
    };
    // One pixel at the picture's 144 ppi is 72 / 144 = 0.5 points; at a page zoom of 0.5 it is
    // divided by the scale and becomes 1. The spaces differ in their number of bands but must not
    // change the size.
    const Case cases[] = {
        {"RGB", 1, 0, 0.5},   {"RGB", 0.5, 0, 1},   {"NCHA6", 1, 0, 0.5},
        {"CMYK", 1, 0, 0.5},  {"LAB", 1, 0, 0.5},   {"GRAY", 1, 0, 0.5},
        {"MULTICHANNEL", 1, 0, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.space) + " at zoom " + std::to_string(c.zoom));
        objects.clear();
        makeJob(std::string("<ResolutionX>72</ResolutionX><ResolutionY>72</ResolutionY>"
                            "<Space>") + c.space + "</Space>");
        auto* object = makeObject<PictureObject>("<Object Id=\"1\" height=\"10\"/>");
        // The picture has its own 144 ppi while the output has 72, so a width of 0.5 shows that
        // the picture's resolution was used; the output's would give 1.
        object->picture = patternImage(1, 1, 3, 144);
        QorVTransform zoom;
        zoom.qorScale(c.zoom, c.zoom);
        object->SetGlobalMatrix(zoom);
        ASSERT_EQ(object->Refactor(0, nullptr), c.result);
        expectPoints(attribute(*object, "width"), c.width);
        // A height that is written is kept, and just the missing width is taken from the picture.
        EXPECT_EQ(attribute(*object, "height"), "10 points");
    }
}

TEST_F(NRipObjectRefactorTest, FullRapportShowsTheWholeSource)
{
    makeJob(kRgb72, patternImage(100, 50, 3, 72));
    NRipObject* object = makeObject(
        "<Object Id=\"1\" SourceID=\"1\" fullRapport=\"yes\" insideWidth=\"7\" "
        "insideHeight=\"8\" width=\"10\" height=\"10\"/>");
    ASSERT_EQ(object->Refactor(0, nullptr), 0);
    // The written inside size of 7 x 8 is overruled by the source's natural 100 x 50 points. The
    // aspect ratio is switched on too, though the element doesn't ask for it.
    expectPoints(attribute(*object, "insideWidth"), 100);
    expectPoints(attribute(*object, "insideHeight"), 50);
    EXPECT_EQ(attribute(*object, "MaintainAspectRatio"), "true");
}

TEST_F(NRipObjectRefactorTest, SourceSizeAndOffsetGiveTheInsideBox)
{
    makeJob(kRgb72, patternImage(100, 50, 3, 72));
    NRipObject* object = makeObject(
        "<Object Id=\"1\" SourceID=\"1\" width=\"10\" height=\"10\">"
        "<SourceSize h=\"100px\" v=\"20\"/><SourceOffset x=\"3\" y=\"4\"/></Object>");
    ASSERT_EQ(object->Refactor(0, nullptr), 0);
    // SourceSize h and v become insideWidth and insideHeight, and SourceOffset x and y become
    // insideLeft and insideTop. The 100px are source pixels at 72 ppi, hence 100 points; the plain
    // numbers are taken as points.
    expectPoints(attribute(*object, "insideWidth"), 100);
    EXPECT_EQ(attribute(*object, "insideHeight"), "20 points");
    EXPECT_EQ(attribute(*object, "insideLeft"), "3 points");
    EXPECT_EQ(attribute(*object, "insideTop"), "4 points");
    // With no repeat in the element, a SourceSize makes it a rapport, and the repeat mode has to
    // agree with the attribute.
    EXPECT_EQ(attribute(*object, "repeat"), "rapport");
    EXPECT_EQ(object->GetRepeatMode(), 1);

    // A repeat mode written keeps its word.
    NRipObject* kept = makeObject(
        "<Object Id=\"2\" SourceID=\"1\" repeat=\"none\" width=\"10\" height=\"10\">"
        "<SourceSize h=\"100px\" v=\"20\"/></Object>");
    ASSERT_EQ(kept->Refactor(0, nullptr), 0);
    EXPECT_EQ(attribute(*kept, "repeat"), "none");
}

// ---- Hidden objects, variables, failures ----------------------------------------------------

TEST_F(NRipObjectRefactorTest, UnusableSourcesHideTheObject)
{
    makeJob(kRgb72, patternImage(10, 10, 3, 72),
            "<Source Id=\"2\" URL=\"" + path("s.tif") + "\" SetID=\"7\"/>");
    // A source identifier that the job doesn't list is no failure: the pass returns 0 and the
    // object is switched off in its working copy.
    NRipObject* unknown = makeObject("<Object Id=\"1\" SourceID=\"9\"/>");
    EXPECT_EQ(unknown->Refactor(0, nullptr), 0);
    EXPECT_FALSE(unknown->IsEnabled());
    EXPECT_EQ(attribute(*unknown, "enable"), "no");

    // A source of a variable set needs that set in the scope.
    NRipObject* noScope = makeObject("<Object Id=\"2\" SourceID=\"2\" width=\"5\" height=\"5\"/>");
    // Source 2 uses the same good file as source 1, so it is the missing variable set, and not the
    // image, that hides this object.
    EXPECT_EQ(noScope->Refactor(0, nullptr), 0);
    EXPECT_FALSE(noScope->IsEnabled());

    std::unique_ptr<NXML> setData(objectXML(
        "<Variables><Set Id=\"7\"><Variable name=\"a\" value=\"1\"/></Set></Variables>"));
    NPath none;
    // The variables are declared before the scope that refers to them, so they are still alive
    // when the scope is destroyed.
    NRipVariables variables(setData.get(), none, "Variables", nullptr);
    NRipBasePtrArray scope;
    scope.push_back(new NRipBaseDirectPtr(&variables));
    NRipObject* inSet = makeObject("<Object Id=\"3\" SourceID=\"2\" width=\"5\" height=\"5\"/>");
    EXPECT_EQ(inSet->Refactor(0, &scope), 0);
    EXPECT_TRUE(inSet->IsEnabled());
    // The size is resolved as usual once the set with Id 7 is in the scope, so the object is not
    // merely enabled but fully refactored.
    EXPECT_EQ(attribute(*inSet, "width"), "5 points");
}

TEST_F(NRipObjectRefactorTest, VariablesAreReplacedOnlyWithAScope)
{
    makeJob(kRgb72);
    // The note mixes escaped markup with a variable, which shows that replacing works on the value
    // after XML has been decoded: &lt;${y} becomes <2.
    const std::string element =
        "<Object Id=\"1\" width=\"10\" height=\"10\" title=\"${x}\" note=\"&lt;${y}\"/>";
    NRipObject* plain = makeObject(element);
    ASSERT_EQ(plain->Refactor(0, nullptr), 0);
    // With a null scope the placeholder stays in the working copy as plain text, and the pass
    // still succeeds.
    EXPECT_EQ(attribute(*plain, "title"), "${x}");

    std::unique_ptr<NXML> data(objectXML(
        "<Variables><Variable name=\"x\" value=\"A&amp;B\"/><Variable name=\"y\" value=\"2\"/>"
        "</Variables>"));
    NPath none;
    NRipVariables variables(data.get(), none, "Variables", nullptr);
    NRipBasePtrArray scope;
    scope.push_back(new NRipBaseDirectPtr(&variables));
    NRipObject* replaced = makeObject(element);
    ASSERT_EQ(replaced->Refactor(0, &scope), 0);
    // Values are replaced one by one: markup in a value stays text.
    EXPECT_EQ(attribute(*replaced, "title"), "A&B");
    EXPECT_EQ(attribute(*replaced, "note"), "<2");
    // Replacing changes the working copy alone. The loaded text keeps its placeholder, so a later
    // pass can put in another value.
    EXPECT_EQ(attribute(*replaced, "title", 0), "${x}");
}

TEST_F(NRipObjectRefactorTest, FailedPassIsUndoneAndRunsAgain)
{
    // No resolution anywhere above: -1, nothing reported, nothing left refactored.
    ContainersLikeRoot root;
    NRipObject* object = makeObject("<Object Id=\"1\" width=\"10\" height=\"10\"/>", &root);
    EXPECT_EQ(object->Refactor(0, nullptr), -1);
    // No working copy may be left after a failed pass. If one stayed, the object would count as
    // refactored and the next call would return without doing the work.
    EXPECT_EQ(object->_getById(1), nullptr);
    EXPECT_TRUE(root.unrefactors.empty());

    root.SetResolution("72");
    // The same object succeeds as soon as a resolution can be found above it, which proves that
    // the failure left nothing behind to block it.
    EXPECT_EQ(object->Refactor(0, nullptr), 0);
    EXPECT_EQ(attribute(*object, "width"), "10 points");

    // Refactored once: a second call does nothing, even when it would now fail.
    root.SetResolution("");
    // The marker would be overwritten by a second pass, so finding it unchanged shows that the
    // repeated call returned early.
    object->SetAttributeForKey("width", "changed", 1);
    EXPECT_EQ(object->Refactor(0, nullptr), 0);
    EXPECT_EQ(attribute(*object, "width"), "changed");
    EXPECT_TRUE(handler.reports.empty());
}

TEST_F(NRipObjectRefactorTest, UnknownSourceIdIsReported)
{
    // This source names a provider instead of a file, so it is listed in the job but can end up
    // without an image.
    makeJob(kRgb72, QorVImage(), "<Source Id=\"4\" Provider=\"feed\"/>");
    NString feed("feed");
    job->AddSourceProvider(feed, &RecordingJob::NoImage, nullptr);
    // The first start, inside makeJob, ran before the provider was registered, so the cache is
    // started again to let the provider be asked.
    ASSERT_EQ(job->CacheAddr()->Start(job->SourcesAddr(), 0, 0, nullptr), 0);
    NRipObject* object = makeObject("<Object Id=\"1\" SourceID=\"4\"/>");
    // Unlike an identifier the job doesn't list, which hides the object with result 0, a listed
    // source that has no image fails the pass with -1.
    EXPECT_EQ(object->Refactor(0, nullptr), -1);
    ASSERT_FALSE(handler.reports.empty());
    EXPECT_NE(handler.reports.back().find("4"), std::string::npos) << handler.reports.back();
    handler.reports.clear();
    EXPECT_EQ(object->_getById(1), nullptr);
}

// ---- Output transforms ----------------------------------------------------------------------

TEST_F(NRipObjectRefactorTest, OutputTransformsAreAskedAndAdoptedInOrder)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> offered;   // the Check operations that give a transform
        std::vector<std::string> asked;
        std::vector<std::string> chain;     // manager 1 after the pass
    };
    // The map LUTs are asked for just after a colour engine was given, and each engine is followed
    // by its own band difference. Once OutputCMMEngine gives a transform, OutputProfile is no
    // longer asked. The final chain need not follow the order of asking: Inkset is asked after
    // OutputCMMEngine but stands before it. InkLimit is not among the offers and appears in the
    // chains that have a MapLut.
    const Case cases[] = {
        {"nothing offered", {},
         {"Vantel", "VantelCMM", "OutputCMMEngine", "OutputProfile", "Inkset", "Rapport",
          "BandDifference(3,-1)"},
         {}},
        {"vantel, its band difference, then the map LUTs",
         {"Vantel", "VantelBandDifference", "OutputMapLut"},
         {"Vantel", "VantelBandDifference(null)", "OutputMapLut", "VantelCMM",
          "OutputCMMEngine", "OutputProfile", "Inkset", "Rapport", "BandDifference(3,-1)"},
         {"Vantel", "VantelBandDifference", "MapLut", "InkLimit"}},
        {"map LUTs only with an engine", {"OutputMapLut", "OutputProfile"},
         {"Vantel", "VantelCMM", "OutputCMMEngine", "OutputProfile", "Inkset", "Rapport",
          "BandDifference(3,-1)"},
         {"OutputProfile"}},
        {"workflow engine", {"VantelCMM", "VantelCMMBandDifference", "OutputMapLut"},
         {"Vantel", "VantelCMM", "VantelCMMBandDifference", "OutputMapLut", "OutputCMMEngine",
          "OutputProfile", "Inkset", "Rapport", "BandDifference(3,-1)"},
         {"VantelCMM", "VantelCMMBandDifference", "MapLut", "InkLimit"}},
        {"outside module after the ink order, no profile",
         {"OutputCMMEngine", "OutputProfile", "Inkset"},
         {"Vantel", "VantelCMM", "OutputCMMEngine", "Inkset", "Rapport", "BandDifference(3,-1)"},
         {"Inkset", "OutputCMMEngine"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        objects.clear();
        // A new job in each round starts with an empty record, so `asked` holds the questions of
        // this pass alone.
        RecordingJob* recording = makeJob(kRgb72);
        recording->offered = c.offered;
        NRipObject* object = makeObject("<Object Id=\"1\" width=\"10\" height=\"10\"/>");
        ASSERT_EQ(object->Refactor(0, nullptr), 0);
        EXPECT_EQ(recording->asked, c.asked);
        EXPECT_EQ(chainOf(*object), c.chain);
    }
}

TEST_F(NRipObjectRefactorTest, ImageFactsChooseBitsSpaceAndBands)
{
    const std::string profile = path("six.icc");
    writeSixChannelProfile(profile);
    writeFile(path("bad.icc"), "not a profile");
    // clip2fmt changes the sample type but not the interpretation, so copy_set marks the image as
    // 16-bit RGB by hand. Its resolution of 72 ppi is given in pixels per millimetre, 72 / 25.4.
    const QorVImage rgb16 = patternImage(4, 4, 3, 72).clip2fmt(QorVImage::FMTUSHORT)
                                .copy_set(VIPS_INTERPRETATION_RGB16, 72 / 25.4, 72 / 25.4, 0, 0);
    const QorVImage multiband = patternImage(4, 4, 6, 72, VIPS_INTERPRETATION_MULTIBAND);
    struct Case
    {
        const char* name;
        std::string output;
        QorVImage picture;
        std::vector<std::string> asked;     // from the bits check on
    };
    // The bits check is asked for the 16-bit picture on an 8-bit output. A change of space is
    // asked when the picture doesn't suit the output: RGB on CMYK does need one, RGB on
    // MULTICHANNEL does not. Six plain bands are accepted when the profile loads and has six
    // channels; with the unreadable profile the same picture needs the change. The first number of
    // BandDifference follows the output here: 3, 4 or 6.
    const Case cases[] = {
        {"16-bit RGB on 8-bit RGB", "<Space>RGB</Space><BitsPerComponent>8</BitsPerComponent>",
         rgb16, {"BitsPerComponent", "Rapport", "BandDifference(3,-1)"}},
        {"8-bit RGB on CMYK", "<Space>CMYK</Space>", patternImage(4, 4, 3, 72),
         {"Rapport", "OutputSpace(4)", "BandDifference(4,-1)"}},
        {"MULTICHANNEL takes RGB as it is", "<Space>MULTICHANNEL</Space>",
         patternImage(4, 4, 3, 72), {"Rapport", "BandDifference(3,-1)"}},
        {"MULTICHANNEL takes Lab as RGB", "<Space>MULTICHANNEL</Space>",
         patternImage(4, 4, 3, 72, VIPS_INTERPRETATION_LAB),
         {"Rapport", "OutputSpace(6)", "BandDifference(3,-1)"}},
        {"multiband with a six-channel profile",
         ("<Space>NCHA6</Space><OutputProfile Filename=\"" + profile + "\"/>"),
         multiband, {"Rapport", "BandDifference(6,-1)"}},
        {"multiband with a profile that does not load",
         ("<Space>NCHA6</Space><OutputProfile Filename=\"" + path("bad.icc") + "\"/>"),
         multiband, {"Rapport", "OutputSpace(15)", "BandDifference(6,-1)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        objects.clear();
        RecordingJob* recording =
            makeJob(std::string("<ResolutionX>72</ResolutionX><ResolutionY>72</ResolutionY>") +
                    c.output);
        auto* object = makeObject<PictureObject>("<Object Id=\"1\" width=\"4\" height=\"4\"/>");
        // The object supplies this picture itself, so its format, bands and interpretation are
        // exactly those of the case, with no file in between.
        object->picture = c.picture;
        ASSERT_EQ(object->Refactor(0, nullptr), 0);
        // The lists begin at the bits check, or at Rapport when the bits were not asked, because
        // the engine questions before them are covered by the test above.
        EXPECT_EQ(recording->AskedFrom("BitsPerComponent", "Rapport"), c.asked);
    }
}

TEST_F(NRipObjectRefactorTest, CodedLabCountsItsColourBands)
{
    const QorVImage coded = QorVImage().qorWhiteLab(4, 4, 72 / 25.4, 72 / 25.4, 2, 8);
    // The test means nothing unless the image really is in the packed form, so this is checked
    // first. LABQ stores a pixel in four bytes, the last one holding spare bits of the other
    // three.
    ASSERT_EQ(coded.Coding(), VIPS_CODING_LABQ);
    RecordingJob* recording = makeJob(kRgb72);
    auto* object = makeObject<PictureObject>("<Object Id=\"1\" width=\"4\" height=\"4\"/>");
    object->picture = coded;
    ASSERT_EQ(object->Refactor(0, nullptr), 0);
    // Counting stored bands would give 4 here; the three colour bands L, a and b are what the band
    // difference has to be asked with.
    EXPECT_EQ(recording->asked.back(), "BandDifference(3,-1)");
}

// An output space that names no known space fails every object's pass; the output's own
// schema already refuses impossible bit depths, so only the space gets this far.
TEST_F(NRipObjectRefactorTest, UnknownOutputSpaceFailsThePass)
{
    makeJob("<ResolutionX>72</ResolutionX><ResolutionY>72</ResolutionY><Space>HSV</Space>",
            patternImage(4, 4, 3, 72));
    NRipObject* object =
        makeObject("<Object Id=\"1\" SourceID=\"1\" width=\"4\" height=\"4\"/>");
    EXPECT_EQ(object->Refactor(0, nullptr), -1);
    ASSERT_EQ(handler.reports.size(), 1u);
    // The report is made of the exception's code, a space and an empty text, so nothing follows
    // the space.
    EXPECT_EQ(handler.reports[0],
              std::to_string(QorInvalidOutputSpaceException::eCode) + " ");
    handler.reports.clear();
    EXPECT_EQ(object->_getById(1), nullptr);

    // A blank object of that space has no blank to size from: -1, not reported.
    NRipObject* blank = makeObject("<Object Id=\"2\"/>");
    EXPECT_EQ(blank->Refactor(0, nullptr), -1);
    EXPECT_TRUE(handler.reports.empty());
}

TEST_F(NRipObjectRefactorTest, KindMissingFromTheBuildFailsTheObject)
{
    RecordingJob* recording = makeJob(kRgb72);
    // The job refuses to build this kind, and Vantel is the first one asked for, so the pass
    // breaks off at its first output transform.
    recording->missingKind = "Vantel";
    NRipObject* object = makeObject("<Object Id=\"1\" width=\"4\" height=\"4\"/>");
    EXPECT_EQ(object->Refactor(0, nullptr), -1);
    ASSERT_EQ(handler.reports.size(), 1u);
    EXPECT_NE(handler.reports[0].find("Transform kind not available in this build"),
              std::string::npos)
        << handler.reports[0];
    handler.reports.clear();
    // Undone: the next pass asks again.
    recording->missingKind.clear();
    // The record still holds the question of the failed pass; without clearing it, front() would
    // be Vantel whether or not the job was asked again.
    recording->asked.clear();
    EXPECT_EQ(object->Refactor(0, nullptr), 0);
    EXPECT_EQ(recording->asked.front(), "Vantel");
}

TEST_F(NRipObjectRefactorTest, RapportCacheComesOnceBeforeTheRepeat)
{
    RecordingJob* recording = makeJob(kRgb72);
    recording->offered = {"Rapport"};
    recording->SetFlags(kJobRapportCache);
    NRipObject* object = makeObject("<Object Id=\"1\" width=\"4\" height=\"4\"/>");
    // Two passes with an Unrefactor between them show that the cache step is made anew each time
    // and doesn't pile up to two.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        ASSERT_EQ(object->Refactor(0, nullptr), 0);
        EXPECT_EQ(chainOf(*object), (std::vector<std::string>{"Cache", "Rapport"}));
        object->Unrefactor(0);
    }
    recording->SetFlags(0);
    // The flag is read again in each pass: with it cleared, the same object gets its repeat
    // without the cache in front.
    ASSERT_EQ(object->Refactor(0, nullptr), 0);
    EXPECT_EQ(chainOf(*object), (std::vector<std::string>{"Rapport"}));
}

TEST_F(NRipObjectRefactorTest, LayoutImageKindsClipAndDoNotRepeat)
{
    makeJob(kRgb72);
    // The kind is registered before the object is built from its element and removed again at the
    // end, as the registration is not tied to the fixture.
    registerLayoutImageKind();
    NRipObject* object = makeObject(
        "<Object Id=\"1\" repeat=\"rapport\" scale=\"after\"><Transformations>"
        "<Colorlayout/></Transformations></Object>");
    ASSERT_EQ(object->Refactor(0, nullptr), 0);
    // The attributes written in the element, after and rapport, are both overruled. This differs
    // from the SourceSize case, where a written repeat is kept.
    EXPECT_EQ(attribute(*object, "scale"), "clip");
    EXPECT_EQ(attribute(*object, "repeat"), "none");
    // The box comes from the kind's own picture, not from a source.
    EXPECT_EQ(attribute(*object, "width"), "1 points");
    unregisterLayoutImageKind();
}

// ---- Placement and locator ------------------------------------------------------------------

TEST_F(NRipObjectRefactorTest, PlacementIsStoredAsLocalAndOriginalMatrix)
{
    makeJob(kRgb72);
    auto* object = makeObject<PictureObject>("<Object Id=\"1\" width=\"8\" height=\"2\"/>");
    // 4 x 4 pixels at 72 ppi are 4 x 4 points, and the box is 8 x 2, so the placement scales by 8
    // / 4 = 2 across and 2 / 4 = 0.5 down.
    object->picture = patternImage(4, 4, 3, 72);
    ASSERT_EQ(object->Refactor(0, nullptr), 0);
    double sx = 0, sy = 0;
    object->GetLocalMatrix().qorIsScaled(&sx, &sy);
    EXPECT_DOUBLE_EQ(sx, 2);
    EXPECT_DOUBLE_EQ(sy, 0.5);
    // The original matrix has to hold the same placement as the local one right after the pass.
    object->GetOriginalLocalMatrix().qorIsScaled(&sx, &sy);
    EXPECT_DOUBLE_EQ(sx, 2);

    // No picture: "Image error".
    auto* broken = makeObject<PictureObject>("<Object Id=\"2\" width=\"8\" height=\"2\"/>");
    broken->broken = true;
    // Box lengths are written in the element, so the missing picture is not noticed while sizing
    // but when the placement needs it.
    EXPECT_EQ(broken->Refactor(0, nullptr), -1);
    ASSERT_EQ(handler.reports.size(), 1u);
    EXPECT_NE(handler.reports[0].find("Image error"), std::string::npos);
    handler.reports.clear();
}

TEST_F(NRipObjectRefactorTest, LocatorMovesTheObjectAndLearnsItsSize)
{
    NRipLocator locator;
    locator.x = 10;
    locator.y = 20;
    NRipBasePtrArray scope;
    scope.push_back(new NRipBaseDirectPtr(&locator));

    // Under a job.
    RecordingJob* recording = makeJob(kRgb72);
    NRipObject* object =
        makeObject("<Object Id=\"1\" left=\"0\" top=\"0\" width=\"30\" height=\"40\"/>");
    // The exchange goes both ways: the object is moved by the locator, 0 + 10 and 0 + 20, and the
    // locator receives the object's width and height.
    ASSERT_EQ(object->Refactor(0, &scope), 0);
    EXPECT_EQ(attribute(*object, "left"), "10 points");
    EXPECT_EQ(attribute(*object, "top"), "20 points");
    EXPECT_DOUBLE_EQ(locator.width, 30);
    EXPECT_DOUBLE_EQ(locator.height, 40);
    EXPECT_FALSE(recording->asked.empty());

    // Outside a job: no output transforms and no placement, but the exchange and the schema.
    ContainersLikeRoot root;
    root.SetResolution("72");
    NRipObject* alone =
        makeObject("<Object Id=\"2\" left=\"1\" top=\"2\" width=\"3\" height=\"4\"/>", &root);
    ASSERT_EQ(alone->Refactor(0, &scope), 0);
    // 1 + 10 = 11: the first object changed the locator's size but not its position, so the second
    // is moved by the same 10 points.
    EXPECT_EQ(attribute(*alone, "left"), "11 points");
    // The height of 40 from the first object has been replaced, so the locator holds the size of
    // the object refactored last.
    EXPECT_DOUBLE_EQ(locator.height, 4);
    EXPECT_TRUE(alone->GetLocalMatrix().qorIsIdentity());
    // The working manager exists even without a job, but its chain is empty, so code that walks
    // the chain finds a list and not a null pointer.
    ASSERT_NE(alone->GetTransformationManager(1), nullptr);
    EXPECT_TRUE(alone->GetTransformationManager(1)->GetTransformationsPtr()->empty());

    // The schema runs last: a negative left fails it.
    NRipObject* invalid =
        makeObject("<Object Id=\"3\" left=\"-50\" width=\"3\" height=\"4\"/>", &root);
    EXPECT_NE(invalid->Refactor(0, nullptr), 0);
    EXPECT_FALSE(handler.reports.empty());
    handler.reports.clear();
    // A failure this late, after the box was worked out, is undone like an early one.
    EXPECT_EQ(invalid->_getById(1), nullptr);
}

// ---- With the job's own builders ------------------------------------------------------------

TEST_F(NRipObjectRefactorTest, SixteenBitsOnAnEightBitOutputGetTheBitsTransformOnly)
{
    const QorVImage rgb16 = patternImage(8, 8, 3, 72).clip2fmt(QorVImage::FMTUSHORT)
                                .copy_set(VIPS_INTERPRETATION_RGB16, 72 / 25.4, 72 / 25.4, 0, 0);
    // The real NRipJob takes the place of the recording one, so the chain is made of the job's own
    // transforms and is read by class name.
    makeJob<NRipJob>(std::string(kRgb72) + "<ResolutionUnits>dpi</ResolutionUnits>", rgb16);
    NRipObject* object = makeObject("<Object Id=\"1\" SourceID=\"1\"/>");
    ASSERT_EQ(object->Refactor(0, nullptr), 0);
    NRipTransformManager* manager = object->GetTransformationManager(1);
    ASSERT_NE(manager, nullptr);
    std::vector<std::string> chain;
    for (NRipTransform* transform : *manager->GetTransformationsPtr())
        chain.push_back(transform->GetRuntimeClass()->name);
    // The picture is already RGB with three bands, so the depth is all that differs from the
    // output, and neither a space nor a band transform may join the chain.
    EXPECT_EQ(chain, std::vector<std::string>{"NRipBitsPerComponentTransform"});
}

// Both colour engines with their band fixes cannot be ordered (each fix wants the place right
// after the first engine): the pass fails with the sort's text and its class's code, and is
// undone.
TEST_F(NRipObjectRefactorTest, UnsortableChainFailsAndIsUndone)
{
    RecordingJob* recording = makeJob(kRgb72);
    recording->offered = {"Vantel", "VantelBandDifference", "VantelCMM",
                          "VantelCMMBandDifference"};
    NRipObject* object = makeObject("<Object Id=\"1\" width=\"4\" height=\"4\"/>");
    EXPECT_EQ(object->Refactor(0, nullptr), -1);
    // Comparing the whole list also proves that the failure was reported just once.
    EXPECT_EQ(handler.reports,
              std::vector<std::string>{std::to_string(QorRefactorFailedException::eCode) +
                                       " Sorting filters failed"});
    handler.reports.clear();
    EXPECT_EQ(object->_getById(1), nullptr);
    // The undo has to reach the object's child elements too; a SourceSize left with its working
    // copy would no longer match its object.
    EXPECT_EQ(object->SourceSizeAddr()->_getById(1), nullptr);
}
