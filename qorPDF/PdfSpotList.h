// PdfSpotList.h (qorPDF)
// The spot colours of a renderer: values in the output's colour channels, then the name.

#pragma once

#include <string>
#include <vector>

namespace qorpdf {

struct PdfSpot
{
    std::string name;
    std::vector<float> values;
};

class PdfSpotList
{
public:
    // Reads count spots of `channels` numbers each, each followed by its name in parentheses;
    // a spot without a name is skipped.
    static std::vector<PdfSpot> Parse(const std::string& text, int count, int channels);
};

}  // namespace qorpdf
