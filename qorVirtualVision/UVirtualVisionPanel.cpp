// UVirtualVisionPanel.cpp (qorVirtualVision)

#include "UVirtualVisionPanel.h"

#include "NException.h"
#include "NFGridSelection.h"
#include "NGridSelection.h"
#include "NSerializer.h"
#include "NString.h"
#include "NVirtualVisionPanel.h"

#include <cstdint>
#include <cstring>

namespace
{

const int kFixedSide = 33;
// 33 * 33 points of 4 bytes, 4356 bytes in all.
const unsigned kFixedTable = kFixedSide * kFixedSide * 4;
const unsigned kNameField = 64;
const char* const kFillModes[] = {"none", "image", "color", "backimage"};

// Thrown inside the reader for a record it refuses.
struct Refused {};

// A 64-byte field holding a Pascal string.
NString readName(NSerializer& in)
{
    unsigned char field[kNameField];
    in.Read(field, kNameField);
    // The first byte is the length. A damaged one is held to 63, the bytes that follow it in the
    // field, so the string is not read past the array.
    if (field[0] > kNameField - 1)
        field[0] = kNameField - 1;
    return NString(field, 0);
}

// The fixed form: rows, columns and a 33 x 33 table of little-endian 16-bit (v, h) points.
NFGridSelection readFixedGrid(NSerializer& in)
{
    unsigned short rows = 0;
    unsigned short columns = 0;
    in >> rows >> columns;
    // Larger counts would index past the table below, so the record is refused before the table is
    // read.
    if (rows > kFixedSide || columns > kFixedSide)
        throw Refused();
    unsigned char table[kFixedTable];
    // The whole table is read even for a small grid, because the data after it starts at a fixed
    // distance.
    in.Read(table, kFixedTable);
    NGridSelection grid;
    if (grid.SetNumOfPoints(rows, columns)) {
        for (int i = 0; i < rows; ++i)
            for (int j = 0; j < columns; ++j) {
                // Rows are always 33 entries apart, whatever `columns` says: row 1, column 2 lies
                // at (33 + 2) * 4 = 140.
                const unsigned char* entry = table + (i * kFixedSide + j) * 4;
                qorTypes::Point p;
                // Putting the value together from bytes gives the same result on any host, and the
                // cast restores the sign: FE FF becomes 0xFFFE, which is -2.
                p.v = int16_t(entry[0] | (entry[1] << 8));
                p.h = int16_t(entry[2] | (entry[3] << 8));
                grid.SetPoint(i, j, p);
            }
    }
    NFGridSelection result;
    result = grid;
    return result;
}

// The stream forms; the cursor moves on by the grid's stream size.
template <class Grid>
NFGridSelection readStreamGrid(NSerializer& in, char** cursor)
{
    Grid grid;
    const size_t left = in.Remaining();
    // The grid reads straight from the cursor without moving it; the serializer is moved
    // afterwards by the size the grid reports, once that is known to fit in what is left.
    if (grid.LoadFromStream(*cursor, left) != 0)
        throw Refused();
    const size_t used = grid.GetStreamSize();
    if (used > left)
        throw Refused();
    in += unsigned(used);
    NFGridSelection result;
    result = grid;
    return result;
}

// Versions up to 4 hold the fixed table, 5 to 7 an NGridSelection stream and 8 an NFGridSelection
// stream; all are returned as NFGridSelection so that readRecord needs no cases.
NFGridSelection readGrid(NSerializer& in, char** cursor, int version)
{
    if (version <= 4)
        return readFixedGrid(in);
    if (version <= 7)
        return readStreamGrid<NGridSelection>(in, cursor);
    return readStreamGrid<NFGridSelection>(in, cursor);
}

// Reads the fields in the order in which they are stored, so no read or skip may be moved, even
// where its value is unused. What a version does not store keeps the value the panel or texture
// already had.
void readRecord(NSerializer& in, char** cursor, int version, NVirtualVisionPanel& panel)
{
    const NString name = readName(in);
    const NString maskName = readName(in);
    const NString shadowsName = readName(in);
    panel.SetAttributeForKey("Name", name);
    panel.SetAttributeForKey("MaskName", maskName);
    panel.SetAttributeForKey("ShadowsName",
                             shadowsName.Length() ? shadowsName : NString("ShadowsImage", 4));
    if (version <= 6) {
        short level = 0;
        in >> level;
        // The older level runs from 0 to 100 and SetLevel maps it to brightness, so 50 becomes 0.
        panel.SetLevel(level);
    }
    else {
        unsigned short brightness = 0;
        in >> brightness;
        panel.SetAttributeForKey("Brightness", int(brightness));
    }
    if (version == 1)
        in += 71;

    NVirtualTexture texture;
    if (version >= 3) {
        double angle = 0;
        in >> angle;
        texture.SetAttributeForKey("Angle", angle);
    }
    if (version >= 6) {
        double resolution = 0;
        in >> resolution;
        texture.SetAttributeForKey("Resolution", resolution);
    }
    panel.SetTexture(texture);
    if (version >= 2) {
        int skipped = 0;
        in >> skipped;
        // A negative length cast to unsigned would turn into a huge skip: -1 would become
        // 4294967295.
        if (skipped < 0)
            throw Refused();
        in += unsigned(skipped);
    }
    if (version >= 4) {
        unsigned short space = 0;
        unsigned short fill = 0;
        NVirtualColor colour;
        in >> space;
        colour.SetSpace(space);
        in.Read(colour.ValueAddr(), 4);
        panel.SetColor(colour);
        in >> fill;
        // An index beyond the table leaves FillMode as it was and does not refuse the record.
        if (fill < 4)
            panel.SetAttributeForKey("FillMode", kFillModes[fill]);
    }
    if (version >= 7) {
        unsigned short contrast = 0;
        unsigned short light = 0;
        in >> contrast >> light;
        panel.SetAttributeForKey("Contrast", int(contrast));
        panel.SetAttributeForKey("Light", int(light));
        in += 118;
    }
    NVirtualModelGrid model;
    NVirtualTextureGrid design;
    const NFGridSelection first = readGrid(in, cursor, version);
    const NFGridSelection second = readGrid(in, cursor, version);
    // Version 1 stores the model grid first, later versions the texture grid first.
    model.SetGrid(version == 1 ? first : second);
    design.SetGrid(version == 1 ? second : first);
    panel.SetModelGrid(model);
    panel.SetTextureGrid(design);
}

} // namespace

// Reads one panel record and reports in *size how many bytes it took. On kReadError neither *panel
// nor *size is changed. A version byte outside 1 to 8 is not an error: the result is 0 and the
// panel stays as it was.
int UVirtualVisionPanel::LoadFromStream(const char* data, unsigned long length,
                                        NVirtualVisionPanel* panel, unsigned long* size)
{
    if (!data || !panel || length < 1)
        return kReadError;
    // The serializer works through the address of this pointer, so `cursor` follows its reads and
    // gives the size at the end.
    char* cursor = const_cast<char*>(data);
    NSerializer in(&cursor, data + length);
    unsigned char version = 0;
    in >> version;
    if (version >= 1 && version <= 8) {
        // Reading goes into a copy that is assigned back only after the whole record succeeded, so
        // a refusal halfway leaves the caller's panel intact.
        NVirtualVisionPanel read(*panel);
        try {
            readRecord(in, &cursor, version, read);
        }
        catch (const Refused&) {
            return kReadError;
        }
        catch (const QorRangeException&) {
            return kReadError;
        }
        *panel = read;
    }
    if (size)
        *size = static_cast<unsigned long>(cursor - data);
    return 0;
}
