// ImageSourcesTestSupport.cpp (qorRipEngine tests)

#include "ImageSourcesTestSupport.h"

#include "QorCodecs.h"
#include "QorPackage.h"

#include <vips/vips.h>

#include <cstdarg>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <list>
#include <string>

namespace
{

// libvips is started once with the system's own codecs and operations, and kept running until
// the process ends.
// Each test process also gets a temporary folder of its own: host-delivered images leave marker
// files there, and tests that count them must not see those of a process running beside them.
class ImageSourcesEnvironment : public testing::Environment
{
public:
    void SetUp() override
    {
        const char* base = getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/qorRipSources-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        setenv("TMPDIR", folder.c_str(), 1);
        ASSERT_EQ(vips_init("qorRipSources_tests"), 0);
        // Fixtures are rewritten under one name: no load may come from the cache.
        vips_cache_set_max(0);
        qor_codecs_install();
        qor_codecs_register();
        ASSERT_NE(qor_load_plugin("ondrel"), nullptr);
    }

    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

private:
    std::string folder;
};

const testing::Environment* const g_environment =
    testing::AddGlobalTestEnvironment(new ImageSourcesEnvironment);

} // namespace

void ImageSourcesTest::SetUp()
{
    previous = NErrorHandler::set(&handler);
    std::string pattern = (std::filesystem::temp_directory_path() / "qorImageSources-XXXXXX");
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder = pattern;
}

void ImageSourcesTest::TearDown()
{
    NErrorHandler::set(previous);
    EXPECT_TRUE(handler.reports.empty()) << handler.reports.front();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

QorVImage patternImage(int width, int height, int bands, double ppi, VipsInterpretation type)
{
    // The pixels must outlive every image made from them: kept until the process ends.
    static std::list<std::vector<unsigned char>> buffers;
    std::vector<unsigned char>& pixels =
        buffers.emplace_back(size_t(width) * height * bands);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int b = 0; b < bands; ++b)
                pixels[(size_t(y) * width + x) * bands + b] =
                    static_cast<unsigned char>(x + 3 * y + 50 * b);
    QorVImage plain(pixels.data(), width, height, bands, vips::VImage::FMTUCHAR);
    return plain.copy_set(type, ppi / 25.4, ppi / 25.4, 0, 0);
}

void saveImage(const QorVImage& image, const std::string& path, const char* saver, ...)
{
    va_list ap;
    va_start(ap, saver);
    const int result = vips_call_split(saver, ap, image.image(), path.c_str());
    va_end(ap);
    ASSERT_EQ(result, 0) << saver << " " << path << ": " << vips_error_buffer();
}

std::vector<unsigned char> pixelsOf(const QorVImage& image)
{
    const QorVImage memory = image.write();
    const long size = memory.copy2mem(nullptr, 0);
    std::vector<unsigned char> pixels(size > 0 ? size_t(size) : 0);
    memory.copy2mem(reinterpret_cast<char*>(pixels.data()), pixels.size());
    return pixels;
}

std::string fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}
