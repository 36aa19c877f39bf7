// NTextWrap.cpp (qorOffscreen)

#include "NTextWrap.h"

#include <glib.h>

#include <algorithm>

namespace
{

// Packs text greedily into lines no wider than a limit, and helps to place and decode them.
// NWrapText cuts the text at separators and feeds the tokens in order to a Wrapper, which keeps
// one open line and closes it when a token does not fit. Finish comes last, because it closes the
// open line and moves the result out.
bool isSeparator(unsigned char c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xCA;
}

class Wrapper
{
public:
    Wrapper(double width, const std::function<double(unsigned char)>& advance)
        : mWidth(width), mAdvance(advance)
    {
    }

    void Token(const std::string& token)
    {
        // Only 0x0A breaks the line; the other separators, 0x0D included, are measured and added
        // like text.
        const bool lineBreak = token == "\n";
        const std::string text = token == "\t" ? std::string(4, ' ') : token;
        const double w = lineBreak ? 0.0 : _measure(text);
        // An exact fit stays on the line: at width 22, a space of 4 still joins a line of 18.
        // Adjacent separators give empty tokens, which measure 0.
        if (!lineBreak && mLineWidth + w <= mWidth) {
            mLine += text;
            mLineWidth += w;
            return;
        }
        _flush();
        if (lineBreak)
            return;
        // A space that does not fit is not dropped but opens the next line.
        mLine = text;
        mLineWidth = w;
        if (mLineWidth > mWidth)
            _breakByCharacters();
    }

    std::vector<NWrappedLine> Finish()
    {
        _flush();
        return std::move(mLines);
    }

private:
    double _measure(const std::string& text) const
    {
        double w = 0;
        for (unsigned char c : text)
            w += mAdvance(c);
        return w;
    }

    // An empty line is not drawn and does not move the baseline.
    void _flush()
    {
        if (mLineWidth != 0)
            mLines.push_back({mLine, mLineWidth});
        mLine.clear();
        mLineWidth = 0;
    }

    void _breakByCharacters()
    {
        size_t start = 0;
        double sum = 0;
        for (size_t i = 0; i < mLine.size(); ++i) {
            const double a = mAdvance(static_cast<unsigned char>(mLine[i]));
            // The test i > start gives every piece at least one character, even one wider than the
            // limit. At width 10, five characters of 4 give pieces of 8 and 8 and a rest of 4.
            if (sum + a > mWidth && i > start) {
                mLines.push_back({mLine.substr(start, i - start), sum});
                start = i;
                sum = 0;
            }
            sum += a;
        }
        // The rest stays open, so the next token can still join it.
        mLine.erase(0, start);
        mLineWidth = sum;
    }

    double mWidth;
    // Held by reference, so the function must outlive the wrapper.
    const std::function<double(unsigned char)>& mAdvance;
    std::string mLine;
    double mLineWidth = 0;
    std::vector<NWrappedLine> mLines;
};

} // namespace

std::vector<NWrappedLine> NWrapText(const std::string& text, double width,
                                    const std::function<double(unsigned char)>& advance)
{
    Wrapper wrapper(width, advance);
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (!isSeparator(static_cast<unsigned char>(text[i])))
            continue;
        wrapper.Token(text.substr(start, i - start));
        wrapper.Token(text.substr(i, 1));
        start = i + 1;
    }
    // The text after the last separator; empty, and without effect, when the text ends in one.
    wrapper.Token(text.substr(start));
    return wrapper.Finish();
}

double NWrapLineLeft(int justification, double left, double right, double w)
{
    // For left 10, right 32 and w 18, -1 gives 14 and the centred default gives 12.
    switch (justification) {
    case 0:
    case -2:
        return left;
    case -1:
        return right - w;
    default:
        return left + (right - left - w) / 2;
    }
}

bool NIsUTF8Text(const std::string& text)
{
    const bool wide = std::any_of(text.begin(), text.end(),
                                  [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    return wide && g_utf8_validate(text.data(), gssize(text.size()), nullptr);
}
