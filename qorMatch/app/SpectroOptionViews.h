// SpectroOptionViews.h (qormatch_app)
// The option views of the device window, one per instrument family, each acting on the
// manager's selected driver: i1 Pro (zebra ruler, calibration, white-tile check), eXact and
// Spectropad (patch or strip size, apply, eXact calibration), no instrument (the family's
// picture) and the simulated instrument (calibration).

#pragma once

#include <QWidget>

#include <vector>

class QorSpectroManager;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

// Observers of the default notification centre, removed with the view.
class ObservingView : public QWidget
{
public:
    ~ObservingView() override;

protected:
    explicit ObservingView(QorSpectroManager& manager) : mManager(manager) {}
    void observe(const char* name, void (ObservingView::*handler)());
    template <class View>
    void observe(const char* name, void (View::*handler)())
    {
        observe(name, static_cast<void (ObservingView::*)()>(handler));
    }

    QorSpectroManager& mManager;

private:
    std::vector<int> mObservers;
};

class i1SpectroView : public ObservingView
{
public:
    explicit i1SpectroView(QorSpectroManager& manager);
    void updateHasZebraRuler();
    void updateStatusZebraRuler();
    void changeZebraRulerSelection();
    int calibrate();

    QCheckBox* zebraRulerButton;
    QLineEdit* calibrationMessageField;
    QProgressBar* calibrationProgress;
    QCheckBox* checkWhite;
    QPushButton* calibrateButton;
};

// The eXact and Spectropad view; only the eXact one calibrates, only the Spectropad one
// re-arms its instrument on apply.
class SizeOptionsView : public ObservingView
{
public:
    SizeOptionsView(QorSpectroManager& manager, bool eXact);
    void updateStripPatchSize();
    void ApplyChanges();
    void changeSizeType(int tag);
    void changeStripSizeValue();
    void changePatchSizeValue();
    int calibrate();

    QComboBox* popupButtonSelector;
    QLineEdit* patchSizeTF;
    QLineEdit* stripSizeTF;
    QLineEdit* scanCountTF;
    QPushButton* applyButton;
    QPushButton* calibrateButton = nullptr;

private:
    void _showSizeType(bool strip);
    bool mEXact;
};

class NoSpectroView : public QWidget
{
public:
    NoSpectroView();
    // An empty name keeps the picture shown before.
    void setImageName(const QString& name);
    const QString& imageName() const { return mImageName; }

    QLabel* imageView;

private:
    QString mImageName;
};

class FakeSpectroView : public QWidget
{
public:
    explicit FakeSpectroView(QorSpectroManager& manager);

    QPushButton* calibrateButton;
};

// The application's resource of that name: beside the built program, else where it installs.
QString qormatchResourcePath(const QString& name);
