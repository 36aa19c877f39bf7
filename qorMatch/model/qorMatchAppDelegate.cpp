// qorMatchAppDelegate.cpp (qormatch_model)

#include "qorMatchAppDelegate.h"

#include "AlertPresenter.h"
#include "ColorMath.h"
#include "Defaults.h"
#include "DocumentController.h"
#include "Logger.h"
#include "NotificationCenter.h"
#include "QorSpectroManager.h"
#include "StringWithFormat.h"
#include "TextFormat.h"
#include "i1.h"
#include "qorCMM.h"

#include <algorithm>
#include <cstring>
#include <random>

namespace {

// Undo steps that register their own inverse, so that redo works too.
void registerRemoveImprovement(UndoManager& undo, DeltaColorRef target, DeltaColorRef record);

// The name says what the step does when it is undone, not what the caller does: _addMeasurement
// adds a record and registers the removal. When it runs, the step first registers its opposite and
// then changes the record, so undo and redo can alternate without end.
void registerAddImprovement(UndoManager& undo, DeltaColorRef target, DeltaColorRef record)
{
    undo.registerUndo([&undo, target, record] {
        registerRemoveImprovement(undo, target, record);
        target->addImprovement(record);
    });
}

void registerRemoveImprovement(UndoManager& undo, DeltaColorRef target, DeltaColorRef record)
{
    undo.registerUndo([&undo, target, record] {
        registerAddImprovement(undo, target, record);
        target->removeImprovement(record);
    });
}

void registerRemoveReference(UndoManager& undo, ReferencesController& references,
                             DeltaColorRef record);

void registerAddReference(UndoManager& undo, ReferencesController& references,
                          DeltaColorRef record)
{
    // The step holds the undo manager and the controller by reference, so both must still exist
    // when it runs. The record is captured by value.
    undo.registerUndo([&undo, &references, record] {
        registerRemoveReference(undo, references, record);
        references.addObject(record);
    });
}

void registerRemoveReference(UndoManager& undo, ReferencesController& references,
                             DeltaColorRef record)
{
    undo.registerUndo([&undo, &references, record] {
        registerAddReference(undo, references, record);
        references.removeObject(record);
    });
}

// The link's scheme and host only: the rest may carry a one-time code.
std::string schemeAndHost(const std::string& link)
{
    const size_t scheme = link.find("://");
    // With no scheme the text is cut at the first separator. If there is none either,
    // find_first_of gives npos and the min turns that into the whole length.
    if (scheme == std::string::npos)
        return link.substr(0, std::min(link.find_first_of("/?#="), link.size()));
    const size_t hostEnd = link.find_first_of("/?#=", scheme + 3);
    return link.substr(0, hostEnd == std::string::npos ? link.size() : hostEnd);
}

// Gives what stands between "://" and the next "/", "?" or "#", with a port if there is one:
// "host:8080/a?b=1" gives "host:8080". A text without a scheme is read from its start.
std::string hostOf(const std::string& link)
{
    const size_t scheme = link.find("://");
    const size_t start = scheme == std::string::npos ? 0 : scheme + 3;
    const size_t end = link.find_first_of("/?#", start);
    return link.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

} // namespace

// What one patch is to be written to. _chooseTarget fills it, and processMeasurements then passes
// it to _addMeasurement or _addReference.
struct qorMatchAppDelegate::Target
{
    DeltaColorRef record;
    // False for a record just created by _chooseTarget; such a record goes through _addReference,
    // never through _addMeasurement.
    bool inDocument = false;
    // The printed Lab for the new measurement. When it is empty, _addMeasurement takes the printed
    // values of the reference itself.
    std::optional<std::array<float, 3>> printed;
};

void qorMatchAppDelegate::initialize()
{
    Defaults& defaults = Defaults::standard();
    // The engine "lcms" named here is also the one applicationDidFinishLaunching falls back to, so
    // change the two together.
    defaults.registerDefaults({
        {"deltaEType", 0.0},
        {"minimumDeltaE", 1.0},
        {"maximumDeltaE", 4.0},
        {"dontImproveMinimum", false},
        {"bitsPerComponent", std::string("16")},
        {"qorCMM_Render_Method", int64_t(3)},
        {"UpdateFeedURL", std::string()},
        {"Beta_UpdateFeedURL", std::string()},
        {"CMM_Engine", std::string("lcms")},
    });
    defaults.synchronize();
}

// Both buffers are flat and allocated once at full size: kReadings slots of kPatches patches each.
// _average relies on this and clamps its slot and patch numbers to the same constants.
qorMatchAppDelegate::qorMatchAppDelegate(DocumentController& documents,
                                         QorSpectroManager& instruments)
    : mDocuments(documents),
      mInstruments(instruments),
      mLatestColorValues(kReadings * kPatches * kColorFloats, 0.0f),
      mLatestSpectrumValues(kReadings * kPatches * kSpectrumFloats, 0.0f)
{
    Defaults::standard().setObject("timesConnectionError", int64_t(0));
    Defaults::standard().synchronize();
    // Going through the setter also puts mEyeOneMode on a spot mode, 2 or 4, to match a count of
    // one.
    setMaxScanCount(1);
}

qorMatchAppDelegate::~qorMatchAppDelegate()
{
    // The callbacks registered in awakeFromNib capture this, so they must be gone before the
    // object is.
    for (int id : mObservers)
        NotificationCenter::defaultCenter().removeObserver(id);
}

// ---- Launch and quit -----------------------------------------------------------------------

void qorMatchAppDelegate::applicationDidFinishLaunching()
{
    mUpdateChecker->setFeedURL(Defaults::standard().stringForKey("UpdateFeedURL"));
    const int engine = ColorMath::qorCMMSelectedEngineAsInteger();
    if (!qorCMM_IsEngineAvailable(engine)) {
        Logger::shared().log(stringWithFormat("Selected engine not available %i", engine));
        // The replacement is stored, not just used for this run, so the missing engine is no
        // longer the selected one afterwards.
        Defaults::standard().setObject("CMM_Engine", std::string("lcms"));
        Defaults::standard().synchronize();
    }
}

void qorMatchAppDelegate::awakeFromNib()
{
    NotificationCenter& center = NotificationCenter::defaultCenter();
    // The ids are kept because the destructor needs them to remove the callbacks.
    mObservers.push_back(center.addObserver(
        i1::kButtonPressed, nullptr, [this](const Notification&) { checkForKeyPressedEyeOne(); }));
    mObservers.push_back(center.addObserver(
        "spectroMeasureFinished", nullptr,
        [this](const Notification& notification) { spectroMeasureFinished(notification); }));
}

void qorMatchAppDelegate::appWillTerminate()
{
    QorSpectro* selected = mInstruments.getSelectedSpectro();
    if (selected && selected->spectroName() == "Spectropad") {
        selected->disconnect();
        NotificationCenter::defaultCenter().post({"closeConnection", this, {}});
    }
}

// ---- Links ---------------------------------------------------------------------------------

void qorMatchAppDelegate::handleAppleEvent(const std::string& link)
{
    Logger::shared().log("Make something with " + schemeAndHost(link));
    // An alert still open from an earlier link is closed first, so that it does not stay up beside
    // the question for this one.
    if (mCatalogueLink->isLinkAlertShowing())
        mCatalogueLink->forceCloseLinkAlertView();
    const std::optional<std::string> code = parseRegisterURL(link, "registerDevice");
    if (!code) {
        Logger::shared().log("Error: URL recived from qorCatalog is invalid");
        return;
    }
    // Any page can open such a link: the user confirms the server first.
    const int answer = runAlert(AlertStyle::Warning, "Link to qorCatalog",
                                "Link this application to the qorCatalog server "
                                    + hostOf(*code) + "?",
                                {"Link", "Cancel"});
    // runAlert gives the position of the chosen button in the list: 0 is "Link", 1 is "Cancel".
    // Reordering the buttons changes what is accepted here.
    if (answer == 0)
        mCatalogueLink->registerDevice(*code);
}

std::optional<std::string> qorMatchAppDelegate::parseRegisterURL(const std::string& text,
                                                                 const std::string& command)
{
    // An empty command is refused by itself, since find reports an empty string as present in any
    // text.
    if (command.empty() || text.find(command) == std::string::npos)
        return std::nullopt;
    const std::string prefix = "qormatch://" + command + "=";
    std::string result = text;
    // The search goes on from the place of the erasure, because the text behind it has moved up to
    // that position.
    for (size_t at = result.find(prefix); at != std::string::npos; at = result.find(prefix, at))
        result.erase(at, prefix.size());
    return result;
}

// ---- Menus ---------------------------------------------------------------------------------

bool qorMatchAppDelegate::readColorEnabled() const
{
    // Asks about the current mode, not about calibration in general. setMaxScanCount can change
    // mEyeOneMode, and the answer may change with it.
    return mEyeOne && mEyeOne->isCalibrated(mEyeOneMode);
}

int qorMatchAppDelegate::deltaEType() const
{
    return int(Defaults::standard().integerForKey("deltaEType"));
}

void qorMatchAppDelegate::changeDeltaE(int tag)
{
    // The new type is stored before the loop, so that anything asking deltaEType() during the
    // recalculation gets the new value. The setting is shared, which is why all documents are
    // recalculated and not just the current one.
    Defaults::standard().setObject("deltaEType", int64_t(tag));
    Defaults::standard().synchronize();
    for (qorMatchDocument* document : mDocuments.documents()) {
        document->calculateMeasurements();
        if (ReferencesController* references = mDocuments.referencesController(document)) {
            references->reloadReferencesTable();
            references->redrawMeasurementsTable();
        }
    }
}

// ---- Readings ------------------------------------------------------------------------------

void qorMatchAppDelegate::spectroMeasureFinished(const Notification& notification)
{
    // The buffers have room for kPatches patches whatever the notification brings. A missing key
    // or a short value leaves the rest at zero, and _average can read up to its patch limit
    // without passing the end.
    std::vector<float> colors(kPatches * kColorFloats, 0.0f);
    std::vector<float> spectra(kPatches * kSpectrumFloats, 0.0f);
    auto copy = [](const std::map<std::string, std::string>& info, const char* key,
                   std::vector<float>& into) {
        auto found = info.find(key);
        if (found == info.end())
            return;
        // Capacity is in bytes, because the values travel as the raw bytes of floats inside a
        // std::string. They are not text and must have been written with the same float layout.
        const size_t capacity = into.size() * sizeof(float);
        if (found->second.size() > capacity)
            Logger::shared().log(stringWithFormat("%s cut to %zu bytes", key, capacity));
        std::memcpy(into.data(), found->second.data(), std::min(found->second.size(), capacity));
    };
    copy(notification.userInfo, "outColors", colors);
    copy(notification.userInfo, "outSpectrum", spectra);
    spectroAverageMeasurements(colors.data(), spectra.data(), nullptr);
}

void qorMatchAppDelegate::spectroAverageMeasurements(const float* colors, const float* spectra,
                                                     const ColorInfo* colorInfo)
{
    QorSpectro* selected = mInstruments.getSelectedSpectro();
    if (!selected)
        return;
    // _average needs a counter it can change, while the instrument offers a getter and a setter. A
    // local copy goes in and is written back afterwards; without that each reading would land in
    // the same slot.
    int counter = selected->getNumberOfMeasurement();
    _average(colors, spectra, colorInfo, selected->getScanCount(), counter,
             selected->getMaxAverageMeasurement());
    selected->setNumberOfMeasurement(counter);
}

void qorMatchAppDelegate::averageMeasurements(const float* colors, const float* spectra,
                                              const ColorInfo* colorInfo, int count)
{
    // Here the counter is a member handed over by reference, so _average moves it on directly and
    // nothing has to be written back.
    mLatestScanCount = count;
    _average(colors, spectra, colorInfo, count, mEyeOneNumberOfMeasurement,
             mEyeOneMeasurementMaxAverage);
}

// Collects readings until maxAverage of them are there, then passes their mean on and starts
// again. With maxAverage 3 the first two calls fill slots 0 and 1 and return with the counter at 1
// and 2; the third fills slot 2, averages all three, calls processMeasurements and leaves the
// counter at 0.
void qorMatchAppDelegate::_average(const float* colors, const float* spectra,
                                   const ColorInfo* colorInfo, int count, int& counter,
                                   int maxAverage)
{
    if (count > int(kPatches))
        Logger::shared().log(stringWithFormat("Reading cut to %zu patches", kPatches));
    // Both limits keep the indexes inside the buffers. A count below zero becomes no patches, and
    // an average of 0 becomes 1, so a single reading passes straight through.
    const size_t patches = size_t(std::clamp(count, 0, int(kPatches)));
    const size_t m = size_t(std::clamp(maxAverage, 1, int(kReadings)));
    // A counter beyond the buffers (settings changed meanwhile) starts a new average.
    const size_t n = counter >= 0 && size_t(counter) < m ? size_t(counter) : 0;
    // Value k of patch p in slot n lies at (n * kPatches + p) * kColorFloats + k. The slots have a
    // fixed size, so a reading with fewer patches does not shift the next slot.
    float* slotColors = &mLatestColorValues[n * kPatches * kColorFloats];
    float* slotSpectra = &mLatestSpectrumValues[n * kPatches * kSpectrumFloats];
    std::copy(colors, colors + patches * kColorFloats, slotColors);
    std::copy(spectra, spectra + patches * kSpectrumFloats, slotSpectra);
    counter = int(n) + 1;
    // The set is not complete yet: the document is not touched before the last slot is filled.
    if (n + 1 < m)
        return;

    std::vector<float> resultColors(kPatches * kColorFloats, 0.0f);
    std::vector<float> resultSpectra(kPatches * kSpectrumFloats, 0.0f);
    for (size_t p = 0; p < patches; ++p) {
        for (size_t k = 0; k < kColorFloats; ++k) {
            float sum = 0;
            for (size_t slot = 0; slot < m; ++slot)
                sum += mLatestColorValues[(slot * kPatches + p) * kColorFloats + k];
            resultColors[p * kColorFloats + k] = m > 1 ? sum / float(m) : sum;
        }
        // Just the first 36 floats of each spectrum are averaged, the same number that
        // _showSpectrum passes on. Any further ones in the stride stay at zero.
        for (size_t k = 0; k < 36; ++k) {
            float sum = 0;
            for (size_t slot = 0; slot < m; ++slot)
                sum += mLatestSpectrumValues[(slot * kPatches + p) * kSpectrumFloats + k];
            resultSpectra[p * kSpectrumFloats + k] = m > 1 ? sum / float(m) : sum;
        }
    }
    processMeasurements(resultColors.data(), resultSpectra.data(), colorInfo, int(patches));
    counter = 0;
}

// Decides where the next patch goes, in this order: the reference the guided run stands on, the
// selected row, or a fresh record without a name. It must be asked again for each patch, because
// processMeasurements moves the run or the selection in between.
qorMatchAppDelegate::Target qorMatchAppDelegate::_chooseTarget(qorMatchDocument& document,
                                                               ReferencesController& references)
{
    Target target;
    if (mLastReference && mLastReference->measuringLastReference()) {
        const std::string name = mLastReference->currentReferenceName();
        target.record = document.referenceWithName(name);
        target.printed = mLastReference->currentReferenceLab();
        target.inDocument = target.record != nullptr;
        // The run can name a reference the document does not hold. The new record gets that name,
        // and since inDocument stays false it is added as a reference and not measured against.
        if (!target.record) {
            target.record = DeltaColor::create();
            target.record->setName(name);
        }
    }
    else if (std::optional<size_t> row = references.selectionIndex()) {
        target.record = references.arrangedObjects()[*row];
        target.inDocument = true;
        const Color printed = target.record->printedColorAsLab();
        target.printed = std::array<float, 3>{float(printed.component(0)),
                                              float(printed.component(1)),
                                              float(printed.component(2))};
    }
    else {
        target.record = DeltaColor::create();
    }
    return target;
}

// Writes one reading, spot or strip, into the current document, patch by patch, and moves on to
// the next reference after each. The whole reading forms a single undo step.
void qorMatchAppDelegate::processMeasurements(const float* colors, const float* spectra,
                                              const ColorInfo* colorInfo, int count)
{
    qorMatchDocument* document = mDocuments.currentDocument();
    ReferencesController* references = mDocuments.referencesController(document);
    if (!document || !references)
        return;
    UndoManager& undo = document->undoManager();
    // Grouping by event is switched off so that the group opened next spans the whole loop, alerts
    // included. From here on each way out must call _endReading, or the group stays open and
    // automatic grouping stays off.
    undo.setGroupsByEvent(false);
    undo.beginUndoGrouping();
    const size_t patches = size_t(std::clamp(count, 0, int(kPatches)));
    for (size_t i = 0; i < patches; ++i) {
        const float* color = colors + i * kColorFloats;
        const float* spectrum = spectra + i * kSpectrumFloats;
        Target target = _chooseTarget(*document, *references);
        // The order of the conditions matters: _addMeasurement changes the document, so it may run
        // only after the first two tests have passed. As it returns true, measured is false
        // exactly when the patch must be stored as a reference.
        const bool measured = target.inDocument && !document->overwriteReferences()
                              && _addMeasurement(*document, target, color, spectrum);
        if (!measured)
            _addReference(*document, *references, target, colorInfo, i, color, spectrum);

        if (mLastReference && mLastReference->measuringLastReference()) {
            if (mLastReference->canSelectNextReference()) {
                mLastReference->setCurrentReferenceColor(target.record->measuredColorAsRGB());
                mLastReference->nextReference();
                if (std::optional<size_t> row = references->selectionIndex())
                    references->scrollRowToVisible(*row);
                // Skips the selection handling below, which belongs to readings outside a guided
                // run.
                continue;
            }
            const int answer = runAlert(AlertStyle::Informational, "References Finished",
                                        "You have reached the end of the references.",
                                        {"Ok", "Add"});
            // "Ok" ends the run and the reading together; patches of the strip not yet handled are
            // dropped.
            if (answer == 0) {
                mLastReference->stopReadingLastReference();
                references->reloadReferencesTable();
                _endReading(*document);
                return;
            }
            references->setSelectionIndex(std::nullopt);
        }
        else if (references->canSelectNext()) {
            // Moving the selection is what leads the next patch to the next reference, since
            // _chooseTarget looks at the selected row.
            references->selectNext();
            references->scrollRowToVisible(*references->selectionIndex());
        }
        else if (!measured) {
            // A reference was written and no row follows. Without a selection, _chooseTarget gives
            // the next patch a fresh record instead of writing to the same row again.
            references->setSelectionIndex(std::nullopt);
        }
        else {
            // The last reference has its measurement, so the reading stops here. A strip of 10
            // patches begun on row 8 of 10 fills rows 8, 9 and 10, and its other 7 patches are
            // dropped.
            runAlert(AlertStyle::Informational, "Measurements Finished",
                     "You have reached the end of the references.", {"Ok"});
            references->setSelectionIndex(std::nullopt);
            references->reloadReferencesTable();
            _endReading(*document);
            return;
        }
    }
    _endReading(*document);
    references->reloadReferencesTable();
}

// Counterpart of the opening in processMeasurements, to be called once for each beginUndoGrouping.
// The group is closed before grouping by event comes back, the reverse of the order in which they
// were set.
void qorMatchAppDelegate::_endReading(qorMatchDocument& document)
{
    UndoManager& undo = document.undoManager();
    undo.endUndoGrouping();
    undo.setGroupsByEvent(true);
    // The statistics and the 3D view follow every change the reading made.
    document.calculateMeasurements();
}

// Stores the patch as a further measurement of an existing reference: a copy of the reference
// takes the measured values and is added to its improvements. The reference's own colours stay as
// they are.
bool qorMatchAppDelegate::_addMeasurement(qorMatchDocument& document, Target& target,
                                          const float* color, const float* spectrum)
{
    const DeltaColorRef& reference = target.record;
    DeltaColorRef m = reference->copy();
    // The list of improvements can be null, which counts as none. Numbers start at 1, so a
    // reference with two improvements gives the new one number 3.
    const size_t improvements = reference->improvements() ? reference->improvements()->size() : 0;
    m->setMeasurement(int64_t(improvements) + 1);
    m->setMeasuredL(color[0]);
    m->setMeasuredA(color[1]);
    m->setMeasuredB(color[2]);
    m->setMeasuredSpectrumFromSpectrum81(spectrum);
    _showSpectrum(spectrum);
    if (target.printed) {
        m->setPrintedL((*target.printed)[0]);
        m->setPrintedA((*target.printed)[1]);
        m->setPrintedB((*target.printed)[2]);
    }
    else {
        m->setPrintedL(reference->printedL());
        m->setPrintedA(reference->printedA());
        m->setPrintedB(reference->printedB());
    }
    m->setPrintedSpectrumFromSpectrum81(spectrum);
    UndoManager& undo = document.undoManager();
    // The step holds this very record, so undoing removes this measurement and not merely the
    // latest one.
    registerRemoveImprovement(undo, reference, m);
    undo.setActionName("Add Measurement");
    reference->addImprovement(m);
    return true;
}

// Writes the patch into the record as a reference and, unless the document is set to overwrite,
// adds the record to the table. Name and order come from colorInfo when it is given, otherwise
// from the document's own counting.
void qorMatchAppDelegate::_addReference(qorMatchDocument& document,
                                        ReferencesController& references, Target& target,
                                        const ColorInfo* colorInfo, size_t patch,
                                        const float* color, const float* spectrum)
{
    DeltaColor& record = *target.record;
    UndoManager& undo = document.undoManager();
    const bool overwrite = document.overwriteReferences();
    // A record that already has a name, such as one created for a guided run, keeps its name and
    // order; here just the action's name is set.
    if (overwrite || record.name()) {
        undo.setActionName("Overwrite Reference");
    }
    else if (colorInfo) {
        // Entries belong to patches by position. A patch past the end of the list gets neither
        // name nor order from here.
        if (patch < colorInfo->size()) {
            const auto& entry = (*colorInfo)[patch];
            auto order = entry.find("colorOrder");
            const InfoValue noValue;
            const InfoValue& orderValue = order == entry.end() ? noValue : order->second;
            // The value is read as a double or else as a string, and std::get throws on anything
            // else, so isValidObject must have ruled out the other cases, noValue among them.
            if (CommonFunctions::isValidObject(orderValue))
                record.setOrder(std::holds_alternative<double>(orderValue)
                                    ? std::get<double>(orderValue)
                                    : TextFormat::leadingNumber(std::get<std::string>(orderValue)));
            else
                record.setOrder(double(document.references().size()));
            auto name = entry.find("colorName");
            if (name != entry.end()) {
                if (const std::string* text = std::get_if<std::string>(&name->second))
                    record.setName(*text);
                else if (const double* number = std::get_if<double>(&name->second))
                    record.setName(TextFormat::number(*number));
            }
        }
    }
    else {
        // Taken before the record is added, so the order counts from zero: with 5 references
        // present the new one gets 5.
        record.setOrder(double(document.references().size()));
        record.setName(document.newNameAndNextCount());
    }
    // Reference, measured and printed values all start from the same reading, so a new reference
    // shows no difference from itself until it is measured.
    record.setRefL(color[0]);
    record.setRefA(color[1]);
    record.setRefB(color[2]);
    record.setMeasuredL(color[0]);
    record.setMeasuredA(color[1]);
    record.setMeasuredB(color[2]);
    record.setPrintedL(color[0]);
    record.setPrintedA(color[1]);
    record.setPrintedB(color[2]);
    record.setRefSpectrumFromSpectrum81(spectrum);
    record.setMeasuredSpectrumFromSpectrum81(spectrum);
    record.setPrintedSpectrumFromSpectrum81(spectrum);
    _showSpectrum(spectrum);
    if (overwrite)
        return;
    registerRemoveReference(undo, references, target.record);
    undo.setActionName("Add Reference");
    references.addObject(target.record);
    // Counted after addObject, so the new record is included and total - 1 is the last row.
    const size_t total = document.references().size();
    Logger::shared().log(stringWithFormat("Scroll to %zu", total));
    references.scrollRowToVisible(total - 1);
}

// The spectrum must hold at least 36 floats, as that many are copied without a check. The view is
// optional.
void qorMatchAppDelegate::_showSpectrum(const float* spectrum)
{
    if (mSpectralView)
        mSpectralView(std::vector<float>(spectrum, spectrum + 36));
}

// ---- Direct i1 commands --------------------------------------------------------------------

void qorMatchAppDelegate::setEyeOneMeasurementMaxAverage(int value)
{
    // _average keeps one slot for each reading of the set, so no more than kReadings can be asked
    // for.
    mEyeOneMeasurementMaxAverage = std::clamp(value, 1, int(kReadings));
}

// Keeps count and mode in step. Modes 2 and 4 are the spot forms of the strip modes 3 and 5, and
// the change stays within its pair: mode 5 with a count of 1 becomes 4, mode 2 with a larger count
// becomes 3.
void qorMatchAppDelegate::setMaxScanCount(int count)
{
    mMaxScanCount = std::clamp(count, 1, int(kPatches));
    if (mMaxScanCount == 1)
        mEyeOneMode = mEyeOneMode == 5 || mEyeOneMode == 4 ? 4 : 2;
    else
        mEyeOneMode = mEyeOneMode == 4 || mEyeOneMode == 5 ? 5 : 3;
}

// Creates the driver on first use and calibrates it for the current mode, giving 0 on success.
// After a failure the driver is dropped, because readFromEyeOne takes an existing mEyeOne as ready
// to read and would otherwise not offer calibration again.
int qorMatchAppDelegate::calibrate()
{
    if (!mEyeOne)
        mEyeOne = std::make_unique<i1>();
    if (mEyeOne->isDeviceConnected()) {
        Logger::shared().log("EyeOne Ready");
    }
    else {
        // The message asks the driver for its status and text, so it has to be built before the
        // reset below.
        runAlert(AlertStyle::Critical, "i1 Error",
                 stringWithFormat("i1 reported one error %ld\n %s\nDisconnect the i1 and try "
                                  "again.",
                                  mEyeOne->getStatus(), mEyeOne->getStrError().c_str()),
                 {"Ok"});
        Logger::shared().log("EyeOne not found!!");
        mEyeOne.reset();
        return -1;
    }
    const int result = mEyeOne->calibrate(mEyeOneMode, 1, mMaxScanCount, mEyeOneZebraRulerSensor);
    Logger::shared().log(stringWithFormat("EyeOne calibrate %ld", long(result)));
    if (result == 0) {
        runAlert(AlertStyle::Informational, "i1 Calibrated", "i1 has been correctly calibrated.",
                 {"Ok"});
    }
    else {
        runAlert(AlertStyle::Critical, "i1 Error",
                 stringWithFormat("i1 reported one error Calibrating device %ld\n %s\nDisconnect "
                                  "the i1 and try again.",
                                  long(result), mEyeOne->getStrError().c_str()),
                 {"Ok"});
        mEyeOne.reset();
    }
    return result;
}

void qorMatchAppDelegate::readColor()
{
    if (!mEyeOne)
        return;
    // Sized for the largest strip, since scan is told it may fill up to kPatches patches.
    std::vector<float> colors(kPatches * kColorFloats, 0.0f);
    std::vector<float> spectra(kPatches * kSpectrumFloats, 0.0f);
    int16_t colorSpace = 3;
    int status = 0;
    int count = 1;
    const bool spot = mEyeOneMode == 2 || mEyeOneMode == 4;
    if (spot) {
        status = mEyeOne->measure(mEyeOneMode, mEyeOneLuminance, mEyeOneObserver,
                                  int16_t(mEyeOneColorSpace), colors.data(), &colorSpace,
                                  spectra.data());
    }
    else {
        status = mEyeOne->scan(mEyeOneMode, mEyeOneLuminance, mEyeOneObserver,
                               int16_t(mEyeOneColorSpace), mMaxScanCount, colors.data(), &count,
                               &colorSpace, spectra.data(), int(kPatches));
    }
    _showSpectrum(spectra.data());
    if (status == i1::kNoValue) {
        // Nothing but zeros is no reading: nothing enters the document.
        const std::string text = spot ? "i1 could not read the patch: it holds no value."
                                      : "i1 could not read a patch of the scan: it holds no "
                                        "value.";
        Logger::shared().log(text);
        runAlert(AlertStyle::Critical, "i1 Error", text, {"Ok"});
        return;
    }
    if (!spot) {
        // The strip needs another pass, so this one ends quietly and stores nothing. A spot with
        // the same status is merely logged further down.
        if (status == i1::kSecondPass)
            return;
        // Patches are matched to references by position, so a strip with one patch too few or too
        // many would put colours on the wrong rows. It is refused whole.
        if (count != mMaxScanCount) {
            const std::string error = mEyeOne->getStrError();
            Logger::shared().log("Error " + error);
            runAlert(AlertStyle::Critical, "i1 Scan read error",
                     stringWithFormat("i1 scanned %ld but %d patches were expected. Error %s",
                                      long(count), mMaxScanCount, error.c_str()),
                     {"Try Again"});
            return;
        }
    }
    AlertPresenter::shared().beep();
    Logger::shared().log(stringWithFormat("EyeOne read %ld", long(status)));
    if (status == 0)
        averageMeasurements(colors.data(), spectra.data(), nullptr, spot ? 1 : count);
    else if (status == i1::kSecondPass)
        Logger::shared().log(stringWithFormat("EyeOne read AGAIN SAM %ld", long(status)));
    else
        runAlert(AlertStyle::Critical, "i1 Error",
                 stringWithFormat("i1 reported one error %ld\n %s\nDisconnect the i1 and try "
                                  "again.",
                                  long(status), mEyeOne->getStrError().c_str()),
                 {"Ok"});
}

// The first call calibrates and does not read; the colour is read by the next call, once mEyeOne
// exists.
void qorMatchAppDelegate::readFromEyeOne()
{
    Logger::shared().log("readFromEyeOne");
    if (mEyeOne) {
        readColor();
        return;
    }
    const int answer = runAlert(AlertStyle::Warning, "Calibrate i1",
                                "i1 needs to be calibrated, please place it into the calibration "
                                "reference",
                                {"Done", "Cancel"});
    if (answer != 0)
        return;
    // Judged by the calibration's own result.
    if (calibrate() != 0)
        runAlert(AlertStyle::Warning, "Calibrate i1 Failed",
                 "i1 cannot be calibrated, please try it again.", {"Sorry"});
    else
        runAlert(AlertStyle::Informational, "Calibrate i1", "i1 has been calibrated.", {"Done"});
}

void qorMatchAppDelegate::checkForKeyPressedEyeOne()
{
    // A connected i1 Pro driver takes the press as its own reading: reading it here as well
    // would put a second, later measurement of the same press into the document.
    QorSpectro* selected = mInstruments.getSelectedSpectro();
    if (selected && selected->spectroName() == "i1 Pro" && selected->isConnected())
        return;
    // Before calibration a press does nothing; unlike readFromEyeOne, it does not offer to
    // calibrate.
    if (mEyeOne && mEyeOne->isCalibrated())
        readColor();
}

bool qorMatchAppDelegate::hasZebraRulerSensor()
{
    return mEyeOne && mEyeOne->hasZebraRulerSensor();
}

// Makes up a reading without a device and sends it down the same path as a real i1 reading, to the
// averaging and into the document.
void qorMatchAppDelegate::fakeMeasurement()
{
    std::vector<float> colors(kPatches * kColorFloats, 0.0f);
    std::vector<float> spectra(kPatches * kSpectrumFloats, 0.0f);
    DeltaColorRef target;
    if (mLastReference && mLastReference->measuringLastReference()) {
        if (qorMatchDocument* document = mDocuments.currentDocument())
            target = document->referenceWithName(mLastReference->currentReferenceName());
    }
    else if (qorMatchDocument* document = mDocuments.currentDocument()) {
        ReferencesController* references = mDocuments.referencesController(document);
        if (references && references->selectionIndex())
            target = references->arrangedObjects()[*references->selectionIndex()];
    }
    // The target's colour goes into the first patch alone; the others start from zero. Without a
    // target the first one does too.
    if (target) {
        const Color lab = target->refColorAsLab();
        for (int k = 0; k < 4; ++k)
            colors[size_t(k)] = float(lab.component(k));
    }
    // Static, so the generator is seeded once and goes on from call to call.
    static std::mt19937 random{std::random_device{}()};
    const int k = int(random() % 10);
    // The bound is included: k runs from 0 to 9, which makes 1 to 10 patches, hence the k + 1
    // passed on below.
    for (int p = 0; p <= k; ++p) {
        // Adds 0 to 255/256 to each component, so the first patch stays less than one unit from
        // the target in each of them.
        for (size_t c = 0; c < 3; ++c)
            colors[size_t(p) * kColorFloats + c] += float(random() % 256) / 256.0f;
        for (size_t j = 0; j < 36; ++j)
            spectra[size_t(p) * kSpectrumFloats + j] = float(j) / 36.0f;
    }
    Logger::shared().log(stringWithFormat("Fake Measurements count %li", long(k + 1)));
    // Fake readings use the i1 counter too: with an average of 3 it takes three of them before
    // anything reaches the document.
    averageMeasurements(colors.data(), spectra.data(), nullptr, k + 1);
}
