// NItemLUT.cpp (qorGeometric)

#include "NItemLUT.h"

#include <cmath>
#include <limits>

// Builds one curve point from either 16-bit values or percentages and derives the other form once,
// in the constructor, so the getters only return stored fields.
QOR_IMPLEMENT_CREATABLE_CLASS(NItemLUT, NBaseObject)

namespace {

// Truncated toward zero, saturating, then kept to 16 bits.
unsigned short sixteenBits(double percent)
{
    // 65535 stands for 100 %, so 50 gives 32767.5, which is stored as 32767.
    const double v = percent * 65535.0 / 100.0;
    long long whole = 0;
    // NaN fails both range tests, and converting it to an integer is undefined, so it becomes 0
    // first.
    if (std::isnan(v))
        whole = 0;
    else if (v >= static_cast<double>(std::numeric_limits<int>::max()))
        whole = std::numeric_limits<int>::max();
    else if (v <= static_cast<double>(std::numeric_limits<int>::min()))
        whole = std::numeric_limits<int>::min();
    else
        whole = static_cast<long long>(v);
    // Keeps the low 16 bits, so results outside 0 to 65535 wrap: 200 % is 131070 and ends as
    // 65534.
    return static_cast<unsigned short>(static_cast<unsigned long long>(whole) & 0xFFFF);
}

} // namespace

NItemLUT::NItemLUT(unsigned short in, unsigned short out)
    : mInput(in), mOutput(out), mFInput(in * 100.0 / 65535.0), mFOutput(out * 100.0 / 65535.0)
{
}

NItemLUT::NItemLUT(double fin, double fout)
    : mInput(sixteenBits(fin)), mOutput(sixteenBits(fout)), mFInput(fin), mFOutput(fout)
{
}

NItemLUT::NItemLUT(const NItemLUT& other)
    : NBaseObject(), mInput(other.mInput), mOutput(other.mOutput), mFInput(other.mFInput),
      mFOutput(other.mFOutput)
{
}

NItemLUT::~NItemLUT() = default;

NItemLUT& NItemLUT::operator=(const NItemLUT& other)
{
    mInput = other.mInput;
    mOutput = other.mOutput;
    mFInput = other.mFInput;
    mFOutput = other.mFOutput;
    return *this;
}

bool NItemLUT::compare_fn(const NItemLUT& a, const NItemLUT& b)
{
    return a.input() < b.input();
}
