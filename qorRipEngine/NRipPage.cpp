// NRipPage.cpp (qorRipEngine)

#include "NRipPage.h"

#include "NDataContainer.h"
#include "NDataContainerArray.h"
#include "NDuvEVEProofingTransform.h"
#include "NErrorHandler.h"
#include "NException.h"
#include "NNotification.h"
#include "NNotificationCenter.h"
#include "NRipBasePtr.h"
#include "NRipBasePtrArray.h"
#include "NRipConditional.h"
#include "NRipJob.h"
#include "NRipObject.h"
#include "NRipRepetition.h"
#include "NRipScope.h"
#include "NRipSources.h"
#include "NRipTransform.h"
#include "NRipTransformManager.h"
#include "NRipUtils.h"
#include "NRipValidationManager.h"
#include "NRipVariables.h"
#include "NUnitConvert.h"
#include "NXML.h"
#include "QorRipEngineExceptions.h"

#include <algorithm>
#include <cfloat>
#include <list>
#include <memory>
#include <utility>
#include <strings.h>

// Implements the page of a job: it loads a page element into child elements, rapport info and
// transforms, saves them back, and refactors them for output. Container 0 and manager 0 hold the
// page as loaded; container 1 and manager 1 are the working state that Refactor builds and
// Unrefactor drops, while the children serve both states. Loading takes the parts it has turned
// into objects out of container 0, and saving writes them in again. The page also registers with
// the notification center, where zoom requests change its view matrix and proofing requests change
// manager 0.
QOR_IMPLEMENT_CREATABLE_CLASS(NRipPage, NRipTransformable)

namespace
{

const char* const kZoom = "Zoom";
const char* const kRestoreDefaults = "RestoreDefaults";
const char* const kRestoreDefaultMatrix = "RestoreDefaultMatrix";
const char* const kProofingProfile = "ProofingProfile";
const char* const kPageMatrixChanged = "PageMatrixChanged";

// The children of "Objects" that the page loads into elements.
const std::list<std::string> kItemKinds = {"Object", "Conditional", "Repetition"};

const std::pair<int, int> kIdRange(0, 999999);
const std::pair<double, double> kLengthRange(0.0, DBL_MAX);

// The Id must lie between 0 and 999999 and lengths must not be negative. The table is passed
// without a count, so the empty last entry has to stay at the end.
const NRipValidationManager kSchema[] = {
    {"Page", "Id", 2, kIdRange, QorOutOfRangeException(QorOutOfRangeException::eCode)},
    {"Page", "width", 10, kLengthRange, QorOutOfRangeException(QorOutOfRangeException::eCode)},
    {"Page", "height", 10, kLengthRange, QorOutOfRangeException(QorOutOfRangeException::eCode)},
    {},
};

// Element names are compared without regard to case, so "objects" and "Objects" are the same
// child.
bool sameName(const std::string& a, const char* b)
{
    return strcasecmp(a.c_str(), b) == 0;
}

// Appends `element` to `list`; an element named `wrapper` stands for its children, which are
// appended instead.
void appendFlattened(std::unique_ptr<NDataContainer> element, const char* wrapper,
                     NDataContainerArray& list)
{
    const std::string name = element->GetMainKey();
    // For a wrapper, its children go into the list and the wrapper itself is freed on return. Any
    // other element is handed over to the list by release().
    if (sameName(name, wrapper))
        element->GetObjectsForKey(name, list);
    else
        list.push_back(element.release());
}

// A new element at `key` of `out` (replacing one of that name) holding `items`. It is made in
// place, so that the items are copied once and no document of its own is needed.
void setWrapped(NDataContainer& out, const std::string& key, NDataContainerArray& items)
{
    // The first call makes the empty element, the second fills it. A failure of either throws, and
    // _save then discards the whole output.
    if (!out.SetValueForKey(key, std::string()) || !out.InsertObjectsIntoKey(key, items))
        throw QorXMLElementException("Can't write the page's " + key, 0);
}

int collectName(const std::string& name, void* names)
{
    static_cast<std::vector<std::string>*>(names)->push_back(name);
    return 0;
}

// The rounding of a zoom factor to four decimals.
double roundedZoom(double factor)
{
    // Half a unit of the fourth decimal is added away from zero before the cut: 1.00004 gives
    // 10000.4 + 0.5 = 10000.9, cut to 10000, so 1.0. OnZoom relies on this to treat such a factor
    // as no zoom.
    return cut_to_int32(factor * 10000.0 + (factor < 0 ? -0.5 : 0.5)) / 10000.0;
}

// The element the proofing transform loads: the texts that are given, the flags as "y"/"n".
std::unique_ptr<NDataContainer> proofingElement(const TProofingInfo& info)
{
    return std::unique_ptr<NDataContainer>(NRipUtils::_createProofingData(
        info.engine, info.profile, info.outputProfile, info.intent, info.blackPoint,
        info.whiteProof, info.blackProof));
}

// Notification callbacks must not throw into the poster's delivery.
template <class Body>
int32_t guarded(void* observer, Body body)
{
    try {
        if (auto* page = dynamic_cast<NRipPage*>(static_cast<NBaseObject*>(observer)))
            body(*page);
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (const std::exception& e) {
        NErrorHandler::handle(e);
    }
    catch (...) {
    }
    return 0;
}

} // namespace

// ---- Construction and lifetime --------------------------------------------------------------

NRipPage::NRipPage() : NRipTransformable("Page", nullptr), rapportInfo(nullptr, this)
{
    _addObservers();
}

// A constructor has no result to give, so the code of the load is dropped here; SetData runs the
// same load and returns it.
NRipPage::NRipPage(NDataContainer* data, NBaseObject* parent)
    : NRipTransformable("Page", parent), rapportInfo(nullptr, this)
{
    _addObservers();
    _load(data);
}

// The copy belongs to the parent passed in, not to the parent of the source.
NRipPage::NRipPage(const NRipPage& source, NBaseObject* parent)
    : NRipTransformable("Page", parent), rapportInfo(nullptr, this)
{
    _addObservers();
    _copy(source);
}

// Children are deleted before the observers are removed. _removeObservers walks the child list,
// finds it empty by then, and takes out just the page's own registrations.
NRipPage::~NRipPage()
{
    NRipTransformable::_dispose();
    _deleteChildren();
    _removeObservers();
}

void NRipPage::_dispose()
{
    NRipTransformable::_dispose();
    _clear();
}

// Brings the page back to no children, an identity view matrix and empty rapport info. It is run
// before a load or a copy, so nothing of the earlier content mixes with the new.
void NRipPage::_clear()
{
    NRipTransformable::_clear();
    _deleteChildren();
    pageMatrix = QorVTransform();
    rapportInfo.Clear();
}

void NRipPage::_deleteChildren()
{
    // The list is emptied by the swap before the first delete, so code reached from a child's
    // destructor sees a page without children instead of pointers to freed ones.
    Children doomed;
    doomed.swap(children);
    for (NRipBaseObject* child : doomed)
        delete child;
}

void NRipPage::Clear()
{
    NRipBaseObject::Clear();
    _clear();
}

// Children are not kept per state, so a page with a child is not empty for any state asked about.
bool NRipPage::Empty(int which)
{
    return NRipBaseObject::Empty(which) && children.empty();
}

// ---- Copy -----------------------------------------------------------------------------------

void NRipPage::_copy(const NRipPage& source)
{
    // Needed because _clear would delete the children that are about to be copied.
    if (&source == this)
        return;
    _clear();
    NRipTransformable::_copy(source);
    for (NRipBaseObject* child : source.children) {
        // The runtime class makes an element of the child's real class, so a conditional stays a
        // conditional in the copy. A child class must therefore be creatable, and its object an
        // NRipBaseObject, or the copy throws.
        std::unique_ptr<NBaseObject> made(child->GetRuntimeClass()->CreateObject());
        auto* element = dynamic_cast<NRipBaseObject*>(made.get());
        if (!element)
            throw QorBadCastException("Can't create a page child of class " +
                                      child->GetRuntimeClass()->name);
        element->SetParent(this);
        element->Clone(*child);
        children.push_back(element);
        // Released after push_back has succeeded: if the list cannot grow, the unique_ptr still
        // owns the element and frees it.
        made.release();
        element->AddObservers();
    }
    pageMatrix = source.pageMatrix;
    static_cast<NRipBaseObject&>(rapportInfo) = source.rapportInfo;
}

NRipPage& NRipPage::operator=(const NRipPage& source)
{
    _copy(source);
    return *this;
}

// A source that is not a page is left to the base class. Exceptions end here, so the caller gets
// no sign of a failed copy.
void NRipPage::Clone(NRipBaseObject& source)
{
    try {
        if (auto* page = dynamic_cast<NRipPage*>(&source))
            _copy(*page);
        else
            NRipTransformable::Clone(source);
    }
    catch (...) {
    }
}

// ---- Load -----------------------------------------------------------------------------------

int NRipPage::SetData(NDataContainer* data)
{
    return _load(data);
}

// Works on a copy, so the caller keeps its own container. Null data returns -1 and leaves the
// present content untouched.
int NRipPage::_load(NDataContainer* data)
{
    if (!data)
        return -1;
    try {
        return _loadOwned(NewCopyOf(*data));
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (...) {
    }
    return -1;
}

// Takes ownership of the container from the moment of the call, whether or not the load succeeds.
// This spares the copy that _load makes.
int NRipPage::_adopt(NDataContainer* data)
{
    return data ? _loadOwned(std::unique_ptr<NDataContainer>(data)) : -1;
}

// The load proper, over a container that becomes container 0.
int NRipPage::_loadOwned(std::unique_ptr<NDataContainer> data)
{
    try {
        // The old content is gone before the new one is examined, so a failed load does not bring
        // it back.
        NRipTransformable::_dispose();
        _clear();
        // Ownership passes to container 0 here and the unique_ptr is empty afterwards, which is
        // why the rest goes through _getById(0).
        _setById(0, data.release());
        std::vector<std::string> names;
        // A name's place in this list is also the child's index in the page element. That holds
        // until _takeOutLoaded removes children, so the steps that look up by index must run
        // before it.
        _getById(0)->EnumKeys("Page", &collectName, &names);
        if (_loadChildren(*_getById(0), names) != 0)
            return -1;
        std::unique_ptr<NDataContainer> info = NRipBaseObject::NewContainerLike(*_getById(0));
        // The -1 asks by path without an index, and a page without the element leaves the rapport
        // info empty.
        if (_getById(0)->GetObjectForKey("Page.RapportInfo", *info, -1))
            rapportInfo.SetData(info.get());
        ResetTransformationManager(0);
        if (transformManager0->SetData(_getById(0)) != 0 ||
            _loadMoreTransformations(names) != 0)
            return -1;
        // Done last because it shifts the indexes. From here on container 0 holds just what was
        // not turned into objects, so saving does not write those parts twice.
        _takeOutLoaded(names);
        // The content stays loaded when validation fails; the result tells the caller.
        return Validate(0);
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (...) {
    }
    return -1;
}

// The "Object", "Conditional" and "Repetition" children of "Objects", in document order; a
// child that fails to load ends the load (those before it stay). A page written with more than
// one "Objects" gets the children of each, in order, so that none is lost on save.
int NRipPage::_loadChildren(NDataContainer& data, const std::vector<std::string>& names)
{
    bool first = true;
    for (size_t i = 0; i < names.size(); ++i) {
        if (!sameName(names[i], "Objects"))
            continue;
        // The items leave container 0 (its "Objects" go once the load is done) or the copy.
        NDataContainerArray items;
        // The first "Objects" is reached by its path and the further ones by their index. With
        // children Objects, RapportInfo, Objects, the second round asks for index 2 and takes its
        // items from a copy of that element.
        if (first) {
            TakeObjectsForKey(data, "Page.Objects", kItemKinds, items);
        }
        else {
            std::unique_ptr<NDataContainer> more = NRipBaseObject::NewContainerLike(data);
            if (data.GetObjectForKey("Page", *more, static_cast<int>(i)))
                TakeObjectsForKey(*more, more->GetMainKey(), kItemKinds, items);
        }
        first = false;
        if (_loadItems(items) != 0)
            return -1;
    }
    return 0;
}

// Each child takes its item (the load's own copy) instead of copying it again.
int NRipPage::_loadItems(NDataContainerArray& items)
{
    for (NDataContainer*& item : items) {
        const std::string name = item->GetMainKey();
        std::unique_ptr<NRipBaseObject> child;
        // Starts as failed, so a child counts as loaded just when its _adopt has returned 0.
        int loaded = -1;
        if (sameName(name, "Object")) {
            auto object = std::make_unique<NRipObject>(static_cast<NBaseObject*>(this));
            object->SetParent(this);
            // The exchange empties the array's slot, so the item has one owner: the child that
            // adopts it.
            loaded = object->_adopt(std::exchange(item, nullptr));
            child = std::move(object);
        }
        else if (sameName(name, "Conditional") || sameName(name, "Repetition")) {
            std::unique_ptr<NRipContainer> container;
            // Made under the page, the container keeps its names in the page's pool.
            auto* none = static_cast<NDataContainer*>(nullptr);
            if (sameName(name, "Conditional"))
                container = std::make_unique<NRipConditional>(none, this);
            else
                container = std::make_unique<NRipRepetition>(none, this);
            container->SetParent(this);
            loaded = container->_adopt(std::exchange(item, nullptr));
            child = std::move(container);
        }
        else {
            continue;
        }
        // A child that failed is still held by the unique_ptr and is freed on return, so the page
        // never lists a half-loaded one.
        if (loaded != 0)
            return -1;
        children.push_back(child.release());
    }
    return 0;
}

// Manager 0 loads the first "Transformations"; the lists of any further ones are appended.
int NRipPage::_loadMoreTransformations(const std::vector<std::string>& names)
{
    bool first = true;
    for (size_t i = 0; i < names.size(); ++i) {
        if (!sameName(names[i], "Transformations"))
            continue;
        if (!first) {
            std::unique_ptr<NDataContainer> list = NRipBaseObject::NewContainerLike(*_getById(0));
            std::unique_ptr<NDataContainer> holder = NRipBaseObject::NewContainerLike(*_getById(0));
            // The element is wrapped in a new "Page" so that the manager finds it at the same
            // path, "Page.Transformations", as in container 0.
            if (!_getById(0)->GetObjectForKey("Page", *list, static_cast<int>(i)) ||
                holder->Create("Page") != 0 ||
                !holder->SetObjectForKey("Page.Transformations", *list) ||
                transformManager0->SetData(holder.get()) != 0)
                return -1;
        }
        first = false;
    }
    return 0;
}

// Removes from container 0 what the load took in: every "Objects" and "Transformations" and the
// first "RapportInfo", whatever the case they are written in. A further "RapportInfo" stays.
void NRipPage::_takeOutLoaded(const std::vector<std::string>& names)
{
    auto isRapport = [](const std::string& name) { return sameName(name, "RapportInfo"); };
    // Without a rapport element this is names.size(), an index the loop never reaches, so nothing
    // is removed for it.
    const auto rapport = std::find_if(names.begin(), names.end(), isRapport) - names.begin();
    // Goes from the last child to the first, because removing one moves those after it down. With
    // children 0 and 2 to remove, taking 2 first leaves index 0 valid.
    for (size_t i = names.size(); i-- > 0;)
        if (static_cast<ptrdiff_t>(i) == rapport || sameName(names[i], "Objects") ||
            sameName(names[i], "Transformations"))
            _getById(0)->RemoveObjectForKey("Page", static_cast<int>(i));
}

// A state that does not exist gives -1, so a page cannot pass for state 1 before it has been
// refactored.
int NRipPage::Validate(int which)
{
    NDataContainer* data = _getById(which);
    return data ? NRipValidationManager::ValidateTable(kSchema, data) : -1;
}

// ---- Save -----------------------------------------------------------------------------------

NDataContainer* NRipPage::GetData(int which)
{
    NDataContainer* out = nullptr;
    return _save(&out, which) == 0 ? out : nullptr;
}

// Starts from the container of the state asked for and adds what the load had taken out: the
// children first, then the transforms, and the rapport info at the end. Either *out is complete
// and the result 0, or *out is freed and null.
int NRipPage::_save(NDataContainer** out, int which)
{
    const int result = NRipBaseObject::_save(out, which);
    if (result != 0)
        return result;
    try {
        _saveChildren(**out, which);
        std::unique_ptr<NDataContainer> info;
        if (!rapportInfo.Empty(which))
            info.reset(rapportInfo.GetData(which));
        _saveTransformations(**out, which);
        if (info) {
            // A further "RapportInfo" kept from the document follows the page's own, so that
            // the page's own is the one found again when the saved page is loaded.
            NDataContainerArray items;
            // A page loaded with two "RapportInfo" elements has the first as its rapport info and
            // the second still in its container. The second is taken out here and goes back in
            // behind the page's own, which keeps the order over repeated loads and saves.
            _takeOutRapportInfos(**out, items);
            items.push_front(info.release());
            (*out)->InsertObjectsIntoKey("Page", items);
        }
        return 0;
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (...) {
    }
    delete *out;
    *out = nullptr;
    return -1;
}

// Moves every "RapportInfo" child of the page element in `out` into `items`, in order.
void NRipPage::_takeOutRapportInfos(NDataContainer& out, NDataContainerArray& items)
{
    std::vector<std::string> names;
    out.EnumKeys("Page", &collectName, &names);
    std::vector<int> found;
    for (size_t i = 0; i < names.size(); ++i)
        if (sameName(names[i], "RapportInfo"))
            found.push_back(static_cast<int>(i));
    // The copies are made in a first loop while the indexes still hold. The second loop removes
    // from the back, so that each removal leaves the lower indexes valid.
    for (int index : found) {
        std::unique_ptr<NDataContainer> kept = NRipBaseObject::NewContainerLike(out);
        if (out.GetObjectForKey("Page", *kept, index))
            items.push_back(kept.release());
    }
    for (auto index = found.rbegin(); index != found.rend(); ++index)
        out.RemoveObjectForKey("Page", *index);
}

// The children's data of state `which` as one "Objects" element; an expanded container's
// "Objects" gives its children in its place.
void NRipPage::_saveChildren(NDataContainer& out, int which)
{
    // A page without children gets no empty "Objects" element.
    if (children.empty())
        return;
    if (!out.SetValueForKey("Page.Objects", std::string()) ||
        !NRipObject::_saveChildrenInto(out, "Page.Objects", children, which, "Objects"))
        throw QorXMLElementException("Can't write the page's Page.Objects", 0);
}

// The main list of manager `which`, each transform as loaded.
void NRipPage::_saveTransformations(NDataContainer& out, int which)
{
    NRipTransformManager* manager = GetTransformationManager(which);
    if (!manager || manager->GetTransformationsPtr()->empty())
        return;
    NDataContainerArray items;
    // The list is that of the state asked for, but each transform gives its data of state 0. Null
    // entries, and transforms without data, are left out.
    for (NRipTransform* transform : *manager->GetTransformationsPtr()) {
        std::unique_ptr<NDataContainer> data(transform ? transform->GetData(0) : nullptr);
        // A transform whose data is itself a "Transformations" element gives its children, so no
        // such element is nested in another.
        if (data)
            appendFlattened(std::move(data), "Transformations", items);
    }
    setWrapped(out, "Page.Transformations", items);
}

// Gives the page's working attributes and rapport info without children and transforms. It reads
// state 1, and the caller owns the result; null means failure.
NDataContainer* NRipPage::GetPageInfo(unsigned long)
{
    NDataContainer* out = nullptr;
    return _info(&out, 1) == 0 ? out : nullptr;
}

int NRipPage::_info(NDataContainer** out, int which)
{
    const int result = NRipBaseObject::_save(out, which);
    if (result != 0)
        return result;
    try {
        NString isDefault;
        // Rapport info marked as default is left out, so a reader finds the element just when the
        // page has one of its own.
        if (!rapportInfo.Empty(which) &&
            !(rapportInfo.AttributeForKey("default", isDefault, which) && IsOnWord(isDefault))) {
            NDataContainerArray items;
            if (NDataContainer* info = rapportInfo.GetData(which))
                items.push_back(info);
            (*out)->InsertObjectsIntoKey("Page", items);
        }
        return 0;
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (...) {
    }
    delete *out;
    *out = nullptr;
    return -1;
}

// Reads the working state; without a title the result is the empty string it started with.
NString NRipPage::GetTitle()
{
    NString title(std::string(), 4);
    AttributeForKey("title", title, 1);
    return title;
}

// ---- Children -------------------------------------------------------------------------------

NRipBaseObject* NRipPage::operator[](unsigned index) const
{
    return index < children.size() ? children[index] : nullptr;
}

// The page takes ownership and deletes the child with the others in _deleteChildren, so it has to
// come from new and belong to no other parent. Null is ignored.
void NRipPage::PushBack(NRipBaseObject* child)
{
    if (!child)
        return;
    child->SetParent(this);
    children.push_back(child);
}

// When the page's own name is asked for, the callback gets the page and the children are not
// visited. Otherwise each child runs its own walk, and a nonzero result stops it, reaching the
// caller as -1.
int NRipPage::IterateObjects(const std::string& name, IterateCallback callback, int which,
                             void* userData)
{
    if (sameName(elementName, name.c_str()))
        return callback ? callback(this, userData) : 0;
    for (NRipBaseObject* child : children)
        if (child->IterateObjects(name, callback, which, userData) != 0)
            return -1;
    return 0;
}

// Appends to the vector without clearing it. The objects are gathered in a local list first, so a
// walk that fails adds nothing.
int NRipPage::ObjectsAddr(std::vector<NRipObject*>* out, int which)
{
    if (!out)
        return -1;
    try {
        std::vector<NRipBaseObject*> found;
        if (IterateObjects("Object", &NRipBaseObject::_iterateObjects, which, &found) != 0)
            return -1;
        for (NRipBaseObject* element : found)
            if (auto* object = dynamic_cast<NRipObject*>(element))
                out->push_back(object);
        return 0;
    }
    catch (...) {
    }
    return -1;
}

// The index counts the objects in the order of the walk, not the page's direct children. A
// negative index, one past the end or a failed walk gives null.
NRipObject* NRipPage::ObjectAddr(int index, int which)
{
    std::vector<NRipObject*> objects;
    if (ObjectsAddr(&objects, which) != 0 || index < 0 ||
        static_cast<size_t>(index) >= objects.size())
        return nullptr;
    return objects[index];
}

// A key without a dot is passed on to the rapport info as it is. A key with a dot is split, and
// its head must be the main key of the rapport info; the rest is then looked up as an attribute
// there.
bool NRipPage::ChildAttributeForKey(const std::string& key, NString& value, int which)
{
    if (key.find('.') == std::string::npos)
        return rapportInfo.ChildAttributeForKey(key, value, which);
    NString whole(key, 4);
    NString head(std::string(), 4);
    NString rest(std::string(), 4);
    DecomposeKey(whole, head, rest, nullptr);
    if (!sameName(head.Data(), rapportInfo.MainKey().c_str()))
        return false;
    return rapportInfo.AttributeForKey(rest.Data(), value, which);
}

// ---- Rapport info ---------------------------------------------------------------------------

NRipRapportInfo NRipPage::RapportInfo() const
{
    return NRipRapportInfo(rapportInfo, nullptr);
}

void NRipPage::SetRapportInfo(const NRipRapportInfo& info)
{
    static_cast<NRipBaseObject&>(rapportInfo) = info;
}

// The texts are filled from the working state in any case. The result is false when the values are
// marked as defaults, and true when the mark is absent or off.
bool NRipPage::GetRapportInfo(NString& direction, NString& fractionHigh, NString& fractionLow,
                              NString& width, NString& height)
{
    rapportInfo.AttributeForKey("direction", direction, 1);
    rapportInfo.AttributeForKey("fraction_high", fractionHigh, 1);
    rapportInfo.AttributeForKey("fraction_low", fractionLow, 1);
    rapportInfo.AttributeForKey("width", width, 1);
    rapportInfo.AttributeForKey("height", height, 1);
    NString isDefault;
    return !(rapportInfo.AttributeForKey("default", isDefault, 1) && IsOnWord(isDefault));
}

// ---- View matrix and observers --------------------------------------------------------------

void NRipPage::SetTransformation(const QorVTransform& matrix)
{
    pageMatrix = matrix;
    // The matrix is stored before the post, because observers get the address of the member and
    // read the new value through it. Without a center the matrix is stored and nobody is told.
    if (NNotificationCenter* center = NotificationCenter())
        center->postNotification(new NNotification(kPageMatrixChanged, this), &pageMatrix);
}

void NRipPage::AddObservers()
{
    _addObservers();
}

void NRipPage::RemoveObservers()
{
    _removeObservers();
}

void NRipPage::_addObservers()
{
    // Old registrations go first, so calling this again does not register the page twice.
    _removeObservers();
    NNotificationCenter* center = NotificationCenter();
    if (!center)
        return;
    for (NRipBaseObject* child : children)
        child->AddObservers();
    center->addObserver(this, new NNotification(kZoom, this), &OnZoom);
    center->addObserver(this, new NNotification(kRestoreDefaults, this), &OnRestoreDefaults);
    center->addObserver(this, new NNotification(kRestoreDefaultMatrix, this),
                        &OnRestoreDefaultMatrix);
    // Proofing is the top-level job's: a page of a nested job leaves it alone.
    auto* job = dynamic_cast<NRipBaseObject*>(ParentKindOf(NRipJob::GetThisClass()));
    // The parents are examined at the moment of registration. A page made without a parent is
    // therefore not registered for proofing until AddObservers runs again with the page under a
    // job.
    if (job && !job->ParentKindOf(NRipJob::GetThisClass()))
        center->addObserver(this, new NNotification(kProofingProfile, this), &OnProofingProfile);
    // Set at the end, so without a notification center it stays false and _removeObservers has
    // nothing to undo.
    observing = true;
}

// Does nothing unless the page is registered, which lets the destructor and _addObservers call it
// at any time. The four names are removed without checking whether the proofing one had been
// added.
void NRipPage::_removeObservers()
{
    if (observing) {
        if (NNotificationCenter* center = NotificationCenter()) {
            for (NRipBaseObject* child : children)
                child->RemoveObservers();
            for (const char* name :
                 {kZoom, kRestoreDefaults, kRestoreDefaultMatrix, kProofingProfile})
                center->removeObserver(this, name);
        }
    }
    observing = false;
}

int32_t NRipPage::OnZoom(void* page, void* factors)
{
    return guarded(page, [factors](NRipPage& self) {
        // The data points at two doubles, the horizontal and the vertical factor.
        const auto* xy = static_cast<const double*>(factors);
        if (!xy)
            return;
        // Starts from identity, so a zoom replaces the earlier one instead of multiplying it: 2
        // followed by 3 shows the page at 3. When both factors round to 1 the matrix stays exact
        // identity; otherwise both are applied unrounded.
        QorVTransform matrix;
        if (roundedZoom(xy[0]) != 1.0 || roundedZoom(xy[1]) != 1.0)
            matrix.qorScale(xy[0], xy[1]);
        self.SetTransformation(matrix);
    });
}

int32_t NRipPage::OnRestoreDefaults(void*, void*)
{
    return 0;
}

// Goes through SetTransformation, so the matrix observers are told of the reset as well.
int32_t NRipPage::OnRestoreDefaultMatrix(void* page, void*)
{
    return guarded(page, [](NRipPage& self) { self.SetTransformation(QorVTransform()); });
}

int32_t NRipPage::OnProofingProfile(void* page, void* info)
{
    return guarded(page, [info](NRipPage& self) {
        if (info)
            self._applyProofing(*static_cast<const TProofingInfo*>(info));
    });
}

// A page holds one proofing transform: a request replaces it, and one with an empty proofing
// profile removes it. The working copy is dropped so that the next refactor takes the change in.
void NRipPage::_applyProofing(const TProofingInfo& info)
{
    // Changes go into manager 0, the loaded state. Manager 1 is rebuilt from it at each refactor,
    // so a change made there would be lost.
    if (!transformManager0)
        ResetTransformationManager(0);
    bool changed = false;
    NRipTransformManager::List& list = *transformManager0->GetTransformationsPtr();
    for (auto it = list.begin(); it != list.end();) {
        if ((*it)->IsKindOf(NDuvEVEProofingTransform::GetThisClass())) {
            delete *it;
            // erase gives the next position, so the iterator advances in the other branch alone.
            // The transform is deleted first, as the list holds plain pointers.
            it = list.erase(it);
            changed = true;
        }
        else {
            ++it;
        }
    }
    std::unique_ptr<NDataContainer> element;
    if (!info.profile.Data(4).empty())
        element = proofingElement(info);
    if (element) {
        // The unique_ptr holds the transform until AddTransform takes it, so an exception while it
        // is being set up does not leak it.
        auto transform = std::make_unique<NDuvEVEProofingTransform>();
        transform->SetData(element.get());
        element.reset();
        transform->SetParent(transformManager0);
        transform->Refactor(0, nullptr);
        transformManager0->AddTransform(transform.release(), -1);
        changed = true;
    }
    // Skipped when nothing was removed or added, for instance when an empty profile comes to a
    // page without proofing; the working copy then stays usable.
    if (changed)
        Unrefactor(0);
}

// ---- Refactor -------------------------------------------------------------------------------

namespace
{

// The variables sets and sources lists of a scope, in scope order, each replacing with flags 0.
std::vector<NRipScope::Provider> variableProviders(NRipBasePtrArray& scope)
{
    std::vector<NRipScope::Provider> providers;
    for (NRipBasePtr* holder : scope) {
        NBaseObject* object = holder ? holder->Ptr() : nullptr;
        if (object && (object->IsKindOf(NRipVariables::GetThisClass()) ||
                       object->IsKindOf(NRipSources::GetThisClass())))
            providers.push_back({static_cast<NRipBaseObject*>(object), 0});
    }
    return providers;
}

// A length written back by the refactor: the number followed by " points".
NString pointsText(double points)
{
    NString text(std::string(), 4);
    text.InitWithDoubleFP(points);
    return NString(text.Data(4) + " points", 4);
}

} // namespace

// A page that has its working copy returns 0 at once. After a failure the undo covers the children
// and the rapport info too, but does not go up to the parent, which is itself waiting for this
// result.
int NRipPage::Refactor(unsigned long flags, NRipBasePtrArray* scope)
{
    if (_getById(1))
        return 0;
    const int result = NRipBaseObject::Refactor(flags, scope);
    if (result != 0)
        return result;
    const int refactored = _refactor(flags, scope);
    // A failed pass is not a refactor: the next call runs it again.
    if (refactored != 0)
        _unrefactor(0, false);
    return refactored;
}

// The order carries the result: variables are replaced before the page serves as a provider,
// children are refactored before the size is taken from their boxes, and validation comes last, so
// that it sees the final lengths.
int NRipPage::_refactor(unsigned long flags, NRipBasePtrArray* scope)
{
    try {
        if (scope)
            _replaceVariables(*scope);
        // The page is the first provider of its content ("Page.Id", "Page.index").
        NRipBasePtrArray pageScope;
        // Put ahead of the caller's entries, which CopyFrom then adds. The list is local to this
        // pass.
        pageScope.push_back(new NRipBaseDirectPtr(this));
        if (scope)
            pageScope.CopyFrom(*scope);
        if (rapportInfo.Refactor(flags, &pageScope) != 0)
            throw -1;
        for (NRipBaseObject* child : children) {
            // A child's code is returned as it is, and Refactor then undoes the page and the
            // children done before it.
            const int result = child->Refactor(flags, &pageScope);
            if (result != 0)
                return result;
        }
        _refactorSize();
        NString title(std::string(), 4);
        // Read from state 0 and written over the working copy, so the title there is the loaded
        // text, not the one from the replacement pass.
        if (AttributeForKey("title", title, 0))
            SetAttributeAsSpelled("title", title, 1);
        _refactorTransforms(flags, scope);
        return Validate(1);
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (...) {
    }
    return -1;
}

void NRipPage::_replaceVariables(NRipBasePtrArray& scope)
{
    NDataContainer* working = _getById(1);
    if (!working)
        throw -1;
    // The whole working copy is replaced as text, as for an object, and parsed again just when
    // there is something to replace.
    const std::string text = NRipScope::SaveText(*working);
    if (NeedStringReplace(const_cast<std::string*>(&text)))
        NRipScope::LoadText(*working, NRipScope::ReplacedText(text, variableProviders(scope)));
}

// Both lengths given: each in points (pixels at the output resolution). Otherwise the missing
// ones from the objects' boxes, the page origin included.
void NRipPage::_refactorSize()
{
    NString width(std::string(), 4);
    NString height(std::string(), 4);
    const bool hasWidth = AttributeForKey("width", width, 1);
    const bool hasHeight = AttributeForKey("height", height, 1);
    if (hasWidth && hasHeight) {
        struct Length { const char* name; NString& text; double resolution; };
        const Length lengths[] = {
            {"width", width, OutputResolutionX()},
            {"height", height, OutputResolutionY()},
        };
        for (const Length& length : lengths) {
            double points = NUnitConvert::unit2eps(length.text, kUnitNone);
            // 600 pixels at an output of 300 ppi give 600 / 300 * 72 = 144 points. Other units are
            // already points after unit2eps.
            if (NUnitConvert::seeUnits(length.text) == kUnitPixel)
                points = points / length.resolution * 72.0;
            NString text = pointsText(points);
            SetAttributeAsSpelled(length.name, text, 1);
        }
        return;
    }
    // A page with one of the two lengths lands here as well; the given one is left as written and
    // just the missing one is filled in.
    std::vector<NRipBaseObject*> found;
    if (IterateObjects("Object", &NRipBaseObject::_iterateObjects, 1, &found) != 0)
        throw -1;
    // Starting at 0 keeps the origin inside the box. One object at left 20 and 100 wide gives a
    // page 120 wide, and one at left -10 and 50 wide gives 40 - -10 = 50. Without objects both
    // lengths are 0.
    double left = 0, top = 0, right = 0, bottom = 0;
    for (NRipBaseObject* element : found) {
        auto* object = dynamic_cast<NRipObject*>(element);
        if (!object)
            throw -1;
        double boxTop = 0, boxLeft = 0, boxWidth = 0, boxHeight = 0;
        // The order of the arguments is top, left, width, height. The bounds are those of state 1,
        // which is why the children are refactored first.
        object->GetBounds(&boxTop, &boxLeft, &boxWidth, &boxHeight, 1);
        left = std::min(left, boxLeft);
        top = std::min(top, boxTop);
        right = std::max(right, boxLeft + boxWidth);
        bottom = std::max(bottom, boxTop + boxHeight);
    }
    if (!hasWidth) {
        NString text = pointsText(right - left);
        SetAttributeAsSpelled("width", text, 1);
    }
    if (!hasHeight) {
        NString text = pointsText(bottom - top);
        SetAttributeAsSpelled("height", text, 1);
    }
}

// Manager 1 from manager 0, its lists refactored with the caller's scope, then the job's
// output adds its automatic transforms.
void NRipPage::_refactorTransforms(unsigned long flags, NRipBasePtrArray* scope)
{
    // Built anew, so that automatic transforms which the output added in an earlier pass do not
    // pile up.
    ResetTransformationManager(1);
    if (transformManager1) {
        NRipTransformManager::List* const lists[] = {
            transformManager1->GetTransformationsPtr(),
            transformManager1->GetPreTransformationsPtr(),
            transformManager1->GetPostTransformationsPtr(),
        };
        for (NRipTransformManager::List* list : lists)
            for (NRipTransform* transform : *list)
                if (transform && transform->Refactor(flags, scope) != 0)
                    throw -1;
    }
    // A page outside a job gets no automatic transforms, and this is not an error.
    if (auto* job = dynamic_cast<NRipJob*>(ParentKindOf(NRipJob::GetThisClass())))
        if (job->OutputAddr()->TransformManagerRefactor(transformManager1, flags, scope) != 0)
            throw -1;
}

// The public form also tells the parent, whose working state was built with this page in it.
void NRipPage::Unrefactor(unsigned long flags)
{
    _unrefactor(flags, true);
}

// The parent may go on to unrefactor this page's siblings or drop the tree above: nothing of
// the page is touched after the call upwards.
void NRipPage::_unrefactor(unsigned long flags, bool upwards)
{
    // Also ends the recursion between parent and children: the working copy is dropped before the
    // children are called, so a child that calls back up finds none and returns here.
    if (!_getById(1))
        return;
    NRipBaseObject::Unrefactor(0);
    // With bit 2 set, the rapport info and the children keep their working state and just the
    // page's own is dropped.
    if (!(flags & 2)) {
        rapportInfo.Unrefactor(0);
        for (NRipBaseObject* child : children)
            child->Unrefactor(flags);
    }
    if (upwards)
        if (NRipBaseObject* up = _parentElement())
            up->Unrefactor(flags);
}

int NRipPage::ReplaceValue(NString& key, NString& value, int, unsigned long flags)
{
    return _provider(key, value, flags);
}

// Answers a variable of the page. Returns 0 with the value filled in, or -1 when the key's head is
// not "Page" or the name is unknown; just the unknown name is reported.
int NRipPage::_provider(NString& key, NString& value, unsigned long flags)
{
    NString head(std::string(), 4);
    NString attribute(std::string(), 4);
    DecomposeKey(key, head, attribute, nullptr);
    if (!sameName(head.Data(4), "Page"))
        return -1;
    const std::string name = attribute.Data(4);
    // The index is the Id plus one: a page with Id 4 gives "4" for "Page.Id" and "5" for
    // "Page.index".
    if (sameName(name, "Id") || sameName(name, "index")) {
        NString id(std::string(), 4);
        AttributeForKey("Id", id, 1);
        if (sameName(name, "Id"))
            value = id;
        else
            value.Assign(NString::StringWithInt(id.IntValue() + 1), 4);
        return 0;
    }
    // Flags of 0 mean that the page's own replace mode decides. With bit 1 set an unknown name is
    // replaced by nothing and counts as answered; without it the name is an error.
    const unsigned long mode = flags != 0 ? flags : static_cast<unsigned long>(ReplaceMode());
    if (mode & 1) {
        value.Assign(std::string(), 4);
        return 0;
    }
    NErrorHandler::handle(QorRuntimeException(
        "NRipPage::_provider of var '" + key.Data(4) + "' not found", 0));
    return -1;
}

void NRipPage::SetPostTransforms(const NString& xml)
{
    if (!transformManager0)
        return;
    NXML document;
    // The text is read before the manager is touched, so a text that cannot be parsed leaves the
    // present post transforms in place.
    if (!document.SetAsString(xml.Data(4))) {
        NErrorHandler::handle(QorXMLElementException("Can't read the page's post transforms", 0));
        return;
    }
    transformManager0->SetPostTransformations(&document);
    // Flag 1 does not hold bit 2, so the children's working state goes as well. The next Refactor
    // builds manager 1 from manager 0 with the new list.
    Unrefactor(1);
}
