// qorMatchDocument.h (qormatch_model)
// The measurement document: reference colours with their measurements, the chart settings,
// the rule that names new colours, an optional output profile and the statistics of the
// colour differences. Reads and writes its own keyed-archive file and the semicolon text.

#pragma once

#include "CMMHandles.h"
#include "DeltaColor.h"
#include "NameCounter.h"
#include "Observable.h"
#include "UndoManager.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class NotificationCenter;
class Profile;

struct DocumentError
{
    int code = 0;
    std::string text;
};

// What the document's window shows; each call does nothing until the views are built.
class DocumentViews
{
public:
    virtual ~DocumentViews() = default;
    // The references in the table's current order.
    virtual DeltaColorList arrangedReferences(const DeltaColorList& references)
    {
        return references;
    }
    virtual std::vector<size_t> selectedReferenceRows() { return {}; }
    virtual std::optional<size_t> selectedCounterRow() { return std::nullopt; }
    virtual void setStatisticsReferences(const DeltaColorList&) {}
    virtual void set3DTransforms(OwnedTransform, OwnedTransform) {}
    virtual void set3DReferences(const DeltaColorList&) {}
    virtual void set3DSelectedColor(const DeltaColorRef&) {}
    virtual void reloadReferencesTable() {}
    virtual void redrawMeasurementsTable() {}
    virtual void makePreview() {}
    virtual void showNameWindow() {}
    // ma6
    virtual std::optional<size_t> selectedMeasurementRow() { return std::nullopt; }
    virtual void showDefaultSpectrum() {}
    // end ma6
};

class qorMatchDocument : public Observable
{
public:
    static constexpr const char* kOwnType = "qorMatchDocumentType";
    static constexpr int kUnknownTypeError = -2505;

    // Reads a file of a foreign type into the document; true on success.
    using ForeignReader = std::function<bool(qorMatchDocument& document,
                                             const std::vector<uint8_t>& data,
                                             const std::string& type, DocumentError& error)>;
    // Installs (or, with an empty function, removes) the reader of a foreign type.
    static void setForeignReader(const std::string& type, ForeignReader reader);
    // The document type of a file name by its extension, ignoring case; empty when unknown.
    static std::string typeForFileName(const std::string& path);

    explicit qorMatchDocument(NotificationCenter* center = nullptr);
    ~qorMatchDocument() override;
    qorMatchDocument(const qorMatchDocument&) = delete;
    qorMatchDocument& operator=(const qorMatchDocument&) = delete;

    std::string windowNibName() const { return "qorMatchDocument"; }
    void setViews(DocumentViews* views);
    DocumentViews& views() { return *mViews; }
    // Subscribes to the undo manager's notifications and computes the statistics.
    void windowControllerDidLoadNib();
    UndoManager& undoManager() { return mUndoManager; }

    // ---- File ----
    std::optional<std::vector<uint8_t>> dataOfType(const std::string& type, DocumentError& error);
    bool readFromData(const std::vector<uint8_t>& data, const std::string& type,
                      DocumentError& error);
    // The type from the extension; the file's location is kept for the profile search.
    bool readFromURL(const std::string& path, DocumentError& error);
    bool writeToURL(const std::string& path, const std::string& type, DocumentError& error);
    const std::optional<std::string>& fileURL() const { return mFileURL; }
    void setFileURL(std::optional<std::string> path) { mFileURL = std::move(path); }
    const std::string& fileType() const { return mFileType; }
    void setFileType(const std::string& type) { mFileType = type; }

    // ---- References ----
    const DeltaColorList& references() const { return mReferences; }
    void setReferences(DeltaColorList list);
    const std::optional<DeltaColorList>& measurements() const { return mMeasurements; }
    void setMeasurements(const DeltaColorList& list) { mMeasurements = list; }
    DeltaColorRef referenceWithName(const std::string& name) const;
    DeltaColorList badMeasurements() const;
    void fixAllPrinted();

    // ---- Statistics ----
    void calculateMeasurements();
    double minimumDelta() const { return mMinimumDelta; }
    double maximumDelta() const { return mMaximumDelta; }
    double averageDelta() const { return mAverageDelta; }
    void setMinimumDelta(float value);
    void setMaximumDelta(float value);
    void setAverageDelta(float value);
    int32_t zeroColors() const { return mZeroColors; }
    int32_t perfectColors() const { return mPerfectColors; }
    int32_t goodColors() const { return mGoodColors; }
    int32_t similarColors() const { return mSimilarColors; }
    int32_t badColors() const { return mBadColors; }
    double minimumDeltaForCalculations() const { return mMinimumDeltaForCalculations; }
    void setMinimumDeltaForCalculations(double v) { mMinimumDeltaForCalculations = v; }
    double minimumDeltaForExporting() const { return mMinimumDeltaForExporting; }
    void setMinimumDeltaForExporting(double v) { mMinimumDeltaForExporting = v; }

    // ---- Profile ----
    const std::optional<std::string>& profileURL() const { return mProfileURL; }
    void setProfileURL(const std::optional<std::string>& path);
    // A moved profile is looked for next to the document's own file.
    void setProfileURLWithCare(const std::string& path);
    qorCMMTransform profileTransform() const { return mProfileTransform.get(); }
    // The profile opened from the location; null without one or when it cannot be opened.
    const std::shared_ptr<Profile>& profile() const { return mProfile; }

    // ---- Chart settings ----
    double dpi() const { return mDpi; }
    void setDpi(double value);
    int32_t numberOfColumns() const { return mNumberOfColumns; }
    void setNumberOfColumns(int32_t value);
    int32_t numberOfRows() const { return mNumberOfRows; }
    void setNumberOfRows(int32_t value);
    double sizeOfSamples() const { return mSizeOfSamples; }
    void setSizeOfSamples(double value);
    bool showNames() const { return mShowNames; }
    void setShowNames(bool value);
    int32_t stripLineKind() const { return mStripLineKind; }
    void setStripLineKind(int32_t value);
    bool showLabFormula() const { return mShowLabFormula; }
    void setShowLabFormula(bool value);
    bool importOnlyTheBest() const { return mImportOnlyTheBest; }
    void setImportOnlyTheBest(bool value) { mImportOnlyTheBest = value; }
    bool overwriteReferences() const { return mOverwriteReferences; }
    void setOverwriteReferences(bool value);
    bool exportInLabFormat() const { return mExportInLabFormat; }
    void setExportInLabFormat(bool value) { mExportInLabFormat = value; }
    bool exportInCIT3Format() const { return mExportInCIT3Format; }
    void setExportInCIT3Format(bool value) { mExportInCIT3Format = value; }
    const std::optional<std::string>& paper() const { return mPaper; }
    void setPaper(const std::optional<std::string>& value);
    const std::optional<std::string>& lastReference() const { return mLastReference; }
    void setLastReference(std::optional<std::string> path) { mLastReference = std::move(path); }

    // Settings of the window's tools, by field name ("whiteCIEL", "gStepsBetweenColors", ...).
    double toolSetting(const std::string& name) const;
    void setToolSetting(const std::string& name, double value);

    // ---- Naming ----
    const std::string& newNameFormatter() const { return mNewNameFormatter; }
    void setNewNameFormatter(const std::string& formatter);
    const std::optional<std::vector<NameCounter>>& newNameCounters() const { return mCounters; }
    void setNewNameCounters(std::optional<std::vector<NameCounter>> counters);
    std::string newName() const;
    std::string newNameAndNextCount();
    void nextNewNameCounter();
    void addNewNameCounter();
    void removeNewNameCounter();
    void showNameCounter();

    // ---- Similar colours measured in the other open documents ----
    // The closest colour (CIE 2000) among the others' improvements, or references without
    // any, as a copy carrying the target's reference; null when none is found.
    DeltaColorRef searchSimilarDeltaColor(const DeltaColor& target,
                                          const std::vector<qorMatchDocument*>& openDocuments);
    // For the first selected reference (else the last), after the user agrees.
    void searchSimilarColor(const std::vector<qorMatchDocument*>& openDocuments);
    // For every reference, after the user agrees; printed colours are not fixed.
    void searchAllSimilarColor(const std::vector<qorMatchDocument*>& openDocuments);

    // ma6
    // ---- Editing commands ----
    void removeAll();
    void removeAllLastMeasurements();
    void removeAllMeasurements();
    void removeMeasurement();
    void addEmptyReference();
    void addEmptyMeasurement();
    void defaultMeasurements();
    void colorCheckerCalculatorMeasurements();
    // The pasteboard's plain text; nothing without one.
    void paste(const std::optional<std::string>& text);
    void toggleOverwrite() { setOverwriteReferences(!mOverwriteReferences); }
    struct OverwriteTitle
    {
        std::string text;
        bool highlighted;       // white on red
    };
    OverwriteTitle overwriteTitle() const;
    // Inverts the flag; the toolbar item then shows importMode and a closed padlock when true.
    bool togleImportOnlyTheBest();
    std::string importMode() const;
    void selectColorLibrary(int tag);
    bool canExportInLab() const { return true; }
    void averageMeasurements() {}
    // Imports dropped files one after the other, in the order given.
    bool prepareForDragOperation(const std::vector<std::string>& paths);
    // Where the bundled "ColorCheckerCalculator.csv" is looked for.
    static std::string colorCheckerCalculatorPath();
    // end ma6

private:
    void _chartChanged(const char* name);
    bool _readArchive(const std::vector<uint8_t>& data, DocumentError& error);
    std::vector<uint8_t> _archive() const;
    std::string _text(const std::string& type) const;

    NotificationCenter* mCenter;
    UndoManager mUndoManager;
    DocumentViews mNoViews;
    DocumentViews* mViews;
    std::vector<int> mUndoObservers;

    std::optional<std::string> mFileURL;
    std::string mFileType = kOwnType;
    DeltaColorList mReferences;
    std::optional<DeltaColorList> mMeasurements;
    std::optional<std::string> mPaper;
    std::optional<std::string> mProfileURL;
    OwnedTransform mProfileTransform;
    std::shared_ptr<Profile> mProfile;
    std::optional<std::string> mLastReference;
    double mDpi = 72.0;
    int32_t mNumberOfColumns = 11;
    int32_t mNumberOfRows = 0;
    double mSizeOfSamples = 1.0;
    bool mShowNames = false;
    int32_t mStripLineKind = 0;
    bool mImportOnlyTheBest = false;
    bool mOverwriteReferences = false;
    bool mShowLabFormula = false;
    bool mExportInLabFormat = false;
    bool mExportInCIT3Format = false;
    std::string mNewNameFormatter = "%04d";
    std::optional<std::vector<NameCounter>> mCounters;
    double mMinimumDeltaForCalculations = 0.001;
    double mMinimumDeltaForExporting = 1.0;
    double mMinimumDelta = 0, mMaximumDelta = 0, mAverageDelta = 0;
    int32_t mZeroColors = 0, mPerfectColors = 0, mGoodColors = 0, mSimilarColors = 0,
            mBadColors = 0;
    std::map<std::string, double> mToolSettings;
};
