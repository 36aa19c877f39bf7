// vantelCMMImageTest.cpp (vantelCMM tests)
// The colour-transformation image operation with the real engine linked in whole.

#include "QorVImage.h"
#include "vantelCMM.h"

#include "ImageOpsSupport.h"

#include <string>
#include <vector>

// Converts one image twice, through the image operation and through the plain engine calls, and
// compares the results sample by sample.
TEST(vantelCMMImage, OperationConvertsLikeTheEngine)
{
    std::string workflow =
        "<VantelWorkflow xmlVersion='2' srcColorspace='rgb' dstColorspace='C,M,Y,K' "
        "srcBpc='8' dstBpc='8'><vantelCore srcColorspace='rgb' dstColorspace='C,M,Y,K'/>"
        "<vantelBlack dstColorspace='C,M,Y,K'/></VantelWorkflow>";
    // An odd width gives rows of 21 bytes, which are not a multiple of four, so any row padding
    // would show.
    const int width = 7, height = 5;
    std::vector<uint8_t> rgb(size_t(width) * height * 3);
    // Multiplying and shifting spreads the bytes in a repeatable way: sample 0 is 0 and sample 1
    // is 187.
    for (size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = uint8_t((i * 2654435761u) >> 13);
    ImagePtr in = memoryImage<uint8_t>(rgb, width, height, 3, VIPS_FORMAT_UCHAR,
                                       VIPS_INTERPRETATION_sRGB);
    const QorVImage inks = QorVImage(in.get()).qorLibVantelCMM(&workflow[0], nullptr);
    const std::vector<uint8_t> result = samplesOf<uint8_t>(inks.image());

    void* transform = vntCreateTransform(workflow.c_str(), nullptr);
    ASSERT_NE(transform, nullptr);
    std::vector<uint8_t> expected(size_t(width) * height * 4);
    // Row steps of 0 mean tightly packed rows, matching how both vectors are sized.
    ASSERT_EQ(vntConvertColors(transform, rgb.data(), expected.data(), width, height, 0, 0), 0);
    vntCloseTransform(&transform);

    // The operation stores inks inverted (255 is paper), as every separated image of the suite.
    ASSERT_EQ(result.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ(result[i], 255 - expected[i]) << i;
}
