// NItemLUT.h (qorGeometric)
// One point of an ink curve: input and output as 16-bit values (65535 for 100 %) and as
// percentages.

#pragma once

#include "NBaseObject.h"

class NItemLUT : public NBaseObject
{
    QOR_DECLARE_CREATABLE_CLASS(NItemLUT)
public:
    NItemLUT() = default;
    NItemLUT(unsigned short in, unsigned short out);
    // Percentages; the 16-bit values are truncated and kept to 16 bits.
    NItemLUT(double fin, double fout);
    NItemLUT(const NItemLUT& other);
    ~NItemLUT() override;

    virtual NItemLUT& operator=(const NItemLUT& other);
    virtual unsigned short input() const { return mInput; }
    virtual unsigned short output() const { return mOutput; }
    virtual double finput() const { return mFInput; }
    virtual double foutput() const { return mFOutput; }

    // Ascending input, for a stable sort.
    static bool compare_fn(const NItemLUT& a, const NItemLUT& b);

private:
    unsigned short mInput = 0;
    unsigned short mOutput = 0;
    double mFInput = 0;
    double mFOutput = 0;
};
