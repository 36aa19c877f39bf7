// LDCValueTransformers.h (qormatch_model)
// The four reversible value transformers that turn stored (normalised) components into display
// units and back, in single precision.

#pragma once

class LDCValueTransformer
{
public:
    virtual ~LDCValueTransformer() = default;
    virtual float transformedValue(float value) const = 0;
    virtual float reverseTransformedValue(float value) const = 0;
    static bool allowsReverseTransformation() { return true; }
};

// L: stored L / 100 to L.
class LDCFloatToPercentageTransformer : public LDCValueTransformer
{
public:
    float transformedValue(float value) const override;
    float reverseTransformedValue(float value) const override;
};

// a and b: stored (v + 128) / 255 to v.
class LDCFloatTo127Transformer : public LDCValueTransformer
{
public:
    float transformedValue(float value) const override;
    float reverseTransformedValue(float value) const override;
};

// A 0..1 fraction to 0..255.
class LDCFloatTo255Transformer : public LDCValueTransformer
{
public:
    float transformedValue(float value) const override;
    float reverseTransformedValue(float value) const override;
};

// A 0..1 fraction to degrees.
class LDCFloatToDegreesTransformer : public LDCValueTransformer
{
public:
    float transformedValue(float value) const override;
    float reverseTransformedValue(float value) const override;
};
