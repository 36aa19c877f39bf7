// MarksTestSupport.h (qorRipEngine tests)
// What the mark-transform tests share: a stand-in text operation that records its calls and
// draws an ink block of 8 pixels per character by 10 pixels per line, DejaVu Sans found by
// fontconfig, and a scene whose job holds that font as source 5.

#pragma once

#include "TransformKindsTestSupport.h"

#include "QorPackage.h"

#include <string>
#include <vector>

struct TextCall
{
    std::string text;
    std::string font;
    int width;
    int alignment;
    double dpiX;
    double dpiY;
    bool fontMap;
};

// While it lives, "qor_text" is answered by the stand-in, from a package searched before the
// layer's own.
class ShadowText
{
public:
    ShadowText();
    ~ShadowText();
    ShadowText(const ShadowText&) = delete;
    ShadowText& operator=(const ShadowText&) = delete;

    bool ok() const { return registered; }
    // From here on "qor_text" is the layer's own again.
    void withdraw();
    static std::vector<TextCall>& calls();

private:
    im_function function{};
    im_function* table[1] = {};
    im_package package{};
    bool registered = false;
};

// The file of DejaVu Sans as fontconfig finds it; empty when it is not installed.
std::string dejaVuSansFile();

// A transform test with the stand-in text operation and a started scene: the job's sources
// hold DejaVu Sans as 5, and the object hangs below the job.
class MarkTest : public TransformTest
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Gives the job's output module element content: "flags" and "Filename".
    void setOutputModule(const std::string& flags);

    ShadowText shadow;
    KindScene scene;
};

// The bounding box (x, y, width, height) of the samples of band 0 equal to `value`; zeros
// when there is none.
std::vector<int> boxOf(const QorVImage& image, int value);
// A plain 8-bit image of one value in every band and interpretation.
QorVImage flatImage(int width, int height, int bands, int value, VipsInterpretation type,
                    double dpi = 72);
