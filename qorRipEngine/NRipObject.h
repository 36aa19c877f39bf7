// NRipObject.h (qorRipEngine)
// The placed object ("Object"): what the transform framework reads of it. Declared here for the
// transform framework; the element tree implements it.

#pragma once

#include "NRipTransformable.h"
#include "NString.h"

class QorVImage;

class NRipObject : public NRipTransformable
{
    QOR_DECLARE_CREATABLE_CLASS(NRipObject)
public:
    NRipObject();
    NRipObject(const std::string& name, NBaseObject* parent);
    ~NRipObject() override;

    // "SourceID", empty when absent.
    NString GetSourceId();
    // 1 when "repeat" is "rapport", else 0.
    int GetRepeatMode();
    // "scale": "after" 1, "before" 0, "clip" 2, anything else -1.
    int GetScaleMode();
    bool GetFullRapport();
    // "rotation" in whole degrees, 0 when absent.
    int GetRotation();
    // The inside box in points, 0 when absent.
    double GetInsideTop();
    double GetInsideLeft();
    double GetInsideWidth();
    double GetInsideHeight();
    // "interpolationMethod": default 0, nearest 1, bilinear 2, bicubic 3.
    int GetInterpolationMethod();
    static int InterpolationMethod(NString& name);
    // The placement matrix of the object for the given source image.
    QorVTransform ComputeMatrix(QorVImage* image);
};
