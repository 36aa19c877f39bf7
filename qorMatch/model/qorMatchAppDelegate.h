// qorMatchAppDelegate.h (qormatch_model)
// The application's delegate: registers the user defaults, prepares the launch, and is where
// readings enter the documents. It averages repeated readings of the same patches and writes
// each patch into the current document as a new reference, an overwritten reference or a new
// measurement, one undo step per reading. It also carries the direct i1 commands and the
// simulated reading. Main thread only.

#pragma once

#include "Color.h"
#include "CommonFunctions.h"
#include "DeltaColor.h"

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class DocumentController;
class ReferencesController;
class qorMatchDocument;
class QorSpectroManager;
class i1;
struct Notification;

// Steps through the references of a printed chart while it is measured.
class ChartReferenceStepper
{
public:
    virtual ~ChartReferenceStepper() = default;
    virtual bool measuringLastReference() = 0;
    virtual std::string currentReferenceName() = 0;
    // Normalised L, a, b of the current chart entry, when its file holds all three.
    virtual std::optional<std::array<float, 3>> currentReferenceLab() = 0;
    virtual bool canSelectNextReference() = 0;
    virtual void setCurrentReferenceColor(const Color& color) = 0;
    virtual void nextReference() = 0;
    virtual void stopReadingLastReference() = 0;
};

// The software-update feed; nothing checks until a checker is installed.
class UpdateChecker
{
public:
    virtual ~UpdateChecker() = default;
    virtual void setFeedURL(const std::string&) {}
    virtual void checkForUpdates() {}
};

// The web catalogue's link; nothing is linked until a link is installed.
class CatalogueLink
{
public:
    virtual ~CatalogueLink() = default;
    virtual bool isLinkAlertShowing() { return false; }
    virtual void forceCloseLinkAlertView() {}
    virtual void registerDevice(const std::string&) {}
};

// Per patch of colour information: "colorOrder" and "colorName".
using ColorInfo = std::vector<std::map<std::string, InfoValue>>;

class qorMatchAppDelegate
{
public:
    static constexpr size_t kPatches = 256;
    static constexpr size_t kReadings = 3;
    static constexpr size_t kColorFloats = 4;
    static constexpr size_t kSpectrumFloats = 81;

    // The application's registered defaults, saved at once.
    static void initialize();

    qorMatchAppDelegate(DocumentController& documents, QorSpectroManager& instruments);
    ~qorMatchAppDelegate();
    qorMatchAppDelegate(const qorMatchAppDelegate&) = delete;
    qorMatchAppDelegate& operator=(const qorMatchAppDelegate&) = delete;

    // Null puts back the built-in seam (no checker, no link).
    void setUpdateChecker(UpdateChecker* checker)
    {
        mUpdateChecker = checker ? checker : &mNoUpdateChecker;
    }
    void setCatalogueLink(CatalogueLink* link) { mCatalogueLink = link ? link : &mNoCatalogueLink; }
    void setLastReferenceController(ChartReferenceStepper* stepper) { mLastReference = stepper; }
    ChartReferenceStepper* lastReferenceController() const { return mLastReference; }
    // Shows the 36 bands of a patch.
    void setSpectralView(std::function<void(const std::vector<float>&)> view)
    {
        mSpectralView = std::move(view);
    }

    // ---- Launch and quit ----
    void applicationDidFinishLaunching();
    // Subscribes to the instruments' notifications.
    void awakeFromNib();
    void appWillTerminate();

    // ---- Links ----
    void handleAppleEvent(const std::string& link);
    static std::optional<std::string> parseRegisterURL(const std::string& text,
                                                       const std::string& command);

    // ---- Menus ----
    bool readColorEnabled() const;
    int deltaEType() const;
    void changeDeltaE(int tag);

    // ---- Readings ----
    void spectroMeasureFinished(const Notification& notification);
    void spectroAverageMeasurements(const float* colors, const float* spectra,
                                    const ColorInfo* colorInfo);
    void averageMeasurements(const float* colors, const float* spectra,
                             const ColorInfo* colorInfo, int count);
    void processMeasurements(const float* colors, const float* spectra,
                             const ColorInfo* colorInfo, int count);

    // ---- Direct i1 commands ----
    void setMaxScanCount(int count);
    int maxScanCount() const { return mMaxScanCount; }
    // Returns the calibration's result, -1 without a device.
    int calibrate();
    void readColor();
    void readFromEyeOne();
    void checkForKeyPressedEyeOne();
    bool hasZebraRulerSensor();
    void fakeMeasurement();
    i1* eyeOne() const { return mEyeOne.get(); }
    int eyeOneMode() const { return mEyeOneMode; }
    void setEyeOneMode(int mode) { mEyeOneMode = mode; }
    int eyeOneWhiteReference() const { return mEyeOneWhiteReference; }
    void setEyeOneWhiteReference(int value) { mEyeOneWhiteReference = value; }
    int eyeOneLuminance() const { return mEyeOneLuminance; }
    void setEyeOneLuminance(int value) { mEyeOneLuminance = value; }
    int eyeOneObserver() const { return mEyeOneObserver; }
    void setEyeOneObserver(int value) { mEyeOneObserver = value; }
    bool eyeOneZebraRulerSensor() const { return mEyeOneZebraRulerSensor; }
    void setEyeOneZebraRulerSensor(bool value) { mEyeOneZebraRulerSensor = value; }
    int eyeOneMeasurementMaxAverage() const { return mEyeOneMeasurementMaxAverage; }
    // Kept within 1 to 3 readings.
    void setEyeOneMeasurementMaxAverage(int value);
    int eyeOneNumberOfMeasurement() const { return mEyeOneNumberOfMeasurement; }
    void setEyeOneNumberOfMeasurement(int value) { mEyeOneNumberOfMeasurement = value; }

private:
    struct Target;
    Target _chooseTarget(qorMatchDocument& document, ReferencesController& references);
    void _average(const float* colors, const float* spectra, const ColorInfo* colorInfo,
                  int count, int& counter, int maxAverage);
    bool _addMeasurement(qorMatchDocument& document, Target& target, const float* color,
                         const float* spectrum);
    void _addReference(qorMatchDocument& document, ReferencesController& references,
                       Target& target, const ColorInfo* colorInfo, size_t patch,
                       const float* color, const float* spectrum);
    void _showSpectrum(const float* spectrum);
    void _endReading(qorMatchDocument& document);

    DocumentController& mDocuments;
    QorSpectroManager& mInstruments;
    UpdateChecker mNoUpdateChecker;
    CatalogueLink mNoCatalogueLink;
    UpdateChecker* mUpdateChecker = &mNoUpdateChecker;
    CatalogueLink* mCatalogueLink = &mNoCatalogueLink;
    ChartReferenceStepper* mLastReference = nullptr;
    std::function<void(const std::vector<float>&)> mSpectralView;
    std::vector<int> mObservers;

    int mEyeOneMeasurementMaxAverage = 1;
    int mEyeOneNumberOfMeasurement = 0;
    int mLatestScanCount = 0;
    std::vector<float> mLatestColorValues;      // reading slot, patch, 4 floats
    std::vector<float> mLatestSpectrumValues;   // reading slot, patch, 81 floats

    std::unique_ptr<i1> mEyeOne;
    int mEyeOneMode = 0;
    int mEyeOneWhiteReference = 1;
    int mEyeOneLuminance = 3;
    int mEyeOneObserver = 0;
    int mEyeOneColorSpace = 3;
    int mMaxScanCount = 1;
    bool mEyeOneZebraRulerSensor = false;
};
