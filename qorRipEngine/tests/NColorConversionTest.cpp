// NColorConversionTest.cpp (qorRipEngine tests)
// Resampling images with a transparency band: the colour flattened on white around the
// resample, against the same arithmetic written with libvips' own operations, and the images
// the flatten adds to a pipeline.

#include "NColorConversion.h"

#include "TransformTestSupport.h"

#include "qorTypes.h"

#include <vips/vips.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <list>
#include <set>
#include <string>
#include <vector>

namespace
{

// Checks the transparency-keeping resample in two ways: sample by sample against the same
// arithmetic built from single libvips operations, and by counting the images it adds to the
// pipeline on either side of the resample. A table of kinds sets the format, interpretation and
// band layout. For each kind a repeatable image is generated, with a channel map attached that
// marks its transparency, and is then passed through the code under test. The comparison is exact,
// so a change in rounding or in the order of steps shows as a failure.
struct Kind
{
    const char* name;
    VipsInterpretation type;
    VipsBandFormat format;
    // The bands, the transparency band among them.
    int bands;
    // Zero-based index of the transparency band, which is also the number of colour bands before
    // it.
    int transparency;
};

const Kind kKinds[] = {
    {"RGB 8-bit", VIPS_INTERPRETATION_sRGB, VIPS_FORMAT_UCHAR, 4, 3},
    {"grey 8-bit", VIPS_INTERPRETATION_B_W, VIPS_FORMAT_UCHAR, 2, 1},
    {"CMYK 8-bit, a band after the transparency", VIPS_INTERPRETATION_CMYK, VIPS_FORMAT_UCHAR,
     6, 4},
    {"RGB 16-bit", VIPS_INTERPRETATION_RGB16, VIPS_FORMAT_USHORT, 4, 3},
    {"Lab 16-bit", VIPS_INTERPRETATION_LABS, VIPS_FORMAT_SHORT, 4, 3},
};

double mostOf(VipsBandFormat format)
{
    return format == VIPS_FORMAT_UCHAR ? 255.0 : format == VIPS_FORMAT_SHORT ? 32767.0 : 65535.0;
}

// A kind's image with its transparency marked: edges of every level, hidden colour of every
// value, fully transparent and fully opaque runs, and Lab's signed a and b.
QorVImage sourceOf(const Kind& kind, int width, int height)
{
    // The buffers last until the program ends, and a list does not move its elements, so the bytes
    // stay in place for any image still reading them.
    static std::list<std::vector<uint16_t>> buffers;
    const size_t sample = kind.format == VIPS_FORMAT_UCHAR ? 1 : 2;
    // Allocated as 16-bit words for alignment; the byte count is rounded up, so 5 bytes would take
    // 3 words.
    std::vector<uint16_t>& words =
        buffers.emplace_back((size_t(width) * height * kind.bands * sample + 1) / 2);
    auto* bytes = reinterpret_cast<unsigned char*>(words.data());
    const double most = mostOf(kind.format);
    // A fixed seed gives the same image on every run, so a reported difference can be reproduced.
    uint32_t seed = 12345;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int b = 0; b < kind.bands; ++b) {
                // The unsigned product wraps modulo 2^32, which is well defined. The top 24 bits
                // then give a value from 0 up to, but not including, 1.
                seed = seed * 1664525u + 1013904223u;
                double v = double(seed >> 8) / double(1 << 24);
                // The first three columns are fully transparent and the last three opaque (x 34 to
                // 36 at width 37). Between them, every fifth diagonal gets 1 / most, which becomes
                // level 1: the smallest transparency value that still has to be divided by.
                if (b == kind.transparency)
                    v = x < 3 ? 0.0 : x > width - 4 ? 1.0 : (x + y) % 5 == 0 ? 1.0 / most : v;
                long value = long(v * most + 0.5);
                // Shifts a and b to both sides of zero: 0 becomes -16383 and 32767 becomes 16384.
                if (kind.type == VIPS_INTERPRETATION_LABS && (b == 1 || b == 2))
                    value -= long(most / 2);
                const size_t at = (size_t(y) * width + x) * kind.bands + size_t(b);
                if (sample == 1)
                    bytes[at] = static_cast<unsigned char>(value);
                else {
                    // The conversion keeps the two's complement bits, so negative a and b values
                    // survive being stored through an unsigned word.
                    const auto word = static_cast<uint16_t>(value);
                    std::memcpy(bytes + at * 2, &word, 2);
                }
            }
    const auto format = kind.format == VIPS_FORMAT_UCHAR    ? vips::VImage::FMTUCHAR
                        : kind.format == VIPS_FORMAT_USHORT ? vips::VImage::FMTUSHORT
                                                            : vips::VImage::FMTSHORT;
    QorVImage plain(bytes, width, height, kind.bands, format);
    QorVImage image = plain.copy_set(kind.type, 72 / 25.4, 72 / 25.4, 0, 0);
    qorTypes::TChannelMap map = {};
    // One bit for each colour band: a transparency index of 3 gives binary 111, and 4 gives 1111.
    map.groups[qorTypes::TChannelMap::kColor] = (1ULL << kind.transparency) - 1;
    map.groups[qorTypes::TChannelMap::kTransparency] = 1;
    // libvips takes its own copy of the blob, so the local map may go out of scope.
    vips_image_set_blob_copy(image.image(), "photoshop-channel-map", &map, sizeof map);
    return image;
}

// The flatten on white, the resample and the way back, each step one libvips operation.
QorVImage plainResample(const QorVImage& in, int t,
                        const std::function<QorVImage(const QorVImage&)>& resample)
{
    const int format = in.BandFmt();
    const bool widened = format == VIPS_FORMAT_UCHAR;
    const int work = widened ? VIPS_FORMAT_USHORT : format;
    // 8-bit samples are worked on in 16 bits; 255 * 257 = 65535 maps full scale to full scale.
    const double scale = widened ? 257.0 : 1.0;
    // The cast to integers truncates, so adding half a level makes it round. Signed samples get no
    // such offset.
    const double half = format == VIPS_FORMAT_SHORT ? 0.0 : 0.5;
    const double most = TransparencyMost(in);
    const bool lab = in.Type() == VIPS_INTERPRETATION_LABS;
    std::vector<double> white(size_t(t), format == VIPS_FORMAT_UCHAR ? 255.0 : most);
    // White in Lab is full lightness with neutral a and b.
    if (lab)
        white[1] = white[2] = 0.0;
    // White in the three forms the linear steps need: in working units for the flatten, multiplied
    // by `most` for the way back, and with the rounding offset for the final subtraction.
    std::vector<double> flatAt(white), workWhite(white), whiteHalf(white);
    for (size_t b = 0; b < white.size(); ++b) {
        flatAt[b] = white[b] * scale + half;
        workWhite[b] = white[b] * scale * most;
        whiteHalf[b] = white[b] + half;
    }
    const auto as = [](const QorVImage& image, int f) {
        return image.BandFmt() == f ? image : image.clip2fmt(f);
    };
    const QorVImage alpha = in.extract_bands(t, 1);
    const QorVImage rest = in.extract_bands(t, in.Bands() - t);
    // Computes white - (white - colour) * alpha / most in working units. For 8-bit colour 100 at
    // alpha 51: 155 * 51 = 7905, times 257 / 255 is 7967, and 65535.5 - 7967 truncates to 57568,
    // which is 224 * 257. Transparency and later bands are only scaled, not blended.
    const QorVImage flat = as(in.extract_bands(0, t)
                                  .lin(std::vector<double>(size_t(t), -1.0), white)
                                  .multiply(alpha)
                                  .lin(std::vector<double>(size_t(t), -scale / most), flatAt),
                              work)
                               .bandjoin(as(widened ? rest.lin(scale, 0.0) : rest, work));
    // The interpretation and resolution of the input are set again, so that the resample is given
    // an image described like the original.
    const QorVImage out =
        resample(flat.copy_set(in.Type(), in.Xres(), in.Yres(), 0, 0));
    QorVImage outAlpha = out.extract_bands(t, 1);
    for (int b = 0; b < t; ++b) {
        // A band whose white is zero, as Lab's a and b, sets no lower limit on the transparency
        // and could not be divided by.
        if (white[size_t(b)] <= 0.0)
            continue;
        // The smallest alpha at which the recovered colour is not negative. Bicubic overshoot can
        // make the flattened colour darker than the resampled alpha can explain; a flattened 0 in
        // 8-bit work needs the full 65535.
        const QorVImage need =
            out.extract_bands(b, 1).lin(-most / white[size_t(b)], most * scale);
        // Keeps the largest need over the bands, since one alpha serves them all.
        outAlpha = need.more(outAlpha).ifthenelse(need, outAlpha);
    }
    // Undoes the flatten. For the sample above, 255 * (65535 - 57568) / 13107 = 155, and 255.5 -
    // 155 truncates to the original 100. Where alpha is zero, libvips division gives zero, so the
    // colour comes out white.
    const QorVImage straight = out.extract_bands(0, t)
                                   .lin(std::vector<double>(size_t(t), -most), workWhite)
                                   .divide(outAlpha)
                                   .lin(std::vector<double>(size_t(t), -1.0), whiteHalf);
    // Uses the raised alpha, not the resampled one, so that it agrees with the colour divided by
    // it.
    QorVImage outRest = outAlpha.lin(1.0 / scale, half);
    if (out.Bands() > t + 1) {
        const QorVImage after = out.extract_bands(t + 1, out.Bands() - t - 1);
        outRest = outRest.bandjoin(widened ? after.lin(1.0 / scale, half) : after);
    }
    // Both parts are cast before the join, which would otherwise bring them to a common format
    // first; the outer cast does nothing when the format already fits.
    return as(as(straight, format).bandjoin(as(outRest, format)), format);
}

// The images between `from` and `to` up the pipeline, `to` not counted.
size_t imagesBetween(VipsImage* from, VipsImage* to)
{
    std::set<VipsImage*> seen;
    std::vector<VipsImage*> next{from};
    while (!next.empty()) {
        VipsImage* image = next.back();
        next.pop_back();
        // Stopping at `to` leaves out what lies above it, and the set counts an image reached by
        // two branches once. A branch that bypasses `to` is followed to its start and counted.
        if (image == to || !seen.insert(image).second)
            continue;
        for (GSList* p = image->upstream; p; p = p->next)
            next.push_back(static_cast<VipsImage*>(p->data));
    }
    return seen.size();
}

// The samples of an image of 8 or 16 bits, signed or not.
std::vector<long> samplesOf(const QorVImage& image)
{
    const std::vector<unsigned char> bytes = pixelsOf(image);
    std::vector<long> samples;
    const int format = image.BandFmt();
    if (format == VIPS_FORMAT_UCHAR)
        return std::vector<long>(bytes.begin(), bytes.end());
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        uint16_t word;
        std::memcpy(&word, &bytes[i], 2);
        // The word 0xFFFF reads as -1 in a signed image and as 65535 in an unsigned one.
        samples.push_back(format == VIPS_FORMAT_SHORT ? long(int16_t(word)) : long(word));
    }
    return samples;
}

// The samples where two images differ, as "index: ours/plain", the first few.
std::string differences(const QorVImage& ours, const QorVImage& plain)
{
    const std::vector<long> a = samplesOf(ours), b = samplesOf(plain);
    if (a.size() != b.size())
        return "sizes " + std::to_string(a.size()) + "/" + std::to_string(b.size());
    std::string text;
    int count = 0;
    // All differences are counted, but only the first eight are written out. An empty result means
    // that the images are equal.
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i] && ++count <= 8)
            text += std::to_string(i) + ": " + std::to_string(a[i]) + "/" +
                    std::to_string(b[i]) + " ";
    return count == 0 ? text : std::to_string(count) + " differ: " + text;
}

class NColorConversionTest : public TransformTest
{
};

} // namespace

TEST_F(NColorConversionTest, ResampledTransparencyMatchesTheFlattenInLibvipsArithmetic)
{
    // Enlarged, reduced and turned, bilinear and bicubic (whose overshoot the flatten keeps).
    struct Resample
    {
        const char* name;
        double sx, sy, turn;
        int mode;
    };
    const Resample resamples[] = {
        {"reduced bilinear", 0.666, 0.71, 0.0, 2},
        {"enlarged bicubic", 1.9, 1.37, 0.0, 3},
        {"turned nearest", 0.8, 0.8, 0.6, 1},
    };
    for (const Kind& kind : kKinds)
        for (const Resample& r : resamples) {
            SCOPED_TRACE(std::string(kind.name) + ", " + r.name);
            const QorVImage in = sourceOf(kind, 37, 29);
            // Confirms that the attached channel map is understood, since the comparison below
            // depends on the band it marks.
            ASSERT_EQ(TransparencyBand(in), kind.transparency);
            QorVTransform m;
            m.qorScale(r.sx, r.sy);
            if (r.turn != 0.0)
                m.qorRotate(r.turn);
            // Both sides use this same resample, so a difference can come only from the arithmetic
            // around it.
            const auto resample = [&](const QorVImage& i) { return i.qorAffine(m, r.mode); };
            const QorVImage ours = ResampleKeepingTransparency(in, resample);
            const QorVImage plain = plainResample(in, kind.transparency, resample);
            ASSERT_TRUE(ours.isValid());
            EXPECT_EQ(ours.BandFmt(), in.BandFmt());
            EXPECT_EQ(ours.Type(), in.Type());
            ASSERT_EQ(ours.Bands(), in.Bands());
            ASSERT_EQ(ours.Xsize(), plain.Xsize());
            ASSERT_EQ(ours.Ysize(), plain.Ysize());
            EXPECT_EQ(TransparencyBand(ours), kind.transparency);
            // No tolerance is allowed: each sample must match exactly.
            EXPECT_EQ(differences(ours, plain), "");
        }
}

TEST_F(NColorConversionTest, TheFlattenIsOneImageEachSideOfTheResample)
{
    // Every image of a placement's pipeline holds a buffer on every thread: placed many times,
    // a flatten of many steps costs megabytes per placement.
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        const QorVImage in = sourceOf(kind, 40, 40);
        QorVImage given, made;
        // The callback keeps the image it is handed and the one it returns, the two points between
        // which the added images are counted.
        const QorVImage out = ResampleKeepingTransparency(in, [&](const QorVImage& i) {
            given = i;
            QorVTransform m;
            m.qorScale(0.5, 0.5);
            made = i.qorAffine(m, 2);
            return made;
        });
        ASSERT_TRUE(out.isValid());
        ASSERT_TRUE(given.isValid());
        // The count includes the starting image, so 1 means that the flattened image reads
        // directly from the input.
        EXPECT_EQ(imagesBetween(given.image(), in.image()), 1u);
        // Likewise the result must read from the resampled image alone; a further step, or a
        // branch back to the input, would raise the count.
        EXPECT_EQ(imagesBetween(out.image(), made.image()), 1u);
    }
}
