// QtLastReferenceWindow.cpp (qormatch_app)

#include "QtLastReferenceWindow.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace
{
// Shows a page of reference patches as coloured tiles and steps the controller with four buttons.
// The controller drives the window through the title, grid, reload and selection calls, while
// clicks go back to the controller and its notices refresh the buttons. TileView keeps no data of
// its own: it reads the tiles from the controller and the columns and selection from the window. A
// change therefore shows only after relayout() or update().
QColor tileColor(const Color& color)
{
    // A component of 0.5 becomes 128. NaN would pass through clamp unchanged and has no integer
    // value, so a component that is not finite counts as 0.
    auto channel = [&](int i) {
        const double v = color.component(i);
        return std::isfinite(v) ? int(std::lround(std::clamp(v, 0.0, 1.0) * 255)) : 0;
    };
    return QColor(channel(0), channel(1), channel(2));
}
} // namespace

// Paints the tiles row by row, the selected one framed.
class QtLastReferenceWindow::TileView : public QWidget
{
public:
    // It starts without a parent; setWidget() in the window's constructor hands it to the scroll
    // area, which then owns it.
    explicit TileView(QtLastReferenceWindow& owner) : QWidget(nullptr), mOwner(owner)
    {
        setObjectName("tiles");
    }

    void relayout()
    {
        // A row is never wider than the tiles present; sizes are bounded to what a widget
        // can be, whatever columns the file names.
        const qint64 columns = std::max(1, mOwner.mColumns);
        const qint64 count = qint64(mOwner.mController.lastReferenceAsArray().size());
        // Four tiles in ten columns make the view 4 × 40 = 160 wide, not 400. The 64-bit types
        // keep the products from overflowing before they are bounded.
        const qint64 shown = std::max<qint64>(1, std::min(columns, count));
        // The division rounds up: 23 tiles in 10 columns give (23 + 9) / 10 = 3 rows. An empty
        // page still takes one row.
        const qint64 rows = std::max<qint64>(1, (count + columns - 1) / columns);
        setFixedSize(int(std::min<qint64>(shown * kTileSide, QWIDGETSIZE_MAX)),
                     int(std::min<qint64>(rows * kTileSide, QWIDGETSIZE_MAX)));
        // A new page may have the same size as the old one, and setFixedSize() alone would then
        // not repaint it.
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        QFont font = painter.font();
        font.setPixelSize(9);
        painter.setFont(font);
        const auto& tiles = mOwner.mController.lastReferenceAsArray();
        const int columns = std::max(1, mOwner.mColumns);
        for (size_t i = 0; i < tiles.size(); ++i) {
            // Tile 12 in ten columns falls in column 2 of row 1, at x = 80 and y = 40.
            const QRect cell(int(i % columns) * kTileSide, int(i / columns) * kTileSide,
                             kTileSide, kTileSide);
            const QColor fill = tileColor(tiles[i].color);
            painter.fillRect(cell, fill);
            // Dark text on light fills and light text on dark ones keeps the names readable.
            painter.setPen(fill.lightnessF() > 0.55 ? Qt::black : Qt::white);
            painter.drawText(cell.adjusted(2, 2, -2, -2), Qt::AlignCenter | Qt::TextWrapAnywhere,
                             QString::fromStdString(tiles[i].name));
            // The selection counts from 0 within the page, so -1 frames no tile.
            if (long(i) == mOwner.mSelected) {
                painter.setPen(QPen(palette().color(QPalette::Highlight), 3));
                // The inset keeps the frame, 3 pixels thick, inside its own cell, where the next
                // tile's fill cannot cover part of it.
                painter.drawRect(cell.adjusted(1, 1, -2, -2));
            }
        }
    }

private:
    QtLastReferenceWindow& mOwner;
};

QtLastReferenceWindow::QtLastReferenceWindow(LastReferenceController& controller, QWidget* parent)
    : QWidget(parent, Qt::Window), mController(controller), mTiles(new TileView(*this))
{
    setObjectName("LastReference");
    auto* scroll = new QScrollArea(this);
    scroll->setWidget(mTiles);
    scroll->setAlignment(Qt::AlignHCenter | Qt::AlignTop);

    // Small buttons, so that a window one tile wide still holds all four.
    struct Step
    {
        // A reference to the member pointer, so that the loop below sets the window's four button
        // members through the table.
        QToolButton*& button;
        const char* text;
        const char* name;
        const char* tip;
        void (LastReferenceController::*action)();
    };
    const Step steps[] = {
        {mPreviousPage, "\u00ab", "previousPage", "Previous Page",
         &LastReferenceController::previousPage},
        {mPrevious, "\u2039", "previousReference", "Previous Reference",
         &LastReferenceController::previousReference},
        {mNext, "\u203a", "nextReference", "Next Reference",
         &LastReferenceController::nextReference},
        {mNextPage, "\u00bb", "nextPage", "Next Page", &LastReferenceController::nextPage},
    };
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(2);
    for (const Step& s : steps) {
        s.button = new QToolButton(this);
        s.button->setText(QString::fromUtf8(s.text));
        s.button->setObjectName(s.name);
        s.button->setToolTip(s.tip);
        s.button->setAccessibleName(s.tip);
        // The action is captured by value because the table is local and gone when a click
        // arrives.
        connect(s.button, &QToolButton::clicked, this,
                [this, action = s.action] { (mController.*action)(); });
        buttons->addWidget(s.button);
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(scroll, 1);
    layout->addLayout(buttons);
    scroll->setMinimumWidth(0);
    setMinimumWidth(0);
    resize(kTileSide * 10 + 80, 480);

    for (const char* name : {"lastReferenceCount", "currentReferenceName", "lastReferencePages"})
        mObservers.push_back(mController.observe(name, [this](const std::string&) {
            _updateButtons();
        }));
    // This comes last, so that a call from the controller finds the tiles and buttons in place.
    mController.setWindow(this);
}

QtLastReferenceWindow::~QtLastReferenceWindow()
{
    // The controller outlives this call, so it must drop its pointer to the window and the
    // observers, which capture this.
    mController.setWindow(nullptr);
    for (int id : mObservers)
        mController.removeObserver(id);
}

void QtLastReferenceWindow::setTitle(const std::string& title)
{
    setWindowTitle(QString::fromStdString(title));
}

// The tiles flow in rows of the chart's columns; more rows than the page holds scroll.
void QtLastReferenceWindow::showWithGrid(int /*rows*/, int columns)
{
    mColumns = std::max(1, columns);
    // The origin and the height stay; the width follows the columns.
    const QPoint origin = pos();
    // No wider than the screen (the tiles scroll), nor than a window can be.
    qint64 widest = QWIDGETSIZE_MAX;
    // The bound never falls below one tile plus the 80 pixels of margin, 120 in all, even on a
    // tiny screen.
    if (const QScreen* where = screen())
        widest = std::max(kTileSide + 80, where->availableGeometry().width());
    // Twelve columns ask for 12 × 40 + 80 = 560 pixels. The 64-bit product is bounded before it is
    // narrowed to int.
    resize(int(std::min(qint64(kTileSide) * mColumns + 80, widest)), height());
    move(origin);
    mTiles->relayout();
    show();
    raise();
    activateWindow();
}

void QtLastReferenceWindow::orderOut()
{
    // Stepping ends with the window.
    for (QToolButton* b : {mPreviousPage, mPrevious, mNext, mNextPage})
        b->setEnabled(false);
    hide();
}

void QtLastReferenceWindow::reloadTiles()
{
    // The old index belonged to the previous page; the frame returns with the next selectTile().
    mSelected = -1;
    mTiles->relayout();
    _updateButtons();
}

void QtLastReferenceWindow::selectTile(long index)
{
    // The index is stored as it comes; one outside the page frames nothing.
    mSelected = index;
    mTiles->update();
    _updateButtons();
}

QWidget& QtLastReferenceWindow::tileView()
{
    return *mTiles;
}

QAbstractButton& QtLastReferenceWindow::previousPageButton() { return *mPreviousPage; }
QAbstractButton& QtLastReferenceWindow::previousButton() { return *mPrevious; }
QAbstractButton& QtLastReferenceWindow::nextButton() { return *mNext; }
QAbstractButton& QtLastReferenceWindow::nextPageButton() { return *mNextPage; }

// Each single step also counts a page change as possible: at index 1 the Previous button stays
// enabled if there is an earlier page to go back to. Outside a measurement all four are disabled,
// whatever the page.
void QtLastReferenceWindow::_updateButtons()
{
    const bool measuring = mController.measuringLastReference();
    mPreviousPage->setEnabled(measuring && mController.canSelectPreviousPage());
    mPrevious->setEnabled(measuring && (mController.lastReferenceIndex() > 1 ||
                                        mController.canSelectPreviousPage()));
    mNext->setEnabled(measuring && (mController.canSelectNextReference() ||
                                    mController.canSelectNextPage()));
    mNextPage->setEnabled(measuring && mController.canSelectNextPage());
}
