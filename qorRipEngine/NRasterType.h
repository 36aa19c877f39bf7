// NRasterType.h (qorRipEngine)
// The settings of one halftone screen: AM or FM, levels, dot shape and angle, the FM variant and
// matrix options, the tone curve and the level tables of the matrix variants.

#pragma once

#include "NPath.h"
#include "NString.h"

#include <cstdint>
#include <string>

class NRasterType
{
public:
    NRasterType();
    NRasterType(const NRasterType& other);
    NRasterType& operator=(const NRasterType& other);
    ~NRasterType();

    // Copies every field of `other`; its tables are copied into new blocks (null stays null).
    void Clone(const NRasterType& other);

    // Replaces one level table (0 x levels, 1 y levels, 2 drop sizes) by `table`, which holds
    // `length` doubles and becomes this record's; the previous table is released.
    void SetTable(int which, double* table, int length);
    // The table when it holds exactly `levels` entries, else null.
    const double* Table(int which) const;

    int32_t type = 0;               // 1 AM, 0 FM
    int32_t levels = 2;
    NPath curvePath;
    NString curveId;
    int32_t curveIndex = 0;
    int32_t shape = -1;
    double frequency = 1.0;
    double angle = 15.0;
    int32_t cell = 0;
    bool seamless = false;
    bool enhanceLevels = false;
    int32_t variant = 0;
    int32_t smoothness = 7;
    double dotgainFM = 0;
    uint64_t flagsFM = 0;
    uint64_t mtxFlags = 0;
    int32_t mtxOffsetX = -1;
    int32_t mtxOffsetY = -1;
    bool normalized = false;
    bool encoded = true;
    double mtxHoles = 0;
    int32_t band = -1;

    // The names of the dot shapes (0 to 15) and of the FM variants (0 to 6); null outside.
    static const char* ShapeName(int shape);
    static const char* VariantName(int variant);
    // The number of a shape or variant name, compared with case; -1 for any other text.
    static int ShapeOf(const std::string& name);
    static int VariantOf(const std::string& name);

private:
    void _release();

    double* tables[3] = {nullptr, nullptr, nullptr};
    int tableLengths[3] = {0, 0, 0};
};
