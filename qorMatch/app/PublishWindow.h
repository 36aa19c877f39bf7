// PublishWindow.h (qormatch_app)
// The "Publish Color" window over PublishColors: the colour, the account's libraries, the
// largest difference of the similar search, publish and log in/out, and the similar colours.

#pragma once

#include "DeltaColor.h"
#include "PublishColors.h"

#include <QWidget>

class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QPushButton;
class QTableWidget;

class PublishWindow : public QWidget
{
public:
    // Logs in (which may ask for a link) and searches for the colour.
    explicit PublishWindow(DeltaColorRef color, QWidget* parent = nullptr);
    ~PublishWindow() override;

    PublishColors& controller() { return mController; }
    QTableWidget* foundTable() const { return mFound; }
    QComboBox* libraries() const { return mLibraries; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void _reloadLibraries();
    void _reloadFound();
    void _reloadLogin();

    PublishColors mController;
    QLabel* mColorLabel = nullptr;
    QComboBox* mLibraries = nullptr;
    QDoubleSpinBox* mDeltaMaximum = nullptr;
    QPushButton* mPublish = nullptr;
    QPushButton* mLogin = nullptr;
    QTableWidget* mFound = nullptr;
    bool mReloading = false;
};
