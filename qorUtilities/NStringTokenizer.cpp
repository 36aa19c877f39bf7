// NStringTokenizer.cpp (qorUtilities)

#include "NStringTokenizer.h"

#include <Poco/Exception.h>

namespace {

// A fixed list instead of std::isspace, which depends on the locale and is undefined for the
// negative values a plain char can take above 127.
bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A separator at the very end of the text ends the last token and starts no empty one, and
// an empty text has no tokens.
std::vector<std::string> split(const std::string& text, const std::string& separators,
                               int options)
{
    const bool trim = (options & NStringTokenizer::TOK_TRIM) != 0;
    const bool ignoreEmpty = (options & NStringTokenizer::TOK_IGNORE_EMPTY) != 0;
    std::vector<std::string> tokens;
    size_t begin = 0;
    while (begin < text.size()) {
        // Blanks go before the separator search, so a leading blank does not count even if it is a
        // separator: "a  b" split at spaces gives two tokens with trimming and three without.
        if (trim) {
            while (begin < text.size() && isSpace(text[begin]))
                ++begin;
        }
        size_t separator = begin;
        // Each character of separators works on its own; an empty set makes the whole text one
        // token.
        while (separator < text.size() && separators.find(text[separator]) == std::string::npos)
            ++separator;
        // Trimming moves end only; separator must keep its place because the next token starts
        // behind it.
        size_t end = separator;
        if (trim) {
            while (end > begin && isSpace(text[end - 1]))
                --end;
        }
        // "a,,b" gives an empty middle token unless TOK_IGNORE_EMPTY is set.
        if (end > begin || !ignoreEmpty)
            tokens.push_back(text.substr(begin, end - begin));
        begin = separator + 1;
    }
    return tokens;
}

} // namespace

NStringTokenizer::NStringTokenizer() = default;

NStringTokenizer::NStringTokenizer(const std::string& text, const std::string& separators,
                                   int options)
{
    _init(NString(text), NString(separators), options);
}

NStringTokenizer::NStringTokenizer(const NString& text, const NString& separators, int options)
{
    _init(text, separators, options);
}

NStringTokenizer::NStringTokenizer(const NStringTokenizer& other) : NBaseObject(other)
{
    _init(other.mText, other.mSeparators, other.mOptions);
}

NStringTokenizer::~NStringTokenizer()
{
    _dispose();
}

NStringTokenizer& NStringTokenizer::operator=(const NStringTokenizer& other)
{
    // On self-assignment _init would receive references to the members it overwrites.
    if (&other != this)
        _init(other.mText, other.mSeparators, other.mOptions);
    return *this;
}

const std::string& NStringTokenizer::operator[](unsigned long i) const
{
    // The index is unsigned, so -1 becomes a huge value and throws too.
    if (i >= mTokens.size())
        throw Poco::RangeException();
    return mTokens[i];
}

void NStringTokenizer::_init(const NString& text, const NString& separators, int options)
{
    mText = text;
    mSeparators = separators;
    mOptions = options;
    mEncoding = text.Encoding();
    // Must precede the split, which compares raw bytes and so needs both strings in one encoding.
    mSeparators.Convert(mEncoding);
    mTokens = split(mText.Data(), mSeparators.Data(), mOptions);
}

void NStringTokenizer::_dispose()
{
    mTokens.clear();
}
