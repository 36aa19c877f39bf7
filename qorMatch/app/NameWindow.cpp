// NameWindow.cpp (qormatch_app)

#include "NameWindow.h"

#include "CountersTableModel.h"
#include "qorMatchDocument.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

// Builds the window and ties its widgets to the document in both directions. Edits and button
// clicks call the document, and observers on the document bring its changes back into the format
// field and the name label. The counters table follows the document through its own model. All of
// this depends on mDocument, which detach() sets to null, so detach() has to run while the
// document still exists.
NameWindow::NameWindow(qorMatchDocument& document, QWidget* parent)
    : QWidget(parent, Qt::Window),
      mDocument(&document)
{
    setWindowTitle("Name");
    mModel = new CountersTableModel(document, this);
    mCountersView = new QTableView(this);
    mCountersView->setObjectName("counters");
    mCountersView->setModel(mModel);
    mCountersView->setSelectionBehavior(QAbstractItemView::SelectRows);
    mCountersView->setSelectionMode(QAbstractItemView::SingleSelection);
    mCountersView->verticalHeader()->hide();
    mFormatter = new QLineEdit(QString::fromStdString(document.newNameFormatter()), this);
    mFormatter->setObjectName("newNameFormatter");
    mNewName = new QLabel(this);
    mNewName->setObjectName("newName");
    mAdd = new QPushButton("+", this);
    mAdd->setObjectName("addNewNameCounter");
    mRemove = new QPushButton("-", this);
    mRemove->setObjectName("removeNewNameCounter");

    auto* form = new QFormLayout;
    form->addRow("Format", mFormatter);
    form->addRow("Next name", mNewName);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(mAdd);
    buttons->addWidget(mRemove);
    buttons->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(mCountersView);
    layout->addLayout(buttons);
    resize(360, 260);

    // Qt emits editingFinished on Return and again when the field loses focus. The comparison
    // avoids setting an unchanged format a second time.
    connect(mFormatter, &QLineEdit::editingFinished, this, [this] {
        if (mDocument && mFormatter->text().toStdString() != mDocument->newNameFormatter())
            mDocument->setNewNameFormatter(mFormatter->text().toStdString());
    });
    connect(mAdd, &QPushButton::clicked, this, [this] {
        if (mDocument)
            mDocument->addNewNameCounter();
    });
    connect(mRemove, &QPushButton::clicked, this, [this] {
        if (mDocument)
            mDocument->removeNewNameCounter();
    });
    mObservers.push_back(document.observe("newName", [this](const std::string&) {
        _showNewName();
    }));
    mObservers.push_back(document.observe("newNameFormatter", [this](const std::string&) {
        // A field with the focus is left alone so that a notification does not overwrite what the
        // user is typing.
        if (mDocument && !mFormatter->hasFocus())
            mFormatter->setText(QString::fromStdString(mDocument->newNameFormatter()));
    }));
    // Fills the label once at the start; after that the "newName" observer keeps it current.
    _showNewName();
}

// Does nothing more if detach() already ran; otherwise the observers, which capture this, are
// removed here.
NameWindow::~NameWindow()
{
    detach();
}

// Can be called repeatedly: the null pointer marks that it is done. The observers are removed
// while the pointer is still set, and clearing it last turns the button and field handlers into
// no-ops.
void NameWindow::detach()
{
    if (!mDocument)
        return;
    for (int id : mObservers)
        mDocument->removeObserver(id);
    mObservers.clear();
    mModel->detach();
    mDocument = nullptr;
}

// The view allows a single selected row, so the first entry is the whole selection. The result is
// empty when no row is selected.
std::optional<size_t> NameWindow::selectedCounterRow() const
{
    const QModelIndexList rows = mCountersView->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return std::nullopt;
    return size_t(rows.front().row());
}

void NameWindow::_showNewName()
{
    if (mDocument)
        mNewName->setText(QString::fromStdString(mDocument->newName()));
}
