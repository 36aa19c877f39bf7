// ColorGeneration.h (qormatch_model)
// Reference colours made in bulk: the colour world through the printing profile, the variations
// of one colour, the chromatic adaptation of every reference and the mega references used for
// charts.

#pragma once

#include "Color.h"
#include "DeltaColor.h"

#include <array>
#include <string>
#include <vector>

class qorMatchDocument;

namespace ColorGeneration
{
using RGB = std::array<double, 3>;

// 0, 1/n, 2/n, ... below 1 for types 0 and 1 and n > 0; otherwise empty.
std::vector<float> stepIncrements(int n, int incrementType);

// The combination list of two device colours through the document's printing profile.
DeltaColorList addAllCombinations(const qorMatchDocument& document, const RGB& p, const RGB& q,
                                  double stepsBetweenColors, double stepsBetweenBlacks,
                                  double stepsBetweenWhites, const std::string& prefix);
// Replaces the references by the colour world of the document's step fields; refused with an
// alert without a profile or with a step that is negative or not a number.
bool generateColorWorld(qorMatchDocument& document);

// The variation grid around the colour's reference.
DeltaColorList variationsForDeltaColor(const DeltaColor& color, double range, double samples);
// Mega references: printed variants between each record's reference and its measurement.
DeltaColorList megaReferencesForDeltaColors(const DeltaColorList& list);
// Adapts every reference from the first white towards the second, as one undoable step.
void chromaticAdaptationColorsWithWhite(qorMatchDocument& document, const Color& white,
                                        const Color& fromWhite);
// Refuses a variation range or sample count that is negative or not a number with an alert.
bool checkVariationSettings(double range, double samples);
}
