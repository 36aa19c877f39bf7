// NCurveACV.cpp (qorGeometric)

#include "NCurveACV.h"

#include "NFile.h"
#include "NFileStream.h"
#include "UNaturalCubicSpline.h"

#include <Poco/BinaryReader.h>
#include <Poco/BinaryWriter.h>

#include <climits>
#include <memory>
#include <new>
#include <sstream>

// Holds a list of curves, reads and writes them in the big-endian ACV layout and turns one curve
// into a lookup table. The file functions work through memory: loading collects the file's bytes
// and passes them to LoadFromStream, and saving builds the bytes with SaveToStream before writing
// them. Loading adds to the curves already present, and only once the whole stream has been read.
// Points are (output, input) pairs throughout, so rasterising takes the second value as the table
// position and the first as the entry.
QOR_IMPLEMENT_CREATABLE_CLASS(NCurveACV, NCurveMap)

namespace {

const short kVersion = 4;

// No exception leaves an operation of the map.
template <class Body>
int guarded(int failure, Body body)
{
    try {
        return body();
    }
    catch (...) {
    }
    return failure;
}

// One big-endian 16-bit field; false once the stream has ended or failed.
bool readField(Poco::BinaryReader& reader, short& value)
{
    reader >> value;
    // A field that ends exactly at the end of the stream still passes, because end of file is
    // flagged only by a read that asks for more bytes than are left.
    return reader.good();
}

// Fills entries first..last (inclusive) of the table that lie inside it.
void fill(int* table, long size, long first, long last, int value)
{
    // Both ends are clipped, so callers may pass a range that runs over the table: 200 to 300 in a
    // table of 256 fills 200 to 255. A range wholly outside leaves nothing to loop over.
    if (first < 0)
        first = 0;
    if (last > size - 1)
        last = size - 1;
    for (long i = first; i <= last; ++i)
        table[i] = value;
}

}   // namespace

NCurveACV& NCurveACV::operator=(const NCurveACV& other)
{
    mCurves = other.mCurves;
    return *this;
}

NCurveACV::~NCurveACV() = default;

NCurveMap& NCurveACV::operator=(const NCurveMap& other)
{
    // A map of another class leaves the curves as they are. For an ACV map the old curves are
    // replaced, not added to.
    if (const auto* acv = dynamic_cast<const NCurveACV*>(&other))
        mCurves = acv->mCurves;
    return *this;
}

int NCurveACV::LoadFromStream(std::istream& in)
{
    return guarded(-1, [&] {
        Poco::BinaryReader reader(in, Poco::BinaryReader::BIG_ENDIAN_BYTE_ORDER);
        short version = 0;
        short count = 0;
        // The version is read to get past it, and its value is not compared with kVersion.
        if (!readField(reader, version) || !readField(reader, count))
            return -1;
        // Curves are gathered in a local list, so an early return in the loops leaves mCurves
        // untouched.
        std::vector<NCurvePoints> read;
        for (short c = 0; c < count; ++c) {
            short points = 0;
            if (!readField(reader, points))
                return -1;
            NCurvePoints curve;
            for (short p = 0; p < points; ++p) {
                short output = 0;
                short input = 0;
                if (!readField(reader, output) || !readField(reader, input))
                    return -1;
                curve.emplace_back(output, input);
            }
            read.push_back(std::move(curve));
        }
        mCurves.insert(mCurves.end(), read.begin(), read.end());
        return 0;
    });
}

int NCurveACV::LoadFromFile(std::string path)
{
    return guarded(-1, [&] {
        const NFile file(path, 4);
        const unsigned long long size = file.GetSize();
        // The stream's Read takes its length as int, so a larger file is refused before memory is
        // reserved for it.
        if (size > static_cast<unsigned long long>(INT_MAX))
            return -1;
        NFileStream stream;
        if (stream.Open(file, NFileStream::kBinaryRead) != 0)
            return -1;
        std::string bytes(static_cast<size_t>(size), '\0');
        int done = 0;
        // One Read may deliver fewer bytes than asked for, so the loop goes on behind those
        // already stored until the size is reached or Read gives nothing more.
        while (done < static_cast<int>(size)) {
            const int read = stream.Read(&bytes[static_cast<size_t>(done)],
                                         static_cast<int>(size) - done);
            if (read <= 0)
                break;
            done += read;
        }
        std::istringstream in(bytes);
        return LoadFromStream(in);
    });
}

int NCurveACV::SaveToStream(std::ostream& out)
{
    return guarded(-1, [&] {
        Poco::BinaryWriter writer(out, Poco::BinaryWriter::BIG_ENDIAN_BYTE_ORDER);
        // The fields mirror LoadFromStream, 16 bits apiece: one curve of two points takes 2 + 2 +
        // 2 + 2 * 4 = 14 bytes.
        writer << kVersion << static_cast<short>(mCurves.size());
        for (const NCurvePoints& curve : mCurves) {
            writer << static_cast<short>(curve.size());
            for (const auto& point : curve)
                writer << point.first << point.second;
        }
        writer.flush();
        return writer.good() ? 0 : -1;
    });
}

int NCurveACV::SaveToFile(std::string path)
{
    return guarded(-1, [&] {
        NFile file(path, 4);
        NFileStream stream;
        if (stream.Open(file, NFileStream::kWrite) != 0)
            return -1;
        std::ostringstream out;
        const int result = SaveToStream(out);
        // The whole stream is built in memory first, so its length is known both for checking the
        // write and for cutting the file afterwards.
        std::string bytes = out.str();
        const int length = static_cast<int>(bytes.size());
        if (length > 0 && stream.Write(&bytes[0], length) != length)
            return -1;
        // The stream is closed before the file is resized through its own object. With 14 new
        // bytes over an older file of 40, the length is then set to 14.
        stream.Close();
        // Opening for writing keeps an existing file's length: cut what an older file held.
        file.SetSize(static_cast<unsigned long long>(length));
        return result;
    });
}

int NCurveACV::GetCurve(int index, NCurvePoints& points)
{
    return guarded(-1, [&] {
        if (index < 0 || index >= Count())
            return -1;
        const NCurvePoints& curve = mCurves[static_cast<size_t>(index)];
        // The curve is added behind what points already holds; _raster passes a new list for this
        // reason.
        points.insert(points.end(), curve.begin(), curve.end());
        return 0;
    });
}

int NCurveACV::SetCurve(int index, NCurvePoints& points)
{
    return guarded(-1, [&] {
        if (index < 0 || index >= Count())
            return -1;
        mCurves[static_cast<size_t>(index)] = points;
        return 0;
    });
}

int NCurveACV::PushBackCurve(NCurvePoints& points)
{
    return guarded(-1, [&] {
        mCurves.push_back(points);
        return 0;
    });
}

int NCurveACV::Count()
{
    return static_cast<int>(mCurves.size());
}

bool NCurveACV::RasterPoints8(int* table, int index)
{
    return _raster(table, index, 1, 256);
}

bool NCurveACV::RasterPoints16(int* table, int index)
{
    // The factor 257 maps the 8-bit range exactly onto the 16-bit one: 255 * 257 = 65535, the last
    // entry of the table.
    return _raster(table, index, 257, 65536);
}

// Inputs and outputs are scaled by `scale`; entries up to the first point take its output,
// entries from the last point on take the last output, and the spline runs from the first
// point's entry.
bool NCurveACV::_raster(int* table, int index, int scale, long size)
{
    return guarded(0, [&] {
        NCurvePoints points;
        // A curve without points has no first or last output to fill with, so it is refused before
        // front and back are used.
        if (GetCurve(index, points) != 0 || points.empty())
            return 0;
        std::vector<int> xs, ys;
        for (const auto& point : points) {
            // The second value of the pair is the input and gives the position. At scale 257 the
            // point "128,150" lands at entry 32896 with the value 38550.
            xs.push_back(point.second * scale);
            ys.push_back(point.first * scale);
        }
        const int n = static_cast<int>(xs.size());
        // The first and last points are taken as the lowest and highest input; nothing here sorts
        // them, so the curve must be stored in ascending order of input.
        const long x0 = xs.front();
        const long xl = xs.back();
        if (x0 >= 0)
            fill(table, size, 0, x0, ys.front());
        if (xl <= size - 1)
            fill(table, size, xl, size - 1, ys.back());
        // Runs after the two fills, so in entries that both write the spline's value is the one
        // that stays.
        UNaturalCubicSpline::RasterNaturalCubic(xs.data(), ys.data(), n, 0,
                                                static_cast<int>(size - 1), table, size, x0);
        // The body returns 1 or 0 because guarded works with int; the comparison below turns this
        // into bool, and an exception counts as false.
        return 1;
    }) != 0;
}
