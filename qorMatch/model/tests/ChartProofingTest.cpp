// ChartProofingTest.cpp (qormatch_model tests)
// Soft-proofing the references through the document's profile (profiles made by lcms2).

#include "ChartProofing.h"

#include "qorMatchDocument.h"

#include "FilesTestSupport.h"

#include <lcms2.h>

namespace
{
// Gives the document two references that differ only in lightness, L 30 and 60 at a 10 and b -20.
// The list shares its objects with the document, so the tests read the proofs from the list after
// proofColors has worked on the document.
class ProofingTest : public FilesTest
{
protected:
    void SetUp() override
    {
        FilesTest::SetUp();
        for (double L : {30.0, 60.0}) {
            DeltaColorRef c = DeltaColor::create();
            c->setName("L" + std::to_string(int(L)));
            const Color lab = labColor(L, 10, -20);
            // The setters take the encoded components, not Lab units; refLAsFloat and its siblings
            // convert back.
            c->setRefL(float(lab.component(0)));
            c->setRefA(float(lab.component(1)));
            c->setRefB(float(lab.component(2)));
            list.push_back(c);
        }
        document.setReferences(list);
    }

    // Takes over the profile handle: it is closed once saved, so the caller must not use it again.
    std::string saveProfile(cmsHPROFILE profile, const char* name)
    {
        const std::string path = folder.string() + "/" + name;
        cmsSaveProfileToFile(profile, path.c_str());
        cmsCloseProfile(profile);
        return path;
    }

    qorMatchDocument document;
    DeltaColorList list;
};
} // namespace

TEST_F(ProofingTest, EveryReferenceGetsAProofedImprovement)
{
    // Proofing twice appends a second proof instead of replacing the first, hence two
    // improvements. A proof carries measurement -1, which sets it apart from readings numbered
    // from 1.
    document.setProfileURL(saveProfile(cmsCreate_sRGBProfile(), "rgb.icc"));
    ChartProofing::proofColors(document);
    ChartProofing::proofColors(document);
    for (const DeltaColorRef& c : list) {
        ASSERT_TRUE(c->improvements());
        ASSERT_EQ(c->improvements()->size(), 2u);
        const DeltaColorRef& proofed = c->improvements()->front();
        EXPECT_EQ(proofed->measurement(), -1);
        EXPECT_EQ(proofed->name(), c->name());
        // These colours lie inside sRGB: the proof lands close to the reference.
        EXPECT_NEAR(proofed->measuredLAsFloat(), c->refLAsFloat(), 1.5);
        EXPECT_NEAR(proofed->measuredBAsFloat(), c->refBAsFloat(), 2.5);
    }
    logger.lines.clear();
}

TEST_F(ProofingTest, LabProfileProofsToTheReferenceAndNoProfileChangesNothing)
{
    ChartProofing::proofColors(document);
    // An unset list and an empty one both count as no proof.
    EXPECT_FALSE(list[0]->improvements() && !list[0]->improvements()->empty());

    // A Lab profile leaves these colours unchanged, so the components must come back equal. One
    // improvement, not two, confirms that the call without a profile added nothing.
    document.setProfileURL(saveProfile(cmsCreateLab4Profile(nullptr), "lab.icc"));
    ChartProofing::proofColors(document);
    for (const DeltaColorRef& c : list) {
        ASSERT_TRUE(c->improvements());
        ASSERT_EQ(c->improvements()->size(), 1u);
        const DeltaColorRef& proofed = c->improvements()->front();
        EXPECT_FLOAT_EQ(*proofed->measuredL(), *c->refL());
        EXPECT_FLOAT_EQ(*proofed->measuredA(), *c->refA());
        EXPECT_FLOAT_EQ(*proofed->measuredB(), *c->refB());
    }
    logger.lines.clear();
}
