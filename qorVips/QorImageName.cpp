// QorImageName.cpp (qorVips)

#include "QorImageName.h"

#include <cctype>
#include <cerrno>
#include <locale>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace
{

// The position of the separating ":", or npos.
size_t _separator(const std::string& name)
{
    // Searches from the right for a colon that follows a suffix, a dot and at least one letter or
    // digit. In "C:\a.tif:2,x:3" the last colon follows "x" with no dot, so the one after ".tif"
    // is taken; the drive's colon never qualifies.
    for (size_t i = name.size(); i-- > 0;) {
        if (name[i] != ':')
            continue;
        size_t k = i;
        while (k > 0 && std::isalnum(static_cast<unsigned char>(name[k - 1])))
            --k;
        if (k < i && k > 0 && name[k - 1] == '.')
            return i;
    }
    return std::string::npos;
}

// Comma-separated; a backslash keeps the comma that follows it inside the option.
std::vector<std::string> _split(const std::string& text)
{
    // Starts with one empty option, so "a.tif:" has one option, not none. "a\,b,c" gives "a,b" and
    // "c".
    std::vector<std::string> options(1);
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == ',') {
            options.back() += ',';
            ++i;
        }
        else if (text[i] == ',')
            options.emplace_back();
        else
            options.back() += text[i];
    }
    return options;
}

} // namespace

QorImageName::QorImageName(const char* name)
{
    const std::string whole = name ? name : "";
    const size_t colon = _separator(whole);
    if (colon == std::string::npos) {
        _file = whole;
        return;
    }
    _file = whole.substr(0, colon);
    _options = _split(whole.substr(colon + 1));
}

std::string QorImageName::option(size_t n) const
{
    // Options count from 1. One that is missing and one that is empty look the same to the caller.
    return n >= 1 && n <= _options.size() ? _options[n - 1] : std::string();
}

bool QorImageName::begins(const std::string& option, const char* word)
{
    return option.compare(0, std::strlen(word), word) == 0;
}

std::string QorImageName::subValue(const std::string& option)
{
    const size_t colon = option.find(':');
    return colon == std::string::npos ? std::string() : option.substr(colon + 1);
}

bool QorImageName::parseInt(const std::string& text, int& value)
{
    if (text.empty())
        return false;
    errno = 0;
    char* end = nullptr;
    const long parsed = std::strtol(text.c_str(), &end, 10);
    // Refuses trailing text such as "12x", and tests the int range itself because long may be
    // wider. value changes only on success, so callers can preset a default.
    if (errno || *end || parsed < -2147483647L - 1 || parsed > 2147483647L)
        return false;
    value = int(parsed);
    return true;
}

bool QorImageName::parseDouble(const std::string& text, double& value)
{
    if (text.empty())
        return false;
    std::istringstream in(text);
    // Keeps the point as decimal sign whatever the global locale is.
    in.imbue(std::locale::classic());
    double parsed = 0;
    in >> parsed;
    // The number must reach the end of the text: "1.5" passes, "1.5x" stops early and is refused.
    if (in.fail() || !in.eof())
        return false;
    value = parsed;
    return true;
}
