// UWordSearch.cpp (qorOlderLayer)

#include "UWordSearch.h"

#include <cstring>

namespace {

bool isSeparator(char byte, const char* separators, long count)
{
    // The count test keeps a negative count from turning into a huge size_t. With no separators
    // nothing separates, and the whole buffer is one word.
    return count > 0 && std::memchr(separators, byte, static_cast<size_t>(count)) != nullptr;
}

} // namespace

bool UWordSearch::SearchWord(unsigned char* word, char* data, int n, int* position)
{
    const int length = word[0];
    if (length == 0 || n < length)
        return false;
    // The bound keeps each comparison inside data: a 2-byte word in 5 bytes is last tried at 3.
    for (int i = 0; i + length <= n; ++i) {
        if (std::memcmp(data + i, word + 1, static_cast<size_t>(length)) == 0) {
            *position = i;
            return true;
        }
    }
    return false;
}

bool UWordSearch::SearchWord(char* word, char* data, int n, int* position)
{
    const size_t length = std::strlen(word);
    // The length has to fit the Pascal length byte; a longer word is refused, not cut.
    if (length >= 256)
        return false;
    unsigned char pascal[256];
    pascal[0] = static_cast<unsigned char>(length);
    std::memcpy(pascal + 1, word, length);
    return SearchWord(pascal, data, n, position);
}

bool UWordSearch::GetWord(char* data, int n, int* first, int* last, char* separators,
                          long count)
{
    if (n <= 0) {
        *first = *last = 0;
        return false;
    }
    int i = 0;
    while (i < n && isSeparator(data[i], separators, count))
        ++i;
    if (i == n) {
        *first = *last = n;
        return false;
    }
    // The end is inclusive: " ab" with a space as separator gives first 1 and last 2.
    int j = i;
    while (j < n && !isSeparator(data[j], separators, count))
        ++j;
    *first = i;
    *last = j - 1;
    return true;
}

bool UWordSearch::GetWord(char* data, int n, int* first, int* length, int* scanned,
                          char* separators, long count)
{
    *first = *length = *scanned = 0;
    if (n < 1)
        return false;
    // "ab,cd" with a comma gives length 2 and scanned 3, so advancing by scanned reaches "cd". A
    // leading separator gives an empty word, length 0 and scanned 1, and still true.
    int i = 0;
    while (i < n && !isSeparator(data[i], separators, count))
        ++i;
    *length = i;
    *scanned = i < n ? i + 1 : i;
    return true;
}
