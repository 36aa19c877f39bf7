// ReferencesController.cpp (qormatch_model)

#include "ReferencesController.h"

#include <algorithm>

// Keeps one selected row of a document's references valid while the list changes, and passes edits
// back to the document. Edits copy the list, change the copy and set it whole; the "references"
// observer then checks the selection.
ReferencesController::ReferencesController(qorMatchDocument& document)
    : mDocument(document)
{
    // A selection past the end of a shorter list goes.
    mReferencesObserver = mDocument.observe("references", [this](const std::string&) {
        // With row 4 selected, a list cut to 3 drops the selection before "reload" is announced.
        // An index still in range stays, whatever record is there now.
        if (mSelection && *mSelection >= mDocument.references().size())
            setSelectionIndex(std::nullopt);
        announce("reload");
    });
    mDocument.setViews(this);
}

ReferencesController::~ReferencesController()
{
    // Both the observer and the view hook hold this object's address, so the document must outlive
    // the controller.
    mDocument.removeObserver(mReferencesObserver);
    mDocument.setViews(nullptr);
}

void ReferencesController::setSelectionIndex(std::optional<size_t> index)
{
    if (index && *index >= arrangedObjects().size())
        index.reset();
    mSelection = index;
    announce("selectionIndexes");
}

bool ReferencesController::canSelectNext() const
{
    return mSelection && *mSelection + 1 < arrangedObjects().size();
}

void ReferencesController::selectNext()
{
    if (canSelectNext())
        setSelectionIndex(*mSelection + 1);
}

void ReferencesController::addObject(const DeltaColorRef& record)
{
    DeltaColorList list = mDocument.references();
    list.push_back(record);
    mDocument.setReferences(std::move(list));
}

void ReferencesController::removeObject(const DeltaColorRef& record)
{
    DeltaColorList list = mDocument.references();
    // Removes every entry equal to the record, duplicates included.
    list.erase(std::remove(list.begin(), list.end(), record), list.end());
    mDocument.setReferences(std::move(list));
}

void ReferencesController::scrollRowToVisible(size_t row)
{
    mScrollRow = row;
    announce("scrollRow");
}

std::vector<size_t> ReferencesController::selectedReferenceRows()
{
    if (mSelection)
        return {*mSelection};
    return {};
}
