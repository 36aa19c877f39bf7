// ChartProofing.cpp (qormatch_model)

#include "ChartProofing.h"

#include "ColorMath.h"
#include "Profile.h"
#include "qorMatchDocument.h"

namespace
{
// Runs each reference colour through the document's profile and back to Lab, then attaches the
// result to the reference as an improvement. The table reload and the recalculation come after the
// loop, so they see all the additions.
constexpr int kLabModel = 2;
}

void ChartProofing::proofColors(qorMatchDocument& document)
{
    if (!document.profileURL())
        return;
    const OwnedTransform toLab = ColorMath::profile2LabTransform(*document.profileURL());
    std::shared_ptr<const ColorSpace> output;
    if (document.profile())
        output = document.profile()->colorspace();
    for (const DeltaColorRef& reference : document.references()) {
        Color color = reference->refColorAsLab();
        // A Lab profile needs no round trip, so the reference's own Lab is taken. Without an
        // output space the conversion still runs, with a null space.
        if (!output || output->model != kLabModel) {
            const Color rgb = ColorMath::convertLab2RGBWithTransform(
                color, document.profileTransform(), output);
            color = ColorMath::convertRGB2LabWithTransform(rgb, toLab.get());
        }
        const DeltaColorRef proofed = reference->copy();
        proofed->setMeasuredL(float(color.component(0)));
        proofed->setMeasuredA(float(color.component(1)));
        proofed->setMeasuredB(float(color.component(2)));
        proofed->setMeasurement(-1);
        reference->addImprovement(proofed);
    }
    document.views().reloadReferencesTable();
    document.calculateMeasurements();
}
