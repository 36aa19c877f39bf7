// NColorCurve.cpp (qorColor)

#include "NColorCurve.h"

#include "NFile.h"
#include "NLogMessage.h"
#include "NPath.h"
#include "NString.h"

#include <cstdlib>

QOR_IMPLEMENT_CREATABLE_CLASS(NColorCurve, NColorBaseXML)

namespace {

const unsigned long kInvert = 4;
const int kTableSize = 65536;

// Takes the line from the caller so that the log points at the failing step. Despite the FATAL
// label, control returns and loading goes on to report false.
void logCurve(int line, const char* format, const std::string& path)
{
    NLogMessage message(__FILE__, line, "_loadCurve", "FATAL");
    message.messageSave(format, path.c_str());
}

}   // namespace

NColorCurve::NColorCurve()
{
    _init();
}

NColorCurve::NColorCurve(NXML& element) : NColorBaseXML(element)
{
    _init();
}

NColorCurve::NColorCurve(const char* text, unsigned length) : NColorBaseXML(text, length)
{
    _init();
}

NColorCurve::NColorCurve(NPath& file)
{
    _init();
    NString alias(file.Data(4), 4);   // the path text is UTF-8
    // Both attributes must be set before the load, because _loadCurve reads the path back from
    // "Alias".
    SetAttributeForKey("Alias", alias);
    SetAttributeForKey("index", 0);
    // Without a resolver a missing file is only logged. The result is dropped here, so callers
    // find out through Exists().
    _loadCurve(nullptr, nullptr);
}

NColorCurve::NColorCurve(const NColorCurve& other) : NColorBaseXML(other), mCurve(other.mCurve)
{
}

NColorCurve& NColorCurve::operator=(const NColorCurve& other)
{
    if (&other != this) {
        // The base part and the curve set are copied separately; leaving out either would pair
        // attributes with another object's curves.
        _copy(other);
        mCurve = other.mCurve;
    }
    return *this;
}

NColorCurve::~NColorCurve() = default;

std::string NColorCurve::MainKey()
{
    return "Curve";
}

// Adds nothing to the checksum, so a change of curve does not show in it through this method.
void NColorCurve::UpdateChecksum(NChecksum*)
{
}

int NColorCurve::SetData(NXML& element, NameResolver resolver, void* context)
{
    _load(element);
    // A file that loads takes precedence, and the inline points are then not looked at. Without
    // either source, mCurve keeps its earlier contents.
    if (_loadCurve(resolver, context))
        return 0;
    NXML inline_;
    if (mData.GetObjectForKey("Curve.Curve", inline_, -1))
        mCurve.LoadFromXML(inline_);
    return 0;
}

bool NColorCurve::Exists()
{
    return mCurve.Count() > 0;
}

int NColorCurve::RasterPoints(int* table, int count, unsigned long flags)
{
    // A null table is refused with the same code as a short one. Larger counts are accepted, so
    // the table must really hold count entries.
    if (count < kTableSize || table == nullptr)
        return -1;
    try {
        int index = 0;
        AttributeForKey("index", &index);
        if (!mCurve.RasterPoints16(table, index))
            return -2;
        if (flags & kInvert) {
            // Inversion runs after the raster and in place: 20000 becomes 45535.
            for (int i = 0; i < count; ++i)
                table[i] = 65535 - table[i];
        }
        return 0;
    }
    catch (...) {
    }
    return -108;
}

// Loads a new curve set from the path; it replaces the curve only when it loaded.
bool NColorCurve::_loadFrom(const std::string& path)
{
    // Loading into a local keeps a failed read from damaging the current curves. A zero return is
    // not enough; the set must also have a map.
    NCurve loaded;
    const NPath file(path, 4);
    if (loaded.LoadFromFile(file) == 0 && loaded.map() != nullptr) {
        mCurve = loaded;
        return true;
    }
    logCurve(__LINE__, "Can't load curve file '%s'.", path);
    return false;
}

bool NColorCurve::_loadCurve(NameResolver resolver, void* context)
{
    try {
        NString alias;
        // An element without an alias is a normal case for inline curves, so it returns without
        // logging.
        if (!AttributeForKey("Alias", alias))
            return false;
        const std::string path = alias.Data(4);
        // A file that exists but fails to load ends the search here; the resolver is asked only
        // when the path itself is missing.
        if (NFile(path, 4).Exists())
            return _loadFrom(path);
        if (resolver != nullptr) {
            char* resolved = nullptr;
            const std::string marked = alias.DataBOM(4);
            const int found = resolver(marked.c_str(), marked.c_str(), &resolved, context);
            // The answer is copied into a string before the buffer is released.
            const std::string answer =
                found > 0 && resolved != nullptr ? NString::RemoveBOMEncoding(resolved) : "";
            // The resolver hands over ownership of the buffer, which must come from malloc or a
            // relative. Freeing null is harmless, so this runs whether or not a name was found.
            std::free(resolved);
            if (found > 0)
                return _loadFrom(answer);
        }
        logCurve(__LINE__, "Curve file '%s' not found.", path);
    }
    catch (...) {
    }
    return false;
}
