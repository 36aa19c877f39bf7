// QorImageName.h (qorVips)
// An image name: a file name, then optionally ":" and comma-separated options. The separating
// ":" is the last one that follows a "." and a run of letters and digits (the extension).

#pragma once

#include <string>
#include <vector>

class QorImageName
{
public:
    explicit QorImageName(const char* name);

    const std::string& file() const { return _file; }
    // Option n (1 for the first); empty when absent or empty.
    std::string option(size_t n) const;
    size_t optionCount() const { return _options.size(); }

    // True when the option begins with the word: "stripes" matches "strip".
    static bool begins(const std::string& option, const char* word);
    // The text after the option's own ":", or empty.
    static std::string subValue(const std::string& option);
    // Whole-text numbers: false for anything else.
    static bool parseInt(const std::string& text, int& value);
    static bool parseDouble(const std::string& text, double& value);

private:
    std::string _file;
    std::vector<std::string> _options;
};
