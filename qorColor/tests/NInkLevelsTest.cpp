// Textures, ink heads and ink levels: defaults, heads read by exact name, "Num" rewritten, levels
// from an ink scheme and the one-colour ramp.

#include "NChecksum.h"
#include "NInkLevels.h"
#include "NInkScheme.h"
#include "NTexture.h"

#include "ColorModelTestSupport.h"
#include "RecordingHandlerTest.h"

#include <gtest/gtest.h>

using namespace color_model_test;

namespace {

// Builds count Head elements with IDs from 1 and one shared level: heads(2, 100) gives IDs 1 and
// 2, both at level 100. It serves as input and as expected output, so its attribute order must
// match what NInkLevels writes.
std::string heads(int count, int level)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += "<Head ID=\"" + std::to_string(i + 1) + "\" Level=\"" + std::to_string(level) +
                "\"/>";
    return text;
}

}   // namespace

using NInkLevelsTest = RecordingHandlerTest;

TEST_F(NInkLevelsTest, TextureDefaults)
{
    NTexture fresh;
    std::unique_ptr<NXML> data(fresh.Data());
    EXPECT_EQ(data->GetMainKey(), "Texture");
    EXPECT_EQ(attributeNames(*data),
              (std::vector<std::string>{"Path", "RepeatMode", "OriginH", "OriginV", "Scale"}));
    EXPECT_EQ(attribute(fresh, "OriginH"), "0.0 millimeter");

    NXML xml = document("<Texture Scale=\"50\"/>");
    NTexture scaled(xml);
    std::unique_ptr<NXML> written(scaled.Data());
    // Attributes that were read keep their place and the missing defaults are appended after them,
    // so Scale moves from last to first here.
    EXPECT_EQ(attributeNames(*written),
              (std::vector<std::string>{"Scale", "Path", "RepeatMode", "OriginH", "OriginV"}));
    EXPECT_EQ(attribute(scaled, "Scale"), "50");
    // Each texture gets its own checksum object because UpdateChecksum adds to whatever the object
    // already holds.
    NChecksum a, b;
    fresh.UpdateChecksum(&a);
    scaled.UpdateChecksum(&b);
    EXPECT_NE(a.Checksum(), b.Checksum());
}

TEST_F(NInkLevelsTest, HeadsReadAndWritten)
{
    NXML xml = document("<InkLevels Num=\"3\" Keep=\"k\">" + heads(2, 100) +
                        "<Other/></InkLevels>");
    NInkLevels levels(xml);
    EXPECT_EQ(levels.Size(), 2u);
    EXPECT_FALSE(levels.Empty());
    std::unique_ptr<NXML> data(levels.Data());
    // Num is dropped from its old place and added after Keep with the real count, 2 instead of the
    // 3 that was read. Unknown children such as Other stay, and the heads follow them.
    EXPECT_EQ(text(*data), "<InkLevels Keep=\"k\" Num=\"2\"><Other/>" + heads(2, 100) +
                               "</InkLevels>");
    // Reading again appends.
    levels.SetData(xml);
    EXPECT_EQ(levels.Size(), 4u);

    // A "head" in small letters is no head: nothing is written.
    NXML small = document("<InkLevels><head ID=\"1\" Level=\"3\"/></InkLevels>");
    NInkLevels none(small);
    EXPECT_EQ(none.Size(), 0u);
    EXPECT_TRUE(none.Empty());
    std::unique_ptr<NXML> nothing(none.Data());
    // A null attribute pointer means the element has no attributes, so not even a Num of 0 is
    // written when there are no heads.
    EXPECT_EQ(nothing->GetMainAttributesPtr(), nullptr);

    // An index past the end gives a default head with ID and Level 0 instead of failing.
    NInkHead past = levels[9];
    EXPECT_EQ(attribute(past, "ID"), "0");
    EXPECT_EQ(attribute(past, "Level"), "0");
}

TEST_F(NInkLevelsTest, LevelsFromASchemeAndTheirRamp)
{
    const std::string scheme =
        "<PrintScheme Name=\"Four\"><InkSet><Ink ID=\"11\"/><Ink ID=\"12\"/><Ink ID=\"13\"/>"
        "<Ink ID=\"14\"/></InkSet></PrintScheme>";
    NInkScheme inks(scheme.c_str(), unsigned(scheme.size()), nullptr, 0);
    NInkLevels levels(inks);
    ASSERT_EQ(levels.Size(), 4u);
    EXPECT_FALSE(levels.Empty());
    // Each ink of the scheme yields one head in the same order, taking over the ink's ID and
    // starting at level 0.
    for (unsigned i = 0; i < 4; ++i) {
        NInkHead head = levels[i];
        EXPECT_EQ(attribute(head, "ID"), std::to_string(11 + i));
        EXPECT_EQ(attribute(head, "Level"), "0");
    }

    struct Case { int count; int level; double transparency; unsigned components; double first; };
    // The first ramp colour is level * (255 - transparency) / 65025, where 65025 is 255 * 255.
    // Level 102 at transparency 51 gives 102 * 204 / 65025 = 0.32; transparency 255 brings a full
    // level down to 0.
    const Case cases[] = {
        {2, 255, 0, 2, 1.0},
        {1, 255, 255, 1, 0.0},
        {1, 102, 51, 1, 102.0 * 204 / 65025},
        {20, 255, 0, 16, 1.0},      // at most 16 components
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " heads, transparency " << c.transparency);
        NXML xml = document("<InkLevels>" + heads(c.count, c.level) + "</InkLevels>");
        NInkLevels read(xml);
        NGradient ramp = read.Gradient(c.transparency);
        EXPECT_EQ(ramp.Steps(), 256u);
        // This has to be an ASSERT, since the lines after it dereference Begin(), which an empty
        // ramp would not allow.
        ASSERT_NE(ramp.Begin(), ramp.End());
        EXPECT_EQ(ramp.Begin()->Components(), c.components);
        EXPECT_NEAR((*ramp.Begin())[0], c.first, 1e-9);
    }
    // Levels 255 and 0 give (1.0, 0.0).
    NXML mixed = document("<InkLevels><Head Level=\"255\"/><Head Level=\"0\"/></InkLevels>");
    // The levels object is a temporary that is gone after this statement, so the gradient must not
    // depend on it.
    NGradient ramp = NInkLevels(mixed).Gradient(0);
    EXPECT_DOUBLE_EQ((*ramp.Begin())[0], 1.0);
    EXPECT_DOUBLE_EQ((*ramp.Begin())[1], 0.0);
    // A level beyond the scale acts as its bound, at every transparency.
    struct Bound { const char* level; double bound; };
    // The extremes include both ends of a 32-bit int and a number too large for one; each must be
    // held to 0..255 before it is scaled. Level 300 at transparency 55 acts as 255: 255 * 200 /
    // 65025, about 0.784.
    const Bound bounds[] = {{"-2147483648", 0}, {"-5", 0}, {"300", 255}, {"2147483647", 255},
                            {"99999999999", 255}};
    for (const Bound& b : bounds)
        for (double transparency : {0.0, 55.0, 200.0}) {
            SCOPED_TRACE(testing::Message() << b.level << " at " << transparency);
            NXML beyond = document(std::string("<InkLevels><Head ID=\"1\" Level=\"") + b.level
                                   + "\"/></InkLevels>");
            NGradient bounded = NInkLevels(beyond).Gradient(transparency);
            EXPECT_DOUBLE_EQ((*bounded.Begin())[0], b.bound * (255 - transparency) / 65025);
        }
}
