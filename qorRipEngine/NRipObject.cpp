// NRipObject.cpp (qorRipEngine)

#include "NRipObject.h"

#include "NRImagePDF.h"
#include "NRipJob.h"
#include "NRipTransform.h"
#include "NRipTransformManager.h"

#include "NDataContainer.h"
#include "NDataContainerArray.h"
#include "NErrorHandler.h"
#include "NException.h"
#include "NNotification.h"
#include "NNotificationCenter.h"
#include "NRipValidationManager.h"
#include "NRipValidator.h"
#include "NUnitConvert.h"
#include "NXML.h"
#include "QorRipEngineExceptions.h"
#include "QorVImage.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <iterator>
#include <list>
#include <memory>
#include <typeinfo>
#include <utility>

// Loads one placed object from its element, writes it back, answers questions about its attributes
// and computes how its source image lands on the output. A load puts the attributes in container 0
// and gives the transforms and three child elements to a manager and to sub-elements; a save joins
// them again, as a document or as borrowed pieces composed into a larger one. Accessors such as
// GetId read container 1, the working copy, so they belong between Refactor and Unrefactor.
// ComputeMatrix builds on GetBounds, the inside box and the rotation. While observing, the object
// also receives matrix notifications.
QOR_IMPLEMENT_CREATABLE_CLASS(NRipObject, NRipTransformable)

namespace
{

// The null pointer ends each of these word lists, so a new word goes before it.
const char* const sMaintainAspectRatio[] = {"yes", "no", "true", "false", nullptr};
const char* const sFitMode[] = {"none", "auto", nullptr};
const char* const sBlending[] = {"normal", "multiply", "screen", nullptr};
const char* const sInterpolate[] = {"default", "nearest", "bilinear", "bicubic", nullptr};
const char* const sScale[] = {"after", "before", "clip", nullptr};
const char* const sRapport[] = {"none", "rapport", nullptr};
const char* const sAutoreResize[] = {"none", "auto", nullptr};
const char* const sAutoreResizeProp[] = {"left", "top", "right", "bottom", "width", "height",
                                         nullptr};

const std::pair<int, int> kId(0, INT_MAX);
const std::pair<double, double> kPositive(0, DBL_MAX);
const std::pair<double, double> kAny(-DBL_MAX, DBL_MAX);
const std::pair<double, double> kDegrees(0, 360);
const std::pair<double, double> kPercent(0, 100);

const int kRequired = kValidatorRequired | kValidatorReserved;
const int kLength = kValidatorUnits | kValidatorReserved;
const int kPlain = kValidatorReserved;
const int kWords = kValidatorList | kValidatorReserved;

// An attribute's text names an ASCII word, ASCII case aside, as NString::CompareNoCase tells,
// without making an NString of the word and converting it for every read.
bool isWord(const NString& text, const char* word)
{
    for (const char* c = text.Data().c_str();; ++c, ++word) {
        const char a = *c >= 'A' && *c <= 'Z' ? char(*c - 'A' + 'a') : *c;
        const char b = *word >= 'A' && *word <= 'Z' ? char(*word - 'A' + 'a') : *word;
        if (a != b)
            return false;
        // Both characters are equal at this point, so a zero means both texts ended together. A
        // mere beginning, such as "aft" for "after", has already failed at the terminator.
        if (a == 0)
            return true;
    }
}

// Builds a fresh exception value for each schema row, which gives it to the validator for values
// outside the range.
QorOutOfRangeException range()
{
    return QorOutOfRangeException(QorOutOfRangeException::eCode);
}

QorArgumentNotValidException word()
{
    return QorArgumentNotValidException(QorArgumentNotValidException::eCode);
}

// The schema of "Object".
const NRipValidationManager validations[] = {
    {"Object", "Id", kRequired, kId, range()},
    {"Object", "top", kLength, kPositive, range()},
    {"Object", "left", kLength, kPositive, range()},
    {"Object", "width", kLength, kPositive, range()},
    {"Object", "height", kLength, kPositive, range()},
    {"Object", "SourceID", kPlain, kId, range()},
    {"Object", "insideWidth", kLength, kPositive, range()},
    {"Object", "insideHeight", kLength, kPositive, range()},
    {"Object", "insideTop", kLength, kAny, range()},
    {"Object", "insideLeft", kLength, kAny, range()},
    {"Object", "MaintainAspectRatio", kPlain, sMaintainAspectRatio, word()},
    {"Object", "fitMode", kPlain, sFitMode, word()},
    {"Object", "blendMode", kPlain, sBlending, word()},
    {"Object", "rotation", kPlain, kDegrees, range()},
    {"Object", "alpha", kPlain, kPercent, range()},
    {"Object", "interpolationMethod", kPlain, sInterpolate, word()},
    {"Object", "scale", kPlain, sScale, word()},
    {"Object", "repeat", kPlain, sRapport, word()},
    {"Object", "autoResizeMethod", kPlain, sAutoreResize, word()},
    {"Object", "autoResizeMask", kWords, sAutoreResizeProp, word()},
    {},
};

// The children that load takes out of container 0 into the managers and the sub-elements.
const char* const kTakenChildren[] = {"Transformations", "SourceSize", "SourceOffset",
                                      "RapportInfo"};

// The notifications an object observes, with their handlers.
struct Observed
{
    const char* name;
    NObserver::Callback handler;
};

// Adding and removing both walk this table, so a new row is registered and taken back without
// further code.
const Observed kObserved[] = {
    {"PageMatrixChanged", &NRipObject::OnGlobalMatrixChanged},
    {"LocalMatrixChanged", &NRipObject::OnLocalMatrixChanged},
    {"RestoreDefaultMatrix", &NRipObject::OnRestoreDefaultMatrix},
};

bool equalsNoCase(const std::string& a, const char* b)
{
    return strcasecmp(a.c_str(), b) == 0;
}

// The callback for EnumKeys; `names` must be the address of a std::list of strings, since the cast
// cannot check it.
int collectName(const std::string& name, void* names)
{
    static_cast<std::list<std::string>*>(names)->push_back(name);
    return 0;
}

// 2.5 gives 3 and -2.5 gives -3. The result stays a double, so large values are not limited by an
// integer type.
double roundHalfAway(double v)
{
    return std::trunc(v >= 0 ? v + 0.5 : v - 0.5);
}

// A factor rounded to four decimals, half away from zero, compared with 1.
bool isUnit(double factor)
{
    // 1.00004 rounds to 1 and counts as no scaling, while 1.00006 rounds to 1.0001 and does not.
    return roundHalfAway(factor * 10000) / 10000 == 1;
}

double toPixels(double points, double resolution)
{
    return NUnitConvert::unit2unit(points, resolution, kUnitPoint, kUnitPixel);
}

// Writes the unit out, so the text does not depend on how a bare number would be read.
std::string pointsText(double value)
{
    return NString::StringWithDoubleFP(value) + " points";
}

} // namespace

// ---- Construction and lifetime --------------------------------------------------------------

NRipObject::NRipObject()
    : NRipTransformable("Object", nullptr),
      sourceSize(nullptr, this),
      sourceOffset(nullptr, this),
      rapportInfo(nullptr, this)
{
    _init();
}

NRipObject::NRipObject(NBaseObject* parent)
    : NRipTransformable("Object", parent),
      sourceSize(nullptr, this),
      sourceOffset(nullptr, this),
      rapportInfo(nullptr, this)
{
    _init();
}

NRipObject::NRipObject(const std::string& name, NBaseObject* parent)
    : NRipTransformable(name, parent),
      sourceSize(nullptr, this),
      sourceOffset(nullptr, this),
      rapportInfo(nullptr, this)
{
    _init();
}

NRipObject::NRipObject(NDataContainer* data, NBaseObject* parent)
    : NRipTransformable("Object", parent),
      sourceSize(nullptr, this),
      sourceOffset(nullptr, this),
      rapportInfo(nullptr, this)
{
    _init();
    // The result of the load is not kept. SetData does the same load and returns it.
    _load(data);
}

// The new object takes the element name of the source but its own parent, and registers its own
// observers.
NRipObject::NRipObject(const NRipObject& source, NBaseObject* parent)
    : NRipTransformable(source.MainKey(), parent),
      sourceSize(nullptr, this),
      sourceOffset(nullptr, this),
      rapportInfo(nullptr, this)
{
    _init();
    _copy(source);
}

NRipObject::~NRipObject()
{
    NRipTransformable::_dispose();
    // The notification centre was given this pointer, so it must be withdrawn before the object is
    // gone.
    _removeObservers();
}

// The sub-elements are constructed with the object as parent, so that their empty documents
// share its name pool instead of making one each.
void NRipObject::_init()
{
    _addObservers();
}

void NRipObject::_copy(const NRipObject& source)
{
    // Copying onto itself would have the base part and the sub-elements read from what they are
    // writing.
    if (&source == this)
        return;
    NRipTransformable::_copy(source);
    sourceSize = source.sourceSize;
    sourceOffset = source.sourceOffset;
    rapportInfo = source.rapportInfo;
}

void NRipObject::Clone(NRipBaseObject& source)
{
    try {
        // A source of another kind has no sub-elements to copy, so only the base part is taken.
        if (auto* object = dynamic_cast<NRipObject*>(&source))
            _copy(*object);
        else
            NRipTransformable::Clone(source);
    }
    catch (...) {
    }
}

void NRipObject::_clear()
{
    NRipTransformable::_clear();
    sourceSize.Clear();
    sourceOffset.Clear();
    rapportInfo.Clear();
}

void NRipObject::_dispose()
{
    NRipTransformable::_dispose();
}

// ---- Load and save --------------------------------------------------------------------------

int NRipObject::SetData(NDataContainer* data)
{
    return _load(data);
}

int NRipObject::_load(NDataContainer* data)
{
    // The caller keeps `data`; container 0 becomes a copy of it. _adopt is the variant that takes
    // the container over.
    return data ? _loadFrom(*data, nullptr) : -1;
}

int NRipObject::_adopt(NDataContainer* data)
{
    // Ownership is taken before anything else, so the container is freed on each path where
    // _loadFrom does not install it as container 0.
    std::unique_ptr<NDataContainer> owned(data);
    return data ? _loadFrom(*data, std::move(owned)) : -1;
}

// The load proper. An adopted container (`owned`, which is `data`) becomes container 0;
// otherwise container 0 is a copy.
int NRipObject::_loadFrom(NDataContainer& data, std::unique_ptr<NDataContainer> owned)
{
    try {
        NRipTransformable::_dispose();
        // Taken now as a string of its own, because the keys below and the later removal need it.
        const std::string root = data.GetMainKey();
        // Removal compares names exactly: remove them as the document writes them.
        std::list<std::string> children;
        data.EnumKeys(root, collectName, &children);
        std::list<std::string> taken;
        // Matching ignores case, but the list keeps the document's spelling: "transformations" is
        // recorded as written, since the removal would not find "Transformations".
        for (const std::string& name : children)
            for (const char* wanted : kTakenChildren)
                if (equalsNoCase(name, wanted))
                    taken.push_back(name);
        // The taken children are not copied into container 0; an adopted container loses them
        // once the parts are read. Container 0 is in place first: the transforms made by the
        // load keep their names in its pool.
        const bool adopted = owned != nullptr;
        _setById(0, adopted ? owned.release() : NewCopyWithout(data, taken).release());
        // Removes the taken children from an adopted container. It is called after success and
        // after failure, so container 0 does not keep them beside the manager and the
        // sub-elements.
        auto settle = [&] {
            if (adopted && !taken.empty())
                _getById(0)->RemoveObjectForKey(root, taken);
        };
        try {
            // For an adopted container `data` is container 0 itself. The children must still be in
            // it here, which is why the removal waits until this call has ended.
            _loadParts(data, root, adopted);
        }
        catch (...) {
            settle();
            throw;
        }
        settle();
        // The schema check runs on the finished container 0, and its result is the result of the
        // load.
        return Validate(0);
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (...) {
    }
    return -1;
}

// Manager 0 and the sub-elements from the element as written; throws on failure.
void NRipObject::_loadParts(NDataContainer& data, const std::string& root, bool taking)
{
    // Only an exact NXML that the object has adopted may have its children moved out. A borrowed
    // container must stay as the caller gave it, and a derived class may behave differently, so
    // both are copied from instead.
    auto* own = taking && typeid(data) == typeid(NXML) ? static_cast<NXML*>(&data) : nullptr;
    // One container receives each child element in turn and is handed to its sub-element before
    // the next one is fetched.
    std::unique_ptr<NDataContainer> scratch = NewContainerLike(data);
    ResetTransformationManager(0);
    // The thrown number passes through the clean-up in _loadFrom, ends in its catch-all and
    // becomes -1, so the exact value is not passed on.
    if (const int result = transformManager0->SetData(&data))
        throw result;

    NRipBaseObject* const subs[] = {&sourceSize, &sourceOffset, &rapportInfo};
    for (NRipBaseObject* sub : subs) {
        const std::string key = root + "." + sub->MainKey();
        // Moving the child out is tried first, since it saves a copy. If that is not possible, the
        // element is fetched in the ordinary way. A child found by neither call leads to no
        // SetData.
        if ((own && own->TakeObjectForKey(key, *scratch, -1)) ||
            data.GetObjectForKey(key, *scratch, -1))
            sub->SetData(scratch.get());
    }
}

// The caller owns the container returned; null stands for any failure of _save.
NDataContainer* NRipObject::GetData(int which)
{
    NDataContainer* out = nullptr;
    return _save(&out, which) == 0 ? out : nullptr;
}

int NRipObject::_save(NDataContainer** out, int which)
{
    if (!out)
        return -1;
    // `list` owns the document that parts.replacement points to, so it has to live until the
    // insertion below is done.
    NXML::Composition parts;
    std::unique_ptr<NDataContainer> list;
    // Done before the base class creates the output, so a failure here leaves nothing to free.
    if (const int result = _saveParts(which, parts, list))
        return result;
    if (const int result = NRipBaseObject::_save(out, which))
        return result;
    try {
        const std::string root = (*out)->GetMainKey();
        // A replacement exists only when the manager has transforms. Without one, the element is
        // written as the base class saved it.
        if (parts.replacement)
            (*out)->SetObjectForKey(root + ".Transformations", *parts.replacement);
        // The insertion copies the sub-elements' own containers: the list only borrows them
        // (a GetData copy first would be one copy more).
        NDataContainerArray subs;
        // Sets the borrowed entries to null before the array goes. Locals are destroyed in reverse
        // order, so this must be declared after `subs`; the other way round, the array would
        // delete containers that belong to the sub-elements. As a destructor it also works when
        // the insertion throws.
        struct Borrowed
        {
            NDataContainerArray& list;
            ~Borrowed()
            {
                for (NDataContainer*& data : list)
                    data = nullptr;
            }
        } borrowed{subs};
        subs.insert(subs.end(), parts.appended.begin(), parts.appended.end());
        if (!subs.empty())
            (*out)->InsertObjectsIntoKey(root, subs);
        return 0;
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (...) {
    }
    // A half-built document is not handed out: it is freed and the caller's pointer is cleared.
    delete *out;
    *out = nullptr;
    return -1;
}

namespace
{

// Appends `element` to `list`; with `wrapper`, an element of that name stands for its children,
// which are appended instead.
void appendFlattened(std::unique_ptr<NDataContainer> element, const char* wrapper,
                     NDataContainerArray& list)
{
    // The wrapper itself is freed on return and only its children go on. Any other element passes
    // its ownership to the list.
    if (wrapper && equalsNoCase(element->GetMainKey(), wrapper))
        element->GetObjectsForKey(element->GetMainKey(), list);
    else
        list.push_back(element.release());
}

} // namespace

bool NRipObject::_saveChildrenInto(NDataContainer& out, const std::string& key,
                                   const std::vector<NRipBaseObject*>& children, int which,
                                   const char* wrapper)
{
    // Each element in order: a plain object's parts, or another child's own data (held).
    struct Entry
    {
        // `parts` points into `list`, so an entry must live until the composition is written.
        // Moving an entry is harmless to these pointers, because the unique_ptr keeps its document
        // at the same address.
        NRipObject* object = nullptr;
        NXML::Composition parts;
        std::unique_ptr<NDataContainer> list;
    };
    std::vector<Entry> entries;
    entries.reserve(children.size());
    // Owns the documents of children that are not plain objects; their entries only point at them.
    NDataContainerArray held;
    // Composition exists only for an exact NXML output. Otherwise each child goes through GetData
    // and the last step of this method.
    auto* xml = typeid(out) == typeid(NXML) ? static_cast<NXML*>(&out) : nullptr;
    for (NRipBaseObject* child : children) {
        auto* object = dynamic_cast<NRipObject*>(child);
        // Only the plain kind: a derived one may write its data otherwise.
        if (xml && object && typeid(*object) == typeid(NRipObject)) {
            Entry entry;
            entry.object = object;
            // A plain object lends its containers instead of building a document. One that fails
            // adds no entry, and the remaining children are still written.
            if (object->_saveParts(which, entry.parts, entry.list) == 0)
                entries.push_back(std::move(entry));
            continue;
        }
        std::unique_ptr<NDataContainer> data(child->GetData(which));
        if (!data)
            continue;
        // The old size marks where this child's elements begin, since a flattened wrapper can add
        // none, one or several. Each gets an entry of its own, which keeps the order of the
        // children.
        const size_t before = held.size();
        appendFlattened(std::move(data), wrapper, held);
        for (auto item = std::next(held.begin(), static_cast<ptrdiff_t>(before));
             item != held.end(); ++item) {
            entries.emplace_back();
            entries.back().parts.source = *item;
        }
    }
    // Nothing to write counts as success, and `out` is not touched.
    if (entries.empty())
        return true;
    if (xml) {
        std::list<NXML::Composition> parts;
        // Copies only the pointers; `entries` and `held` keep the containers alive during the
        // call.
        for (const Entry& entry : entries)
            parts.push_back(entry.parts);
        if (xml->InsertComposedIntoKey(key, parts))
            return true;
    }
    // Not composed (another kind of container, or an element too deep): each element as a
    // document of its own, as GetData gives it.
    NDataContainerArray items;
    for (Entry& entry : entries) {
        if (!entry.object) {
            // Moves the element from `held` to `items` and clears the old slot, so that just one
            // of the two arrays owns it.
            auto item = std::find(held.begin(), held.end(), entry.parts.source);
            items.push_back(*item);
            *item = nullptr;
        }
        else if (NDataContainer* data = entry.object->GetData(which)) {
            appendFlattened(std::unique_ptr<NDataContainer>(data), wrapper, items);
        }
    }
    return items.empty() || out.InsertObjectsIntoKey(key, items);
}

int NRipObject::_saveParts(int which, NXML::Composition& parts,
                           std::unique_ptr<NDataContainer>& owned)
{
    // Both results are emptied first, so a caller that reuses them does not see pointers from an
    // earlier call.
    parts = NXML::Composition();
    owned.reset();
    NDataContainer* base = _getById(which);
    // A container number that is not loaded is an error, not an empty element.
    if (!base)
        return -1;
    try {
        NRipTransformManager* manager = GetTransformationManager(which);
        if (manager && !manager->GetTransformationsPtr()->empty()) {
            NDataContainerArray items;
            for (NRipTransform* transform : *manager->GetTransformationsPtr()) {
                std::unique_ptr<NDataContainer> data(transform->GetData(0));
                if (!data)
                    continue;
                // A nested list is written as its children, one level flatter.
                if (equalsNoCase(data->GetMainKey(), "Transformations")) {
                    NDataContainerArray nested;
                    data->GetObjectsForKey("Transformations", nested);
                    // Ownership moves to `items`. Without clearing the slot, `nested` would delete
                    // the same child when it goes.
                    for (NDataContainer*& child : nested) {
                        items.push_back(child);
                        child = nullptr;
                    }
                }
                else {
                    items.push_back(data.release());
                }
            }
            // Made even when no transform delivered data: an empty list then replaces the one in
            // the source, instead of letting the source's own stand.
            owned = NewDocumentLike(*base, "Transformations");
            if (!items.empty())
                owned->InsertObjectsIntoKey("Transformations", items);
        }
        // From here on `parts` borrows from this object and from `owned`. It is valid only while
        // both live and the containers are not replaced.
        parts.source = base;
        parts.replacement = owned.get();
        NRipBaseObject* const elements[] = {&sourceSize, &sourceOffset, &rapportInfo};
        // Empty sub-elements are left out, so a save does not add child elements without content.
        for (NRipBaseObject* sub : elements)
            if (!sub->Empty(which))
                if (NDataContainer* data = sub->_getById(which))
                    parts.appended.push_back(data);
        return 0;
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (...) {
    }
    // Clears the pointers together with the document they may refer to, so that a failed call
    // returns nothing dangling.
    parts = NXML::Composition();
    owned.reset();
    return -1;
}

// ---- Child attributes and sub-elements ------------------------------------------------------

bool NRipObject::ChildAttributeForKey(const std::string& key, NString& value, int which)
{
    NString whole(key, 4);
    NString head;
    NString rest;
    // Splits a dotted key: "RapportInfo.direction" gives the element name and the attribute that
    // remains.
    DecomposeKey(whole, head, rest, nullptr);
    NRipBaseObject* const subs[] = {&sourceSize, &sourceOffset, &rapportInfo};
    if (rest.Empty()) {
        // A plain key names no element, so the three are asked in this order and the first that
        // has the attribute answers.
        for (NRipBaseObject* sub : subs)
            if (sub->AttributeForKey(key, value, which))
                return true;
        return false;
    }
    for (NRipBaseObject* sub : subs)
        if (head.CompareNoCase(sub->MainKey()) == 0)
            return sub->AttributeForKey(rest.Data(), value, which);
    return false;
}

NRipSourceSize NRipObject::SourceSize()
{
    // Returns a copy without a parent. Changes to it do not reach the object; SetSourceSize writes
    // them back. The next two methods follow the same rule.
    return NRipSourceSize(sourceSize, nullptr);
}

NRipSourceOffset NRipObject::SourceOffset()
{
    return NRipSourceOffset(sourceOffset, nullptr);
}

NRipRapportInfo NRipObject::RapportInfo()
{
    return NRipRapportInfo(rapportInfo, nullptr);
}

void NRipObject::SetSourceSize(const NRipSourceSize& value)
{
    sourceSize = value;
}

void NRipObject::SetSourceOffset(const NRipSourceOffset& value)
{
    sourceOffset = value;
}

void NRipObject::SetRapportInfo(const NRipRapportInfo& value)
{
    rapportInfo = value;
}

// ---- Transforms and passes ------------------------------------------------------------------

int NRipObject::IterateObjects(const std::string& name, IterateCallback callback, int which,
                               void* userData)
{
    if (!callback)
        return 0;
    try {
        // The object's own element name calls back once with the object itself. "Transformations"
        // walks the manager's list, and any other name visits nothing and gives 0.
        if (equalsNoCase(name, elementName.c_str()))
            return callback(this, userData);
        if (!equalsNoCase(name, "Transformations"))
            return 0;
        if (NRipTransformManager* manager = GetTransformationManager(which))
            for (NRipTransform* transform : *manager->GetTransformationsPtr())
                if (const int result = callback(transform, userData))
                    return result;
        return 0;
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (...) {
    }
    return -1;
}

int NRipObject::TransformsAddr(std::vector<NRipTransform*>* list, int which)
{
    if (!list)
        return -1;
    // Collected in a list of its own first, so the caller's list gets no entries if the walk
    // fails. The transforms found are then appended, without clearing what `list` held, and still
    // belong to the manager.
    std::vector<NRipBaseObject*> found;
    if (IterateObjects("Transformations", _iterateObjects, which, &found) != 0)
        return -1;
    for (NRipBaseObject* element : found)
        if (auto* transform = dynamic_cast<NRipTransform*>(element))
            list->push_back(transform);
    return 0;
}

NRipTransform* NRipObject::TransformAddr(int index, int which)
{
    std::vector<NRipTransform*> list;
    // A failed walk, a negative index and one past the end all give null.
    if (TransformsAddr(&list, which) != 0 || index < 0 || size_t(index) >= list.size())
        return nullptr;
    return list[size_t(index)];
}

void NRipObject::Unrefactor(unsigned long flags)
{
    // The presence of container 1 also limits the climb: an object without a working copy returns
    // here and does not ask its parent.
    if (!_getById(1))
        return;
    NRipBaseObject::Unrefactor(0);
    sourceSize.Unrefactor(0);
    sourceOffset.Unrefactor(0);
    rapportInfo.Unrefactor(0);
    // The object and its sub-elements are called with 0; the caller's flags matter only to the
    // elements above.
    if (NRipBaseObject* up = _parentElement())
        up->Unrefactor(flags);
}

int NRipObject::Validate(int which)
{
    NDataContainer* data = _getById(which);
    if (!data)
        return -1;
    return NRipValidationManager::ValidateTable(validations, data);
}

// ---- Accessors ------------------------------------------------------------------------------

NString NRipObject::_text(const char* key)
{
    NString value;
    // A missing attribute leaves `value` as constructed, so callers test for empty text and not
    // for an error.
    AttributeForKey(key, value, 1);
    return value;
}

double NRipObject::_insideLength(const char* key)
{
    const NString text = _text(key);
    // An absent length is 0, which ComputeMatrix reads as the full image for width and height, and
    // as no offset for top and left.
    return text.Empty() ? 0 : NUnitConvert::unit2eps(text.Data(), kUnitPoint);
}

NString NRipObject::GetId()
{
    return _text("Id");
}

NString NRipObject::GetSourceId()
{
    return _text("SourceID");
}

// The source object the job caches under the object's "SourceID"; null without job or Id.
NRObject* NRipObject::_cachedSource()
{
    const NString id = GetSourceId();
    // Cast to the common base and not to NRipJob, so another element standing for the job is
    // accepted as well.
    auto* job = dynamic_cast<NRipBaseObject*>(ParentKindOf(NRipJob::GetThisClass()));
    if (!job || id.Empty())
        return nullptr;
    return GetSourceObjectByID(id);
}

NRObject* NRipObject::_ownPdfSource(const NString& id)
{
    const NString own = GetSourceId();
    // Only the object's own source is adapted to it. Any other ID goes the ordinary way in the
    // callers.
    if (id.Empty() || own.CompareNoCase(id) != 0)
        return nullptr;
    // The base version is named explicitly. The override in this class calls this method, so a
    // virtual call would never end.
    auto* pdf = dynamic_cast<NRImagePDF*>(NRipTransformable::GetSourceObjectByID(id));
    if (!pdf)
        return nullptr;
    try {
        return pdf->ForObject(*this);
    }
    catch (...) {
        // If no variant for this object can be made, the shared PDF source is used instead.
        return pdf;
    }
}

bool NRipObject::SourceImagebyID(const NString& id, QorVImage& image, NRipBasePtrArray* scope)
{
    auto* pdf = static_cast<NRImagePDF*>(_ownPdfSource(id));
    if (!pdf)
        return NRipTransformable::SourceImagebyID(id, image, scope);
    // The pointer belongs to the PDF source; the caller gets an image assigned from it.
    QorVImage* found = pdf->GetImage(scope);
    if (!found)
        return false;
    image = *found;
    return true;
}

NRObject* NRipObject::GetSourceObjectByID(const NString& id)
{
    // The PDF made for this object comes first. Everything else, including a source that is not a
    // PDF, is left to the base class.
    if (NRObject* pdf = _ownPdfSource(id))
        return pdf;
    return NRipTransformable::GetSourceObjectByID(id);
}

NPath NRipObject::GetSourceUrl()
{
    try {
        NRObject* source = _cachedSource();
        // The class is tested before the static cast, since a source can also be a callback or a
        // URL. Those give an empty path, as does a missing source.
        if (source && source->IsKindOf(NRImage::GetThisClass()))
            return static_cast<NRImage*>(source)->GetFileName();
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (...) {
    }
    return NPath();
}

NRImageProviderFn NRipObject::GetSourceProvider()
{
    try {
        NRObject* source = _cachedSource();
        // The counterpart to GetSourceUrl: only a callback source has a provider, so for other
        // kinds the result is null.
        if (source && source->IsKindOf(NRImageCallback::GetThisClass()))
            return static_cast<NRImageCallback*>(source)->GetProviderFunction();
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (...) {
    }
    return nullptr;
}

NString NRipObject::GetSourceSetId()
{
    try {
        const NString id = GetSourceId();
        auto* job = dynamic_cast<NRipBaseObject*>(ParentKindOf(NRipJob::GetThisClass()));
        if (!job || id.Empty())
            return NString();
        // A real job can be asked directly for its sources list, which avoids building a whole
        // document for one attribute.
        if (auto* owner = dynamic_cast<NRipJob*>(job)) {
            NString setId(std::string(), 4);
            if (NRipSource* source = owner->SourcesAddr()->SourceById(id))
                source->AttributeForKey("SetID", setId, 1);
            return setId;
        }
        // The job writes its sources list into its refactored document; asked through the
        // element's own virtual, this holds for any element that stands for the job.
        std::unique_ptr<NDataContainer> document(job->GetData(1));
        if (!document)
            return NString();
        NDataContainerArray sources;
        if (!document->GetObjectsForKey(document->GetMainKey() + ".Sources", sources))
            return NString();
        // IDs are compared as text, ignoring case, so "7" and "07" are different sources.
        const std::string wanted = id.Data(4);
        for (NDataContainer* source : sources) {
            std::string value;
            if (!source || !equalsNoCase(source->GetMainKey(), "Source") ||
                !source->GetMainAttributeByName("Id", value) ||
                !equalsNoCase(value, wanted.c_str()))
                continue;
            std::string setId;
            // The first source with the ID ends the search, even when it has no "SetID"; the text
            // is then empty.
            source->GetMainAttributeByName("SetID", setId);
            return NString(setId, 4);
        }
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (...) {
    }
    return NString();
}

NString NRipObject::OutputProfileFilename()
{
    NString id;
    if (!AttributeForKey("iccID", id, 1)) {
        // Without an "iccID" of its own, the object takes the profile of its parent, which may ask
        // further up in the same way.
        auto* up = dynamic_cast<NRipBaseObject*>(Parent());
        return up ? up->OutputProfileFilename() : NString();
    }
    auto* job = dynamic_cast<NRipBaseObject*>(ParentKindOf(NRipJob::GetThisClass()));
    NRObject* source = job ? job->GetSourceObjectByID(id) : nullptr;
    if (source && source->IsKindOf(NRUrl::GetThisClass()))
        return static_cast<NRUrl*>(source)->GetFileName();
    // An "iccID" that does not lead to a URL source gives an empty name. The parent is not asked
    // then, because the object did name a profile.
    return NString();
}

bool NRipObject::IsEnabled()
{
    // Only an off word disables the object; any other text leaves it enabled.
    return !IsOffWord(_text("enable"));
}

double NRipObject::GetInsideTop()
{
    return _insideLength("insideTop");
}

double NRipObject::GetInsideLeft()
{
    return _insideLength("insideLeft");
}

double NRipObject::GetInsideWidth()
{
    return _insideLength("insideWidth");
}

double NRipObject::GetInsideHeight()
{
    return _insideLength("insideHeight");
}

int NRipObject::GetRepeatMode()
{
    return isWord(_text("repeat"), "rapport") ? 1 : 0;
}

int NRipObject::GetScaleMode()
{
    // The codes are written out beside the words, so the order of rows has no meaning here, unlike
    // in InterpolationMethod. Text that matches no row gives -1.
    static const std::pair<const char*, int> modes[] = {{"after", 1}, {"before", 0}, {"clip", 2}};
    const NString text = _text("scale");
    for (const auto& mode : modes)
        if (isWord(text, mode.first))
            return mode.second;
    return -1;
}

int NRipObject::GetInterpolationMethod()
{
    NString name = _text("interpolationMethod");
    return InterpolationMethod(name);
}

int NRipObject::InterpolationMethod(NString& name)
{
    // g_intModes: the code is the position in the table.
    static const char* const g_intModes[] = {"default", "nearest", "bilinear", "bicubic"};
    // Positions are the codes, so words must not be reordered. An unknown name gives 0, the same
    // as "default".
    for (int code = 0; code < 4; ++code)
        if (name.CompareNoCase(g_intModes[code]) == 0)
            return code;
    return 0;
}

int NRipObject::GetRotation()
{
    return _text("rotation").IntValue();
}

bool NRipObject::GetAspectRatio()
{
    return IsOnWord(_text("MaintainAspectRatio"));
}

bool NRipObject::GetFullRapport()
{
    return IsOnWord(_text("fullRapport"));
}

int NRipObject::GetBlendMode()
{
    return isWord(_text("blendMode"), "multiply") ? 1 : 0;
}

double NRipObject::GetAlpha()
{
    NString text;
    // A missing "alpha" means fully opaque, not 0.
    if (!AttributeForKey("alpha", text, 1))
        return 100;
    // The schema takes any real from 0 to 100: "50.5" or "100.0" read as a whole number would
    // be 0 and hide the object.
    return text.DoubleValue();
}

bool NRipObject::GetRapportInfo(NString& direction, NString& fractionHigh, NString& fractionLow)
{
    // The three texts are filled even when the result is false. False means that "default" is
    // switched on, so the caller has to look at the result before using them.
    rapportInfo.AttributeForKey("direction", direction, 1);
    rapportInfo.AttributeForKey("fraction_high", fractionHigh, 1);
    rapportInfo.AttributeForKey("fraction_low", fractionLow, 1);
    NString isDefault;
    return !(rapportInfo.AttributeForKey("default", isDefault, 1) && IsOnWord(isDefault));
}

// ---- Geometry -------------------------------------------------------------------------------

void NRipObject::GetBounds(double* top, double* left, double* width, double* height, int which)
{
    // The order left, top, width, height differs from the parameters, but is the same in `sides`
    // and in the kept points, since all three are walked with one index. Any pointer may be null,
    // and the others start at 0 in case the reading fails.
    double* const out[] = {left, top, width, height};
    for (double* value : out)
        if (value)
            *value = 0;
    try {
        // A box in absolute units is derived from the attributes alone: it is read again only
        // when the container changes.
        const void* container = nullptr;
        uint64_t generation = 0;
        // The number is tested before it is used, because `which` also indexes keptBounds, where
        // only 0 and 1 have a place.
        const bool keyed = (which == 0 || which == 1) &&
                           _attributesState(which, container, generation);
        if (keyed) {
            std::lock_guard<std::mutex> lock(boundsLock);
            const KeptBounds& kept = keptBounds[which];
            // Both must agree: the address shows that it is the same container, the generation
            // that its attributes have not changed since.
            if (kept.container == container && kept.generation == generation) {
                for (int i = 0; i < 4; ++i)
                    if (out[i])
                        *out[i] = kept.points[i];
                return;
            }
        }
        struct Side
        {
            const char* key;
            bool horizontal;
            std::string text;
            double points;
        };
        Side sides[] = {{"left", true, {}, 0}, {"top", false, {}, 0},
                        {"width", true, {}, 0}, {"height", false, {}, 0}};
        bool relative = false;
        for (Side& side : sides) {
            NString text;
            // An absent side keeps 0 points and an empty text.
            if (!AttributeForKey(side.key, text, which))
                continue;
            side.text = text.Data();
            side.points = NUnitConvert::unit2eps(side.text, kUnitPoint);
            const UnitTypes unit = NUnitConvert::seeUnits(side.text);
            // These three units depend on the image's size or resolution, and one such side is
            // enough to need the image.
            relative |= unit == kUnitPixel || unit == kUnitRepeat || unit == kUnitPercent;
        }

        // Pixels, repeats and percentages are of the source image, when it can be had. The
        // image is looked up only then: even a blank one costs a libvips image.
        if (relative) {
            QorVImage image;
            const NString id = GetSourceId();
            // Without a valid image the sides keep the points that unit2eps gave them.
            if (!id.Empty() && SourceImagebyID(id, image, nullptr) && image.isValid()) {
                // libvips stores pixels per millimetre, and 25.4 millimetres make an inch. Going
                // through float drops the tiny error of that product: 299.99999999 becomes 300.
                const double dpiX = static_cast<float>(image.Xres() * 25.4);
                const double dpiY = static_cast<float>(image.Yres() * 25.4);
                for (Side& side : sides) {
                    const UnitTypes unit = NUnitConvert::seeUnits(side.text);
                    const double dpi = side.horizontal ? dpiX : dpiY;
                    const double size = side.horizontal ? image.Xsize() : image.Ysize();
                    const double v = NString(NUnitConvert::getValue(side.text), 4).DoubleValue();
                    // At 300 dpi, 150 pixels are 36 points. With an image 600 pixels wide, 2
                    // repeats are 288 points and 50 percent are 72. Sides in absolute units match
                    // none of the cases and keep their points.
                    if (unit == kUnitPixel)
                        side.points = v / dpi * 72;
                    else if (unit == kUnitRepeat)
                        side.points = v * size / dpi * 72;
                    else if (unit == kUnitPercent)
                        side.points = v / 100 * size / dpi * 72;
                }
            }
        }
        for (int i = 0; i < 4; ++i)
            if (out[i])
                *out[i] = sides[i].points;
        // Bounds that rest on the image are not kept: the image can change without any change to
        // the container or its generation.
        if (keyed && !relative) {
            std::lock_guard<std::mutex> lock(boundsLock);
            KeptBounds& kept = keptBounds[which];
            kept.container = container;
            kept.generation = generation;
            for (int i = 0; i < 4; ++i)
                kept.points[i] = sides[i].points;
        }
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (...) {
    }
}

void NRipObject::GetBounds(int* top, int* left, int* width, int* height, double resX,
                           double resY, int which)
{
    // The pixel version of the call above. Horizontal values use resX and vertical ones resY, and
    // each is cut to an integer separately, so left plus width may differ from the cut right edge.
    double t = 0, l = 0, w = 0, h = 0;
    GetBounds(&t, &l, &w, &h, which);
    if (top)
        *top = cut_to_int32(toPixels(t, resY));
    if (left)
        *left = cut_to_int32(toPixels(l, resX));
    if (width)
        *width = cut_to_int32(toPixels(w, resX));
    if (height)
        *height = cut_to_int32(toPixels(h, resY));
}

void NRipObject::ScaleByGlobalMatrix(double& width, double& height) const
{
    if (globalMatrix.qorIsIdentity())
        return;
    double sx = 0, sy = 0;
    globalMatrix.qorIsScaled(&sx, &sy);
    // A factor of 0 would wipe out the size, so it is treated as 1.
    width *= sx != 0 ? sx : 1;
    height *= sy != 0 ? sy : 1;
}

QorVTransform NRipObject::ComputeMatrix(QorVImage* image)
{
    QorVTransform m;
    QorVImage own;
    // Without an image from the caller, the object makes its own; `own` keeps it alive until the
    // method ends.
    if (!image) {
        own = CreateImage(&m);
        image = &own;
    }
    // Size and resolution of the image are divisors further down, so there is no matrix without a
    // valid image.
    if (!image->isValid())
        throw QorInvalidJobException("Can not calculate object matrix", 0);

    const double dpiX = static_cast<float>(image->Xres() * 25.4);
    const double dpiY = static_cast<float>(image->Yres() * 25.4);
    const int imageWidth = image->Xsize();
    const int imageHeight = image->Ysize();
    const double outX = OutputResolutionX();
    const double outY = OutputResolutionY();
    const bool keepAspect = IsOnWord(_text("MaintainAspectRatio"));
    const bool fractional = IsOnWord(_text("insideFP"));
    const int rotation = GetRotation();
    // The turn runs the other way round: a rotation of 90 is applied as 270, and 0 stays 0 so that
    // no rotation is added.
    const int counter = rotation == 0 ? 0 : 360 - rotation % 360;
    const bool quarter = rotation == 90 || rotation == 270;

    // The inside box in source pixels.
    const double insideLeft = toPixels(GetInsideLeft(), dpiX);
    const double insideTop = toPixels(GetInsideTop(), dpiY);
    // With "insideFP" on, the size is worked out here and keeps its fraction: 10 points at 300 dpi
    // are 41.67 pixels. Otherwise unit2unit decides on the value.
    double insideWidth = fractional ? dpiX * GetInsideWidth() / 72
                                    : toPixels(GetInsideWidth(), dpiX);
    double insideHeight = fractional ? dpiY * GetInsideHeight() / 72
                                     : toPixels(GetInsideHeight(), dpiY);
    // Zero stands for the whole image, and it also must not reach the divisions for the scale.
    if (insideWidth == 0)
        insideWidth = imageWidth;
    if (insideHeight == 0)
        insideHeight = imageHeight;

    // The box in output pixels.
    double top = 0, left = 0, width = 0, height = 0;
    GetBounds(&top, &left, &width, &height, 1);
    const double boxWidth = toPixels(width, quarter ? outY : outX);
    const double boxHeight = toPixels(height, quarter ? outX : outY);
    double a = boxWidth;
    double b = boxHeight;
    // After a quarter turn the image's width lies along the box's height. A 600 by 300 box is
    // therefore 300 by 600 for the unturned image. Repeated objects and full rapports keep the box
    // as it is.
    if (GetRepeatMode() == 0 && !GetFullRapport() && quarter)
        std::swap(a, b);
    // A box without a size takes the image's own, so with no inside box the scale is 1.
    if (a == 0)
        a = imageWidth;
    if (b == 0)
        b = imageHeight;

    double scaleX = a / insideWidth;
    double scaleY = b / insideHeight;
    // The smaller factor makes the image fit in both directions. With factors 2 and 3 both become
    // 2, and the second direction does not fill the box.
    if (keepAspect)
        scaleX = scaleY = std::min(scaleX, scaleY);
    // A scale that rounds to 1 in both directions is left out, so tiny differences between box and
    // image do not cause a resampling.
    if (!isUnit(scaleX) || !isUnit(scaleY))
        m.qorScale(scaleX, scaleY);

    double sx = 1, sy = 1;
    // Read back from the matrix and not taken from scaleX and scaleY, because the scale may have
    // been left out just above.
    m.qorIsScaled(&sx, &sy);
    // The offset applies after scaling, so it is scaled too and rounded to whole pixels: 10.3 at
    // factor 2 is 20.6 and becomes 21. Without scaling it keeps its fraction.
    const double offsetLeft = sx == 1 ? insideLeft : roundHalfAway(insideLeft * sx);
    const double offsetTop = sy == 1 ? insideTop : roundHalfAway(insideTop * sy);
    if (offsetTop != 0)
        m.qorTranslate(0, -offsetTop);
    if (offsetLeft != 0)
        m.qorTranslate(-offsetLeft, 0);

    // Comes after scale and offset; changing the order of the three steps would move the image.
    // The centre is an integer division, so an image 5 pixels wide turns about 2.
    if (counter != 0)
        m.qorRotate(imageWidth / 2, imageHeight / 2, counter / 57.29577951308);
    return m;
}

NRipObject* NRipObject::WhiteObject(double left, double top, double width, double height)
{
    try {
        NXML xml;
        if (xml.Create("Object") != 0)
            return nullptr;
        const std::pair<const char*, double> attributes[] = {
            {"Id", 0},           {"left", left},          {"top", top},
            {"width", width},    {"height", height},      {"insideWidth", width},
            {"insideHeight", height},
        };
        // The number beside "Id" is only a filler: that row is written as "999", and the others as
        // lengths in points. The inside box equals the outer size and has no offset.
        for (const auto& attribute : attributes) {
            const std::string value = std::strcmp(attribute.first, "Id") == 0
                                          ? std::string("999")
                                          : pointsText(attribute.second);
            if (!xml.SetAttributeForKey("Object", attribute.first, value))
                return nullptr;
        }
        // The constructor loads a copy, so the local document may go when the method returns. The
        // caller owns the object; null means that it could not be made.
        return new NRipObject(&xml, nullptr);
    }
    catch (...) {
    }
    return nullptr;
}

// ---- Observers ------------------------------------------------------------------------------

void NRipObject::AddObservers()
{
    _addObservers();
}

void NRipObject::RemoveObservers()
{
    _removeObservers();
}

void NRipObject::_addObservers()
{
    // Withdraws an earlier registration first, so that repeated calls do not lead to a handler
    // running twice for one notification.
    _removeObservers();
    NNotificationCenter* center = NotificationCenter();
    // Without a centre `observing` stays false, and the object gets no notifications until
    // AddObservers is called again with a centre in reach.
    if (!center)
        return;
    for (const Observed& entry : kObserved)
        center->addObserver(this, new NNotification(entry.name, this), entry.handler);
    observing = true;
}

void NRipObject::_removeObservers()
{
    // The flag avoids asking for the centre when nothing was registered. It is cleared in any
    // case, so a second call does nothing.
    if (observing)
        if (NNotificationCenter* center = NotificationCenter())
            for (const Observed& entry : kObserved)
                center->removeObserver(this, entry.name);
    observing = false;
}

int32_t NRipObject::OnGlobalMatrixChanged(void* observer, void* matrix)
{
    // The pointer arrives without a type. It must be cast to NBaseObject first, the class from
    // which dynamic_cast can then check for an NRipObject.
    auto* object = dynamic_cast<NRipObject*>(static_cast<NBaseObject*>(observer));
    if (!object || !matrix)
        return 0;
    const QorVTransform& view = *static_cast<QorVTransform*>(matrix);
    auto* job = dynamic_cast<NRipBaseObject*>(object->ParentKindOf(NRipJob::GetThisClass()));
    NRipTransformManager* manager = object->GetTransformationManager(1);
    // Zoomed out, the cache of a rapport object keeps no tiles.
    const NRuntimeClass* cacheKind =
        NRipTransformManager::KindClass(NRipTransformManager::KindIndex("Cache"));
    // The cache is adjusted only for a job with the rapport flag and an object that has a "Cache"
    // transform in manager 1. The new matrix is set below in any case.
    if (job && manager && cacheKind && (job->Flags() & kJobRapportCache))
        if (NRipTransform* cache = manager->Find(cacheKind)) {
            double sx = 1, sy = 1;
            view.qorIsScaled(&sx, &sy);
            // At a horizontal factor of 1 or more "Tiles" becomes 0, below that -1. It goes into
            // copy 1, so the attributes as loaded stay unchanged.
            cache->SetAttributeForKey("Tiles", sx >= 1 ? 0 : -1, 1);
        }
    object->SetGlobalMatrix(view);
    return 0;
}

int32_t NRipObject::OnLocalMatrixChanged(void*, void*)
{
    return 0;
}

int32_t NRipObject::OnRestoreDefaultMatrix(void* observer, void*)
{
    // Puts back the matrix that the object remembers as its original one; an observer of another
    // kind is ignored.
    if (auto* object = dynamic_cast<NRipObject*>(static_cast<NBaseObject*>(observer)))
        object->SetLocalMatrix(object->GetOriginalLocalMatrix());
    return 0;
}
