// NSampleTraits.h (qorColor)
// The full-scale value and bit count of 8- and 16-bit samples, for the filter's templates.

#pragma once

#include <cstdint>

namespace NSampleTraits {

template <class T>
constexpr uint32_t maxOf()
{
    return sizeof(T) == 1 ? 255u : 65535u;
}

template <class T>
constexpr int bitsOf()
{
    return sizeof(T) == 1 ? 8 : 16;
}

} // namespace NSampleTraits
