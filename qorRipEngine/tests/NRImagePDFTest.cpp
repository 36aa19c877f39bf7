// NRImagePDFTest.cpp (qorRipEngine tests)
// The option text of PDF sources: page index and the Base64 settings document built from the
// objects of a job description that show the source.

#include "ImageSourcesTestSupport.h"

#include "NRImagePDF.h"
#include "NRipBaseObject.h"
#include "NRipJob.h"

#include "NDataContainerArray.h"
#include "NXML.h"
#include "QorVips.h"

#include <memory>
#include <sstream>
#include <utility>

namespace
{

// A job root whose record names the job's class, with its output resolutions given directly.
class PdfTestJob : public NRipBaseObject
{
    QOR_DECLARE_RUNTIME_CLASS(PdfTestJob)
public:
    PdfTestJob() : NRipBaseObject("Job", nullptr) {}
    ~PdfTestJob() override;
    double OutputResolutionX() override { return resolutionX; }
    double OutputResolutionY() override { return resolutionY; }

    double resolutionX = 200;
    double resolutionY = 150;
};

QOR_IMPLEMENT_RUNTIME_CLASS(PdfTestJob, NRipJob)
PdfTestJob::~PdfTestJob() = default;

// A job description with one page holding `objects`, and `output` under the job.
std::unique_ptr<NXML> jobDescription(const std::string& objects, const std::string& output = "")
{
    auto xml = std::make_unique<NXML>();
    EXPECT_TRUE(xml->SetAsString("<Job><Sources/>" + output + "<Layout><Page><Objects>" +
                                 objects + "</Objects></Page></Layout></Job>"));
    return xml;
}

// The option text split into the index and the decoded document (without its zero byte),
// checking the zero byte and the Base64 lines.
std::pair<std::string, std::string> decoded(const NString& options)
{
    const std::string text = options.Data();
    const size_t comma = text.find(',');
    EXPECT_NE(comma, std::string::npos) << text;
    const std::string encoded = text.substr(comma + 1);
    std::istringstream lines(encoded);
    for (std::string line; std::getline(lines, line);)
        EXPECT_LE(line.size(), 76u) << line;
    std::string document;
    QorVips::Decode64(encoded, document);
    EXPECT_FALSE(document.empty());
    EXPECT_EQ(document.back(), '\0');
    EXPECT_EQ(document.find('\0'), document.size() - 1);
    document.pop_back();
    return {text.substr(0, comma), document};
}

// The children of a settings document as "name=value" lines, with the attributes of those that
// have any.
std::string childrenOf(const std::string& document)
{
    NXML xml;
    EXPECT_TRUE(xml.SetAsString(document)) << document;
    EXPECT_EQ(xml.GetMainKey(), "RenderPdfSettings");
    NDataContainerArray children;
    xml.GetObjectsForKey("RenderPdfSettings", children);
    std::string text;
    for (NDataContainer* child : children) {
        text += child->GetMainKey() + "=" + child->GetMainValue();
        std::string mode;
        if (child->GetMainAttributeByName("mode", mode))
            text += "(" + mode + ")";
        text += " ";
    }
    return text;
}

// The option text of source "pdf1" in the job, made by a source whose parent is the job.
NString optionsFor(NXML& description, PdfTestJob& job)
{
    NRImagePDF source;
    source.SetParent(&job);
    NString id("PDF1");
    source.SetData(&description, id);
    return source.GetExtraData();
}

} // namespace

using NRImagePDFTest = ImageSourcesTest;

TEST_F(NRImagePDFTest, OptionTextIsIndexAndBase64Document)
{
    PdfTestJob job;
    auto description = jobDescription(
        R"(<Object Id="1" SourceID="pdf1" index="3" resolution="300" antialiasing="Yes"/>)");
    const auto [index, document] = decoded(optionsFor(*description, job));
    EXPECT_EQ(index, "3");
    EXPECT_EQ(childrenOf(document), "dpi=300 Colorspace=RGB BitsPerComponent=8 "
                                    "Antialiasing=true Overprint=false MaxBandMemory=2 ");
}

TEST_F(NRImagePDFTest, SettingsFollowTheObject)
{
    struct Case { const char* attributes; const char* index; const char* children; };
    const Case cases[] = {
        {"", "0", "dpi=150 Colorspace=RGB BitsPerComponent=8 Antialiasing=false "
                  "Overprint=false MaxBandMemory=2 "},
        {R"(index="x" resolution="72.5" antialiasing="ENABLED" overprint="y")", "x",
         "dpi=72.5 Colorspace=RGB BitsPerComponent=8 Antialiasing=true Overprint=true "
         "MaxBandMemory=2 "},
        {R"(resolution="0" overprint="no" shaderppi="0" shaderconvergence="0")", "0",
         "dpi=150 Colorspace=RGB BitsPerComponent=8 Antialiasing=false Overprint=false "
         "MaxBandMemory=2 "},
        {R"(shaderppi="1.5" shaderconvergence="4" antialiasing="on")", "0",
         "dpi=150 Colorspace=RGB BitsPerComponent=8 Antialiasing=true Overprint=false "
         "ShaderConvergence=4 ShaderPPI=1.5 MaxBandMemory=2 "},
    };
    PdfTestJob job;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        auto description = jobDescription(std::string(R"(<Object Id="1" SourceID="pdf1" )") +
                                          c.attributes + "/>");
        const auto [index, document] = decoded(optionsFor(*description, job));
        EXPECT_EQ(index, c.index);
        EXPECT_EQ(childrenOf(document), c.children);
    }
}

TEST_F(NRImagePDFTest, OutputSettingsAreCopiedAfterTheFixedOnes)
{
    PdfTestJob job;
    auto description = jobDescription(
        R"(<Object Id="1" SourceID="pdf1" resolution="96"/>)",
        R"(<Output><RenderPdfSettings><MaxBandMemory>64</MaxBandMemory><Other>1</Other>)"
        R"(<Text mode="k">t</Text><Vector mode="c">v</Vector></RenderPdfSettings></Output>)");
    const auto [index, document] = decoded(optionsFor(*description, job));
    EXPECT_EQ(childrenOf(document),
              "dpi=96 Colorspace=RGB BitsPerComponent=8 Antialiasing=false Overprint=false "
              "MaxBandMemory=2 Vector=v(c) Text=t(k) MaxBandMemory=64 ");
}

TEST_F(NRImagePDFTest, ObjectsOfOtherSourcesAndBlankObjectsAreSkipped)
{
    PdfTestJob job;
    // A blank object first, another source, then two objects of this one: the last decides.
    auto description = jobDescription(R"(<Object Id="1"/>)"
                                      R"(<Object Id="2" SourceID="other" index="9"/>)"
                                      R"(<Object Id="3" SourceID="pdf1" index="1"/>)"
                                      R"(<Object Id="4" SourceID="Pdf1" index="4"/>)");
    EXPECT_EQ(decoded(optionsFor(*description, job)).first, "4");

    auto none = jobDescription(R"(<Object Id="2" SourceID="other"/>)");
    EXPECT_EQ(optionsFor(*none, job).Data(), "");
}

// Pages of one file stay separate sources; without a job above the source nothing changes.
TEST_F(NRImagePDFTest, SetDataRecomputesTheChecksum)
{
    PdfTestJob job;
    auto first = jobDescription(R"(<Object Id="1" SourceID="a" index="0"/>)"
                                R"(<Object Id="2" SourceID="b" index="1"/>)"
                                R"(<Object Id="3" SourceID="c" index="0"/>)");
    auto make = [&](const char* id) {
        auto source = std::make_unique<NRImagePDF>();
        source->SetParent(&job);
        source->SetFileName(NPath(path("doc.pdf")));
        NString sourceId(id);
        source->SetData(first.get(), sourceId);
        return source;
    };
    auto a = make("a"), b = make("b"), c = make("c");
    EXPECT_NE(a->Checksum(), b->Checksum());
    EXPECT_EQ(a->Checksum(), c->Checksum());

    NRImagePDF orphan, plain;
    orphan.SetFileName(NPath(path("doc.pdf")));
    plain.SetFileName(NPath(path("doc.pdf")));
    NString id("a");
    orphan.SetData(first.get(), id);
    EXPECT_EQ(orphan.GetExtraData().Data(), "");
    EXPECT_EQ(orphan.Checksum(), plain.Checksum());
    a->SetData(nullptr, id);
    EXPECT_FALSE(a->GetExtraData().Empty());

    NRImagePDF copy;
    copy = *a;
    EXPECT_EQ(copy.GetExtraData().Data(), "");
}
