// LDCValueTransformers.cpp (qormatch_model)

#include "LDCValueTransformers.h"

// Scales stored components to display units and back with a pair of inverse formulas per class,
// without clamping input or result.
float LDCFloatToPercentageTransformer::transformedValue(float value) const
{
    return value * 100;
}

float LDCFloatToPercentageTransformer::reverseTransformedValue(float value) const
{
    return value / 100;
}

float LDCFloatTo127Transformer::transformedValue(float value) const
{
    // Worked out in double and rounded to float once at the end: 0 gives -128, 0.5 gives -0.5 and
    // 1 gives 127.
    return float(double(value) * 255 - 128);
}

float LDCFloatTo127Transformer::reverseTransformedValue(float value) const
{
    return (value + 128) / 255;
}

float LDCFloatTo255Transformer::transformedValue(float value) const
{
    return value * 255;
}

float LDCFloatTo255Transformer::reverseTransformedValue(float value) const
{
    return value / 255;
}

float LDCFloatToDegreesTransformer::transformedValue(float value) const
{
    return value * 360;
}

float LDCFloatToDegreesTransformer::reverseTransformedValue(float value) const
{
    return value / 360;
}
