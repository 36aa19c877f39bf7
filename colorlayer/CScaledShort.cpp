// CScaledShort.cpp (qorOlderLayer)

#include "CScaledShort.h"

#include "UScale.h"

// Does for 16-bit lengths what a scaled double does, but with rounding at both steps, so a value
// may not come back: 5 set at resolution 2 is 2.5, kept as 2, and reads as 4 at resolution 2.
CScaledShort::CScaledShort()
{
    InitScaledShort(0, 1.0);
}

CScaledShort::CScaledShort(int16_t v, double resolution)
{
    InitScaledShort(v, resolution);
}

CScaledShort::CScaledShort(const CScaledShort& other)
{
    CopyScaledShort(other);
}

CScaledShort::~CScaledShort()
{
    DisposeScaledShort();
}

CScaledShort& CScaledShort::operator=(const CScaledShort& other)
{
    if (&other != this)
        CopyScaledShort(other);
    return *this;
}

CScaledShort& CScaledShort::operator=(int16_t v)
{
    mValue = v;
    return *this;
}

int16_t CScaledShort::GetValue(double resolution) const
{
    int16_t value = mValue;
    UScale::ScaleShort(resolution, &value);
    return value;
}

void CScaledShort::SetValue(int16_t v, double resolution)
{
    // Changes the parameter in place; mValue is written once, with the finished result.
    UScale::UnscaleShort(resolution, &v);
    mValue = v;
}

void CScaledShort::InitScaledShort(int16_t v, double resolution)
{
    SetValue(v, resolution);
}

void CScaledShort::DisposeScaledShort()
{
}

void CScaledShort::CopyScaledShort(const CScaledShort& other)
{
    mValue = other.mValue;
}
