// VirtualVisionFixtures.h (qorVirtualVision tests)
// Fixtures made by the tests: legacy panel records, resource blocks on libvips images, square
// grids and panels.

#pragma once

#include "NFGridSelection.h"
#include "NVirtualVisionPanel.h"

#include <cstdint>
#include <string>
#include <vector>

typedef struct _VipsImage VipsImage;

namespace vvtest
{

using Bytes = std::vector<unsigned char>;

// Big-endian writer of record fields.
struct Writer
{
    Bytes bytes;
    Writer& u8(unsigned v);
    Writer& u16(unsigned v);
    Writer& i32(int v);
    Writer& f64(double v);
    Writer& name(const std::string& text);      // a 64-byte Pascal field
    Writer& zeros(size_t n);
    Writer& raw(const Bytes& more);
};

// A fixed grid: rows, columns and the 33 x 33 table with (v, h) = (10 r + 1, 10 c + 2), stored
// little-endian; the table entries outside rows x columns hold 7777.
Bytes fixedGrid(unsigned rows, unsigned columns);

// A record of a version with the given names and grids (fixed grids for 1 to 4, streams after).
Bytes panelRecord(int version, const std::string& name, const std::string& shadows,
                  const Bytes& first, const Bytes& second, int skipped = 0);

// A square grid of 2 x 2 points with corners (left, top) and (left + side, top + side).
NFGridSelection squareGrid(float left, float top, float side);
// A panel whose model and texture grids are squares.
NVirtualVisionPanel squarePanel(float modelSide, float textureLeft, float textureSide);

// A w x h image of bands uchar bands (interpretation by band count: 1 B_W, 3 sRGB, 4 CMYK),
// filled with value; owned by the caller.
VipsImage* blankImage(int width, int height, int bands, int value);

// A resource block of "8BIM" records.
struct Block
{
    Bytes bytes;
    int privateCount = 0;
    // A standard resource.
    Block& add(uint16_t id, const Bytes& data);
    // One of the system's own: an "8BIM" record whose data begins with the type.
    Block& add(const char* type, const Bytes& data);
};
void attach(VipsImage* image, const Block& block);
// The resources of a type currently on the image.
int countResources(VipsImage* image, const char* type);

uint32_t typeCode(const char* type);

} // namespace vvtest
