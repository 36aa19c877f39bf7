// CScaledDouble.cpp (qorOlderLayer)

#include "CScaledDouble.h"

#include "UScale.h"

// Stores a length divided by its resolution and multiplies it back on reading: 300 set at
// resolution 2 is kept as 150 and reads as 600 at resolution 4. The constructors and the Init
// method all end in the one stored value.
CScaledDouble::CScaledDouble()
{
    InitScaledDouble(0.0, 1.0);
}

CScaledDouble::CScaledDouble(double v, double resolution)
{
    InitScaledDouble(v, resolution);
}

CScaledDouble::CScaledDouble(const CScaledDouble& other)
{
    CopyScaledDouble(other);
}

CScaledDouble::~CScaledDouble()
{
    DisposeScaledDouble();
}

CScaledDouble& CScaledDouble::operator=(const CScaledDouble& other)
{
    if (&other != this)
        CopyScaledDouble(other);
    return *this;
}

CScaledDouble& CScaledDouble::operator=(double v)
{
    mValue = v;
    return *this;
}

double CScaledDouble::GetValue(double resolution) const
{
    // Scaling works in place, so a local copy keeps mValue unchanged by reads.
    double value = mValue;
    UScale::ScaleDouble(resolution, &value);
    return value;
}

void CScaledDouble::SetValue(double v, double resolution)
{
    UScale::UnscaleDouble(resolution, &v);
    mValue = v;
}

void CScaledDouble::InitScaledDouble(double v, double resolution)
{
    SetValue(v, resolution);
}

void CScaledDouble::DisposeScaledDouble()
{
}

void CScaledDouble::CopyScaledDouble(const CScaledDouble& other)
{
    mValue = other.mValue;
}
