// SpectroOptionViews.cpp (qormatch_app)

#include "SpectroOptionViews.h"

#include "CommonSpectroController.h"
#include "FakeSpectro.h"
#include "Logger.h"
#include "NotificationCenter.h"
#include "QorSpectroManager.h"
#include "StringWithFormat.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>

namespace {

// A control's action: no exception may leave into the event loop.
template <class Body>
void guardedAction(Body body)
{
    // What the body has changed before it throws stays changed, and only the log tells of the
    // failure.
    try {
        body();
    }
    catch (const std::exception& e) {
        Logger::shared().log(std::string("Action failed: ") + e.what());
    }
    catch (...) {
        Logger::shared().log("Action failed");
    }
}

// Commits a pending field edit, as ending the window's editing does.
void endEditing(QWidget* view)
{
    // Losing the focus makes a line edit emit editingFinished, so the handlers connected to it
    // have run when this returns. A focus outside the view is left alone.
    if (QWidget* focus = QApplication::focusWidget(); focus && view->isAncestorOf(focus))
        focus->clearFocus();
}

} // namespace

// Prefers the resources folder beside the program and otherwise answers with the share folder.
// That second path is not checked, so a caller may get the name of a file that does not exist.
QString qormatchResourcePath(const QString& name)
{
    const QString folder = QApplication::applicationDirPath();
    const QString built = folder + "/resources/" + name;
    if (QFileInfo::exists(built))
        return built;
    return folder + "/../share/qormatch/" + name;
}

ObservingView::~ObservingView()
{
    // The registered lambdas capture this, so they have to go before the view does.
    for (int id : mObservers)
        NotificationCenter::defaultCenter().removeObserver(id);
}

// Registers a member function for a named notice and keeps the id for the destructor. The handler
// runs inside guardedAction(), so an exception from it does not reach the code that posted the
// notice.
void ObservingView::observe(const char* name, void (ObservingView::*handler)())
{
    mObservers.push_back(NotificationCenter::defaultCenter().addObserver(
        name, nullptr, [this, handler](const Notification&) {
            guardedAction([&] { (this->*handler)(); });
        }));
}

// ---- i1 Pro ----

i1SpectroView::i1SpectroView(QorSpectroManager& manager)
    : ObservingView(manager)
{
    auto* layout = new QVBoxLayout(this);
    zebraRulerButton = new QCheckBox("Zebra Ruler", this);
    calibrationMessageField = new QLineEdit(this);
    calibrationMessageField->setReadOnly(true);
    calibrationProgress = new QProgressBar(this);
    // One step at value 0 shows an idle bar; calibrate() switches to the range 0 to 0, which Qt
    // shows as a busy one.
    calibrationProgress->setRange(0, 1);
    calibrationProgress->setValue(0);
    calibrationProgress->setTextVisible(false);
    checkWhite = new QCheckBox("Check the white tile", this);
    calibrateButton = new QPushButton("Calibrate", this);
    for (QWidget* widget : std::initializer_list<QWidget*>{zebraRulerButton,
             calibrationMessageField, calibrationProgress, checkWhite, calibrateButton})
        layout->addWidget(widget);
    layout->addStretch();

    // The signal is clicked and not toggled: updateStatusZebraRuler() sets the box from the
    // instrument, and that must not be sent back as a user's choice.
    QObject::connect(zebraRulerButton, &QCheckBox::clicked, [this] {
        guardedAction([this] { changeZebraRulerSelection(); });
    });
    QObject::connect(calibrateButton, &QPushButton::clicked, [this] {
        guardedAction([this] { calibrate(); });
    });
    observe("updateHasZebraRuler", &i1SpectroView::updateHasZebraRuler);
    // Posting right after subscribing lets the first fill go through the same handler as later
    // updates.
    NotificationCenter::defaultCenter().post({"updateHasZebraRuler", nullptr, {}});
    observe("updateStatusZebraRuler", &i1SpectroView::updateStatusZebraRuler);
    NotificationCenter::defaultCenter().post({"updateStatusZebraRuler", nullptr, {}});
    checkWhite->setChecked(false);
}

// Without an instrument the box is disabled, while the message field keeps its last text.
void i1SpectroView::updateHasZebraRuler()
{
    QorSpectro* driver = mManager.getSelectedSpectro();
    const bool has = driver && driver->hasZebraRulerSensor();
    Logger::shared().log(stringWithFormat("HasZebraRuler: %d", int(has)));
    zebraRulerButton->setEnabled(has);
    if (driver)
        calibrationMessageField->setText(QString::fromStdString(driver->calibrationMessage()));
}

void i1SpectroView::updateStatusZebraRuler()
{
    QorSpectro* driver = mManager.getSelectedSpectro();
    const bool selected = driver && driver->isZebraRulerSelected();
    Logger::shared().log(stringWithFormat("ZebraRulerSelected: %d", int(selected)));
    zebraRulerButton->setChecked(selected);
}

void i1SpectroView::changeZebraRulerSelection()
{
    if (QorSpectro* driver = mManager.getSelectedSpectro())
        driver->setZebraRulerSelected(zebraRulerButton->isChecked());
}

// Looks up the selected instrument at the time of the click, commits pending edits, then runs the
// calibration with the state of the white tile box. The result 0 is also the answer when no
// instrument is selected.
int i1SpectroView::calibrate()
{
    QorSpectro* driver = mManager.getSelectedSpectro();
    if (!driver)
        return 0;
    endEditing(this);
    calibrationProgress->setRange(0, 0);
    const int result = CommonSpectroController::calibrateI1(*driver, checkWhite->isChecked());
    calibrationProgress->setRange(0, 1);
    // The message is read again because calibrating can change it.
    calibrationMessageField->setText(QString::fromStdString(driver->calibrationMessage()));
    return result;
}

// ---- eXact and Spectropad ----

SizeOptionsView::SizeOptionsView(QorSpectroManager& manager, bool eXact)
    : ObservingView(manager), mEXact(eXact)
{
    auto* layout = new QFormLayout(this);
    popupButtonSelector = new QComboBox(this);
    // The item data are the tags that changeSizeType() takes, 0 for patch and 1 for strip. They
    // equal the positions, which _showSizeType() relies on when it selects an entry.
    popupButtonSelector->addItem("Patch Size", 0);
    popupButtonSelector->addItem("Strip Size", 1);
    patchSizeTF = new QLineEdit(this);
    stripSizeTF = new QLineEdit(this);
    scanCountTF = new QLineEdit(this);
    scanCountTF->setReadOnly(true);
    applyButton = new QPushButton("Apply", this);
    auto* sizes = new QHBoxLayout;
    sizes->addWidget(patchSizeTF);
    sizes->addWidget(stripSizeTF);
    sizes->addWidget(new QLabel("mm", this));
    // Both fields share one row, and _showSizeType() leaves just one of them visible.
    layout->addRow(popupButtonSelector, sizes);
    layout->addRow("Patches", scanCountTF);
    layout->addRow(applyButton);
    // Only the eXact form gets this button; the other form prepares its instrument through Apply
    // instead.
    if (eXact) {
        calibrateButton = new QPushButton("Calibrate", this);
        layout->addRow(calibrateButton);
        QObject::connect(calibrateButton, &QPushButton::clicked, [this] {
            guardedAction([this] { calibrate(); });
        });
    }

    // This signal comes only from a user's choice, so the setCurrentIndex() in _showSizeType()
    // does not lead back here.
    QObject::connect(popupButtonSelector, QOverload<int>::of(&QComboBox::activated),
                     [this](int index) {
                         guardedAction([&] {
                             changeSizeType(popupButtonSelector->itemData(index).toInt());
                         });
                     });
    QObject::connect(stripSizeTF, &QLineEdit::editingFinished, [this] {
        // editingFinished also comes when the focus merely passes through; the modified flag
        // limits the action to text the user has typed.
        if (stripSizeTF->isModified())
            guardedAction([this] { changeStripSizeValue(); });
    });
    QObject::connect(patchSizeTF, &QLineEdit::editingFinished, [this] {
        if (patchSizeTF->isModified())
            guardedAction([this] { changePatchSizeValue(); });
    });
    QObject::connect(applyButton, &QPushButton::clicked, [this] {
        guardedAction([this] { ApplyChanges(); });
    });

    observe("updateStripPatchSize", &SizeOptionsView::updateStripPatchSize);
    NotificationCenter::defaultCenter().post({"updateStripPatchSize", nullptr, {}});
    // Until this call both size fields would show, whatever type is selected.
    _showSizeType(CommonSpectroController::stripSizeSelected());
}

void SizeOptionsView::_showSizeType(bool strip)
{
    stripSizeTF->setVisible(strip);
    patchSizeTF->setVisible(!strip);
    popupButtonSelector->setCurrentIndex(strip ? 1 : 0);
}

// Reads both sizes and the scan count from the instrument, or leaves the fields as they are
// without one. setText() clears the modified flag, so these values are not mistaken for edits.
void SizeOptionsView::updateStripPatchSize()
{
    QorSpectro* driver = mManager.getSelectedSpectro();
    if (!driver)
        return;
    Logger::shared().log(stringWithFormat("StripSize: %d", driver->stripSize()));
    stripSizeTF->setText(QString::number(driver->stripSize()));
    patchSizeTF->setText(QString::number(driver->patchSize()));
    scanCountTF->setText(QString::number(driver->getScanCount()));
}

void SizeOptionsView::ApplyChanges()
{
    // A size still being typed reaches the instrument first, so that prepareForMeasure() works
    // with the new value.
    endEditing(this);
    if (!mEXact)
        if (QorSpectro* driver = mManager.getSelectedSpectro())
            driver->prepareForMeasure();
}

void SizeOptionsView::changeSizeType(int tag)
{
    _showSizeType(tag == 1);
    CommonSpectroController::changeSizeType(tag);
}

void SizeOptionsView::changeStripSizeValue()
{
    // Enter and the later loss of focus each emit editingFinished; clearing the flag first keeps
    // the same text from being applied twice.
    stripSizeTF->setModified(false);
    QorSpectro* driver = mManager.getSelectedSpectro();
    if (!driver)
        return;
    // The strip size can bring a new patch size with it; an empty result leaves the patch field
    // untouched.
    const std::optional<int> patch =
        CommonSpectroController::changeStripSizeValue(*driver, stripSizeTF->text().toStdString());
    if (patch)
        patchSizeTF->setText(QString::number(*patch));
}

// The counterpart of changeStripSizeValue(), except that a strip size comes back each time and is
// written to its field, even while that field is hidden.
void SizeOptionsView::changePatchSizeValue()
{
    patchSizeTF->setModified(false);
    QorSpectro* driver = mManager.getSelectedSpectro();
    if (!driver)
        return;
    const int strip =
        CommonSpectroController::changePatchSizeValue(*driver, patchSizeTF->text().toStdString());
    stripSizeTF->setText(QString::number(strip));
}

// Returns 0 when no instrument is selected; the button's handler ignores the result.
int SizeOptionsView::calibrate()
{
    QorSpectro* driver = mManager.getSelectedSpectro();
    return driver ? CommonSpectroController::calibrateEXact(*driver) : 0;
}

// ---- No instrument ----

NoSpectroView::NoSpectroView()
{
    auto* layout = new QVBoxLayout(this);
    imageView = new QLabel(this);
    imageView->setAlignment(Qt::AlignCenter);
    layout->addWidget(imageView);
}

// An empty name keeps the present picture and name. A name whose file cannot be loaded gives an
// empty pixmap, which clears the label.
void NoSpectroView::setImageName(const QString& name)
{
    if (name.isEmpty())
        return;
    mImageName = name;
    imageView->setPixmap(QPixmap(qormatchResourcePath(name)));
    imageView->update();
}

// ---- Simulated instrument ----

FakeSpectroView::FakeSpectroView(QorSpectroManager& manager)
{
    auto* layout = new QVBoxLayout(this);
    calibrateButton = new QPushButton("Calibrate", this);
    layout->addWidget(calibrateButton);
    layout->addStretch();
    // The lambda holds the manager by reference, so the manager must live as long as the button.
    // The instrument is looked up on each click, so a selection made later is honoured.
    QObject::connect(calibrateButton, &QPushButton::clicked, [&manager] {
        guardedAction([&manager] {
            FakeSpectroViewController().calibrate(manager.getSelectedSpectro());
        });
    });
}
