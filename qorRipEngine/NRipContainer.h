// NRipContainer.h (qorRipEngine)
// The objects container ("Objects"): placed objects, conditionals and repetitions as loaded,
// and the refactored clones its subclasses expand them into.

#pragma once

#include "NRipBaseObject.h"

#include <memory>
#include <string>
#include <vector>

class NDataContainer;
class NRipBasePtrArray;
class NString;

// Contract:
// - The container owns both lists and every element in them; each element's parent is the
//   container.
// - `which` 0 selects the loaded children (and container 0), 1 the expansion (and container 1).
// - The plain container's refactor makes container 1 only; NRipConditional and NRipRepetition
//   fill the expansion. A failed expansion drops container 1 and the expansion (the parent is
//   not told), so that the next Refactor runs it again.
// - The refactored save is one flat "Objects" element: expanded containers give their children
//   in their place.
// - A container cloned into an expansion takes no loaded children of its own: while it is
//   refactored it expands from those of the element it was cloned from, so that nested
//   containers are copied once per copy made, whatever their depth.
class NRipContainer : public NRipBaseObject
{
    QOR_DECLARE_CREATABLE_CLASS(NRipContainer)
public:
    using Iterator = NRipBaseObject* const*;

    NRipContainer();
    NRipContainer(const std::string& name, NBaseObject* parent);
    NRipContainer(const std::string& name, NDataContainer* data, NBaseObject* parent);
    NRipContainer(const std::string& name, const NRipContainer& source, NBaseObject* parent);
    NRipContainer(const NRipContainer&) = delete;
    ~NRipContainer() override;

    using NRipBaseObject::Clone;
    using NRipBaseObject::operator=;
    // _copy(source) when `source` is a container, else the base part; exceptions are dropped.
    void Clone(NRipBaseObject& source) override;
    virtual NRipContainer& operator=(const NRipContainer& source);

    int SetData(NDataContainer* data) override;
    // A new container owned by the caller: 0 the element as loaded with its children, 1 the
    // flat "Objects" of the expansion; null on failure or for another `which`.
    NDataContainer* GetData(int which) override;

    void AddObservers() override;
    void RemoveObservers() override;
    // The base Clear, then every loaded and expanded child is deleted.
    void Clear() override;
    // The base Empty(which) and no loaded children.
    bool Empty(int which) override;
    // Walks the children of list `which`; the container itself is never offered.
    int IterateObjects(const std::string& name, IterateCallback callback, int which,
                       void* userData) override;
    // 0 at once when refactored; else container 1 as a copy of container 0.
    int Refactor(unsigned long flags, NRipBasePtrArray* scope) override;
    // Drops container 1 and the expansion, then asks the parent to unrefactor.
    void Unrefactor(unsigned long flags) override;

    // Size of list `which`; 0 for another value.
    unsigned Size(int which) const;
    // The loaded child at `index`, or null.
    NRipBaseObject* operator[](unsigned index) const;
    // Iteration over list `which`; null for another value.
    Iterator Begin(int which) const;
    Iterator End(int which) const;
    // Appends to the loaded children; the container takes ownership and becomes the parent.
    void PushBack(NRipBaseObject* child);

    int _load(NDataContainer* data);
    // _load taking ownership of `data`, which becomes container 0 instead of a copy of it.
    int _adopt(NDataContainer* data);
    int _save(NDataContainer** out, int which);
    void _copy(const NRipContainer& source);

protected:
    // Deletes every element of list `which` (0 loaded, 1 expanded) and empties it.
    void _emptyList(int which);
    // Moves the children of container 0 into their elements; 0, or -1 on failure.
    int _loadChildren();
    // Undoes a failed refactor of this container alone: container 1 and the expansion go, the
    // parent is not told.
    void _dropRefactor();
    // A new element of `child`'s class cloned from it, with this container as parent and its
    // observers added; null when none can be made.
    NRipBaseObject* _cloneChild(NRipBaseObject& child);
    // The children an expansion is made from: the loaded ones, or those of the element this
    // container was cloned from while it is refactored as part of an expansion.
    const std::vector<NRipBaseObject*>& _template() const;
    // A clone of `child` for the expansion (a container without its loaded children), with
    // this container as parent and its observers added, refactored with `scope`. The
    // refactor's result, or -1 when no clone can be made; `clone` holds what was made.
    int _refactorClone(NRipBaseObject& child, unsigned long flags, NRipBasePtrArray* scope,
                       std::unique_ptr<NRipBaseObject>& clone);
    // _refactorClone: the clone is appended to the expansion on 0; otherwise it is deleted and
    // the result returned.
    int _expandChild(NRipBaseObject& child, unsigned long flags, NRipBasePtrArray* scope);
    // Offers each value, in order, to every variables set and sources list of `scope`; a value
    // a provider accepts is written to the same attribute of container 1. Runs only when
    // container 1 holds a reference, unless `always`.
    void _replaceAttributes(NRipBasePtrArray* scope, const char* const* names,
                            std::vector<NString>& values, bool always = false);

    std::vector<NRipBaseObject*> children;
    std::vector<NRipBaseObject*> expanded;

private:
    void _copyParts(const NRipContainer& source, bool withChildren);
    void _saveLoaded(NDataContainer* out);
    void _saveExpanded(NDataContainer* out);

    // The template children lent by the source of a clone being refactored; null otherwise.
    const std::vector<NRipBaseObject*>* borrowed = nullptr;
};
