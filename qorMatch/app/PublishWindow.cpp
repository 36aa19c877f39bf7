// PublishWindow.cpp (qormatch_app)

#include "PublishWindow.h"

#include "Logger.h"
#include "TextFormat.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// A slot's work: no exception may leave into the event loop.
template <class Body>
void guardedSlot(Body body)
{
    // Qt does not support exceptions that pass through its event dispatch. A failed action is
    // logged and ends there, and the window stays usable.
    try {
        body();
    }
    catch (const std::exception& e) {
        Logger::shared().log(std::string("Exception ") + e.what());
    }
    catch (...) {
        // This catches what is thrown without deriving from std::exception, which carries no
        // message to log.
        Logger::shared().log("Exception (unknown)");
    }
}

// A missing key gives an empty text, so incomplete entries leave blank cells instead of failing.
QString text(const InfoDictionary& item, const std::string& key)
{
    const auto found = item.find(key);
    return QString::fromStdString(found == item.end() ? std::string()
                                                      : CommonFunctions::textValue(found->second));
}

} // namespace

// The widgets come first because the observers reach into them, and the observers come before the
// controller starts, so changes made while it starts are already shown. The layouts hand the
// parentless widgets to this window.
PublishWindow::PublishWindow(DeltaColorRef color, QWidget* parent) : QWidget(parent, Qt::Window)
{
    setObjectName("publishWindow");
    setWindowTitle("Publish Color");
    // Closing only hides the window, so its owner has to delete it.
    setAttribute(Qt::WA_DeleteOnClose, false);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    mColorLabel = new QLabel;
    mLibraries = new QComboBox;
    mLibraries->setObjectName("libraries");
    mDeltaMaximum = new QDoubleSpinBox;
    mDeltaMaximum->setObjectName("deltaMaximum");
    mDeltaMaximum->setRange(0, 100);
    mDeltaMaximum->setDecimals(2);
    form->addRow("Color:", mColorLabel);
    form->addRow("Library:", mLibraries);
    form->addRow("Maximum Delta E:", mDeltaMaximum);
    layout->addLayout(form);
    auto* buttons = new QHBoxLayout;
    mLogin = new QPushButton;
    mLogin->setObjectName("login");
    mPublish = new QPushButton("Publish");
    mPublish->setObjectName("publish");
    buttons->addWidget(mLogin);
    buttons->addStretch();
    buttons->addWidget(mPublish);
    layout->addLayout(buttons);
    mFound = new QTableWidget(0, 4);
    mFound->setObjectName("foundColors");
    mFound->setHorizontalHeaderLabels({"", "Name", "Library", "CIELAB"});
    mFound->horizontalHeader()->setStretchLastSection(true);
    mFound->setEditTriggers(QAbstractItemView::NoEditTriggers);
    layout->addWidget(mFound);

    mController.observe("foundColors", [this](const std::string&) { _reloadFound(); });
    mController.observe("listOfColorLibraries", [this](const std::string&) { _reloadLibraries(); });
    mController.observe("isRegistered", [this](const std::string&) { _reloadLogin(); });

    connect(mLibraries, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int index) {
        const InfoList& list = mController.listOfColorLibraries();
        // _reloadLibraries changes the index while it fills the box, and those changes are not
        // choices of the user. An index of -1 means that nothing is selected, and the size test
        // covers a list that has become shorter than the box.
        if (mReloading || index < 0 || size_t(index) >= list.size())
            return;
        guardedSlot([&] { mController.setSelectedColorLibrary(list[size_t(index)]); });
    });
    connect(mDeltaMaximum, &QDoubleSpinBox::editingFinished, this, [this] {
        guardedSlot([&] { mController.setDeltaMaximum(mDeltaMaximum->value()); });
    });
    connect(mPublish, &QPushButton::clicked, this,
            [this] { guardedSlot([&] { mController.publishColor(); }); });
    connect(mLogin, &QPushButton::clicked, this, [this] {
        guardedSlot([&] {
            if (mController.isRegistered())
                mController.logout();
            else
                mController.remoteLogin();
        });
    });

    // Both calls share one guard: if the first throws, the colour is not set, but the window still
    // opens with what the controller holds.
    guardedSlot([&] {
        mController.awakeFromNib();
        mController.setColorToPublish(color);
    });
    // A null colour leaves the label empty, and so does a colour without a name.
    if (color)
        mColorLabel->setText(QString::fromStdString(color->name().value_or("")));
    mReloading = true;
    mDeltaMaximum->setValue(mController.deltaMaximum());
    mReloading = false;
    // The display is filled once directly, since the observers run only when the controller
    // announces a change.
    _reloadLibraries();
    _reloadLogin();
    _reloadFound();
}

// This covers a window deleted without being closed. After a normal close the controller gets the
// call a second time, so it has to stand repetition.
PublishWindow::~PublishWindow()
{
    mController.windowWillClose();
}

void PublishWindow::closeEvent(QCloseEvent* event)
{
    mController.windowWillClose();
    QWidget::closeEvent(event);
}

void PublishWindow::_reloadLibraries()
{
    // Adding the first entry to an empty box selects it and emits currentIndexChanged. Without the
    // flag that would make the first library the chosen one before the loop has looked for the
    // real choice.
    mReloading = true;
    mLibraries->clear();
    const InfoList& list = mController.listOfColorLibraries();
    int selected = -1;
    const std::optional<InfoDictionary>& chosen = mController.selectedColorLibrary();
    for (size_t i = 0; i < list.size(); ++i) {
        mLibraries->addItem(text(list[i], "name"));
        // Libraries are matched by the text of their id, so the choice survives a new order or a
        // new name. If several ids are equal, the last one is selected.
        if (chosen && text(*chosen, "id") == text(list[i], "id"))
            selected = int(i);
    }
    // Without a match this clears the selection. It must happen while the flag is still set.
    mLibraries->setCurrentIndex(selected);
    mReloading = false;
}

// The button's text and its action follow the same registration state, and publishing is enabled
// only while registered.
void PublishWindow::_reloadLogin()
{
    const bool registered = mController.isRegistered();
    mLogin->setText(registered ? "Log Out" : "Log In");
    mPublish->setEnabled(registered);
}

void PublishWindow::_reloadFound()
{
    const std::vector<PublishColors::FoundColor>& rows = mController.foundColors();
    // Surplus rows are removed here, and setItem deletes the item it replaces, so the table can be
    // refilled without clearing it. The table owns the new items.
    mFound->setRowCount(int(rows.size()));
    for (size_t i = 0; i < rows.size(); ++i) {
        const PublishColors::FoundColor& row = rows[i];
        auto* swatch = new QTableWidgetItem(QString(47, ' '));
        // Colour components can lie outside the range QColor expects: 1.2 becomes 1.0, and -0.1
        // becomes 0.
        const auto channel = [&row](int c) { return std::clamp(row.colorAsRef.component(c), 0.0, 1.0); };
        swatch->setBackground(QColor::fromRgbF(float(channel(0)), float(channel(1)),
                                               float(channel(2))));
        mFound->setItem(int(i), 0, swatch);
        // The dotted name is looked up as one flat key, not as a path into nested entries.
        mFound->setItem(int(i), 1, new QTableWidgetItem(text(row.item, "colorLibraryItem.colorName")));
        mFound->setItem(int(i), 2,
                        new QTableWidgetItem(QString::fromStdString(row.colorLibraryName)));
        mFound->setItem(int(i), 3, new QTableWidgetItem(text(row.item, "colorLibraryItem.CIEL") + " "
                                                        + text(row.item, "colorLibraryItem.CIEa")
                                                        + " "
                                                        + text(row.item, "colorLibraryItem.CIEb")));
    }
}
