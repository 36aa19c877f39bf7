// URipInk.cpp (qorOlderLayer)

#include "URipInk.h"

#include "NString.h"

#include <cstring>

namespace {

// Writes ink levels as text, compares two ink sets, resets a set and shortens UTF-8 text. Both
// text forms build on levelsText and differ in the encoding NString returns and in how the result
// is delivered. Loop counts go through ClampCount and names through boundedText, so neither a wild
// count nor a name without a closing zero leads past its field.
const size_t kShortNameLimit = 3;
const size_t kLongNameLimit = 63;

std::string boundedText(const char* field, size_t limit)
{
    return std::string(field, strnlen(field, limit));
}

// Bytes of a display colour that a colour space uses; a code above 6 compares none.
size_t usedColorBytes(int16_t space)
{
    static const size_t kUsed[] = {3, 3, 4, 3, 1, 3, 3};
    // Only the low byte selects the entry: 0x0102 is looked up as 2 and gives 4 bytes.
    const unsigned code = static_cast<uint8_t>(space & 0xFF);
    return code < sizeof kUsed / sizeof kUsed[0] ? kUsed[code] : 0;
}

std::string levelsText(const qorTypes::TRipInkLevels* levels, const qorTypes::TRipInkColors* inks,
                       char separator)
{
    std::string text;
    if (levels == nullptr || inks == nullptr || levels->count <= 0)
        return text;
    const int heads = URipInk::ClampCount(levels->count);
    const int known = URipInk::ClampCount(inks->count);
    for (int head = 0; head < heads; ++head) {
        if (levels->level[head] == 0)
            continue;
        for (int ink = 0; ink < known; ++ink) {
            // Heads find their ink by id, not by position; a head whose id is in no entry is left
            // out of the text.
            if (inks->id[ink] != levels->inkID[head])
                continue;
            // Testing the text rather than the head index avoids a leading separator when the
            // first heads are skipped.
            if (!text.empty())
                text += separator;
            text += boundedText(inks->shortName[ink], kShortNameLimit);
            text += '=' + std::to_string(levels->level[head]);
            // The first ink with the id wins; a duplicate id would otherwise print the head twice.
            break;
        }
    }
    return text;
}

} // namespace

short URipInk::Levels2String(std::string* text, const qorTypes::TRipInkLevels* levels,
                             const qorTypes::TRipInkColors* inks, char separator)
{
    if (text != nullptr)
        *text = NString(levelsText(levels, inks, separator), 4).DataBOM();
    return 0;
}

short URipInk::Levels2String(char* buffer, unsigned int size,
                             const qorTypes::TRipInkLevels* levels,
                             const qorTypes::TRipInkColors* inks, char separator)
{
    if (buffer == nullptr || size == 0)
        return 0;
    const std::string roman = NString(levelsText(levels, inks, separator), 4).Data(0);
    // The closing zero needs a byte too: "M=128|C=128" has 11 bytes and fits from size 12 on. A
    // text that does not fit is dropped whole, not cut.
    if (roman.size() < size)
        std::memcpy(buffer, roman.c_str(), roman.size() + 1);
    else
        buffer[0] = 0;
    return 0;
}

bool URipInk::IsEqual(const qorTypes::TRipInkColors* a, const qorTypes::TRipInkColors* b)
{
    // Also makes two null pointers equal, so the next test sees at most one null.
    if (a == b)
        return true;
    if (a == nullptr || b == nullptr)
        return false;
    if (a->count != b->count || a->colorSpace != b->colorSpace)
        return false;
    const size_t colorBytes = usedColorBytes(a->colorSpace);
    // The raw counts are already equal; two sets with count -1 clamp to 0 and compare no entries.
    const int count = ClampCount(a->count);
    for (int i = 0; i < count; ++i) {
        // Bytes behind a name's zero and colour bytes the space does not use are ignored, so
        // leftovers there do not make two sets differ.
        if (a->id[i] != b->id[i]
            || boundedText(a->shortName[i], kShortNameLimit)
                   != boundedText(b->shortName[i], kShortNameLimit)
            || boundedText(a->longName[i], kLongNameLimit)
                   != boundedText(b->longName[i], kLongNameLimit)
            || std::memcmp(a->color[i], b->color[i], colorBytes) != 0
            || a->enginePosition[i] != b->enginePosition[i])
            return false;
    }
    return true;
}

void URipInk::EmptyInkColors(qorTypes::TRipInkColors* inks)
{
    std::memset(inks, 0, sizeof *inks);
    // Must follow the zeroing of the whole record, which would wipe these 255 marks.
    std::memset(inks->id, 0xFF, sizeof inks->id);
    std::memset(inks->enginePosition, 0xFF, sizeof inks->enginePosition);
}

std::string URipInk::CutUTF8(const std::string& text, size_t limit)
{
    if (text.size() <= limit)
        return text;
    size_t cut = limit;
    // text[cut] is the first byte to be dropped. While it is a continuation byte (10xxxxxx) the
    // cut would split a character, so it moves back to the lead byte: 61 C3 A9 with limit 2 is cut
    // to 61.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return text.substr(0, cut);
}
