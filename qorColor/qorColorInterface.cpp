// qorColorInterface.cpp (qorColor)

#include "qorColorInterface.h"

#include "qorColorText.h"

#include <cstring>

namespace qorcolor {

int putText(const std::string& utf8, char* buffer, unsigned long* capacity, int tooSmall)
{
    if (capacity == nullptr)
        return -1;
    if (buffer == nullptr) {
        *capacity = utf8.size() + 1;
        return 0;
    }
    // Query, check and stored capacity all count UTF-8 bytes plus the terminator: 10 bytes need a
    // capacity of 11, and 10 answers tooSmall.
    if (utf8.size() >= *capacity)
        return tooSmall;
    const std::string roman = romanFromUTF8(utf8);
    std::memcpy(buffer, roman.c_str(), roman.size() + 1);
    *capacity = utf8.size() + 1;
    return 0;
}

}   // namespace qorcolor
