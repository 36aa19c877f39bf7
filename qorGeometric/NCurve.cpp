// NCurve.cpp (qorGeometric)

#include "NCurve.h"

#include "NCurveACV.h"
#include "NCurveLUT.h"
#include "NDataContainer.h"
#include "NDataContainerArray.h"
#include "NFile.h"
#include "NLogMessage.h"
#include "NPath.h"
#include "NString.h"
#include "NXML.h"

#include <Poco/BinaryWriter.h>
#include <Poco/String.h>

#include <iterator>
#include <memory>
#include <sstream>

// Keeps one owned curve map and forwards the curve operations to it, answering with a failure
// value or a count of 0 when there is no map. Loading picks the map class from the extension,
// replaces the held map and lets the new one read the data. Curves in XML take the same path:
// their texts are parsed into arrays, written to memory as an ACV stream and loaded from there.
// Points are (output, input) pairs in the maps but input,output in the XML text, so the
// conversions in both directions swap them.
QOR_IMPLEMENT_RUNTIME_CLASS(NCurve, NBaseObject)

namespace {

// The curve kinds by file extension, in lookup order; a kind's code is its position.
const char* const kCurvesTypes[] = {"acv", "lut"};
// The order must match kCurvesTypes, because an index found in one array is used in the other.
const NRuntimeClass* const typeCurvesTable[] = {&NCurveACV::classNCurveACV,
                                                &NCurveLUT::classNCurveLUT};
static_assert(std::size(kCurvesTypes) == std::size(typeCurvesTable), "one class per kind");

const short kVersion = 4;

// The position of the kind of that lower-cased extension; -1 when none.
int kindOf(const std::string& ext)
{
    const std::string lower = Poco::toLower(ext);
    for (size_t i = 0; i < std::size(kCurvesTypes); ++i) {
        if (lower == kCurvesTypes[i])
            return static_cast<int>(i);
    }
    return -1;
}

// No exception leaves a loading or saving operation.
template <class Body>
int guarded(int failure, Body body)
{
    try {
        // The result of the body passes through unchanged, while an exception of whatever type
        // becomes the failure code. The int thrown by _newMap ends here too when a load calls it.
        return body();
    }
    catch (...) {
    }
    return failure;
}

// Writes one curve block of n points (output, input) from the parsed arrays.
void writeCurve(Poco::BinaryWriter& writer, short n, const short* xs, const short* ys)
{
    // The field order is the one NCurveACV::LoadFromStream reads: the count, then output before
    // input. The text point "128,150" is therefore written as 150, 128.
    writer << n;
    for (short j = 0; j < n; ++j)
        writer << ys[j] << xs[j];
}

}   // namespace

NCurve::NCurve() : mMap(new NCurveACV)
{
}

NCurve::NCurve(std::istream& in, const char* ext)
{
    // In a constructor this virtual call runs NCurve's own version, even when a derived class
    // overrides it.
    LoadFromStream(in, ext);
}

NCurve::NCurve(const NPath& path)
{
    // A path without a file leaves the set without a map, so later calls meet a null mMap.
    if (NFile(path).Exists())
        LoadFromFile(path);
}

NCurve::NCurve(NXML& xml)
{
    LoadFromXML(xml);
}

// mMap is null from its member initialiser at this point, so the delete inside the assignment does
// nothing.
NCurve::NCurve(const NCurve& other) : NBaseObject(other)
{
    *this = other;
}

NCurve& NCurve::operator=(const NCurve& other)
{
    if (&other == this)
        return *this;
    delete mMap;
    // Cleared at once, since creating the new map may throw and the destructor would otherwise
    // delete the old one a second time.
    mMap = nullptr;
    if (other.mMap == nullptr)
        return *this;
    // The copy is made through the runtime class so that it gets the same derived type as the
    // source. It also has to be a fresh object, because assigning to an NCurveLUT appends curves
    // to those it already holds.
    std::unique_ptr<NBaseObject> made(other.mMap->GetRuntimeClass()->CreateObject());
    if (auto* map = dynamic_cast<NCurveMap*>(made.get())) {
        // Ownership moves to mMap only after the cast has succeeded; if it fails, the unique_ptr
        // destroys the object and the set stays without a map.
        made.release();
        mMap = map;
        *mMap = *other.mMap;
    }
    return *this;
}

NCurve::~NCurve()
{
    delete mMap;
}

// A new map of the kind of ext; null when no kind matches.
NCurveMap* NCurve::_newMap(const std::string& ext)
{
    const int index = kindOf(ext);
    if (index < 0)
        return nullptr;
    std::unique_ptr<NBaseObject> made(typeCurvesTable[index]->CreateObject());
    auto* map = dynamic_cast<NCurveMap*>(made.get());
    // The unique_ptr still owns the object here and destroys it while the exception travels to the
    // guarded caller.
    if (map == nullptr)
        throw -1;
    made.release();
    return map;
}

int NCurve::LoadFromStream(std::istream& in, const char* ext)
{
    return guarded(-1, [&] {
        // The new map is created before the old one is deleted, so an unknown extension or a
        // failed creation keeps the present map. Once the maps are exchanged, a failure while
        // reading no longer brings the old one back.
        NCurveMap* map = _newMap(ext != nullptr ? ext : "");
        if (map == nullptr)
            return 0;
        delete mMap;
        mMap = map;
        return mMap->LoadFromStream(in);
    });
}

int NCurve::LoadFromFile(const NPath& path)
{
    return guarded(-1, [&] {
        NCurveMap* map = _newMap(path.GetExtension().Data(4));
        if (map == nullptr)
            return 0;
        delete mMap;
        mMap = map;
        return mMap->LoadFromFile(path.Data(4));
    });
}

int NCurve::SaveToFile(const NPath& path)
{
    if (mMap == nullptr)
        return -2;
    return guarded(-1, [&] {
        const int index = kindOf(path.GetExtension().Data(4));
        if (index < 0)
            return 0;
        // A map can be written only under the extension of its own kind: an ACV map saved to a
        // "lut" path gives -3 and no file is opened.
        if (!mMap->IsKindOf(typeCurvesTable[index]))
            return -3;
        return mMap->SaveToFile(path.Data(4));
    });
}

int NCurve::LoadFromXML(NXML& xml)
{
    try {
        NDataContainerArray children;
        const bool list = xml.GetObjectsForKey("Curves", children);
        std::ostringstream bytes;
        // The byte order has to be the one NCurveACV reads with.
        Poco::BinaryWriter writer(bytes, Poco::BinaryWriter::BIG_ENDIAN_BYTE_ORDER);
        short xs[kMaxXMLPoints];
        short ys[kMaxXMLPoints];
        short n = 0;
        if (list) {
            writer << kVersion << static_cast<short>(children.size());
            for (NDataContainer* child : children) {
                // The texts are parsed completely before LoadFromStream exchanges the map, so a
                // parse error leaves the present curves alone. The arrays are reused for the next
                // child, as the parser sets n back to 0 first.
                if (const int code = _loadCurveFromXML(*child, &n, xs, ys))
                    throw code;
                writeCurve(writer, n, xs, ys);
            }
        }
        else {
            writer << kVersion << static_cast<short>(1);
            if (const int code = _loadCurveFromXML(xml, &n, xs, ys))
                throw code;
            writeCurve(writer, n, xs, ys);
        }
        writer.flush();
        std::istringstream in(bytes.str());
        // The extension selects NCurveACV, the class that reads the stream built above.
        if (const int code = LoadFromStream(in, "acv"))
            throw code;
        return 0;
    }
    catch (int code) {
        NLogMessage line(__FILE__, __LINE__, "LoadFromXML", "FATAL");
        line.messageSave("Curve parse error %d.", code);
        return code;
    }
    catch (...) {
        NLogMessage line(__FILE__, __LINE__, "LoadFromXML", "FATAL");
        line.messageSave("Curve parse unknow error.");
        return -1;
    }
}

int NCurve::_loadCurveFromXML(NDataContainer& element, short* n, short* xs, short* ys)
{
    *n = 0;
    return guarded(-1, [&] {
        const std::string text = element.GetMainValue();
        size_t begin = 0;
        // The comparison includes the end position, so empty text and a trailing ";" yield one
        // last empty piece. That piece has no comma and is skipped, as are other pieces without
        // one.
        while (begin <= text.size()) {
            size_t end = text.find(';', begin);
            if (end == std::string::npos)
                end = text.size();
            const std::string piece = text.substr(begin, end - begin);
            const size_t comma = piece.find(',');
            if (comma != std::string::npos) {
                // Checked before the write: point 257 is refused while the arrays of 256 are still
                // within bounds.
                if (*n >= kMaxXMLPoints)
                    return -1;
                xs[*n] = static_cast<short>(NString(piece.substr(0, comma)).IntValue());
                ys[*n] = static_cast<short>(NString(piece.substr(comma + 1)).IntValue());
                ++*n;
            }
            // For the last piece end equals the text size, so begin moves past it and the loop
            // stops.
            begin = end + 1;
        }
        return 0;
    });
}

int NCurve::SaveToXML(NXML& xml, int index)
{
    if (mMap == nullptr)
        return -2;
    return guarded(-1, [&] {
        NCurvePoints points;
        if (mMap->GetCurve(index, points) != 0)
            return -3;
        // Without main attributes the document has no main element yet, so one is created before
        // the value is set.
        if (xml.GetMainAttributesPtr() == nullptr)
            xml.Create("Curve");
        std::string text;
        for (const auto& point : points) {
            if (!text.empty())
                text += ";";
            // The stored pair (150, 128) becomes "128,150", the order _loadCurveFromXML expects.
            text += NString::StringWithInt(point.second) + "," +
                    NString::StringWithInt(point.first);
        }
        xml.SetValueForKey("Curve", text);
        return 0;
    });
}

bool NCurve::GetPoints(NCurvePoints& points, int index)
{
    // Both map classes append to points, so the caller passes an empty list to get this curve
    // alone.
    return mMap != nullptr && mMap->GetCurve(index, points) == 0;
}

bool NCurve::SetPoints(NCurvePoints& points, int index)
{
    return mMap != nullptr && mMap->SetCurve(index, points) == 0;
}

bool NCurve::PushBackCurve(NCurvePoints& points)
{
    return mMap != nullptr && mMap->PushBackCurve(points) == 0;
}

bool NCurve::RasterPoints8(int* table, int index)
{
    // The table must have room for 256 entries; the 16-bit variant needs 65536.
    return mMap != nullptr && mMap->RasterPoints8(table, index);
}

bool NCurve::RasterPoints16(int* table, int index)
{
    return mMap != nullptr && mMap->RasterPoints16(table, index);
}

int NCurve::GetCurvesID(std::vector<std::string>& ids)
{
    // Count gives 0 without a map, so mMap is not dereferenced then. The identifiers are added
    // after those already in ids.
    for (int i = 0; i < Count(); ++i)
        ids.push_back(mMap->GetCurveID(i));
    return 0;
}

int NCurve::GetCurveType()
{
    if (mMap == nullptr)
        return -1;
    // The result is the position in the table, 0 for NCurveACV and 1 for NCurveLUT.
    for (size_t i = 0; i < std::size(typeCurvesTable); ++i) {
        if (mMap->IsKindOf(typeCurvesTable[i]))
            return static_cast<int>(i);
    }
    return -1;
}

int NCurve::Count()
{
    return mMap != nullptr ? mMap->Count() : 0;
}

// The pointer becomes stale when a load or an assignment replaces the map, because the old one is
// deleted then.
NCurveMap* NCurve::map()
{
    return mMap;
}
