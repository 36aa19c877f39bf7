// TransformTestSupport.cpp (qorRipEngine tests)

#include "TransformTestSupport.h"

#include "QorPackage.h"

#include <vips/vips.h>

#include <list>
#include <memory>

namespace
{

// libvips is started once for every test and kept running until the process ends.
class VipsEnvironment : public testing::Environment
{
public:
    // An ASSERT that fails returns from SetUp at once, so the plugin is not loaded when libvips
    // did not start.
    void SetUp() override
    {
        ASSERT_EQ(vips_init("qorTransforms_tests"), 0);
        ASSERT_NE(qor_load_plugin("ondrel"), nullptr);
    }
    void TearDown() override
    {
        // Plugins are closed while libvips is still running; the shutdown comes last.
        qor_close_plugins();
        vips_shutdown();
    }
};

// Initializing this global registers the environment before main runs the tests. GoogleTest takes
// ownership of the object, so nothing here may delete it.
const testing::Environment* const g_environment =
    testing::AddGlobalTestEnvironment(new VipsEnvironment);

} // namespace

int (*gTiffPyramidHook)(NRImageTIFF* source, double sx, double sy) = nullptr;

NXML* makeXML(const std::string& text)
{
    auto* xml = new NXML;
    // Text that does not parse marks the test as failed but lets it go on, and the caller still
    // gets a non-null container to delete.
    if (!xml->SetAsString(text))
        ADD_FAILURE() << "fixture does not parse: " << text;
    return xml;
}

QorVImage rampImage(int width, int height, double dpi)
{
    // The pixels must outlive every image made from them: kept until the process ends.
    static std::list<std::vector<unsigned char>> buffers;
    // A list never moves its elements, so earlier buffers stay in place as images are added.
    // Converting the width to size_t first keeps the product out of int arithmetic.
    std::vector<unsigned char>& pixels = buffers.emplace_back(size_t(width) * height);
    // The cast wraps at 256: at width 100, pixel (3, 2) has index 203 and value 203, while pixel
    // (0, 3) has index 300 and value 44.
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<unsigned char>(i);
    QorVImage plain(pixels.data(), width, height, 1, vips::VImage::FMTUCHAR);
    // libvips keeps resolution in pixels per millimetre, hence the division by 25.4: 72 dpi
    // becomes about 2.83.
    return plain.copy_set(VIPS_INTERPRETATION_B_W, dpi / 25.4, dpi / 25.4, 0, 0);
}

std::vector<unsigned char> pixelsOf(const QorVImage& image)
{
    const QorVImage memory = image.write();
    // The call without a buffer asks for the byte count; an answer of zero or less leads to an
    // empty vector.
    const long size = memory.copy2mem(nullptr, 0);
    std::vector<unsigned char> pixels(size > 0 ? size_t(size) : 0);
    memory.copy2mem(reinterpret_cast<char*>(pixels.data()), pixels.size());
    return pixels;
}

TestObject::TestObject(const std::string& attributes) : NRipObject("Object", nullptr)
{
    // The schema requires an "Id".
    const std::string id = attributes.find("Id=") == std::string::npos ? "Id=\"1\" " : "";
    // The XML container stays alive until the constructor ends, so it is still there during the
    // refactor below.
    std::unique_ptr<NXML> xml(makeXML("<Object " + id + attributes + "/>"));
    SetData(xml.get());
    // A working copy without a job: the transformable's pass.
    NRipTransformable::Refactor(0, nullptr);
}

TraceTransform::TraceTransform(std::vector<std::string>* log, std::string tag, int result)
    : NRipTransform("Trace", nullptr, nullptr), log(log), tag(std::move(tag)), result(result)
{
}

int TraceTransform::Link(const QorVImage& in, QorVImage& out)
{
    // The note is made before the result is checked, so a failing transform leaves its trace too:
    // tag "a" on a 100 by 50 image logs "a 100x50". On failure, out is left untouched.
    log->push_back(tag + " " + std::to_string(in.Xsize()) + "x" + std::to_string(in.Ysize()));
    if (result != 0)
        return result;
    out = in;
    return 0;
}
