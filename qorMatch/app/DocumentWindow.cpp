// DocumentWindow.cpp (qormatch_app)

#include "DocumentWindow.h"

#include "MeasurementsTableModel.h"
#include "ReferencesController.h"
#include "ReferencesTableModel.h"

#include <QCloseEvent>
#include <QEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QSplitter>
#include <QTableView>

DocumentWindow::DocumentWindow(ReferencesController& controller, std::function<void()> activated,
                               std::function<bool()> closing)
    : mController(controller),
      mActivated(std::move(activated)),
      mClosing(std::move(closing))
{
    mReferencesModel = new ReferencesTableModel(controller, this);
    mMeasurementsModel = new MeasurementsTableModel(controller, this);
    auto* splitter = new QSplitter(Qt::Vertical, this);
    mReferencesView = new QTableView(splitter);
    mMeasurementsView = new QTableView(splitter);
    mReferencesView->setObjectName("references");
    mMeasurementsView->setObjectName("measurements");
    for (QTableView* view : {mReferencesView, mMeasurementsView}) {
        view->setSelectionBehavior(QAbstractItemView::SelectRows);
        view->setSelectionMode(QAbstractItemView::SingleSelection);
        view->verticalHeader()->hide();
    }
    mReferencesView->setModel(mReferencesModel);
    mMeasurementsView->setModel(mMeasurementsModel);
    setCentralWidget(splitter);
    resize(720, 560);

    // The controller keeps the selection; the view follows it and reports the user's choice.
    auto connectSelection = [this] {
        connect(mReferencesView->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
                [this](const QModelIndex& current) {
                    if (mSyncing)
                        return;
                    mSyncing = true;
                    mController.setSelectionIndex(current.isValid()
                                                      ? std::optional<size_t>(current.row())
                                                      : std::nullopt);
                    mSyncing = false;
                });
    };
    connectSelection();
    connect(mReferencesModel, &QAbstractItemModel::modelReset, this, [this] { _selectRow(); });
    mObservers.push_back(
        mController.observe("selectionIndexes", [this](const std::string&) { _selectRow(); }));
    mObservers.push_back(mController.observe("scrollRow", [this](const std::string&) {
        mReferencesView->scrollTo(mReferencesModel->index(int(mController.scrollRow()), 0));
    }));
}

DocumentWindow::~DocumentWindow()
{
    detach();
}

void DocumentWindow::detach()
{
    if (!mReferencesModel)
        return;
    for (int id : mObservers)
        mController.removeObserver(id);
    mObservers.clear();
    mReferencesView->setModel(nullptr);
    mMeasurementsView->setModel(nullptr);
    delete mReferencesModel;
    delete mMeasurementsModel;
    mReferencesModel = nullptr;
    mMeasurementsModel = nullptr;
}

void DocumentWindow::_selectRow()
{
    if (mSyncing || !mReferencesModel)
        return;
    mSyncing = true;
    const std::optional<size_t> row = mController.selectionIndex();
    if (row)
        mReferencesView->selectionModel()->setCurrentIndex(
            mReferencesModel->index(int(*row), 0),
            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    else
        mReferencesView->selectionModel()->clear();
    mSyncing = false;
}

bool DocumentWindow::event(QEvent* event)
{
    if (event->type() == QEvent::WindowActivate && mActivated)
        mActivated();
    return QMainWindow::event(event);
}

void DocumentWindow::closeEvent(QCloseEvent* event)
{
    if (mClosing && !mClosing())
        event->ignore();
    else
        event->accept();
}
