// NDuvEVEProofingTransform.h (qorRipEngine)
// The page's proofing transform ("ProofingProfile"): simulates the print through a proofing
// profile and maps the result to an output profile through a chain of profiles.

#pragma once

#include "NRipTransform.h"

#include "NPath.h"

class NDataContainerArray;

QOR_DECLARE_TRANSFORM_EXCEPTION(NDuvEVEProofingTransformException)

// The proofing parameters with their defaults.
struct TRipProofingParams
{
    NPath proofProfile;
    NPath outputProfile;
    int engine = 0;             // 0 lcms, 1 adobe, 2 native
    int intent = 3;
    bool blackPoint = true;
    bool whiteProof = false;
    bool blackProof = false;
};

class NDuvEVEProofingTransform : public NRipTransform
{
    QOR_DECLARE_CREATABLE_CLASS(NDuvEVEProofingTransform)
public:
    NDuvEVEProofingTransform();
    NDuvEVEProofingTransform(const std::string& elementName, NBaseObject* parent);
    ~NDuvEVEProofingTransform() override;

    using NRipTransform::Clone;
    using NRipTransform::operator=;
    virtual NDuvEVEProofingTransform& operator=(NDuvEVEProofingTransform& source);
    int Link(const QorVImage& in, QorVImage& out) override;

    static NRipValidationManager validations[];

protected:
    QorVImage _link(const QorVImage& in);
    // `record` is a TRipProofingParams; -1 without a working copy or for an intent or engine
    // word outside its list (reported).
    int _params(void* record);
    // `in` converted to the space `space` (6 or 10 sRGB, 1 grey, 3 Lab, 4 no profile, -1 the
    // file `profile`); an empty image after a reported failure.
    QorVImage _toSpace(const QorVImage& in, int space, NPath& profile, int intent,
                       unsigned long flags, int engine);
    // The inks a multichannel image is previewed with: the output's ink set, else one "Ink"
    // ("Id", "RGB") per channel from the image's channel colours or the default colours, for
    // the output's channel count.
    void _previewInks(const QorVImage& in, NDataContainerArray& inks);
};
