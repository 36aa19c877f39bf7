// NRipLayout.cpp (qorRipEngine)

#include "NRipLayout.h"

#include "NDataContainer.h"
#include "NDataContainerArray.h"
#include "NErrorHandler.h"
#include "NException.h"
#include "NRipPage.h"

#include <algorithm>
#include <memory>
#include <strings.h>
#include <utility>

// Keeps the pages of a layout as owned objects and the rest of its element in container 0. Loading
// splits an element between the two, and saving joins them again, with the pages after the rest.
// Walks, observers and refactor passes go through the pages in list order, and a failing page ends
// a walk or a refactor. Container 1 is the working copy, whose presence tells whether the layout
// is refactored.
QOR_IMPLEMENT_CREATABLE_CLASS(NRipLayout, NRipBaseObject)

namespace
{

bool sameName(const std::string& a, const char* b)
{
    return strcasecmp(a.c_str(), b) == 0;
}

} // namespace

NRipLayout::NRipLayout() : NRipBaseObject("Layout", nullptr)
{
    _addObservers();
}

NRipLayout::NRipLayout(NDataContainer* data, NBaseObject* parent)
    : NRipBaseObject("Layout", parent)
{
    // The page list is still empty here; pages made by the load add their own observers in
    // _loadPages.
    _addObservers();
    _load(data);
}

NRipLayout::NRipLayout(const NRipLayout& source, NBaseObject* parent)
    : NRipBaseObject("Layout", parent)
{
    _addObservers();
    _copy(source);
}

NRipLayout::~NRipLayout()
{
    NRipBaseObject::_dispose();
    _clear();
    _removeObservers();
}

void NRipLayout::_dispose()
{
    NRipBaseObject::_dispose();
    _clear();
}

void NRipLayout::_clear()
{
    // The list is emptied before the first delete, so code reached from a page's destructor finds
    // no half-deleted pages in the layout.
    Pages doomed;
    doomed.swap(pages);
    for (NRipPage* page : doomed)
        delete page;
}

void NRipLayout::Clear()
{
    NRipBaseObject::Clear();
    _clear();
}

bool NRipLayout::Empty(int which)
{
    return NRipBaseObject::Empty(which) && pages.empty();
}

void NRipLayout::_copy(const NRipLayout& source)
{
    // Without this test a self-copy would delete the pages in _clear and then walk them.
    if (&source == this)
        return;
    NRipBaseObject::_copy(source);
    _clear();
    for (NRipPage* page : source.pages) {
        // The copy is made from the page's runtime class, so a derived page keeps its class. Until
        // the list holds it, the unique_ptr frees it if the cast or the clone fails.
        std::unique_ptr<NBaseObject> made(page->GetRuntimeClass()->CreateObject());
        auto* copy = dynamic_cast<NRipPage*>(made.get());
        if (!copy)
            throw QorBadCastException("Can't create a page of class " +
                                      page->GetRuntimeClass()->name);
        copy->SetParent(this);
        copy->Clone(*page);
        // Release comes after push_back: if the list can't grow, the unique_ptr still deletes the
        // page.
        pages.push_back(copy);
        made.release();
        copy->AddObservers();
    }
}

NRipLayout& NRipLayout::operator=(const NRipLayout& source)
{
    _copy(source);
    return *this;
}

void NRipLayout::Clone(NRipBaseObject& source)
{
    // A failure is not reported to the caller; the layout then holds the pages copied before it.
    try {
        if (auto* layout = dynamic_cast<NRipLayout*>(&source))
            _copy(*layout);
        else
            NRipBaseObject::_copy(source);
    }
    catch (...) {
    }
}

int NRipLayout::SetData(NDataContainer* data)
{
    return _load(data);
}

int NRipLayout::_load(NDataContainer* data)
{
    // A null element is refused before anything is dropped, so the present content stays.
    if (!data)
        return -1;
    try {
        NRipBaseObject::_dispose();
        _clear();
        NDataContainerArray items;
        data->GetObjectsForKey("Layout", items);
        std::list<std::string> loaded;
        for (NDataContainer* item : items) {
            const std::string name = item->GetMainKey();
            // Names match without regard to case, but the list keeps each exact spelling once:
            // items "Page", "Page" and "PAGE" give "Page" and "PAGE".
            if (sameName(name, "Page") &&
                std::find(loaded.begin(), loaded.end(), name) == loaded.end())
                loaded.push_back(name);
        }
        // The pages go to their elements: the layout's own copy leaves them out.
        _setById(0, NewCopyWithout(*data, loaded).release());
        if (_loadPages(items) != 0) {
            // A failed load keeps the whole element, pages included.
            NRipBaseObject::_dispose();
            _setById(0, NewCopyOf(*data).release());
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

int NRipLayout::_adopt(NDataContainer* data)
{
    // Ownership is taken at once, so a failure before the element reaches container 0 still frees
    // it.
    std::unique_ptr<NDataContainer> owned(data);
    if (!owned)
        return -1;
    try {
        NRipBaseObject::_dispose();
        _clear();
        NDataContainerArray items;
        // The pages must leave the element before it becomes container 0; otherwise a save would
        // write them twice, once from the container and once from the page objects.
        TakeObjectsForKey(*owned, "Layout", {"Page"}, items);
        _setById(0, owned.release());
        return _loadPages(items);
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (...) {
    }
    return -1;
}

int NRipLayout::_loadPages(NDataContainerArray& items)
{
    // The loop variable is a reference, so the exchange below empties the slot in the array
    // itself, and the array no longer holds an element that the page has taken.
    for (NDataContainer*& item : items) {
        if (!sameName(item->GetMainKey(), "Page"))
            continue;
        // Made under the layout, the page keeps its names in the layout's pool.
        auto page = std::make_unique<NRipPage>(static_cast<NDataContainer*>(nullptr), this);
        page->SetParent(this);
        page->AddObservers();
        // The item is this load's own: the page takes it instead of copying it again.
        if (page->_adopt(std::exchange(item, nullptr)) != 0)
            return -1;
        pages.push_back(page.release());
    }
    return 0;
}

NDataContainer* NRipLayout::GetData(int which)
{
    NDataContainer* out = nullptr;
    return _save(&out, which) == 0 ? out : nullptr;
}

int NRipLayout::_save(NDataContainer** out, int which)
{
    const int result = NRipBaseObject::_save(out, which);
    if (result != 0)
        return result;
    if (pages.empty())
        return 0;
    // Failures reach the caller (the job's save); the copy made so far is not handed out. Each
    // page's element moves into the layout as soon as it is made, without a copy.
    try {
        // Pages are added one at a time, which keeps their order. A page that gives no data is
        // skipped and does not fail the save.
        for (NRipPage* page : pages) {
            NDataContainerArray items;
            if (NDataContainer* data = page->GetData(which))
                items.push_back(data);
            if (!items.empty())
                InsertTaken(**out, "Layout", items);
        }
    }
    catch (...) {
        delete *out;
        *out = nullptr;
        throw;
    }
    return 0;
}

NRipPage* NRipLayout::operator[](unsigned index) const
{
    return index < pages.size() ? pages[index] : nullptr;
}

// Observers are not added here. A page may be pushed only once, since _clear deletes every entry
// of the list.
bool NRipLayout::PushBack(NRipBaseObject* page)
{
    auto* asPage = dynamic_cast<NRipPage*>(page);
    if (!asPage)
        return false;
    asPage->SetParent(this);
    pages.push_back(asPage);
    return true;
}

int NRipLayout::IterateObjects(const std::string& name, IterateCallback callback, int which,
                               void* userData)
{
    // A match on the layout's own name ends the walk here, so its pages are not visited. A null
    // callback counts as success.
    if (sameName(elementName, name.c_str()))
        return callback ? callback(this, userData) : 0;
    for (NRipPage* page : pages)
        if (page->IterateObjects(name, callback, which, userData) != 0)
            return -1;
    return 0;
}

int NRipLayout::PagesAddr(std::vector<NRipPage*>* out, int which)
{
    if (!out)
        return -1;
    // Pages are gathered in a local list first, so a failed walk leaves the caller's vector as it
    // was. Found pages are appended to what the vector already holds.
    std::vector<NRipBaseObject*> found;
    if (IterateObjects("Page", &NRipBaseObject::_iterateObjects, which, &found) != 0)
        return -1;
    for (NRipBaseObject* element : found)
        if (auto* page = dynamic_cast<NRipPage*>(element))
            out->push_back(page);
    return 0;
}

NRipPage* NRipLayout::PageAddr(int index, int which)
{
    std::vector<NRipPage*> found;
    // The sign is tested before the cast to size_t, which would turn -1 into a huge number. The
    // index counts the pages found by the walk.
    if (PagesAddr(&found, which) != 0 || index < 0 || static_cast<size_t>(index) >= found.size())
        return nullptr;
    return found[index];
}

void NRipLayout::AddObservers()
{
    _addObservers();
}

void NRipLayout::RemoveObservers()
{
    _removeObservers();
}

void NRipLayout::_addObservers()
{
    // Without a notification center nothing is registered and the flag keeps its value.
    if (!NotificationCenter())
        return;
    for (NRipPage* page : pages)
        page->AddObservers();
    observing = true;
}

void NRipLayout::_removeObservers()
{
    if (observing && NotificationCenter())
        for (NRipPage* page : pages)
            page->RemoveObservers();
    observing = false;
}

int NRipLayout::Refactor(unsigned long flags, NRipBasePtrArray* scope)
{
    // An existing working copy means that the pass has already run, so a repeated call costs
    // nothing.
    if (_getById(1))
        return 0;
    const int result = NRipBaseObject::Refactor(flags, scope);
    if (result != 0)
        return result;
    const int refactored = _refactor(flags, scope);
    // A failed pass is not a refactor: the next call runs it again (the job is not told).
    if (refactored != 0)
        NRipBaseObject::Unrefactor(0);
    return refactored;
}

int NRipLayout::_refactor(unsigned long flags, NRipBasePtrArray* scope)
{
    // The first failing page stops the pass, and the pages after it are not reached.
    for (NRipPage* page : pages)
        if (page->Refactor(flags, scope) != 0)
            return -1;
    return 0;
}

void NRipLayout::Unrefactor(unsigned long flags)
{
    if (!_getById(1))
        return;
    // The layout's own copy is dropped before the pages and the parent are called. A call that
    // comes back to this layout then stops at the test above, so the cascade can't loop.
    NRipBaseObject::Unrefactor(0);
    // Flags 1 or 3 reach the pages and 2 does not, while the parent gets the flags unchanged.
    if (flags & 1)
        for (NRipPage* page : pages)
            page->Unrefactor(flags);
    if (NRipBaseObject* up = _parentElement())
        up->Unrefactor(flags);
}
