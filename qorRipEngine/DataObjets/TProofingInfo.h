// TProofingInfo.h (qorRipEngine)
// The proofing request shared by pages and the job's output settings.

#pragma once

#include "NString.h"

// The proofing request the engine posts with "ProofingProfile": proofing profile, output
// profile, colour-management engine and intent, then the three proofing flags.
struct TProofingInfo
{
    TProofingInfo() = default;
    TProofingInfo(const NString& profile, const NString& engine, const NString& intent,
                  bool blackPoint, bool whiteProof, bool blackProof,
                  const NString& outputProfile)
        : profile(profile), outputProfile(outputProfile), engine(engine), intent(intent),
          blackPoint(blackPoint), whiteProof(whiteProof), blackProof(blackProof)
    {
    }

    NString profile;
    NString outputProfile;
    NString engine;
    NString intent;
    bool blackPoint = false;
    bool whiteProof = false;
    bool blackProof = false;
};
