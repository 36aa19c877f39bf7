// qorGE.cpp (qorGeometric)

#include "qorGE.h"

#include "NCurve.h"
#include "NFile.h"
#include "NPath.h"
#include "NString.h"
#include "NXML.h"

#include <cstring>
#include <memory>
#include <sstream>

namespace {

// Puts a C-style function layer over NCurve: callers hold a void* that is cast back on use, and
// exceptions are caught inside each function and turned into a result code or a null pointer.
// Handle functions test for null first, then do their work in a lambda run by guarded. Sets come
// from new in the create and load functions and are released by qorGE_DeleteCurveMap, while the
// last two functions use a local or temporary set and need no handle.
const int kFailure = -109;

// Runs body under a catch-all and passes its result through unchanged; failure stands in for the
// result only when body throws. Out-arguments written before the throw keep their new values.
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

// The cast is unchecked, so the handle must be a pointer that began as an NCurve*.
NCurve* curveSet(void* handle)
{
    return static_cast<NCurve*>(handle);
}

// Stores each point as (output, input), the reverse of the argument order: x = 128 with y = 64
// becomes the pair (64, 128). Both arrays must hold n entries; zero or negative n gives an empty
// list.
NCurvePoints pointsOf(const int* xs, const int* ys, int n)
{
    NCurvePoints points;
    for (int k = 0; k < n; ++k)
        points.emplace_back(static_cast<short>(ys[k]), static_cast<short>(xs[k]));
    return points;
}

// The table size of a raster depth; 0 for other depths.
size_t tableSize(int depth)
{
    return depth == 8 ? 256 : depth == 16 ? 65536 : 0;
}

}   // namespace

void* qorGE_CreateCurveMap()
{
    try {
        return new NCurve;
    }
    catch (...) {
    }
    return nullptr;
}

void* qorGE_LoadCurveMapFromFile(const char* path)
{
    try {
        if (path == nullptr)
            return nullptr;
        const NPath file(path);
        if (!NFile(file).Exists())
            return nullptr;
        return new NCurve(file);
    }
    catch (...) {
    }
    return nullptr;
}

void* qorGE_LoadCurveMapFromXML(const char* text)
{
    try {
        if (text == nullptr)
            return nullptr;
        NXML xml;
        std::istringstream in{std::string(text)};
        // A parse that throws does not end the load: Init is called and the set is still built
        // from xml, so malformed text can yield a handle instead of null.
        try {
            xml.LoadFromStream(in);
        }
        catch (...) {
            xml.Init();
        }
        return new NCurve(xml);
    }
    catch (...) {
    }
    return nullptr;
}

int qorGE_SaveCurveMapToFile(void* handle, const char* path)
{
    if (handle == nullptr)
        return -1;
    return guarded(kFailure, [&] {
        if (path == nullptr)
            return kFailure;
        return curveSet(handle)->SaveToFile(NPath(path));
    });
}

int qorGE_CountCurves(void* handle)
{
    if (handle == nullptr)
        return -1;
    // An exception yields 0, which a caller cannot tell from a set with no curves.
    return guarded(0, [&] { return curveSet(handle)->Count(); });
}

int qorGE_GetPointsCurve(void* handle, int index, int* xs, int* ys, size_t* count)
{
    if (handle == nullptr)
        return -1;
    return guarded(kFailure, [&] {
        NCurvePoints points;
        if (count == nullptr || !curveSet(handle)->GetPoints(points, index))
            return kFailure;
        if (xs == nullptr || ys == nullptr) {
            *count = points.size();
            return 0;
        }
        // The capacity is checked before the loop, so arrays that are too short receive nothing.
        if (*count < points.size())
            return kFailure;
        size_t k = 0;
        for (const auto& point : points) {
            // Swaps back to the caller's order, undoing what pointsOf does.
            xs[k] = point.second;
            ys[k] = point.first;
            ++k;
        }
        return 0;
    });
}

int qorGE_SetPointsCurve(void* handle, int index, const int* xs, const int* ys, int n)
{
    if (handle == nullptr)
        return -1;
    return guarded(kFailure, [&] {
        if (xs == nullptr || ys == nullptr)
            return kFailure;
        NCurvePoints points = pointsOf(xs, ys, n);
        return curveSet(handle)->SetPoints(points, index) ? 0 : kFailure;
    });
}

int qorGE_PushBackCurve(void* handle, const int* xs, const int* ys, int n)
{
    if (handle == nullptr)
        return -1;
    return guarded(kFailure, [&] {
        if (xs == nullptr || ys == nullptr)
            return kFailure;
        NCurvePoints points = pointsOf(xs, ys, n);
        return curveSet(handle)->PushBackCurve(points) ? 0 : kFailure;
    });
}

int qorGE_GetXMLCurve(void* handle, int index, char* buffer, size_t* length)
{
    if (handle == nullptr)
        return -1;
    return guarded(kFailure, [&] {
        if (length == nullptr)
            return kFailure;
        NXML xml;
        // A non-zero result goes back as it is, before *length or buffer is touched.
        if (const int result = curveSet(handle)->SaveToXML(xml, index))
            return result;
        std::ostringstream out;
        xml.SaveToStream(out, 255);
        const std::string text = out.str();
        // The extra 1 is for the terminating zero: a text of 300 bytes reports 301.
        if (buffer == nullptr) {
            *length = text.size() + 1;
            return 0;
        }
        if (*length < text.size() + 1)
            return kFailure;
        std::memcpy(buffer, text.c_str(), text.size() + 1);
        return 0;
    });
}

int qorGE_RasterCurve(void* handle, int index, int depth, int* table, size_t* size)
{
    if (handle == nullptr)
        return -1;
    return guarded(kFailure, [&] {
        // *size is only written, never read as a capacity, so the caller must size the table from
        // the depth. Depth 12 stores 0 and fails.
        if (size != nullptr) {
            *size = tableSize(depth);
            if (*size == 0)
                return kFailure;
        }
        if (table == nullptr)
            return 0;
        // Past this test depth is 8 or 16, which lets the choice below treat anything but 8 as 16.
        if (size == nullptr || tableSize(depth) == 0)
            return kFailure;
        NCurve* set = curveSet(handle);
        const bool done =
            depth == 8 ? set->RasterPoints8(table, index) : set->RasterPoints16(table, index);
        return done ? 0 : kFailure;
    });
}

void qorGE_DeleteCurveMap(void** handle)
{
    if (handle == nullptr)
        return;
    try {
        // Deleting through NCurve* runs the destructor, which a void* could not. A second call
        // with the same variable deletes null and does nothing, but other copies of the handle are
        // left dangling.
        delete curveSet(*handle);
        *handle = nullptr;
    }
    catch (...) {
    }
}

void qorGE_GetCurvesID(void* handle, int* ids, int capacity)
{
    if (handle == nullptr || ids == nullptr)
        return;
    try {
        std::vector<std::string> texts;
        curveSet(handle)->GetCurvesID(texts);
        // Entries past the last identifier keep their old values: capacity 5 with 2 curves writes
        // ids[0] and ids[1]. A negative capacity writes none.
        for (int i = 0; i < capacity && i < static_cast<int>(texts.size()); ++i)
            ids[i] = NString(texts[static_cast<size_t>(i)]).IntValue();
    }
    catch (...) {
    }
}

int qorGE_GetCurveType(void* handle)
{
    if (handle == nullptr)
        return -1;
    return guarded(-1, [&] { return curveSet(handle)->GetCurveType(); });
}

int qorGE_ReadCurve(const char* path, int index, int* table)
{
    return guarded(-1, [&] {
        if (path == nullptr || table == nullptr)
            return -1;
        const NPath file(path);
        if (!NFile(file).Exists())
            return -1;
        NCurve set(file);
        return set.RasterPoints16(table, index) ? 0 : -1;
    });
}

int qorGE_CurvesCount(const char* path)
{
    return guarded(-1, [&] {
        if (path == nullptr)
            return -1;
        const NPath file(path, 4);
        if (!NFile(file).Exists())
            return -1;
        // The temporary set lives until Count has returned.
        return NCurve(file).Count();
    });
}
