// CScaledShort.h (qorOlderLayer)
// A 16-bit length kept independent of resolution: set at one scale, read back at another.

#pragma once

#include <cstdint>

// Quotients and products round to nearest with an exact half toward zero; one that does not fit
// in 16 bits keeps the value given (SetValue) or the stored value (GetValue).
class CScaledShort
{
public:
    CScaledShort();
    CScaledShort(int16_t v, double resolution);
    CScaledShort(const CScaledShort& other);
    virtual ~CScaledShort();

    virtual CScaledShort& operator=(const CScaledShort& other);
    // v is the value at resolution 1.
    virtual CScaledShort& operator=(int16_t v);
    virtual int16_t GetValue(double resolution) const;
    virtual void SetValue(int16_t v, double resolution);
    virtual void InitScaledShort(int16_t v, double resolution);
    virtual void DisposeScaledShort();
    virtual void CopyScaledShort(const CScaledShort& other);

private:
    int16_t mValue = 0;         // at resolution 1
};
