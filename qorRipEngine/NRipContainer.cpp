// NRipContainer.cpp (qorRipEngine)

#include "NRipContainer.h"

#include "NDataContainer.h"
#include "NDataContainerArray.h"
#include "NErrorHandler.h"
#include "NException.h"
#include "NRipBasePtr.h"
#include "NRipBasePtrArray.h"
#include "NRipConditional.h"
#include "NRipObject.h"
#include "NRipRepetition.h"
#include "NRipSources.h"
#include "NRipVariables.h"
#include "NString.h"
#include "QorRipEngineExceptions.h"

#include <list>
#include <memory>
#include <strings.h>

// A tree element with two owned lists: `children`, loaded from container 0 and used as the
// template, and `expanded`, filled with refactored clones that belong to working copy 1. Loading
// moves the child documents out of container 0 into elements, and saving puts them back together.
// The refactor here makes the working copy only; a deriving class expands through _template and
// _expandChild, as the conditional does. Container 1 and `expanded` are dropped together.
QOR_IMPLEMENT_CREATABLE_CLASS(NRipContainer, NRipBaseObject)

namespace {

const char kObjects[] = "Objects";

// A step of a pass: an NException goes to the error handler; any failure gives -1.
template <class Body>
int guarded(Body body)
{
    try {
        return body();
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (...) {
    }
    return -1;
}

// The element kinds a container loads, by element name without case.
struct ChildKind
{
    const char* name;
    NRipBaseObject* (*make)(NDataContainer* data, NBaseObject* parent);
};

// Each child takes the container it is made from (see _adopt): it is the load's own copy.
const ChildKind kChildKinds[] = {
    {"Object", [](NDataContainer* d, NBaseObject* p) -> NRipBaseObject* {
         auto* made = new NRipObject(static_cast<NDataContainer*>(nullptr), p);
         made->_adopt(d);
         return made;
     }},
    {"Conditional", [](NDataContainer* d, NBaseObject* p) -> NRipBaseObject* {
         auto* made = new NRipConditional(static_cast<NDataContainer*>(nullptr), p);
         made->_adopt(d);
         return made;
     }},
    {"Repetition", [](NDataContainer* d, NBaseObject* p) -> NRipBaseObject* {
         auto* made = new NRipRepetition(static_cast<NDataContainer*>(nullptr), p);
         made->_adopt(d);
         return made;
     }},
};

// An empty container of `source`'s own class under `parent`, whose document shares the
// parent's name pool (a pool is costly to make, and the runtime class's factory makes a new
// one); null for a class not listed here. A null document loads nothing.
NRipContainer* emptyLike(const NRipContainer& source, const std::string& name,
                         NBaseObject* parent)
{
    // Compares for the exact class, so a class derived from one of these is not mistaken for it;
    // it gets null, and the caller falls back on the class's own factory.
    const NRuntimeClass* cls = source.GetRuntimeClass();
    if (cls == NRipRepetition::GetThisClass())
        return new NRipRepetition(static_cast<NDataContainer*>(nullptr), parent);
    if (cls == NRipConditional::GetThisClass())
        return new NRipConditional(static_cast<NDataContainer*>(nullptr), parent);
    if (cls == NRipContainer::GetThisClass())
        return new NRipContainer(name, parent);
    return nullptr;
}

const ChildKind* kindOf(const std::string& name)
{
    for (const ChildKind& kind : kChildKinds)
        if (strcasecmp(name.c_str(), kind.name) == 0)
            return &kind;
    return nullptr;
}

// Takes ownership of `data` into `list`, also when the append fails.
void append(NDataContainerArray& list, NDataContainer* data)
{
    // push_back may throw, so the pointer is let go only once the list holds it.
    std::unique_ptr<NDataContainer> held(data);
    list.push_back(held.get());
    held.release();
}

void insertInto(NDataContainer& out, const std::string& key, NDataContainerArray& items)
{
    // No items means no key is written at all; a refused insertion becomes an exception, which the
    // guarded callers turn into -1.
    if (!items.empty() && !out.InsertObjectsIntoKey(key, items))
        throw QorRuntimeException("Can't insert the objects of '" + key + "'", 0);
}

} // namespace

// ---- Construction and lifetime --------------------------------------------------------------

NRipContainer::NRipContainer() : NRipBaseObject(kObjects, nullptr)
{
}

NRipContainer::NRipContainer(const std::string& name, NBaseObject* parentObject)
    : NRipBaseObject(name, parentObject)
{
}

NRipContainer::NRipContainer(const std::string& name, NDataContainer* data,
                             NBaseObject* parentObject)
    : NRipBaseObject(name, parentObject)
{
    // Null data loads nothing and leaves an empty container.
    _load(data);
}

NRipContainer::NRipContainer(const std::string& name, const NRipContainer& source,
                             NBaseObject* parentObject)
    : NRipBaseObject(name, parentObject)
{
    _copy(source);
}

NRipContainer::~NRipContainer()
{
    // By the time RemoveObservers runs both lists are empty, so it takes away this element's own
    // registrations; deleted children are not visited.
    _dispose();
    _emptyList(0);
    _emptyList(1);
    RemoveObservers();
}

void NRipContainer::_emptyList(int which)
{
    // Takes 0 for the loaded children and 1 for the expanded ones; another number does nothing.
    std::vector<NRipBaseObject*>* list = which == 0 ? &children : which == 1 ? &expanded : nullptr;
    if (!list)
        return;
    // Detached first: a child's destructor may look at its parent.
    std::vector<NRipBaseObject*> doomed;
    doomed.swap(*list);
    for (NRipBaseObject* child : doomed)
        delete child;
}

// ---- Copy -----------------------------------------------------------------------------------

void NRipContainer::_copy(const NRipContainer& source)
{
    _copyParts(source, true);
}

void NRipContainer::_copyParts(const NRipContainer& source, bool withChildren)
{
    // Copying from itself would delete the very children about to be cloned.
    if (&source == this)
        return;
    NRipBaseObject::_copy(source);
    _emptyList(0);
    _emptyList(1);
    // _refactorClone passes false here and lends the template instead. A child for which
    // _cloneChild finds no element class is left out, so the lists hold no null entries.
    if (withChildren)
        for (NRipBaseObject* child : source.children)
            if (NRipBaseObject* clone = _cloneChild(*child))
                children.push_back(clone);
    for (NRipBaseObject* child : source.expanded)
        if (NRipBaseObject* clone = _cloneChild(*child))
            expanded.push_back(clone);
}

NRipBaseObject* NRipContainer::_cloneChild(NRipBaseObject& child)
{
    // The factory of the child's runtime class keeps the derived type. The unique_ptr owns the
    // clone until the copy, the parent and the observers are in place, so an exception on the way
    // does not leak it.
    std::unique_ptr<NBaseObject> made(child.GetRuntimeClass()->CreateObject());
    auto* clone = dynamic_cast<NRipBaseObject*>(made.get());
    if (!clone)
        return nullptr;
    clone->Clone(child);
    clone->SetParent(this);
    clone->AddObservers();
    made.release();
    return clone;
}

void NRipContainer::Clone(NRipBaseObject& source)
{
    try {
        // A source that is not a container has no lists to give: its base part is copied and this
        // element's children stay.
        if (auto* container = dynamic_cast<NRipContainer*>(&source))
            _copy(*container);
        else
            NRipBaseObject::_copy(source);
    }
    catch (...) {
    }
}

NRipContainer& NRipContainer::operator=(const NRipContainer& source)
{
    _copy(source);
    return *this;
}

// ---- Load and save --------------------------------------------------------------------------

int NRipContainer::SetData(NDataContainer* data)
{
    return _load(data);
}

int NRipContainer::_load(NDataContainer* data)
{
    // Null is refused before the lists are emptied, so the present content survives.
    if (!data)
        return -1;
    _emptyList(0);
    _emptyList(1);
    const int loaded = NRipBaseObject::_load(data);
    return loaded != 0 ? loaded : _loadChildren();
}

// Takes ownership of `data` whatever the result. Unlike _load it installs the document itself as
// container 0, and the old containers and both lists go first.
int NRipContainer::_adopt(NDataContainer* data)
{
    std::unique_ptr<NDataContainer> owned(data);
    if (!owned)
        return -1;
    _emptyList(0);
    _emptyList(1);
    NRipBaseObject::_dispose();
    _setById(0, owned.release());
    return _loadChildren();
}

// The children of container 0 go to their elements and out of container 0.
int NRipContainer::_loadChildren()
{
    return guarded([&] {
        std::list<std::string> kinds;
        for (const ChildKind& kind : kChildKinds)
            kinds.push_back(kind.name);
        // Items are moved out of container 0, so each child's data has one home. Making a nested
        // container runs this same step on its own item through _adopt, which loads the tree level
        // by level.
        NDataContainerArray items;
        TakeObjectsForKey(*_getById(0), elementName, kinds, items);
        for (NDataContainer*& item : items) {
            const ChildKind* kind = kindOf(item->GetMainKey());
            if (!kind)
                continue;
            // The child owns the item from here, whatever its load answers.
            NDataContainer* taken = item;
            // The slot is cleared before the child is made, because the child adopts the document
            // and the array must not hold it as well.
            item = nullptr;
            // Held until the list has the pointer, since push_back can throw.
            std::unique_ptr<NRipBaseObject> child(kind->make(taken, this));
            children.push_back(child.get());
            child.release();
        }
        return 0;
    });
}

// Gives a document the caller owns, or null when the save failed or, for 1, when there is no
// working copy.
NDataContainer* NRipContainer::GetData(int which)
{
    NDataContainer* out = nullptr;
    return _save(&out, which) == 0 ? out : nullptr;
}

int NRipContainer::_save(NDataContainer** out, int which)
{
    if (!out || (which != 0 && which != 1))
        return -1;
    // For 0 the base creates the document with the element's attributes; for 1 a fresh "Objects"
    // document is made, so the container's own attributes are not written.
    if (which == 0) {
        const int saved = NRipBaseObject::_save(out, 0);
        if (saved != 0)
            return saved;
    } else {
        if (!containers[1])
            return -1;
        // The names go to container 1's pool: a new pool per level is costly in deep trees.
        const int made = guarded([&] {
            *out = NewDocumentLike(*containers[1], kObjects).release();
            return 0;
        });
        if (made != 0)
            return made;
    }
    const int result = guarded([&] {
        if (which == 0)
            _saveLoaded(*out);
        else
            _saveExpanded(*out);
        return 0;
    });
    // A half-filled document is deleted and the caller's pointer nulled, so a failed save leaves
    // nothing to free or to use by mistake.
    if (result != 0) {
        delete *out;
        *out = nullptr;
    }
    return result;
}

// Puts the children back under the element's name, the key from which _loadChildren took them.
void NRipContainer::_saveLoaded(NDataContainer* out)
{
    if (!NRipObject::_saveChildrenInto(*out, elementName, children, 0, nullptr))
        throw QorRuntimeException("Can't insert the objects of '" + elementName + "'", 0);
}

// Expanded containers save as "Objects" of their own: their children take their place.
void NRipContainer::_saveExpanded(NDataContainer* out)
{
    // Flattens the tree: a conditional that kept two objects, standing between two plain objects,
    // yields four siblings, and one whose condition failed yields none in its place. The nested
    // container has already flattened its own content, so one level is enough here.
    NDataContainerArray items;
    for (NRipBaseObject* child : expanded) {
        std::unique_ptr<NDataContainer> data(child->GetData(1));
        if (!data)
            continue;
        if (data->GetMainKey() == kObjects)
            data->GetObjectsForKey(kObjects, items);
        else
            append(items, data.release());
    }
    insertInto(*out, kObjects, items);
}

// ---- Lists ----------------------------------------------------------------------------------

unsigned NRipContainer::Size(int which) const
{
    if (which == 0)
        return static_cast<unsigned>(children.size());
    if (which == 1)
        return static_cast<unsigned>(expanded.size());
    return 0;
}

// Indexes the loaded children, not the expanded ones; an index past the end gives null.
NRipBaseObject* NRipContainer::operator[](unsigned index) const
{
    return index < children.size() ? children[index] : nullptr;
}

// Points straight into the vector, so adding or removing children invalidates it. For an unknown
// list Begin and End are both null, and a loop between them runs zero times.
NRipContainer::Iterator NRipContainer::Begin(int which) const
{
    if (which == 0)
        return children.data();
    if (which == 1)
        return expanded.data();
    return nullptr;
}

NRipContainer::Iterator NRipContainer::End(int which) const
{
    if (which == 0)
        return children.data() + children.size();
    if (which == 1)
        return expanded.data() + expanded.size();
    return nullptr;
}

// Takes ownership: the child is deleted with the list. Null is ignored.
void NRipContainer::PushBack(NRipBaseObject* child)
{
    if (!child)
        return;
    child->SetParent(this);
    children.push_back(child);
}

void NRipContainer::Clear()
{
    NRipBaseObject::Clear();
    _emptyList(0);
    _emptyList(1);
}

bool NRipContainer::Empty(int which)
{
    return NRipBaseObject::Empty(which) && children.empty();
}

// ---- Walking and observers ------------------------------------------------------------------

int NRipContainer::IterateObjects(const std::string& name, IterateCallback callback, int which,
                                  void* userData)
{
    if (which != 0 && which != 1)
        return 0;
    return guarded([&] {
        // The first nonzero answer ends the walk and is passed up through every level. The loop
        // runs over the live list, so a callback must not add or remove children of the container
        // being walked.
        for (NRipBaseObject* child : which == 0 ? children : expanded) {
            const int result = child->IterateObjects(name, callback, which, userData);
            if (result != 0)
                return result;
        }
        return 0;
    });
}

// Every child removes its own registrations before it adds them, so only this element's go
// first; removing the whole subtree at every level would make the walk quadratic in depth.
void NRipContainer::AddObservers()
{
    NRipBaseObject::RemoveObservers();
    NRipBaseObject::AddObservers();
    for (NRipBaseObject* child : children)
        child->AddObservers();
    for (NRipBaseObject* child : expanded)
        child->AddObservers();
}

void NRipContainer::RemoveObservers()
{
    for (NRipBaseObject* child : children)
        child->RemoveObservers();
    for (NRipBaseObject* child : expanded)
        child->RemoveObservers();
    // Qualified, because the unqualified call would come back to this method.
    NRipBaseObject::RemoveObservers();
}

// ---- Passes ---------------------------------------------------------------------------------

int NRipContainer::Refactor(unsigned long flags, NRipBasePtrArray* scope)
{
    // Makes the working copy and leaves the children unexpanded. A second call is free until
    // Unrefactor or _dropRefactor removes container 1.
    if (containers[1])
        return 0;
    return NRipBaseObject::Refactor(flags, scope);
}

void NRipContainer::Unrefactor(unsigned long flags)
{
    // Stops the climb: an ancestor without a working copy has nothing built from this element.
    // Otherwise the change makes each refactored ancestor out of date too, so the call goes on
    // upwards.
    if (!containers[1])
        return;
    _deleteById(1);
    _emptyList(1);
    // The parent may delete this container (a clone in its own expansion): nothing of this
    // object is touched after the call.
    if (NRipBaseObject* up = _parentElement())
        up->Unrefactor(flags);
}

// Like Unrefactor but without telling the parent, which may be in the middle of its own refactor
// and is holding this element as a clone.
void NRipContainer::_dropRefactor()
{
    _deleteById(1);
    _emptyList(1);
}

const std::vector<NRipBaseObject*>& NRipContainer::_template() const
{
    // A borrowing clone answers with the lender's list, so an expansion has to read its children
    // through here and not from `children`.
    return borrowed ? *borrowed : children;
}

// A deep clone of a nested container would copy its whole subtree at every level of the
// nesting; the clone borrows the source's children for its refactor instead.
int NRipContainer::_refactorClone(NRipBaseObject& child, unsigned long flags,
                                  NRipBasePtrArray* scope,
                                  std::unique_ptr<NRipBaseObject>& clone)
{
    auto* source = dynamic_cast<NRipContainer*>(&child);
    if (!source) {
        // An element that is not a container has no subtree to multiply, so it is cloned whole and
        // refactored at once.
        clone.reset(_cloneChild(child));
        return clone ? clone->Refactor(flags, scope) : -1;
    }
    NRipContainer* container = emptyLike(*source, source->elementName, this);
    if (!container) {
        // For classes emptyLike does not list. The factory's object is checked to be a container
        // before ownership passes on.
        std::unique_ptr<NBaseObject> made(child.GetRuntimeClass()->CreateObject());
        container = dynamic_cast<NRipContainer*>(made.get());
        if (!container)
            return -1;
        made.release();
    }
    clone.reset(container);
    // Copies without the template children; they are lent below. Parent and observers follow
    // before the refactor, because a conditional's decision looks for its job through the parents.
    container->_copyParts(*source, false);
    container->SetParent(this);
    container->AddObservers();

    // Takes the loan back on each way out, exceptions included, so the clone does not keep a
    // pointer to a list that belongs to another container.
    struct Lend
    {
        NRipContainer& to;
        ~Lend() { to.borrowed = nullptr; }
    } lend{*container};
    // Goes through _template, so a source that is itself borrowing passes on the list it was lent.
    container->borrowed = &source->_template();
    return container->Refactor(flags, scope);
}

int NRipContainer::_expandChild(NRipBaseObject& child, unsigned long flags,
                                NRipBasePtrArray* scope)
{
    // The clone joins `expanded` only after its refactor has succeeded; on failure the unique_ptr
    // deletes it. It is released after push_back, which may throw.
    std::unique_ptr<NRipBaseObject> clone;
    const int result = _refactorClone(child, flags, scope, clone);
    if (result != 0)
        return result;
    expanded.push_back(clone.get());
    clone.release();
    return 0;
}

// `names` and `values` run in parallel, so `names` needs at least as many entries as there are
// values.
void NRipContainer::_replaceAttributes(NRipBasePtrArray* scope, const char* const* names,
                                       std::vector<NString>& values, bool always)
{
    // Without a scope there are no providers to ask. Otherwise `always` forces the replacement,
    // and without it NeedContainerReplace on the working copy decides.
    if (!scope || !(always || NeedContainerReplace(containers[1])))
        return;
    for (NRipBasePtr* holder : *scope) {
        NBaseObject* object = holder ? holder->Ptr() : nullptr;
        if (!object || !(object->IsKindOf(NRipVariables::GetThisClass()) ||
                         object->IsKindOf(NRipSources::GetThisClass())))
            continue;
        auto* provider = dynamic_cast<NRipBaseObject*>(object);
        if (!provider)
            continue;
        // Providers work in scope order on the same values, so a later one sees the text an
        // earlier one has put in.
        for (size_t i = 0; i < values.size(); ++i) {
            std::string text = values[i].Data(4);
            if (provider->ReplaceStringVariables(&text, -1, 0) != 0)
                continue;
            // The result goes to both places: the caller's values, which its decision uses, and
            // container 1, where later reads of the attribute find it. Container 0 keeps the
            // unreplaced text for the next refactor.
            values[i].Assign(text, 4);
            SetAttributeForKey(names[i], values[i], 1);
        }
    }
}
