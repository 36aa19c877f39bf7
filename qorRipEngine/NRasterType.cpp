// NRasterType.cpp (qorRipEngine)

#include "NRasterType.h"

#include <algorithm>
#include <iterator>
#include <new>

namespace
{

// Stores the settings of one screen and owns up to three heap tables of doubles beside them.
// SetTable() takes over a caller's block, Clone() makes deep copies, and Table() hands out a
// read-only pointer that stays the record's. The name lists turn shape and variant numbers into
// text and back, a name's place in its list being its number, so reordering a list changes what
// stored numbers mean.
const char* const kShapes[] = {
    "round",         "line",          "diamond",        "euclidean",
    "cross",         "lineX",         "lineY",          "double",
    "cosineDot",     "doubleDot",     "invertedDouble", "invertedDoubleDot",
    "invertedSimpleDot", "rhomboid",  "square",         "psDiamond",
};

const char* const kVariants[] = {
    "matrix", "randomFM", "mixedMatrix", "accumatrix", "matrix2", "matrix3", "matrix4",
};

template <size_t N>
int indexOf(const char* const (&names)[N], const std::string& name)
{
    // The first exact match wins: "diamond" among the shapes gives 2, "Diamond" gives -1.
    for (size_t i = 0; i < N; ++i)
        if (name == names[i])
            return int(i);
    return -1;
}

} // namespace

NRasterType::NRasterType() = default;

// Runs the default constructor first, so that the tables are null when Clone() releases them.
NRasterType::NRasterType(const NRasterType& other) : NRasterType()
{
    Clone(other);
}

NRasterType& NRasterType::operator=(const NRasterType& other)
{
    if (&other != this)
        Clone(other);
    return *this;
}

NRasterType::~NRasterType()
{
    _release();
}

void NRasterType::_release()
{
    for (int i = 0; i < 3; ++i) {
        delete[] tables[i];
        tables[i] = nullptr;
        tableLengths[i] = 0;
    }
}

void NRasterType::Clone(const NRasterType& other)
{
    if (&other == this)
        return;
    // Clears all three slots first, so a table the source lacks, or one that can't be allocated
    // below, ends as null with length 0.
    _release();
    type = other.type;
    levels = other.levels;
    curvePath = other.curvePath;
    curveId = other.curveId;
    curveIndex = other.curveIndex;
    shape = other.shape;
    frequency = other.frequency;
    angle = other.angle;
    cell = other.cell;
    seamless = other.seamless;
    enhanceLevels = other.enhanceLevels;
    variant = other.variant;
    smoothness = other.smoothness;
    dotgainFM = other.dotgainFM;
    flagsFM = other.flagsFM;
    mtxFlags = other.mtxFlags;
    mtxOffsetX = other.mtxOffsetX;
    mtxOffsetY = other.mtxOffsetY;
    normalized = other.normalized;
    encoded = other.encoded;
    mtxHoles = other.mtxHoles;
    band = other.band;
    for (int i = 0; i < 3; ++i) {
        if (!other.tables[i] || other.tableLengths[i] <= 0)
            continue;
        tables[i] = new (std::nothrow) double[size_t(other.tableLengths[i])];
        if (!tables[i])
            continue;
        std::copy(other.tables[i], other.tables[i] + other.tableLengths[i], tables[i]);
        tableLengths[i] = other.tableLengths[i];
    }
}

// The block must come from new[], as it is freed with delete[] here or in _release().
void NRasterType::SetTable(int which, double* table, int length)
{
    if (which < 0 || which > 2) {
        // Ownership has passed even when the index is refused, so the block is freed here.
        delete[] table;
        return;
    }
    delete[] tables[which];
    tables[which] = table;
    tableLengths[which] = table ? length : 0;
}

const double* NRasterType::Table(int which) const
{
    // Compares with the current `levels`, not the count at the time of SetTable(): a table of 4
    // entries is hidden once levels becomes 8, and returns if it goes back to 4.
    if (which < 0 || which > 2 || !tables[which] || tableLengths[which] != levels)
        return nullptr;
    return tables[which];
}

const char* NRasterType::ShapeName(int shape)
{
    return shape >= 0 && shape < int(std::size(kShapes)) ? kShapes[shape] : nullptr;
}

const char* NRasterType::VariantName(int variant)
{
    return variant >= 0 && variant < int(std::size(kVariants)) ? kVariants[variant] : nullptr;
}

int NRasterType::ShapeOf(const std::string& name)
{
    return indexOf(kShapes, name);
}

int NRasterType::VariantOf(const std::string& name)
{
    return indexOf(kVariants, name);
}
