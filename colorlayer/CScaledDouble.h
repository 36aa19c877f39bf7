// CScaledDouble.h (qorOlderLayer)
// A length kept independent of resolution: set at one scale, read back at another.

#pragma once

class CScaledDouble
{
public:
    CScaledDouble();
    // Keeps v / resolution.
    CScaledDouble(double v, double resolution);
    CScaledDouble(const CScaledDouble& other);
    virtual ~CScaledDouble();

    virtual CScaledDouble& operator=(const CScaledDouble& other);
    // v is the value at resolution 1.
    virtual CScaledDouble& operator=(double v);
    virtual double GetValue(double resolution) const;
    virtual void SetValue(double v, double resolution);
    virtual void InitScaledDouble(double v, double resolution);
    virtual void DisposeScaledDouble();
    virtual void CopyScaledDouble(const CScaledDouble& other);

private:
    double mValue = 0.0;        // at resolution 1
};
