// DeviceWindow.h (qormatch_app)
// The device window: the settings every instrument shares (mode, illuminant, observer, scan
// count, readings per average) and the option view of the selected driver's family, swapped
// on every "changePopupAction" about the selected driver. Option views, once made, are kept for
// the window's life.

#pragma once

#include <QWidget>

#include <array>

class QorSpectro;
class QorSpectroManager;
class QComboBox;
class QLabel;
class QSpinBox;

class DeviceWindow : public QWidget
{
public:
    explicit DeviceWindow(QorSpectroManager& manager, QWidget* parent = nullptr);
    ~DeviceWindow() override;
    DeviceWindow(const DeviceWindow&) = delete;
    DeviceWindow& operator=(const DeviceWindow&) = delete;

    // Nothing unless the driver is the selected one.
    void chooseSpectro(QorSpectro* driver);
    void changeViewController(int kind, QorSpectro* driver);
    QWidget* viewController() const { return mCurrent; }
    int currentKind() const { return mCurrentKind; }
    // The controls show the selected driver's lists and values again.
    void refreshSettings();

    QComboBox* modePopup;
    QComboBox* illuminantPopup;
    QComboBox* observerPopup;
    QSpinBox* scanCountField;
    QSpinBox* averageField;
    QLabel* deviceName;

private:
    QWidget* _controller(int kind);
    void _buildSettings();
    void _apply(void (*change)(QorSpectro&, const QString&), const QString& value);

    QorSpectroManager& mManager;
    QWidget* mTargetView;
    std::array<QWidget*, 5> mControllers{};
    QWidget* mCurrent = nullptr;
    int mCurrentKind = -1;
    int mObserver = 0;
    int mSizeObserver = 0;
    bool mRefreshing = false;
};
