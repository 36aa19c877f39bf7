// NRipUtilsTestSupport.cpp (qorRipEngine tests)

#include "NRipUtilsTestSupport.h"

#include <vips/vips.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace
{

// Starts libvips before the first test makes an image; googletest runs an environment's SetUp
// ahead of all tests.
class VipsEnvironment : public testing::Environment
{
public:
    void SetUp() override { ASSERT_EQ(vips_init("qorRipUtils_tests"), 0); }
};

// Registration happens while this constant is initialised, before the tests are run. googletest
// owns the environment and deletes it.
const testing::Environment* const g_environment =
    testing::AddGlobalTestEnvironment(new VipsEnvironment);

} // namespace

void RipUtilsTest::SetUp()
{
    _previous = NErrorHandler::set(&handler);
    if (const char* saved = std::getenv("TMPDIR")) {
        _hadTemp = true;
        _savedTemp = saved;
    }
    // Built before TMPDIR changes, so the folder lies in the usual temporary folder. mkdtemp
    // replaces the X's in place.
    std::string pattern = (std::filesystem::temp_directory_path() / "qorRipUtils-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    _temp = pattern + "/";
    setenv("TMPDIR", pattern.c_str(), 1);
    reader = std::make_unique<RsrcReaderDouble::Installed>();
}

void RipUtilsTest::TearDown()
{
    reader.reset();
    if (_hadTemp)
        setenv("TMPDIR", _savedTemp.c_str(), 1);
    else
        unsetenv("TMPDIR");
    std::error_code ignored;
    // The error_code form does not throw, so a failed clean-up cannot skip the steps below.
    std::filesystem::remove_all(_temp, ignored);
    NErrorHandler::set(_previous);
    // Reports still in the list fail the test. One that expects a report must take it out with
    // expectReport or expectReportWithReason.
    for (const RecordingHandler::Report& r : handler.reports)
        ADD_FAILURE() << "unexpected report " << r.name << " " << r.code << ": " << r.message;
}

QorVImage RipUtilsTest::makeImage(int width, int height, int bands, VipsInterpretation type)
{
    QorVImage image = QorVImage::black(width, height, bands);
    image.image()->Type = type;
    return image;
}

std::string RipUtilsTest::writeFile(const QorVImage& image, const std::string& name) const
{
    const std::string path = _temp + name;
    image.write(path.c_str());
    return path;
}

void RipUtilsTest::expectReport(int code, const std::string& message)
{
    ASSERT_EQ(handler.reports.size(), 1u);
    EXPECT_EQ(handler.reports[0].code, code);
    EXPECT_EQ(handler.reports[0].message, message);
    handler.reports.clear();
}

void RipUtilsTest::expectReportWithReason(int code, const std::string& message)
{
    ASSERT_EQ(handler.reports.size(), 1u);
    EXPECT_EQ(handler.reports[0].code, code);
    const std::string& text = handler.reports[0].message;
    // The 2 is the length of ": "; the next check wants at least one character of reason behind
    // it.
    EXPECT_EQ(text.substr(0, message.size() + 2), message + ": ") << text;
    EXPECT_GT(text.size(), message.size() + 2) << text;
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
    handler.reports.clear();
}

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
