// CVntChannel.cpp (vantelCMM)

#include "CVntChannel.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Turns the text of one channel into a CVntChannel with an id and names, trying three forms in
// turn: an ink letter, a source component token, then a number from 1 to 9. A text that matches
// none of them leaves the id at -1 and both names empty. The ids given out lie between 0 and 38,
// so they can index the working pixel directly.
struct Letter
{
    char letter;
    const char* longName;
};

// Ink letters in id order: the letter at index i names channel i.
const Letter kLetters[] = {
    {'K', "Black"}, {'C', "Cyan"}, {'M', "Magenta"}, {'Y', "Yellow"}, {'R', "Red"},
    {'G', "Green"}, {'B', "Blue"}, {'O', "Orange"}, {'V', "Violet"}, {'W', "White"},
    {'T', "Mint"}, {'D', "Golden Yellow"}, {'N', "Brown"}, {'E', "Beige"}, {'I', "Pink"},
};

struct Token
{
    const char* token;
    int id;
    const char* longName;
    const char* shortName;
};

// Both hue tokens carry id 22, so HSB and HSL share one hue slot in the working pixel.
const Token kTokens[] = {
    {"hsbH", 22, "", ""}, {"hsbS", 23, "", ""}, {"hsbB", 24, "", ""},
    {"hslH", 22, "", ""}, {"hslS", 25, "", ""}, {"hslL", 26, "", ""},
    {"rgbR", 15, "Red", "R"}, {"rgbG", 16, "Green", "G"}, {"rgbB", 17, "Blue", "B"},
    {"cmykC", 18, "Cyan", "C"}, {"cmykM", 19, "Magenta", "M"},
    {"cmykY", 20, "Yellow", "Y"}, {"cmykK", 21, "Black", "K"},
};

} // namespace

CVntChannel::CVntChannel() : CVntChannel(-1) {}

CVntChannel::CVntChannel(int id_) : id(id_), key2(0), key3(0)
{
    longName[0] = 0;
    shortName[0] = 0;
}

// Names are left out of the comparison, so a channel built from an id alone equals a parsed one
// with the same id and keys.
bool CVntChannel::operator==(const CVntChannel& other) const
{
    return id == other.id && key2 == other.key2 && key3 == other.key3;
}

void CVntChannel::_setNames(const char* longText, const char* shortText)
{
    snprintf(longName, sizeof longName, "%s", longText);
    snprintf(shortName, sizeof shortName, "%s", shortText);
}

CVntChannel CVntChannel::parseChannelByChars(const char* text)
{
    CVntChannel channel;
    if (!text)
        return channel;
    // Only the first character counts, so "C,M" gives id 1. The letters are upper case and the
    // tokens start in lower case, so the two forms cannot clash.
    for (int i = 0; i < int(sizeof kLetters / sizeof kLetters[0]); ++i) {
        if (text[0] == kLetters[i].letter) {
            channel.id = i;
            const char letter[2] = {kLetters[i].letter, 0};
            channel._setNames(kLetters[i].longName, letter);
            return channel;
        }
    }
    // A prefix match, because the text may go on with the rest of a comma-separated list.
    for (const Token& token : kTokens) {
        if (strncmp(text, token.token, strlen(token.token)) == 0) {
            channel.id = token.id;
            channel._setNames(token.longName, token.shortName);
            return channel;
        }
    }
    // strtol stops at the comma: "3,C" gives 3, hence id 32 and the long name "Spot color 3".
    const long n = strtol(text, nullptr, 10);
    if (n >= 1 && n <= 9) {
        channel.id = 29 + int(n);
        char name[32];
        snprintf(name, sizeof name, "Spot color %i", int(n));
        // The short name keeps the digits as written, up to the comma and at most 15 characters.
        size_t length = strcspn(text, ",");
        if (length > sizeof channel.shortName - 1)
            length = sizeof channel.shortName - 1;
        memcpy(channel.shortName, text, length);
        channel.shortName[length] = 0;
        snprintf(channel.longName, sizeof channel.longName, "%s", name);
    }
    return channel;
}
