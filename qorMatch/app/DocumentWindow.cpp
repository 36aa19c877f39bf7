// DocumentWindow.cpp (qormatch_app)

#include "DocumentWindow.h"

#include "GenerationSheet.h"
#include "MeasurementsTableModel.h"
#include "NameWindow.h"
#include "PreviewSheet.h"
#include "ReferencesController.h"
#include "ReferencesTableModel.h"
#include "SpectralView.h"
#include "StatisticsView.h"
#include "TextFormat.h"
#ifdef QORMATCH_OPENGL_VIEW
#include "LabZoomWindow.h"
#include "OpenGLView.h"

#include <QOpenGLContext>
#endif

#include <QAction>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QSplitter>
#include <QTableView>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// The fixed sample spectrum shown when an empty reference is added (81 values).
const float kSampleSpectrum[81] = {
    0.048f, 0.051f, 0.055f, 0.060f, 0.065f, 0.068f, 0.068f, 0.067f, 0.064f, 0.062f, 0.059f,
    0.057f, 0.055f, 0.054f, 0.053f, 0.053f, 0.052f, 0.052f, 0.052f, 0.053f, 0.054f, 0.055f,
    0.057f, 0.059f, 0.061f, 0.062f, 0.065f, 0.067f, 0.070f, 0.072f, 0.074f, 0.075f, 0.076f,
    0.078f, 0.079f, 0.082f, 0.087f, 0.092f, 0.100f, 0.107f, 0.115f, 0.122f, 0.129f, 0.134f,
    0.138f, 0.142f, 0.146f, 0.150f, 0.154f, 0.158f, 0.163f, 0.167f, 0.173f, 0.180f, 0.188f,
    0.196f, 0.204f, 0.213f, 0.222f, 0.231f, 0.242f, 0.251f, 0.261f, 0.271f, 0.282f, 0.294f,
    0.305f, 0.318f, 0.334f, 0.354f, 0.372f, 0.392f, 0.409f, 0.420f, 0.436f, 0.450f, 0.462f,
    0.465f, 0.448f, 0.432f, 0.421f};

// A padlock drawn in the toolbar's text colour: the shackle closed over the body or lifted
// open to the right.
QIcon padlock(bool closed, const QColor& colour)
{
    // All coordinates below belong to this 32 by 32 canvas.
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colour, 3));
    painter.setBrush(Qt::NoBrush);
    // Closed, the shackle spans x 9 to 23, centred over the body's 5 to 27. Open, it spans 17 to
    // 31 and sits 3 higher.
    const QRectF shackle = closed ? QRectF(9, 3, 14, 16) : QRectF(17, 0, 14, 16);
    // Qt counts angles in sixteenths of a degree, so 180 * 16 draws the upper half. The closed arc
    // ends at y 3 + 16 / 2 = 11, where the legs begin; they run to 16, just under the body's top
    // edge at 15.
    painter.drawArc(shackle, 0, 180 * 16);
    painter.drawLine(QPointF(shackle.left(), 11), QPointF(shackle.left(), 16));
    if (closed)
        painter.drawLine(QPointF(shackle.right(), 11), QPointF(shackle.right(), 16));
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawRoundedRect(QRectF(5, 15, 22, 15), 2, 2);
    return QIcon(pixmap);
}

#ifdef QORMATCH_OPENGL_VIEW
// Whether the platform makes OpenGL contexts (the offscreen platform, for one, does not).
bool openGLAvailable()
{
    // The trial context is created once per run and its answer kept, so every later document
    // window builds the same set of views.
    static const bool available = [] {
        QOpenGLContext context;
        return context.create();
    }();
    return available;
}
#endif

} // namespace

// The document's view hooks: order, selection and tables stay the references controller's;
// the views, the counters and the name window are this window's.
class DocumentWindow::Views : public DocumentViews
{
public:
    // Made in the window's initializer list, before any widget exists, so it may only store the
    // reference. The hooks become callable when the constructor reaches setViews.
    explicit Views(DocumentWindow& window) : w(window) {}

    DeltaColorList arrangedReferences(const DeltaColorList& references) override
    {
        return w.mController.arrangedReferences(references);
    }
    std::vector<size_t> selectedReferenceRows() override
    {
        return w.mController.selectedReferenceRows();
    }
    std::optional<size_t> selectedCounterRow() override
    {
        // Asks the member and not nameWindow(), which would create the window just to find that
        // nothing is selected in it.
        return w.mNameWindow ? w.mNameWindow->selectedCounterRow() : std::nullopt;
    }
    std::optional<size_t> selectedMeasurementRow() override
    {
        // The table allows a single selected row, so the front one is the whole answer.
        const QModelIndexList rows = w.mMeasurementsView->selectionModel()->selectedRows();
        if (rows.isEmpty())
            return std::nullopt;
        return size_t(rows.front().row());
    }
    void setStatisticsReferences(const DeltaColorList& references) override
    {
        w.mStatisticsView->setItems(references);
        // The summary is read from the document's counters, so they must already be up to date
        // when the document calls this hook.
        w._showStatistics();
    }
    void set3DTransforms(OwnedTransform profileRGB, OwnedTransform profileLab) override
    {
        // Shared ownership lets zoom windows opened earlier keep the transforms they were made
        // with after the document moves to another profile.
        auto rgb = std::make_shared<OwnedTransform>(std::move(profileRGB));
        auto lab = std::make_shared<OwnedTransform>(std::move(profileLab));
#ifdef QORMATCH_OPENGL_VIEW
        if (w.mOpenGLView) {
            // The view gets a bare pointer, so the handle has to stay alive in mProfileLab. Moving
            // the shared pointer there does not change the address.
            w.mOpenGLView->setProfileLabTransform(lab->get());
            w.mOpenGLView->update();
        }
#endif
        // Replaced only after the 3D view has its new pointer; releasing the old transform earlier
        // could leave the view with a dangling one.
        w.mProfileRGB = std::move(rgb);
        w.mProfileLab = std::move(lab);
    }
    void set3DReferences(const DeltaColorList& references) override
    {
#ifdef QORMATCH_OPENGL_VIEW
        if (w.mOpenGLView)
            w.mOpenGLView->setItems(references);
#else
        (void)references;
#endif
    }
    void set3DSelectedColor(const DeltaColorRef& color) override
    {
#ifdef QORMATCH_OPENGL_VIEW
        if (w.mOpenGLView) {
            w.mOpenGLView->setSelectedColor(color);
            w.mOpenGLView->update();
        }
#else
        (void)color;
#endif
    }
    void reloadReferencesTable() override { w.mController.reloadReferencesTable(); }
    void redrawMeasurementsTable() override { w.mController.redrawMeasurementsTable(); }
    void makePreview() override { w.mController.makePreview(); }
    void showNameWindow() override
    {
        // Creates the window on first use. An open one hidden behind others is raised and given
        // the focus.
        NameWindow& names = w.nameWindow();
        names.show();
        names.raise();
        names.activateWindow();
    }
    void showDefaultSpectrum() override { w.addEmptySpectral(); }

private:
    DocumentWindow& w;
};

DocumentWindow::DocumentWindow(ReferencesController& controller, std::function<void()> activated,
                               std::function<bool()> closing)
    : mController(controller),
      mDocument(controller.document()),
      mActivated(std::move(activated)),
      mClosing(std::move(closing)),
      mViews(std::make_unique<Views>(*this))
{
    // The order of this constructor matters: models, views, signal connections and observers, and
    // only then setViews, because the hooks use the widgets without testing them.
    mReferencesModel = new ReferencesTableModel(controller, this);
    mMeasurementsModel = new MeasurementsTableModel(controller, this);
    auto* splitter = new QSplitter(Qt::Vertical, this);
    mReferencesView = new QTableView(splitter);
    auto* lower = new QSplitter(Qt::Horizontal, splitter);
    mMeasurementsView = new QTableView(lower);
    // Creates the spectral view, the statistics view and the summary that the hooks dereference.
    lower->addWidget(_buildViews());
    mReferencesView->setObjectName("references");
    mMeasurementsView->setObjectName("measurements");
    for (QTableView* view : {mReferencesView, mMeasurementsView}) {
        view->setSelectionBehavior(QAbstractItemView::SelectRows);
        view->setSelectionMode(QAbstractItemView::SingleSelection);
        view->verticalHeader()->hide();
    }
    // setModel gives the view a new selection model, so the connections to selectionModel() below
    // must be made after it.
    mReferencesView->setModel(mReferencesModel);
    mMeasurementsView->setModel(mMeasurementsModel);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 2);
    setCentralWidget(splitter);
    _buildToolbar();
    setAcceptDrops(true);
    resize(900, 680);

    // The controller keeps the selection; the view follows it and reports the user's choice.
    // Only a selected current row is a choice: the row that Qt makes current when the table
    // gains focus is not selected, and clicking that row later changes only the selection.
    const auto follow = [this] {
        // The flag breaks a loop in both directions: follow changes the controller, whose observer
        // calls _selectRow, and _selectRow changes the table, whose signals call follow.
        if (mSyncing)
            return;
        mSyncing = true;
        QItemSelectionModel* selection = mReferencesView->selectionModel();
        const QModelIndex current = selection->currentIndex();
        const bool chosen = current.isValid() && selection->isRowSelected(current.row(), {});
        mController.setSelectionIndex(chosen ? std::optional<size_t>(current.row())
                                             : std::nullopt);
        mSyncing = false;
    };
    // One click may raise both signals. follow reads the selection model's present state and not
    // the signal's arguments, so a second call just reports the same row.
    connect(mReferencesView->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            follow);
    connect(mReferencesView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            follow);
    // A double click on a reference clears the selection.
    connect(mReferencesView, &QAbstractItemView::doubleClicked, this,
            [this] { mController.setSelectionIndex(std::nullopt); });
    // A reset drops the view's selection, so the row is put back from the controller, which did
    // not lose it.
    connect(mReferencesModel, &QAbstractItemModel::modelReset, this, [this] { _selectRow(); });
    // When the user made the choice, mSyncing is set and _selectRow returns at once, but the
    // spectral view is still updated.
    mObservers.push_back(mController.observe("selectionIndexes", [this](const std::string&) {
        _selectRow();
        _showSelection();
    }));
    mObservers.push_back(mController.observe("scrollRow", [this](const std::string&) {
        mReferencesView->scrollTo(mReferencesModel->index(int(mController.scrollRow()), 0));
    }));
    // Both names lead to the same full update of the toolbar, whichever of the two changed.
    for (const char* name : {"overwriteTitle", "importOnlyTheBest"})
        mDocumentObservers.push_back(
            mDocument.observe(name, [this](const std::string&) { _updateToolbar(); }));

    // From here the document may call the hooks. The recalculation comes after it, so that what it
    // reports reaches this window's views and not those set before.
    mDocument.setViews(mViews.get());
    mDocument.calculateMeasurements();
}

DocumentWindow::~DocumentWindow()
{
    // Runs before mViews is destroyed, since the document may still hold a pointer to it. If the
    // owner has already detached the window, this second call returns early.
    detach();
}

QWidget* DocumentWindow::_buildViews()
{
    auto* panel = new QWidget(this);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    mSpectralView = new SpectralView(panel);
    mSpectralView->setObjectName("spectralView");
    mSpectralView->setMinimumSize(180, 110);
    mStatisticsView = new StatisticsView(panel);
    mStatisticsView->setObjectName("statisticsView");
    mStatisticsView->setMinimumSize(180, 90);
    mStatisticsSummary = new QLabel(panel);
    mStatisticsSummary->setObjectName("statisticsSummary");
    mStatisticsSummary->setWordWrap(true);
    layout->addWidget(mSpectralView);
    layout->addWidget(mStatisticsView);
    layout->addWidget(mStatisticsSummary);
#ifdef QORMATCH_OPENGL_VIEW
    // Leaves mOpenGLView null and the panel without a Zoom button; every use of the 3D view tests
    // the pointer for this reason.
    if (!openGLAvailable())
        return panel;
    mOpenGLView = new OpenGLView(panel);
    mOpenGLView->setObjectName("openGLView");
    mOpenGLView->setMinimumSize(180, 180);
    // The only widget here with a stretch factor, so it takes the spare height.
    layout->addWidget(mOpenGLView, 1);
    auto* zoom = new QToolButton(panel);
    zoom->setObjectName("zoomView");
    zoom->setText("Zoom");
    connect(zoom, &QToolButton::clicked, this, [this] { zoomView(); });
    layout->addWidget(zoom, 0, Qt::AlignRight);
#endif
    return panel;
}

void DocumentWindow::_buildToolbar()
{
    QToolBar* toolbar = addToolBar("Toolbar");
    toolbar->setObjectName("toolbar");
    toolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    mOverwriteButton = new QToolButton(toolbar);
    mOverwriteButton->setObjectName("overwrite");
    // Only tells the document; the new text and colour come back through the "overwriteTitle"
    // observer.
    connect(mOverwriteButton, &QToolButton::clicked, this, [this] { mDocument.toggleOverwrite(); });
    toolbar->addWidget(mOverwriteButton);
    // The action starts without text or icon; _updateToolbar supplies both.
    mImproveAction = toolbar->addAction("");
    mImproveAction->setObjectName("togleImportOnlyTheBestItem");
    connect(mImproveAction, &QAction::triggered, this, [this] {
        mDocument.togleImportOnlyTheBest();
        _updateToolbar();
    });
    // The observers are not registered yet at this point, so the first state is fetched directly.
    _updateToolbar();
}

void DocumentWindow::_updateToolbar()
{
    // Everything is read again from the document and nothing is toggled here, so extra calls do no
    // harm.
    const qorMatchDocument::OverwriteTitle title = mDocument.overwriteTitle();
    mOverwriteButton->setText(QString::fromStdString(title.text));
    // An empty style sheet takes the red highlight away again.
    mOverwriteButton->setStyleSheet(title.highlighted ? "color: white; background-color: red;"
                                                      : QString());
    const bool closed = mDocument.importOnlyTheBest();
    mImproveAction->setText(QString::fromStdString(mDocument.importMode()));
    // Drawn anew at each update, in the window text colour of the palette in force.
    mImproveAction->setIcon(padlock(closed, palette().color(QPalette::WindowText)));
    // Keeps the drawn state readable, since an icon cannot be asked which padlock it shows.
    mImproveAction->setProperty("padlockClosed", closed);
}

NameWindow& DocumentWindow::nameWindow()
{
    // Made at the first request and then reused. As a child of this window it is deleted with it,
    // so callers must not delete it.
    if (!mNameWindow)
        mNameWindow = new NameWindow(mDocument, this);
    return *mNameWindow;
}

QWidget* DocumentWindow::zoomView()
{
#ifdef QORMATCH_OPENGL_VIEW
    if (!mOpenGLView)
        return nullptr;
    // Each call opens another window. It receives the shared transforms and not bare pointers, so
    // a later change of profile does not free them under it.
    auto* window = new LabZoomWindow(*mOpenGLView, mProfileRGB, mProfileLab, this);
    window->move(frameGeometry().topLeft());
    window->show();
    window->raise();
    window->activateWindow();
    return window;
#else
    return nullptr;
#endif
}

void DocumentWindow::addEmptySpectral()
{
    // The count must match the length of the array, because the pointer carries none.
    mSpectralView->setColorSpectrum(kSampleSpectrum, 81);
}

bool DocumentWindow::dropURLs(const QList<QUrl>& urls)
{
    std::vector<std::string> paths;
    for (const QUrl& url : urls)
        if (url.isLocalFile())
            paths.push_back(url.toLocalFile().toStdString());
    // A null model marks a detached window, whose document must not be used any more. A drop with
    // no local file is refused without troubling the document.
    if (paths.empty() || !mReferencesModel)
        return false;
    return mDocument.prepareForDragOperation(paths);
}

void DocumentWindow::detach()
{
    // A detached window may outlive its owner until it is deleted: it calls back no more.
    mActivated = nullptr;
    mClosing = nullptr;
    // The models exist until the first detach, so their absence means that the work below is done.
    // The callbacks above are cleared in either case.
    if (!mReferencesModel)
        return;
    // Something else may have become the document's views in the meantime; that choice is left
    // alone. Otherwise the controller takes over, so that the document does not keep a pointer to
    // Views.
    if (&mDocument.views() == mViews.get())
        mDocument.setViews(&mController);
    // Controller and document each give out their own ids, hence the two lists. Every callback
    // captures this and must be removed from the object that issued its id.
    for (int id : mObservers)
        mController.removeObserver(id);
    mObservers.clear();
    for (int id : mDocumentObservers)
        mDocument.removeObserver(id);
    mDocumentObservers.clear();
    if (mNameWindow)
        mNameWindow->detach();
    // An open generation or preview sheet ends with the document.
    for (QDialog* dialog : findChildren<QDialog*>(Qt::FindDirectChildrenOnly)) {
        // Sheets are direct children of the window they were opened on. findChildren returns a
        // separate list, so a sheet that closes here does not disturb the loop.
        if (auto* sheet = dynamic_cast<GenerationSheet*>(dialog))
            sheet->detach();
        else if (auto* preview = dynamic_cast<PreviewSheet*>(dialog))
            preview->detach();
    }
    // The views let go of the models before these are deleted.
    mReferencesView->setModel(nullptr);
    mMeasurementsView->setModel(nullptr);
    // Not left to the QObject parent: the window may live on after the controller, which the
    // models were built on.
    delete mReferencesModel;
    delete mMeasurementsModel;
    // Null makes _selectRow, dropURLs and a second detach return early. referencesModel() and
    // measurementsModel() must not be called after this.
    mReferencesModel = nullptr;
    mMeasurementsModel = nullptr;
}

void DocumentWindow::_selectRow()
{
    if (mSyncing || !mReferencesModel)
        return;
    mSyncing = true;
    const std::optional<size_t> row = mController.selectionIndex();
    // ClearAndSelect with Rows replaces the old selection by the full row. With no row, clear()
    // drops the current index as well as the selection, so no stale current row is left behind.
    if (row)
        mReferencesView->selectionModel()->setCurrentIndex(
            mReferencesModel->index(int(*row), 0),
            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    else
        mReferencesView->selectionModel()->clear();
    mSyncing = false;
}

// The document's statistics under the histogram, as its last run left them.
void DocumentWindow::_showStatistics()
{
    // Only reads what the document has counted; nothing is calculated here, so a call before the
    // document's run would show the previous figures.
    const qorMatchDocument& d = mDocument;
    const std::string text = "ΔE min " + TextFormat::fixed(d.minimumDelta(), 2) + "   max "
                             + TextFormat::fixed(d.maximumDelta(), 2) + "   average "
                             + TextFormat::fixed(d.averageDelta(), 2) + "\nzero "
                             + std::to_string(d.zeroColors()) + "   perfect "
                             + std::to_string(d.perfectColors()) + "   good "
                             + std::to_string(d.goodColors()) + "   similar "
                             + std::to_string(d.similarColors()) + "   bad "
                             + std::to_string(d.badColors());
    mStatisticsSummary->setText(QString::fromStdString(text));
}

// The spectral view follows the selected reference.
void DocumentWindow::_showSelection()
{
    const std::optional<size_t> row = mController.selectionIndex();
    const DeltaColorList& arranged = mController.arrangedObjects();
    // The index is tested against the present list, which may be shorter: row 5 of 5 references
    // draws nothing. With no selection the spectral view keeps its last curve.
    if (row && *row < arranged.size())
        mSpectralView->setMultipleSelection({arranged[*row]});
}

bool DocumentWindow::event(QEvent* event)
{
    // Tells the owner first and then passes the event on, as QMainWindow still has its own work to
    // do. The callback is null after detach.
    if (event->type() == QEvent::WindowActivate && mActivated)
        mActivated();
    return QMainWindow::event(event);
}

void DocumentWindow::closeEvent(QCloseEvent* event)
{
    // The owner can keep the window open by returning false. Without a callback, as after detach,
    // the close is accepted.
    if (mClosing && !mClosing())
        event->ignore();
    else
        event->accept();
}

void DocumentWindow::dragEnterEvent(QDragEnterEvent* event)
{
    // Accepted whatever is dragged; the drop itself decides whether there is a file to import.
    event->acceptProposedAction();
}

void DocumentWindow::dragMoveEvent(QDragMoveEvent* event)
{
    event->acceptProposedAction();
}

void DocumentWindow::dropEvent(QDropEvent* event)
{
    // Data without URLs gives an empty list, for which dropURLs returns false, so the drop stays
    // unaccepted.
    if (dropURLs(event->mimeData()->urls()))
        event->acceptProposedAction();
}
