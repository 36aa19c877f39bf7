// VntValueTables.cpp (vantelCMM)

#include "VntValueTables.h"

namespace {

// Fills three lookup tables once, on first use, and publishes them through constant pointers to
// the tables' own storage.
struct Tables
{
    int byte2int[256];
    uint16_t int2word[8192];
    double int2double[8192];

    Tables()
    {
        // Integer division rounds down: 128 gives 1048448 / 255 = 4111, and 255 gives 8191.
        for (int i = 0; i < 256; ++i)
            byte2int[i] = i * 8191 / 255;
        for (int i = 0; i < 8192; ++i) {
            int2word[i] = uint16_t(double(i) * 65535.0 / 8191.0 + 0.5);
            int2double[i] = double(i) / 8191.0;
        }
    }
};

const Tables& _tables()
{
    static const Tables tables;
    return tables;
}

} // namespace

const int* const g_byte2int = _tables().byte2int;
const uint16_t* const g_int2word = _tables().int2word;
const double* const g_int2double = _tables().int2double;
