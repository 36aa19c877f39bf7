// NColorBaseXML.cpp (qorColor)

#include "NColorBaseXML.h"

#include "NString.h"

#include <list>
#include <sstream>

// Keeps an object's properties as attributes on the root of one XML document, mData, beside a
// second document, mDefaults, that reads fall back on. The number and char* accessors go through
// the NString overloads, so the lookup order and the creation of the root are each decided in one
// place. Writes touch mData alone. The two documents are merged only in a copy, when _save builds
// the result of Data.
QOR_IMPLEMENT_CREATABLE_CLASS(NColorBaseXML, NBaseObject)

NColorBaseXML::NColorBaseXML()
{
    // A virtual call made in a constructor runs this class's empty _init and not an override, so a
    // derived class has to call its own _init from its own constructor.
    _init();
}

NColorBaseXML::NColorBaseXML(NXML& element)
{
    // An exception from loading is swallowed and the element reset, so it does not leave the
    // constructor.
    try {
        SetData(element);
    }
    catch (...) {
        mData.Init();
    }
    _init();
}

NColorBaseXML::NColorBaseXML(const char* text, unsigned length)
{
    try {
        // Takes exactly length bytes, so the text needs no terminator.
        std::istringstream stream(std::string(text, length));
        NXML element;
        if (element.LoadFromStream(stream))
            SetData(element);
    }
    catch (...) {
        mData.Init();
    }
    _init();
}

NColorBaseXML::NColorBaseXML(const NColorBaseXML& other) : NBaseObject(other)
{
    _copy(other);
}

NColorBaseXML::~NColorBaseXML() = default;

std::string NColorBaseXML::MainKey()
{
    return "BaseObject";
}

NXML* NColorBaseXML::Data()
{
    // The caller owns the returned document and must delete it.
    NXML* out = new NXML;
    _save(*out);
    return out;
}

int NColorBaseXML::SetData(NXML& element)
{
    _load(element);
    return 0;
}

bool NColorBaseXML::Empty()
{
    std::string text;
    return mData.GetMainAttributesPtr() == nullptr || !mData.ValueAtKey(MainKey(), text);
}

bool NColorBaseXML::AttributeForKey(const std::string& name, NString& value)
{
    std::string text;
    // The null test comes first because a document without a root has no attributes to search.
    if (mData.GetMainAttributesPtr() != nullptr && mData.GetMainAttributeByName(name, text)) {
        value.Assign(text, 4);
        return true;
    }
    if (mDefaults.GetMainAttributesPtr() != nullptr
        && mDefaults.GetMainAttributeByName(name, text)) {
        value.Assign(text, 4);
        return true;
    }
    return false;
}

// On a miss the target stays untouched, so a caller can preset its own fallback before the call.
bool NColorBaseXML::AttributeForKey(const std::string& name, double* value)
{
    NString text;
    if (!AttributeForKey(name, text))
        return false;
    *value = text.DoubleValue();
    return true;
}

bool NColorBaseXML::AttributeForKey(const std::string& name, float* value)
{
    NString text;
    if (!AttributeForKey(name, text))
        return false;
    *value = text.FloatValue();
    return true;
}

bool NColorBaseXML::AttributeForKey(const std::string& name, int* value)
{
    NString text;
    if (!AttributeForKey(name, text))
        return false;
    *value = text.IntValue();
    return true;
}

bool NColorBaseXML::SetAttributeForKey(const std::string& name, NString& value)
{
    _makeRoot();
    return mData.SetAttributeForKey(MainKey(), name, value.Data(4));
}

bool NColorBaseXML::SetAttributeForKey(const std::string& name, char* value)
{
    NString text(value);
    return SetAttributeForKey(name, text);
}

bool NColorBaseXML::SetAttributeForKey(const std::string& name, double value)
{
    NString text;
    text.InitWithDoubleFP(value);
    return SetAttributeForKey(name, text);
}

bool NColorBaseXML::SetAttributeForKey(const std::string& name, float value)
{
    NString text;
    text.InitWithFloatFP(value);
    return SetAttributeForKey(name, text);
}

bool NColorBaseXML::SetAttributeForKey(const std::string& name, int value)
{
    NString text;
    text.InitWithInt(value);
    return SetAttributeForKey(name, text);
}

void NColorBaseXML::UpdateChecksum(NChecksum*)
{
}

NColorBaseXML& NColorBaseXML::operator=(const NColorBaseXML& other)
{
    if (&other != this)
        _copy(other);
    return *this;
}

bool NColorBaseXML::ObjectForKey(const std::string& key, NXML& out)
{
    // With the root "BaseObject" and the key "A" the path is "BaseObject.A".
    const std::string path = MainKey() + "." + key;
    if (mData.GetMainAttributesPtr() != nullptr && mData.GetObjectForKey(path, out, -1))
        return true;
    return mDefaults.GetMainAttributesPtr() != nullptr
           && mDefaults.GetObjectForKey(path, out, -1);
}

bool NColorBaseXML::SetObjectForKey(const std::string& key, NXML& in)
{
    _makeRoot();
    return mData.SetObjectForKey(MainKey() + "." + key, in);
}

void NColorBaseXML::_save(NXML& out)
{
    // An exception ends the merge silently, so the result may hold only part of the defaults.
    try {
        out = mData;
        if (out.GetMainAttributesPtr() == nullptr)
            out.Create(MainKey());
        std::list<NDataContainerAttributes>* defaults = mDefaults.GetMainAttributesPtr();
        if (defaults == nullptr)
            return;
        // The list belongs to the defaults document: copy it before writing elsewhere.
        const std::list<NDataContainerAttributes> pending(*defaults);
        // The root's name is read from the document, not from MainKey(), so a loaded element with
        // another root name still gets its defaults.
        const std::string root = out.GetMainKey();
        std::string present;
        for (const NDataContainerAttributes& attribute : pending) {
            // Stored values win: a default is added only where no attribute of that name exists.
            if (!out.GetMainAttributeByName(attribute.name, present))
                out.SetAttributeForKey(root, attribute.name, attribute.value);
        }
    }
    catch (...) {
    }
}

void NColorBaseXML::_load(NXML& element)
{
    mData = element;
}

void NColorBaseXML::_copy(const NColorBaseXML& other)
{
    mData = other.mData;
    mDefaults = other.mDefaults;
}

void NColorBaseXML::_makeRoot()
{
    // Creating the root only when there is none keeps attributes already loaded.
    if (mData.GetMainAttributesPtr() == nullptr)
        mData.Create(MainKey());
}
