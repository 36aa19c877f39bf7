// DeviceWindow.cpp (qormatch_app)

#include "DeviceWindow.h"

#include "CommonSpectroController.h"
#include "Logger.h"
#include "NotificationCenter.h"
#include "QorSpectroManager.h"
#include "SpectroOptionViews.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QSpinBox>
#include <QVBoxLayout>

#include <exception>

namespace {

// Runs body and turns whatever it throws into a log line, so no exception travels back into Qt's
// signal delivery or the notification center. The rest of the body is skipped, but the caller goes
// on: _apply still refreshes the controls after a driver has refused a value.
template <class Body>
void guardedAction(Body body)
{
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

// Rebuilds a popup from a driver's list. When current is not among the items, findText gives -1
// and the popup shows no choice. The popups are connected through textActivated, which fires for
// the user's choices alone, so a refill never writes back to the driver.
void fill(QComboBox* popup, const std::vector<std::string>& items, const std::string& current)
{
    popup->clear();
    for (const std::string& item : items)
        popup->addItem(QString::fromStdString(item));
    popup->setCurrentIndex(popup->findText(QString::fromStdString(current)));
}

} // namespace

DeviceWindow::DeviceWindow(QorSpectroManager& manager, QWidget* parent)
    : QWidget(parent, Qt::Window), mManager(manager)
{
    setObjectName("CommonSpectroController");
    setWindowTitle("Instrument");
    auto* layout = new QVBoxLayout(this);
    deviceName = new QLabel(this);
    layout->addWidget(deviceName);
    // Adds its form through layout(), so the layout above must be installed first; the form lands
    // between the name and the option view.
    _buildSettings();
    mTargetView = new QWidget(this);
    // Starts empty; changeViewController reaches it through mTargetView->layout() to swap option
    // views.
    new QVBoxLayout(mTargetView);
    mTargetView->setMinimumSize(320, 200);
    layout->addWidget(mTargetView, 1);

    // The sender is cast straight to a driver, so whoever posts this name must pass a QorSpectro
    // or null as the sender.
    mObserver = NotificationCenter::defaultCenter().addObserver(
        "changePopupAction", nullptr, [this](const Notification& notification) {
            guardedAction([&] {
                chooseSpectro(static_cast<QorSpectro*>(const_cast<void*>(notification.sender)));
            });
        });
    // A setter may change the scan count or the mode on the way.
    mSizeObserver = NotificationCenter::defaultCenter().addObserver(
        "updateStripPatchSize", nullptr, [this](const Notification&) {
            // Filling the controls must not start a second fill inside the first.
            if (!mRefreshing)
                refreshSettings();
        });
    // Needs mTargetView and the settings controls, so it comes last.
    chooseSpectro(mManager.getSelectedSpectro());
}

DeviceWindow::~DeviceWindow()
{
    // Both callbacks capture this and must be gone before the window's members are.
    NotificationCenter::defaultCenter().removeObserver(mObserver);
    NotificationCenter::defaultCenter().removeObserver(mSizeObserver);
}

void DeviceWindow::_buildSettings()
{
    auto* form = new QFormLayout;
    modePopup = new QComboBox(this);
    illuminantPopup = new QComboBox(this);
    observerPopup = new QComboBox(this);
    scanCountField = new QSpinBox(this);
    scanCountField->setRange(1, 256);
    averageField = new QSpinBox(this);
    averageField->setRange(1, 3);
    form->addRow("Mode", modePopup);
    form->addRow("Illuminant", illuminantPopup);
    form->addRow("Observer", observerPopup);
    form->addRow("Patches per scan", scanCountField);
    form->addRow("Readings per average", averageField);
    static_cast<QVBoxLayout*>(layout())->addLayout(form);

    // Lambdas without captures convert to the plain function pointer that _apply takes. That is
    // why each value travels as text, numbers too: 12 becomes "12" and is parsed back to 12.
    QObject::connect(modePopup, &QComboBox::textActivated, [this](const QString& value) {
        _apply([](QorSpectro& d, const QString& v) { d.setMode(v.toStdString()); }, value);
    });
    QObject::connect(illuminantPopup, &QComboBox::textActivated, [this](const QString& value) {
        _apply([](QorSpectro& d, const QString& v) { d.setIlluminant(v.toStdString()); }, value);
    });
    QObject::connect(observerPopup, &QComboBox::textActivated, [this](const QString& value) {
        _apply([](QorSpectro& d, const QString& v) { d.setObserver(v.toInt()); }, value);
    });
    // editingFinished comes on Return or loss of focus, not on each step, so the driver is not set
    // to every number passed on the way.
    QObject::connect(scanCountField, &QSpinBox::editingFinished, [this] {
        _apply([](QorSpectro& d, const QString& v) { d.setScanCount(v.toInt()); },
               QString::number(scanCountField->value()));
    });
    QObject::connect(averageField, &QSpinBox::editingFinished, [this] {
        _apply([](QorSpectro& d, const QString& v) { d.setMaxAverageMeasurement(v.toInt()); },
               QString::number(averageField->value()));
    });
}

void DeviceWindow::_apply(void (*change)(QorSpectro&, const QString&), const QString& value)
{
    // Disabling a focused spin box during a refresh can make it report editingFinished; that is no
    // choice of the user's.
    if (mRefreshing)
        return;
    guardedAction([&] {
        if (QorSpectro* driver = mManager.getSelectedSpectro())
            change(*driver, value);
    });
    // Runs even when the setter threw, so the controls show what the driver really holds and not
    // what was typed.
    refreshSettings();
}

void DeviceWindow::refreshSettings()
{
    QorSpectro* driver = mManager.getSelectedSpectro();
    mRefreshing = true;
    deviceName->setText(driver ? QString::fromStdString(driver->spectroName()) : QString());
    // A selected driver that is not connected still shows its values, but greyed out.
    const bool usable = driver && driver->isConnected();
    for (QWidget* control : std::initializer_list<QWidget*>{modePopup, illuminantPopup,
             observerPopup, scanCountField, averageField})
        control->setEnabled(usable);
    if (driver) {
        fill(modePopup, driver->getModeList(), driver->getMode());
        fill(illuminantPopup, driver->getIlluminantList(), driver->getIlluminant());
        // The list holds text, so the number is converted to match: 10 finds the item "10".
        fill(observerPopup, driver->getObserverList(), std::to_string(driver->getObserver()));
        scanCountField->setValue(driver->getScanCount());
        averageField->setValue(driver->getMaxAverageMeasurement());
    }
    mRefreshing = false;
}

void DeviceWindow::chooseSpectro(QorSpectro* driver)
{
    // An empty result leaves the present option view in place.
    const std::optional<int> kind =
        CommonSpectroController::viewKindForSpectro(driver, mManager.getSelectedSpectro());
    if (kind)
        changeViewController(*kind, driver);
}

QWidget* DeviceWindow::_controller(int kind)
{
    // A reference into the array, so the assignments below store the new view for the next call.
    QWidget*& controller = mControllers.at(size_t(kind));
    if (controller)
        return controller;
    switch (kind) {
    case CommonSpectroController::kI1Pro:
        controller = new i1SpectroView(mManager);
        break;
    case CommonSpectroController::kEXact:
        controller = new SizeOptionsView(mManager, true);
        break;
    case CommonSpectroController::kFake:
        controller = new FakeSpectroView(mManager);
        break;
    case CommonSpectroController::kNoSpectro:
        controller = new NoSpectroView;
        break;
    case CommonSpectroController::kSpectropad:
        controller = new SizeOptionsView(mManager, false);
        break;
    }
    // Hands ownership to mTargetView. setParent also hides the widget, so the caller has to show
    // it.
    controller->setParent(mTargetView);
    return controller;
}

void DeviceWindow::changeViewController(int kind, QorSpectro*)
{
    // Tested before the conversion to size_t, which would turn -1 into a huge index.
    if (kind < 0 || kind >= int(mControllers.size()))
        return;
    if (mCurrent) {
        // removeWidget only ends the layout's hold; the view stays a visible child until it is
        // hidden, and keeps its state for the next time.
        mTargetView->layout()->removeWidget(mCurrent);
        mCurrent->hide();
    }
    mCurrent = _controller(kind);
    mCurrentKind = kind;
    // The view is kept between uses, so its picture is chosen again on each showing.
    if (kind == CommonSpectroController::kNoSpectro) {
        QorSpectro* selected = mManager.getSelectedSpectro();
        static_cast<NoSpectroView*>(mCurrent)->setImageName(QString::fromStdString(
            CommonSpectroController::imageForSpectroName(selected ? selected->spectroName() : "")));
    }
    // Both kinds are built as SizeOptionsView, which makes the cast valid. The sizes may have
    // changed while the view was hidden.
    if (kind == CommonSpectroController::kEXact || kind == CommonSpectroController::kSpectropad)
        static_cast<SizeOptionsView*>(mCurrent)->updateStripPatchSize();
    mTargetView->layout()->addWidget(mCurrent);
    mCurrent->show();
    refreshSettings();
    if (QScreen* screen = this->screen()) {
        // frameGeometry includes the title bar and borders, and move places the frame, so the
        // whole window is centred on the free part of the screen.
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}
