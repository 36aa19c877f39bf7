// NStringTokenizer.h (qorUtilities)
// Splits a string at separator characters into tokens in the string's encoding.

#pragma once

#include "NBaseObject.h"
#include "NString.h"

#include <string>
#include <vector>

class NStringTokenizer : public NBaseObject
{
public:
    using Iterator = std::vector<std::string>::const_iterator;

    // Option bits: drop empty tokens, trim white space around each token.
    enum Options
    {
        TOK_IGNORE_EMPTY = 1,
        TOK_TRIM = 2
    };

    NStringTokenizer();
    NStringTokenizer(const std::string& text, const std::string& separators, int options = 0);
    NStringTokenizer(const NString& text, const NString& separators, int options = 0);
    NStringTokenizer(const NStringTokenizer& other);
    ~NStringTokenizer() override;

    virtual NStringTokenizer& operator=(const NStringTokenizer& other);

    unsigned long Count() const { return mTokens.size(); }
    // Throws Poco::RangeException for an index not below Count().
    const std::string& operator[](unsigned long i) const;
    Iterator Begin() const { return mTokens.begin(); }
    Iterator End() const { return mTokens.end(); }
    int Encoding() const { return mEncoding; }

protected:
    void _init(const NString& text, const NString& separators, int options);
    void _dispose();

private:
    NString mText;
    NString mSeparators;
    int mOptions = 0;
    int mEncoding = 0;
    std::vector<std::string> mTokens;
};
