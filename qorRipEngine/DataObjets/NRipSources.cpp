// NRipSources.cpp (qorRipEngine)

#include "NRipSources.h"

#include "NDataContainer.h"
#include "NDataContainerArray.h"
#include "NErrorHandler.h"
#include "NException.h"
#include "NRObject.h"
#include "NRipJob.h"
#include "QorRipEngineExceptions.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

// Owns the job's list of source elements and passes each load, save, refactor and export on to
// them. Loading lifts the "Source" children out of the element's data into NRipSource objects;
// saving puts their data back into the copy that the base class wrote. The folder and resolver
// kept here are handed to each source as it is loaded. Refactor makes a working copy first and
// then refactors the sources, and Unrefactor undoes this and goes on to the parent element.
// Variables are answered from a source's attributes, then from the job's cached object.
QOR_IMPLEMENT_CREATABLE_CLASS(NRipSources, NRipBaseObject)

namespace {

const char* const kSourcesName = "Sources";
// The buffer a cached source object writes a variable's value into.
constexpr unsigned long kProviderBufferSize = 20248;

bool equalsNoCase(const std::string& a, const char* b)
{
    return strcasecmp(a.c_str(), b) == 0;
}

// Whether a source goes into the saved document: not when "Temporay" holds a word that is not
// one of the false words.
bool isSaved(NRipSource& source)
{
    // A missing or empty attribute means the source is saved.
    NString temporary;
    if (!source.AttributeForKey("Temporay", temporary, 0) || temporary.Empty())
        return true;
    return NRipBaseObject::IsOffWord(temporary);
}

} // namespace

// ---- Construction and copy ------------------------------------------------------------------

NRipSources::NRipSources() : NRipBaseObject(kSourcesName, nullptr)
{
    // Bit 1 of the replace mode makes _dataProviderValue answer an unknown attribute with empty
    // text instead of failing.
    SetReplaceMode(1);
}

NRipSources::NRipSources(NPath& folder, NBaseObject* parentObject, NRipSourceResolver fn,
                         void* data)
    : NRipBaseObject(kSourcesName, parentObject), parentURL(folder), resolver(fn),
      resolverData(data)
{
    SetReplaceMode(1);
}

NRipSources::NRipSources(NDataContainer* data, NPath& folder, NBaseObject* parentObject,
                         NRipSourceResolver fn, void* userData)
    : NRipBaseObject(kSourcesName, parentObject), parentURL(folder), resolver(fn),
      resolverData(userData)
{
    SetReplaceMode(1);
    // Comes last because the load passes parentURL, resolver and resolverData to the sources it
    // creates.
    _load(data);
}

NRipSources::NRipSources(const NRipSources& source, NBaseObject* parentObject)
    : NRipBaseObject(kSourcesName, parentObject)
{
    SetReplaceMode(1);
    _copy(source);
}

NRipSources::~NRipSources()
{
    _dispose();
    _deleteSources();
}

void NRipSources::_deleteSources()
{
    for (NRipSource* source : sources)
        delete source;
    sources.clear();
}

void NRipSources::_copy(const NRipSources& source)
{
    // Copying onto itself would delete the very sources that are about to be read.
    if (&source == this)
        return;
    NRipBaseObject::_copy(source);
    parentURL = source.parentURL;
    resolver = source.resolver;
    resolverData = source.resolverData;
    _deleteSources();
    for (NRipSource* item : source.sources) {
        // Created through the runtime class, so a source of a derived class keeps its type. The
        // unique_ptr frees an object that turns out not to be an NRipSource; such an item is left
        // out of the copy.
        std::unique_ptr<NBaseObject> made(item->GetRuntimeClass()->CreateObject());
        auto* copy = dynamic_cast<NRipSource*>(made.get());
        if (!copy)
            continue;
        made.release();
        copy->Clone(*item);
        // The copy belongs to this list, not to the one it was copied from.
        copy->SetParent(this);
        copy->AddObservers();
        sources.push_back(copy);
    }
}

void NRipSources::Clone(NRipBaseObject& source)
{
    // A source of another class hands over only its base part. Exceptions end here, so the caller
    // gets no sign of a copy that broke off.
    try {
        if (auto* other = dynamic_cast<NRipSources*>(&source))
            _copy(*other);
        else
            NRipBaseObject::_copy(source);
    }
    catch (...) {
    }
}

NRipSources& NRipSources::operator=(const NRipSources& source)
{
    _copy(source);
    return *this;
}

// ---- Load and save --------------------------------------------------------------------------

int NRipSources::SetData(NDataContainer* data)
{
    return _load(data);
}

int NRipSources::_load(NDataContainer* data)
{
    try {
        if (!data)
            return -1;
        // The old content goes before the new data is read, so a failed load does not bring the
        // previous list back.
        _dispose();
        _deleteSources();
        if (NRipBaseObject::_load(data) != 0)
            return -1;
        NDataContainer* loaded = _getById(0);
        NDataContainerArray children;
        loaded->GetObjectsForKey(kSourcesName, children);
        std::list<std::string> names;
        for (NDataContainer* child : children) {
            if (!child)
                continue;
            // The name is matched without regard to case, but removal needs the keys as written,
            // so each spelling found, such as "Source" and "source", is collected once.
            const std::string name = child->GetMainKey();
            if (!equalsNoCase(name, "Source"))
                continue;
            PushBack(new NRipSource(child, parentURL, this, resolver, resolverData));
            if (std::find(names.begin(), names.end(), name) == names.end())
                names.push_back(name);
        }
        // From here the objects hold the sources. Left in the data, the children would be written
        // twice by _save, once by the base class and once from the list.
        if (!names.empty())
            loaded->RemoveObjectForKey(kSourcesName, names);
        return 0;
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (...) {
    }
    return -1;
}

NDataContainer* NRipSources::GetData(int which)
{
    NDataContainer* copy = nullptr;
    return _save(&copy, which) == 0 ? copy : nullptr;
}

int NRipSources::_save(NDataContainer** out, int which)
{
    // The base class creates the container in *out that the sources are inserted into, so it has
    // to run first.
    const int result = NRipBaseObject::_save(out, which);
    if (result != 0)
        return result;
    try {
        if (sources.empty())
            return 0;
        NDataContainerArray written;
        for (NRipSource* source : sources) {
            if (!isSaved(*source))
                continue;
            if (NDataContainer* data = source->GetData(which))
                written.push_back(data);
        }
        if (!written.empty())
            (*out)->InsertObjectsIntoKey(kSourcesName, written);
        return 0;
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (...) {
    }
    return -1;
}

// ---- The list -------------------------------------------------------------------------------

NRipSource* NRipSources::operator[](unsigned index) const
{
    return index < sources.size() ? sources[index] : nullptr;
}

void NRipSources::PushBack(NRipSource* source)
{
    if (!source)
        return;
    // The list takes ownership: _deleteSources deletes the source later, so the caller must not.
    source->SetParent(this);
    sources.push_back(source);
}

void NRipSources::Clear()
{
    NRipBaseObject::Clear();
    _deleteSources();
}

bool NRipSources::Empty(int which)
{
    return NRipBaseObject::Empty(which) && sources.empty();
}

NString NRipSources::NewSourceId()
{
    int largest = 0;
    for (NRipSource* source : sources) {
        int id = 0;
        if (source->AttributeForKey("Id", &id, 1))
            largest = std::max(largest, id);
    }
    // One above the largest number in use: ids 1 and 4 give "5", and an empty list gives "1". Gaps
    // are not filled.
    return NString(NString::StringWithInt(largest + 1), 4);
}

NRipSource* NRipSources::SourceById(const NString& id)
{
    const std::string wanted = id.Data(4);
    for (NRipSource* source : sources) {
        NString value;
        // Ids are compared as text without regard to case, so "a1" finds "A1"; with duplicates the
        // first in the list wins.
        if (source->AttributeForKey("Id", value, 1) && equalsNoCase(value.Data(), wanted.c_str()))
            return source;
    }
    return nullptr;
}

void NRipSources::SetParentURL(NPath& path)
{
    parentURL = path;
    for (NRipSource* source : sources)
        source->SetParentURL(path);
}

// ---- Passes ---------------------------------------------------------------------------------

int NRipSources::Refactor(unsigned long flags, NRipBasePtrArray* scope)
{
    // An existing working copy means the refactor was already done, so a repeated call succeeds
    // without touching the sources.
    if (_getById(1))
        return 0;
    const int result = NRipBaseObject::Refactor(flags, scope);
    if (result != 0)
        return result;
    return _checkSources(flags, scope);
}

int NRipSources::_checkSources(unsigned long flags, NRipBasePtrArray* scope)
{
    try {
        for (NRipSource* source : sources) {
            NString id;
            // An id is required before a source is refactored. The first source that lacks one or
            // fails ends the pass with -1, and those after it are not reached.
            if (!source->AttributeForKey("Id", id, 0))
                throw QorRuntimeException("Source ID not found", 0);
            if (source->Refactor(flags, scope) != 0)
                return -1;
        }
        return 0;
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (...) {
    }
    return -1;
}

void NRipSources::Unrefactor(unsigned long flags)
{
    if (!_getById(1))
        return;
    NRipBaseObject::Unrefactor(flags);
    // The sources are undone only when bit 1 of the flags is set, whereas the parent element is
    // told in either case.
    if (flags & 1)
        for (NRipSource* source : sources)
            source->Unrefactor(flags);
    if (NRipBaseObject* up = _parentElement())
        up->Unrefactor(flags);
}

int NRipSources::Export(NPath& folder, NString& name, unsigned long flags,
                        NRipBasePtrArray* scope)
{
    for (NRipSource* source : sources) {
        try {
            NString temporary;
            // Saving asks for an off word and exporting for an on word, so a word that is neither
            // keeps the source out of the saved document but not out of the export.
            if (source->AttributeForKey("Temporay", temporary, 0) && IsOnWord(temporary))
                continue;
            if (source->Export(folder, name, flags, scope) != 0)
                return -1;
        }
        catch (const NException& e) {
            NErrorHandler::handle(e);
            return -1;
        }
        catch (...) {
            return -1;
        }
    }
    return 0;
}

// ---- Variables ${SourceID@n.attribute} ------------------------------------------------------

int NRipSources::ReplaceValue(NString& key, NString& value, int, unsigned long flags)
{
    try {
        NString head;
        NString attribute(std::string(), 4);
        // Stays -1 when the key carries no position, which then leads to the "not found" report.
        int position = -1;
        DecomposeKey(key, head, attribute, &position);
        // A key for some other provider is turned down with -1 but without a report.
        if (!equalsNoCase(head.Data(), "SourceID"))
            return -1;
        NRipSource* source = position >= 0 ? (*this)[static_cast<unsigned>(position)] : nullptr;
        if (source) {
            // The element's own attribute takes precedence; the cached object is asked only when
            // the element has none.
            if (source->AttributeForKey(attribute.Data(), value, 1))
                return 0;
            if (_dataProviderValue(position, attribute, value, flags) == 0)
                return 0;
        }
        throw QorRuntimeException("NRipSources::_provider of var '" + key.Data(4) + "' not found",
                                  0);
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (...) {
    }
    return -1;
}

// The value that the job's cached source object with the id "n" gives for the attribute.
int NRipSources::_dataProviderValue(int position, NString& attribute, NString& value,
                                    unsigned long flags)
{
    auto* job = dynamic_cast<NRipBaseObject*>(ParentKindOf(NRipJob::GetThisClass()));
    if (!job)
        return -1;
    NRObject* object = job->GetSourceObjectByID(NString(NString::StringWithInt(position), 4));
    if (!object)
        return -1;
    std::vector<char> buffer(kProviderBufferSize, 0);
    unsigned long length = kProviderBufferSize;
    const std::string name = attribute.Data(4);
    if (object->DataProvider(name.c_str(), buffer.data(), &length) == 0) {
        // Keeps the reads below inside the buffer if the provider reports a length larger than it
        // was given.
        length = std::min(length, kProviderBufferSize);
        if (length == 0)
            value.Assign(std::string(), 4);
        else if (buffer[length - 1] != 0)
            value.Assign(std::string(buffer.data(), length), 4);
        else
            value.Assign(std::string(buffer.data()), 4);
        return 0;
    }
    // Flags of 0 fall back on the element's own mode, which the constructors set to 1, so the
    // result is empty text. Flags of 2 lack the bit, so -1 is returned and ReplaceValue reports
    // the variable.
    const unsigned long mode = flags ? flags : static_cast<unsigned long>(ReplaceMode());
    if (mode & 1) {
        value.Assign(std::string(), 4);
        return 0;
    }
    return -1;
}
