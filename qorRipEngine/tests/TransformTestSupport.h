// TransformTestSupport.h (qorRipEngine tests)
// What the transform tests share: the recording error handler and its fixture, XML and image
// fixtures, and the elements a transform manager hangs from (placed object, image source).

#pragma once

#include "NRImage.h"
#include "NRImageTIFF.h"
#include "NRipObject.h"
#include "NRipTransform.h"

#include "NErrorHandler.h"
#include "NException.h"
#include "NXML.h"
#include "QorVImage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

class RecordingHandler : public NErrorHandler
{
public:
    using NErrorHandler::exception;
    void exception(const NException& e) override
    {
        reports.push_back(std::string(e.name()) + ": " + e.message());
    }
    std::vector<std::string> reports;
};

// Installs the recording handler; a test that expects reports checks and clears them.
class TransformTest : public testing::Test
{
protected:
    void SetUp() override { previous = NErrorHandler::set(&handler); }
    void TearDown() override
    {
        NErrorHandler::set(previous);
        EXPECT_TRUE(handler.reports.empty()) << handler.reports.front();
    }

    RecordingHandler handler;
    NErrorHandler* previous = nullptr;
};

// An XML container from text, owned by the caller.
NXML* makeXML(const std::string& text);

// A one-band 8-bit image of the given size whose pixel (x, y) is x + width * y (mod 256), at
// `dpi` in both directions.
QorVImage rampImage(int width, int height, double dpi = 72);

// The pixels of an image, band-interleaved.
std::vector<unsigned char> pixelsOf(const QorVImage& image);

// A placed object with the output resolution of its job given directly.
class TestObject : public NRipObject
{
public:
    explicit TestObject(const std::string& attributes);
    double OutputResolutionX() override { return resolutionX; }
    double OutputResolutionY() override { return resolutionY; }

    double resolutionX = 72;
    double resolutionY = 72;
};

// An image source holding a ready image.
class TestImageSource : public NRImage
{
public:
    explicit TestImageSource(const QorVImage& image) : image(image) {}
    QorVImage* GetImage(NRipBasePtrArray*) override { return &image; }

    QorVImage image;
};

// The pyramid answers of the test TIFF source: no pyramid while null.
extern int (*gTiffPyramidHook)(NRImageTIFF* source, double sx, double sy);

// A TIFF source with a full page and a reduced one; the pyramid choice switches to the latter.
class TestTiffSource : public NRImageTIFF
{
public:
    TestTiffSource(const QorVImage& full, const QorVImage& reduced) : full(full), reduced(reduced)
    {
    }
    QorVImage* GetImage(NRipBasePtrArray*) override { return useReduced ? &reduced : &full; }
    int IsPyramid() override { return gTiffPyramidHook ? 1 : 0; }
    int GetPyramid(double sx, double sy) override
    {
        return gTiffPyramidHook ? gTiffPyramidHook(this, sx, sy) : -1;
    }

    QorVImage full;
    QorVImage reduced;
    bool useReduced = false;
};

// A transform that passes the image through and notes its tag and the size it saw.
class TraceTransform : public NRipTransform
{
public:
    TraceTransform(std::vector<std::string>* log, std::string tag, int result = 0);
    int Link(const QorVImage& in, QorVImage& out) override;

    std::vector<std::string>* log;
    std::string tag;
    int result;
};

// A transform of `tag`'s kind loaded from "<Tag attributes/>", refactored; null on failure.
template <class Kind>
Kind* loadedTransform(const std::string& element)
{
    std::unique_ptr<NXML> xml(makeXML(element));
    auto* t = new Kind;
    if (t->SetData(xml.get()) != 0 || t->Refactor(0, nullptr) != 0) {
        delete t;
        return nullptr;
    }
    return t;
}
