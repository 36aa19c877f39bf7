// NRipColorspecialExTransformTest.cpp (qorRipEngine tests)
// The colour-special transform: a pass-through whose place in a list counts.

#include "NRipColorspecialExTransform.h"

#include "TransformKindsTestSupport.h"

#include <gtest/gtest.h>
#include <vips/vips.h>

#include <cstdint>
#include <memory>
#include <vector>

// Checks that a Colorspecial element leaves samples, format and profile checksum alone, and that
// sorting a transform manager puts a VantelCMM before it. One test refactors and links a single
// transform in a KindScene; the other only parses and sorts a list, so nothing is linked there.
class NRipColorspecialExTransformTest : public TransformTest
{
};

TEST_F(NRipColorspecialExTransformTest, AnyAttributesPassTheImageThroughUnchanged)
{
    KindScene scene;
    scene.start();
    // Two pixels of three bands, with both 16-bit limits, 0 and 65535, to expose any scaling or
    // clipping.
    const std::vector<uint16_t> samples = {0, 1000, 65535, 7, 300, 40000};
    QorVImage in = typedImage(samples, 2, 1, 3, VIPS_INTERPRETATION_RGB16);
    vips_image_set_int(in.image(), "qor-icc-checksum", 0x12345678);

    // Neither the large index nor the unknown attribute may make the refactor fail.
    auto t = scene.add<NRipColorspecialExTransform>("<Colorspecial index=\"5000\" x=\"y\"/>");
    ASSERT_TRUE(t);
    EXPECT_EQ(scene.refactored, 0);
    QorVImage out;
    ASSERT_EQ(t->Link(in, out), 0);
    EXPECT_EQ(out.Bands(), 3);
    EXPECT_EQ(int(out.BandFmt()), int(VIPS_FORMAT_USHORT));
    EXPECT_EQ(checksumOf(out), 0x12345678);
    EXPECT_EQ(samplesOf<uint16_t>(out), samples);
}

TEST_F(NRipColorspecialExTransformTest, RegistryMakesItByElementNameAndOrdersVantelBeforeIt)
{
    KindScene scene;
    scene.writeFile("settings", "s");
    scene.writeFile("variables", "v");
    scene.start();
    // Colorspecial is written first, so the expected order can only come from Sort.
    std::unique_ptr<NXML> xml(makeXML(
        "<Transformations><Colorspecial/><VantelCMM VantelCMMSettings=\"" +
        scene.path("settings") + "\" VantelCMMVariables=\"" + scene.path("variables") +
        "\"/></Transformations>"));
    NRipTransformManager manager;
    manager.SetParent(&scene.object);
    ASSERT_EQ(manager.SetData(xml.get()), 0);
    ASSERT_EQ(manager.Sort(), 0);
    NRipTransformManager::List* list = manager.GetTransformationsPtr();
    ASSERT_EQ(list->size(), 2u);
    std::vector<std::string> names;
    for (NRipTransform* t : *list)
        names.push_back(t->GetRuntimeClass()->name);
    EXPECT_EQ(names, (std::vector<std::string>{"NRipVantelCMMTransform",
                                                "NRipColorspecialExTransform"}));
}
