// NRipLayout.h (qorRipEngine)
// The layout ("Layout") of a job: the ordered list of its pages. It passes every pass on to its
// pages and, on an unrefactor, up to the job.

#pragma once

#include "NRipBaseObject.h"

#include <vector>

class NDataContainer;
class NDataContainerArray;
class NRipPage;

// Contract:
// - The layout owns its pages and is their parent; children of other names and the layout's
//   attributes stay in container 0 and are written back before the pages.
// - Unrefactor: bit 0 of the flags cascades into every page; the job is called either way.
// - A failed refactor drops the layout's own working copy (pages refactored before it stay, the
//   job is not told), so that the next Refactor runs the pass again.
class NRipLayout : public NRipBaseObject
{
    QOR_DECLARE_CREATABLE_CLASS(NRipLayout)
public:
    using Pages = std::vector<NRipPage*>;

    NRipLayout();
    NRipLayout(NDataContainer* data, NBaseObject* parent);
    NRipLayout(const NRipLayout& source, NBaseObject* parent);
    ~NRipLayout() override;

    virtual NRipLayout& operator=(const NRipLayout& source);

    using NRipBaseObject::operator=;
    void Clone(NRipBaseObject& source) override;
    int SetData(NDataContainer* data) override;
    NDataContainer* GetData(int which) override;
    void AddObservers() override;
    void RemoveObservers() override;
    void Clear() override;
    bool Empty(int which) override;
    int IterateObjects(const std::string& name, IterateCallback callback, int which,
                       void* userData) override;
    int Refactor(unsigned long flags, NRipBasePtrArray* scope) override;
    void Unrefactor(unsigned long flags) override;

    size_t Size() const { return pages.size(); }
    NRipPage* operator[](unsigned index) const;
    Pages::const_iterator Begin() const { return pages.begin(); }
    Pages::const_iterator End() const { return pages.end(); }
    // Takes ownership of a page and becomes its parent; anything but a page is refused (false).
    bool PushBack(NRipBaseObject* page);
    // Every "Page" below the layout; 0, or -1 when the walk fails.
    int PagesAddr(std::vector<NRipPage*>* out, int which);
    NRipPage* PageAddr(int index, int which);

    int _load(NDataContainer* data);
    // _load taking ownership of `data`: its pages move to their elements without a copy and
    // the rest becomes container 0. A failed page keeps the element without its pages.
    int _adopt(NDataContainer* data);
    int _save(NDataContainer** out, int which);
    int _refactor(unsigned long flags, NRipBasePtrArray* scope);
    void _copy(const NRipLayout& source);
    void _clear();
    void _dispose();
    void _addObservers();
    void _removeObservers();

private:
    // Each item, a "Page" or not, in order; the pages take their items. 0, or -1 when a page
    // fails (the pages before it stay).
    int _loadPages(NDataContainerArray& items);

    Pages pages;
};
