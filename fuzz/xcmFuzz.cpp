// xcmFuzz.cpp (fuzz)
// Outside text into the XCM readers. The first byte picks the entry: the whole reader (what
// loads is written, read again and written the same), the groups of image data and colour-library
// data, and the character-reference decoder alone.

#include "CColoration.h"
#include "CColorations.h"
#include "CNewDataController.h"
#include "NString.h"
#include "NXML.h"
#include "QuietHandler.h"
#include "UXcmColoration.h"

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

namespace {

QuietHandler gQuiet;
CNewDataController gController;

void require(bool condition)
{
    if (!condition)
        std::abort();
}

// One read and write; false when either fails.
bool reload(const std::string& text, std::string& written)
{
    CColorations list(&gController, nullptr);
    return UXcmColoration::LoadColorationsFromStream(&list, text, "", -1, nullptr, nullptr) == 0
           && UXcmColoration::SaveColorationsFromStream(&list, written, "") == 0;
}

// What loads is written and must load again. A first write can still merge what the model held
// twice (colour-library fields of one name and two types); from the second on, a reload writes
// the same text.
void wholeSet(const std::string& text)
{
    std::string first, second, third;
    if (!reload(text, first))
        return;
    require(reload(first, second));
    require(reload(second, third));
    require(second == third);
}

// The text as the element's own text, escaped for XML.
std::string element(const char* name, const std::string& text)
{
    std::string escaped;
    for (char c : text) {
        if (c == '<') escaped += "&lt;";
        else if (c == '&') escaped += "&amp;";
        else escaped += c;
    }
    return std::string("<") + name + ">" + escaped + "</" + name + ">";
}

void groups(const std::string& text, int kind)
{
    const std::string body = kind == 0 ? element("IData", text)
                           : kind == 1 ? element("IDataHex", text)
                           : "<ColorationItem ID=\"0\" Method=\"Add\">"
                             + element("ColorLibData", text) + "</ColorationItem>";
    wholeSet("<Colorations><Coloration>" + body + "</Coloration></Colorations>");
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    static NErrorHandler* const previous = NErrorHandler::set(&gQuiet);
    (void)previous;
    if (size < 1)
        return 0;
    const std::string text(reinterpret_cast<const char*>(bytes + 1), size - 1);
    switch (bytes[0] % 5) {
    case 0: wholeSet(text); break;
    case 1: groups(text, 0); break;
    case 2: groups(text, 1); break;
    case 3: groups(text, 2); break;
    default: {
        NString decoded(text, 4);
        UXcmColoration::HTML2Unicode(decoded);
        break;
    }
    }
    return 0;
}
