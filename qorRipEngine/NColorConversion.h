// NColorConversion.h (qorRipEngine)
// One step of a profile conversion: target profile or space, intent, engine and switches.

#pragma once

#include "NBaseObject.h"
#include "NPath.h"

class NColorConversion : public NBaseObject
{
    QOR_DECLARE_RUNTIME_CLASS(NColorConversion)
public:
    NColorConversion();
    ~NColorConversion() override;

    int engine = -1;
    NPath profile;
    int space = -1;
    int intent = 2;
    bool blackPoint = true;
    bool whiteProof = false;
    bool blackProof = false;
    bool hiResPreCalc = false;
    bool loResPreCalc = false;
    int quality = 1;
};
