// PdfSpotList.cpp (qorPDF)

#include "PdfSpotList.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <locale.h>

namespace qorpdf {

namespace {

// A strtok over a string: the next token after pos, delimited by any of delimiters.
bool nextToken(const std::string& text, size_t& pos, const char* delimiters, std::string& token)
{
    const size_t start = text.find_first_not_of(delimiters, pos);
    if (start == std::string::npos) {
        pos = text.size();
        return false;
    }
    size_t end = text.find_first_of(delimiters, start);
    if (end == std::string::npos)
        end = text.size();
    token = text.substr(start, end - start);
    // Stepping over the one delimiter that ended the token lets the next call use a different set.
    pos = end < text.size() ? end + 1 : end;
    return true;
}

// Text that does not start with a number gives 0. The "C" locale keeps the point as decimal sign.
float number(const std::string& token)
{
    static const locale_t cLocale = newlocale(LC_NUMERIC_MASK, "C", nullptr);
    return float(strtod_l(token.c_str(), nullptr, cLocale));
}

}  // namespace

// With 4 channels, "0 1 1 0 (Warm Red)" gives four values and the name "Warm Red". Fewer than
// count spots come back when the text ends early, and none for channels outside 1 to 32.
std::vector<PdfSpot> PdfSpotList::Parse(const std::string& text, int count, int channels)
{
    static const char* const all = " \t\r\n|()";
    static const char* const parens = "()";
    std::vector<PdfSpot> spots;
    if (channels <= 0 || channels > 32)
        return spots;
    size_t pos = 0;
    std::string token;
    bool have = nextToken(text, pos, all, token);
    for (int i = 0; i < count && have; ++i) {
        PdfSpot spot;
        for (int c = 0; c < channels && have; ++c) {
            spot.values.push_back(number(token));
            // No token is fetched after the last value, because the name must be read with
            // parentheses alone as delimiters to keep its spaces.
            if (c + 1 < channels)
                have = nextToken(text, pos, all, token);
        }
        if (!have)
            break;
        if (nextToken(text, pos, parens, token)) {
            spot.name = token;
            spots.push_back(spot);
        }
        have = nextToken(text, pos, all, token);
    }
    return spots;
}

}  // namespace qorpdf
