// LastReferenceController.h (qormatch_model)
// Steps through the patches of a printed chart, page by page, from the References file written
// with it: names the patch to measure next, shows the page as tiles and moves the document's
// selection along. Observers hear "lastReferenceCount", "currentReferenceName",
// "currentReferenceColor" and "lastReferencePages".

#pragma once

#include "Color.h"
#include "Observable.h"
#include "qorMatchAppDelegate.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class ReferencesController;

// What the "LastReference" window shows; each call does nothing until the window is built.
class LastReferenceWindow
{
public:
    virtual ~LastReferenceWindow() = default;
    virtual void setTitle(const std::string&) {}
    // Tiles of 40 by 40 points; the window becomes 40 * columns + 80 points wide.
    virtual void showWithGrid(int /*rows*/, int /*columns*/) {}
    virtual void orderOut() {}
    virtual void reloadTiles() {}
    virtual void selectTile(long /*index*/) {}
};

struct ReferenceTile
{
    std::string name;
    Color color;
};

class LastReferenceController : public Observable, public ChartReferenceStepper
{
public:
    LastReferenceController();
    ~LastReferenceController() override;

    void setWindow(LastReferenceWindow* window);

    // Toggles: stops when measuring, otherwise starts on the document of the controller.
    void startReadingLastReference(ReferencesController& references);
    void stopReadingLastReference() override;

    bool measuringLastReference() override { return mMeasuring; }
    std::string currentReferenceName() override;
    Color currentReferenceColor();
    std::optional<std::array<float, 3>> currentReferenceLab() override;
    void setCurrentReferenceName(const std::string& name) { mLastReferenceName = name; }
    void setCurrentReferenceColor(const Color& color) override { mLastReferenceColor = color; }
    const std::string& lastReferenceName() const { return mLastReferenceName; }
    const Color& lastReferenceColor() const { return mLastReferenceColor; }

    bool canSelectNextReference() override;
    bool canSelectNextPage();
    bool canSelectPreviousPage();
    void nextReference() override;
    void nextReferenceWithoutUpdatingGUI();
    void previousReference();
    void nextPage();
    void previousPage();

    long lastReferencePages();
    long lastReferenceNumberOfRows();
    long lastReferenceNumberOfColumns();
    // Patches on the current page, at most the Reference elements the page holds.
    long lastReferenceCount();
    long lastReferencePage() const { return mPage; }
    long lastReferenceIndex() const { return mIndex; }

    std::string referenceNameForIndex(long index, long page);
    long referenceOrderForIndex(long index, long page);
    Color referenceColorForIndex(long index, long page);
    void fillLastReferenceAsArray();
    const std::vector<ReferenceTile>& lastReferenceAsArray() const { return mTiles; }

private:
    struct Xml;
    bool _advance();
    long _integer(const std::string& query);
    long _countOnPage(long page);

    std::unique_ptr<Xml> mXml;
    LastReferenceWindow mNoWindow;
    LastReferenceWindow* mWindow;
    ReferencesController* mReferences = nullptr;
    std::optional<std::string> mLastReference;
    bool mMeasuring = false;
    long mPage = 1;
    long mIndex = 0;
    std::string mLastReferenceName;
    Color mLastReferenceColor;
    std::vector<ReferenceTile> mTiles;
};
