// QtLastReferenceWindow.h (qormatch_app)
// The "LastReference" window: the current page of a printed chart as 40 by 40 point tiles,
// each with its patch's colour and name, the patch to measure next selected, and buttons for
// the four steps of the controller.

#pragma once

#include "LastReferenceController.h"

#include <QWidget>

class QAbstractButton;
class QToolButton;

class QtLastReferenceWindow : public QWidget, public LastReferenceWindow
{
public:
    static constexpr int kTileSide = 40;

    // The controller steps the window; the window's buttons step the controller.
    explicit QtLastReferenceWindow(LastReferenceController& controller, QWidget* parent = nullptr);
    ~QtLastReferenceWindow() override;

    // ---- LastReferenceWindow ----
    void setTitle(const std::string& title) override;
    void showWithGrid(int rows, int columns) override;
    void orderOut() override;
    void reloadTiles() override;
    void selectTile(long index) override;

    // What the tile view shows.
    int tileColumns() const { return mColumns; }
    long selectedTile() const { return mSelected; }
    QWidget& tileView();
    QAbstractButton& previousPageButton();
    QAbstractButton& previousButton();
    QAbstractButton& nextButton();
    QAbstractButton& nextPageButton();

private:
    class TileView;

    void _updateButtons();

    LastReferenceController& mController;
    TileView* mTiles;
    QToolButton* mPreviousPage;
    QToolButton* mPrevious;
    QToolButton* mNext;
    QToolButton* mNextPage;
    int mColumns = 1;
    long mSelected = -1;
    std::vector<int> mObservers;
};
