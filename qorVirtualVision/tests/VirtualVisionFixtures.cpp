// VirtualVisionFixtures.cpp (qorVirtualVision tests)

#include "VirtualVisionFixtures.h"

#include "psdResources.h"

#include <vips/vips.h>

#include <cstring>

namespace vvtest
{

// Keeps the low 8 bits only, so the wider writers can pass shifted values without masking them.
Writer& Writer::u8(unsigned v)
{
    bytes.push_back(uint8_t(v));
    return *this;
}

// High byte first: 0x1234 is written as 12 34. Bits above the sixteenth are lost.
Writer& Writer::u16(unsigned v)
{
    return u8(v >> 8).u8(v);
}

// Goes through uint32_t so that negative numbers are shifted as plain bits; -2 becomes FF FF FF
// FE.
Writer& Writer::i32(int v)
{
    const uint32_t u = uint32_t(v);
    return u16(u >> 16).u16(u & 0xFFFF);
}

// Copies the bit pattern into an integer and writes it from the top byte down, which gives the
// same bytes on any host order. 15.0 becomes 40 2E followed by six zeros.
Writer& Writer::f64(double v)
{
    uint64_t u;
    std::memcpy(&u, &v, 8);
    for (int shift = 56; shift >= 0; shift -= 8)
        u8(unsigned(u >> shift) & 0xFF);
    return *this;
}

// The text may have at most 63 bytes, since the first of the 64 holds its length. "front" gives 5,
// the five letters and 58 zeros.
Writer& Writer::name(const std::string& text)
{
    Bytes field(64, 0);
    field[0] = uint8_t(text.size());
    std::memcpy(field.data() + 1, text.data(), text.size());
    return raw(field);
}

Writer& Writer::zeros(size_t n)
{
    bytes.insert(bytes.end(), n, 0);
    return *this;
}

Writer& Writer::raw(const Bytes& more)
{
    bytes.insert(bytes.end(), more.begin(), more.end());
    return *this;
}

// The result is 4360 bytes long for any counts. Rows beyond 33 show up only in the header, which
// lets a test claim more rows than the table has. The counts are big-endian but the entries
// little-endian: entry (1, 2) is v = 11, h = 22, stored as 0B 00 16 00.
Bytes fixedGrid(unsigned rows, unsigned columns)
{
    Writer w;
    w.u16(rows).u16(columns);
    for (unsigned i = 0; i < 33; ++i)
        for (unsigned j = 0; j < 33; ++j) {
            const bool used = i < rows && j < columns;
            const unsigned v = used ? 10 * i + 1 : 7777;
            const unsigned h = used ? 10 * j + 2 : 7777;
            w.u8(v & 0xFF).u8(v >> 8).u8(h & 0xFF).u8(h >> 8);
        }
    return w.bytes;
}

// Fields are appended in record order, each under the versions that have it, so moving a block
// changes the layout. The grids are copied as given: the caller must choose the encoding that
// suits the version, and must know which of the two is the model.
Bytes panelRecord(int version, const std::string& name, const std::string& shadows,
                  const Bytes& first, const Bytes& second, int skipped)
{
    Writer w;
    w.u8(unsigned(version)).name(name).name("Mask").name(shadows);
    if (version <= 6)
        w.u16(uint16_t(int16_t(50)));
    else
        w.u16(20);
    if (version == 1)
        w.zeros(71);
    if (version >= 3)
        w.f64(15.0);
    if (version >= 6)
        w.f64(144.0);
    // The count comes before the bytes it announces, and is written even when it is 0. Version 1
    // has no such block.
    if (version >= 2)
        w.i32(skipped).zeros(size_t(skipped));
    if (version >= 4)
        w.u16(2).u8(1).u8(2).u8(3).u8(4).u16(2);
    if (version >= 7)
        w.u16(30).u16(100).zeros(118);
    w.raw(first).raw(second);
    return w.bytes;
}

// Points are given as (v, h), so top comes before left. squareGrid(5, 0, 10) puts v = 0, h = 15 at
// (0, 1), the top right corner.
NFGridSelection squareGrid(float left, float top, float side)
{
    NFGridSelection grid;
    grid.SetNumOfPoints(2, 2);
    grid.SetPoint(0, 0, {top, left});
    grid.SetPoint(0, 1, {top, left + side});
    grid.SetPoint(1, 1, {top + side, left + side});
    grid.SetPoint(1, 0, {top + side, left});
    return grid;
}

// The model square starts at (0, 0) and the texture square at the top edge. The ratio of the two
// sides sets the scale from one to the other.
NVirtualVisionPanel squarePanel(float modelSide, float textureLeft, float textureSide)
{
    NVirtualVisionPanel panel;
    NVirtualModelGrid model;
    model.SetGrid(squareGrid(0, 0, modelSide));
    NVirtualTextureGrid texture;
    texture.SetGrid(squareGrid(textureLeft, 0, textureSide));
    panel.SetModelGrid(model);
    panel.SetTextureGrid(texture);
    return panel;
}

VipsImage* blankImage(int width, int height, int bands, int value)
{
    VipsImage* black = nullptr;
    VipsImage* filled = nullptr;
    VipsImage* cast = nullptr;
    VipsImage* image = nullptr;
    vips_black(&black, width, height, "bands", bands, nullptr);
    // vips_linear1 turns the uchar pixels into float, so the cast is needed to get back to one
    // byte per band.
    vips_linear1(black, &filled, 1.0, double(value), nullptr);
    vips_cast(filled, &cast, VIPS_FORMAT_UCHAR, nullptr);
    const VipsInterpretation type = bands == 4   ? VIPS_INTERPRETATION_CMYK
                                    : bands >= 3 ? VIPS_INTERPRETATION_sRGB
                                                 : VIPS_INTERPRETATION_B_W;
    vips_copy(cast, &image, "interpretation", type, nullptr);
    // Each later image holds its own reference to the one it was made from, so the intermediates
    // can go here and only the result is left for the caller to release.
    g_object_unref(black);
    g_object_unref(filled);
    g_object_unref(cast);
    return image;
}

// Each character passes through uint8_t first, so that one above 127 is not sign-extended over its
// neighbours. "XVM " gives 0x58564D20.
uint32_t typeCode(const char* type)
{
    return uint32_t(uint8_t(type[0])) << 24 | uint32_t(uint8_t(type[1])) << 16
           | uint32_t(uint8_t(type[2])) << 8 | uint32_t(uint8_t(type[3]));
}

Block& Block::add(uint16_t id, const Bytes& data)
{
    Writer w;
    // After the id come two zero bytes for an empty, padded name, then the data length. That
    // length leaves out the pad byte which odd data gets below: one byte of data makes a record of
    // 14 bytes.
    w.u8('8').u8('B').u8('I').u8('M').u16(id).u8(0).u8(0).i32(int(data.size())).raw(data);
    if (data.size() % 2)
        w.u8(0);
    bytes.insert(bytes.end(), w.bytes.begin(), w.bytes.end());
    return *this;
}

// The type must have four characters. They count towards the record's length, and ids run 4000,
// 4001 and so on within one block.
Block& Block::add(const char* type, const Bytes& data)
{
    Writer payload;
    payload.u8(uint8_t(type[0])).u8(uint8_t(type[1])).u8(uint8_t(type[2])).u8(uint8_t(type[3]));
    payload.raw(data);
    // Private resources count from 4000 upward.
    return add(uint16_t(4000 + privateCount++), payload.bytes);
}

// Sets the whole blob, replacing one attached earlier, so the block must be complete by now.
void attach(VipsImage* image, const Block& block)
{
    vips_image_set_blob_copy(image, "photoshop-resources-data", block.bytes.data(),
                             block.bytes.size());
}

int countResources(VipsImage* image, const char* type)
{
    const void* data = nullptr;
    size_t length = 0;
    // An image without a resource blob counts as having none. Asking first avoids the error
    // libvips records when a missing field is read.
    if (vips_image_get_typeof(image, "photoshop-resources-data") == 0)
        return 0;
    if (vips_image_get_blob(image, "photoshop-resources-data", &data, &length) != 0)
        return 0;
    return _psdCountInRsrcPtr(data, int64_t(length), typeCode(type));
}

} // namespace vvtest
