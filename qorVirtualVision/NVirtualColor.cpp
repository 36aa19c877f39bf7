// NVirtualColor.cpp (qorVirtualVision)

#include "NVirtualColor.h"

#include "NString.h"

#include <cstring>
#include <vector>

namespace
{

// Component depth of each "Space" word: 8 bits, 16 bits or 32-bit floats.
struct SpaceWord
{
    const char* word;
    uint32_t space;
    int depth;
};

const SpaceWord kSpaceWords[] = {
    {"RGB", NVirtualColor::kRGB, 8},    {"RGB16", NVirtualColor::kRGB, 16},
    {"CMYK", NVirtualColor::kCMYK, 8},  {"CMYK16", NVirtualColor::kCMYK, 16},
    {"LAB", NVirtualColor::kLAB, 8},    {"LAB32", NVirtualColor::kLAB, 32},
};

// The pieces of a text cut at every ",", a final empty piece dropped.
std::vector<std::string> splitComponents(const std::string& text)
{
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t comma = text.find(',', start);
        const size_t end = comma == std::string::npos ? text.size() : comma;
        pieces.push_back(text.substr(start, end - start));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    if (!pieces.empty() && pieces.back().empty())
        pieces.pop_back();
    return pieces;
}

// A text that the whole-text parsers read as zero: blanks, a sign, zeros and one point.
bool isZeroText(const std::string& piece)
{
    size_t i = piece.find_first_not_of(" \t\n\r\f\v");
    if (i == std::string::npos)
        return false;
    if (piece[i] == '+' || piece[i] == '-')
        ++i;
    bool zero = false;
    bool point = false;
    for (; i < piece.size(); ++i) {
        if (piece[i] == '0')
            zero = true;
        else if (piece[i] == '.' && !point)
            point = true;
        else
            return false;
    }
    return zero;
}

} // namespace

NVirtualColor& NVirtualColor::operator=(const NVirtualColor& other)
{
    if (&other != this)
        _copy(other);
    return *this;
}

void NVirtualColor::_init()
{
    space = kRGB;
    components = 3;
    value[0] = 255;
    value[1] = 0;
    value[2] = 0;
}

void NVirtualColor::_copy(const NVirtualColor& other)
{
    NVirtualBaseXML::_copy(other);
    space = other.space;
    components = other.components;
    std::memcpy(value, other.value, sizeof(value));
}

void NVirtualColor::_load(NXML& xml)
{
    try {
        element = xml;
        std::string word;
        const bool hasSpace = !qorVV_rootName(element).empty()
                              && element.GetMainAttributeByName("Space", word);
        const std::string text = qorVV_rootName(element).empty() ? "" : element.GetMainValue();
        if (!hasSpace)
            return;
        NString upper(word, 4);
        upper.Convert(0);
        upper.Uppercase();
        for (const SpaceWord& entry : kSpaceWords) {
            if (upper.CompareNoCase(entry.word) != 0)
                continue;
            space = entry.space;
            if (!text.empty())
                _readComponents(text, entry.depth);
            return;
        }
    }
    catch (...) {
    }
}

// 8-bit values are stored (their low 8 bits); wider ones are only counted. At most 16 are read
// at any depth, so the count never exceeds the value bytes. A piece that is not a number stops
// the reading and keeps the previous count.
void NVirtualColor::_readComponents(const std::string& text, int depth)
{
    const std::vector<std::string> pieces = splitComponents(text);
    int count = 0;
    for (const std::string& piece : pieces) {
        if (count == kValues)
            break;
        NString number(piece, 4);
        if (depth == 32) {
            if (number.FloatValue() == 0.0f && !isZeroText(piece))
                return;
        }
        else {
            const int v = number.IntValue();
            if (v == 0 && (!isZeroText(piece) || piece.find('.') != std::string::npos))
                return;
            if (depth == 8)
                value[count] = static_cast<unsigned char>(v & 0xFF);
        }
        ++count;
    }
    components = count;
}

void NVirtualColor::_save(NXML& out)
{
    _saveBase(out, false);
    const std::string key = _rootKey(out);
    const char* word = nullptr;
    int count = 0;
    switch (space) {
    case kRGB: word = "RGB"; count = 3; break;
    case kCMYK: word = "CMYK"; count = 4; break;
    case kLAB: word = "LAB"; count = 3; break;
    default: break;
    }
    if (!word)
        return;
    std::string text;
    for (int k = 0; k < count; ++k) {
        if (k)
            text += ',';
        text += std::to_string(int(value[k]));
    }
    // Setting the root's text replaces the element: its attributes are put back after it.
    std::list<NDataContainerAttributes> attributes;
    if (const auto* list = out.GetMainAttributesPtr())
        attributes = *list;
    if (!out.SetValueForKey(key, text))
        return;
    for (const NDataContainerAttributes& attribute : attributes)
        out.SetAttributeForKey(key, attribute.name, attribute.value);
    out.SetAttributeForKey(key, "Space", word);
}
