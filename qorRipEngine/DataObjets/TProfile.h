// TProfile.h (qorRipEngine)
// The records the engine posts with "OutputProfile" and "OutputDuvEVE" to its job.

#pragma once

#include "NString.h"

// The output profile request, in the order NRipOutput::SetOutputProfile takes it.
struct TProfile
{
    NString fileName;
    NString cmm;
    NString space;
    NString intent;
    bool blackPoint = false;
    bool whiteProof = false;
    bool blackProof = false;
    bool hiResPreCalc = false;
    bool loResPreCalc = false;
    NString quality;
    bool gamutCheck = false;
};

// The outside colour module request: engine, file name, curve and flags.
struct TDuvEVEInfo
{
    NString engine;
    NString fileName;
    NString curve;
    unsigned long flags = 0;
};
