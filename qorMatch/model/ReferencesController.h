// ReferencesController.h (qormatch_model)
// The references table's controller of one document: the arranged references, the selection,
// stepping to the next row and scrolling. It is also the document's view hooks, so the
// document asks it for its order and selection. Observers hear "selectionIndexes", "reload",
// "redraw" and "scrollRow".

#pragma once

#include "DeltaColor.h"
#include "Observable.h"
#include "qorMatchDocument.h"

#include <optional>

class ReferencesController : public Observable, public DocumentViews
{
public:
    explicit ReferencesController(qorMatchDocument& document);
    ~ReferencesController() override;

    qorMatchDocument& document() { return mDocument; }
    const DeltaColorList& arrangedObjects() const { return mDocument.references(); }
    std::optional<size_t> selectionIndex() const { return mSelection; }
    void setSelectionIndex(std::optional<size_t> index);
    bool canSelectNext() const;
    void selectNext();
    // Appends to the document's references.
    void addObject(const DeltaColorRef& record);
    void removeObject(const DeltaColorRef& record);
    void scrollRowToVisible(size_t row);
    size_t scrollRow() const { return mScrollRow; }

    // ---- DocumentViews ----
    std::vector<size_t> selectedReferenceRows() override;
    void reloadReferencesTable() override { announce("reload"); }
    void redrawMeasurementsTable() override { announce("redraw"); }

private:
    qorMatchDocument& mDocument;
    std::optional<size_t> mSelection;
    size_t mScrollRow = 0;
    int mReferencesObserver = 0;
};
