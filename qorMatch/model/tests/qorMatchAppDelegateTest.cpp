// qorMatchAppDelegateTest.cpp (qormatch_model tests)
// Readings entering the current document: averaging, the targets of each patch, one undo step
// per reading, chart stepping; the direct i1 commands, the simulated reading and the links.

#include "InstrumentTestSupport.h"

#include "DocumentController.h"
#include "FakeSpectro.h"
#include "QorSpectroManager.h"
#include "i1.h"
#include "qorMatchAppDelegate.h"

#include <array>

namespace {

// Plays the chart's list of references: an index walks over the names, and measuring stays true
// until the delegate stops it. The counters and flags are public so that a test can read what the
// delegate did.
class StepperDouble : public ChartReferenceStepper
{
public:
    bool measuringLastReference() override { return measuring; }
    // Needs at least one name and an index in range. nextReference() does not check the end, so a
    // caller has to ask canSelectNextReference() first.
    std::string currentReferenceName() override { return names[current]; }
    std::optional<std::array<float, 3>> currentReferenceLab() override
    {
        // A fixed colour, so a test can tell a printed value taken from the stepper (L = 0.5) from
        // one taken from the record itself.
        return std::array<float, 3>{0.5f, 0.25f, 0.75f};
    }
    // Written as current + 1 < size because size() - 1 would wrap around for an empty list.
    bool canSelectNextReference() override { return current + 1 < names.size(); }
    void setCurrentReferenceColor(const Color&) override { ++colored; }
    void nextReference() override { ++current; }
    void stopReadingLastReference() override { measuring = false; }

    std::vector<std::string> names;
    size_t current = 0;
    bool measuring = true;
    int colored = 0;
};

class LinkDouble : public CatalogueLink
{
public:
    void registerDevice(const std::string& code) override { codes.push_back(code); }
    std::vector<std::string> codes;
};

// Fixture with one fake instrument, one open document and a delegate between them. Tests post
// readings through read() and then look at the document's records, the alerts and the log.
class qorMatchAppDelegateTest : public InstrumentTest
{
protected:
    void SetUp() override
    {
        InstrumentTest::SetUp();
        QorSpectroManager::SpectroList list;
        list.push_back(std::make_unique<FakeSpectro>());
        manager = std::make_unique<QorSpectroManager>(std::move(list));
        // A plain pointer to an instrument the manager keeps, so it must not be used once the
        // manager is gone.
        spectro = manager->getSelectedSpectro();
        delegate = std::make_unique<qorMatchAppDelegate>(documents, *manager);
        delegate->awakeFromNib();
        document = &documents.newDocument();
        references = documents.referencesController(document);
        // Drops what the set-up itself logged, so a later logger.contains() can match only lines
        // from the test.
        logger.lines.clear();
    }
    void TearDown() override
    {
        // The delegate holds on to the documents and the manager, so it is destroyed first, while
        // both still exist.
        delegate.reset();
        InstrumentTest::TearDown();
    }

    // One reading of the selected instrument with these L values (a = b = 0.5).
    void read(std::vector<float> lightness)
    {
        // Full-size buffers of 256 patches; the rows past the given values stay zero. The list
        // passed in must not be longer than 256.
        std::vector<float> colors(256 * 4, 0.0f);
        std::vector<float> spectra(256 * 81, 0.0f);
        for (size_t p = 0; p < lightness.size(); ++p) {
            colors[p * 4] = lightness[p];
            colors[p * 4 + 1] = colors[p * 4 + 2] = 0.5f;
            // Band j is L + j / 1000, so a band can be recognised by its value: band 35 of a patch
            // with L = 0.42 is 0.455.
            for (size_t j = 0; j < 81; ++j)
                spectra[p * 81 + j] = lightness[p] + float(j) / 1000;
        }
        // The scan count tells how many of the 256 rows hold patches, so it has to be set before
        // the reading is posted.
        spectro->setScanCount(int(lightness.size()));
        spectro->postMeasureFinished(colors.data(), 256, spectra.data(), 256);
    }

    std::vector<std::string> names() const
    {
        std::vector<std::string> list;
        for (const DeltaColorRef& record : document->references())
            list.push_back(record->name().value_or("(none)"));
        return list;
    }

    size_t improvements(size_t row) const
    {
        // The list of measurements is optional; a reference that was never measured counts as 0.
        const auto& list = document->references()[row]->improvements();
        return list ? list->size() : 0;
    }

    DocumentController documents;
    std::unique_ptr<QorSpectroManager> manager;
    QorSpectro* spectro = nullptr;
    std::unique_ptr<qorMatchAppDelegate> delegate;
    qorMatchDocument* document = nullptr;
    ReferencesController* references = nullptr;
};

} // namespace

TEST_F(qorMatchAppDelegateTest, DefaultsAtStart)
{
    qorMatchAppDelegate::initialize();
    EXPECT_EQ(defaults.integerForKey("timesConnectionError"), 0);
    // Presence is checked separately, since a 0 could also be what a missing key reads as.
    EXPECT_TRUE(defaults.object("timesConnectionError"));
    EXPECT_EQ(defaults.integerForKey("deltaEType"), 0);
    EXPECT_EQ(defaults.stringForKey("CMM_Engine"), "lcms");
    EXPECT_EQ(defaults.integerForKey("qorCMM_Render_Method"), 3);
    EXPECT_EQ(defaults.stringForKey("bitsPerComponent"), "16");
    EXPECT_DOUBLE_EQ(defaults.doubleForKey("maximumDeltaE"), 4.0);
}

TEST_F(qorMatchAppDelegateTest, AveragesAsManyReadingsAsAsked)
{
    // Readings are held back until three have come: 0.3, 0.6 and 0.9 give one reference with L =
    // 0.6, and the counter returns to 0. The next reading, 0.1, opens a new average and stores
    // nothing yet.
    spectro->setMaxAverageMeasurement(3);
    read({0.3f});
    read({0.6f});
    EXPECT_TRUE(document->references().empty());
    EXPECT_EQ(spectro->getNumberOfMeasurement(), 2);
    read({0.9f});
    ASSERT_EQ(document->references().size(), 1u);
    EXPECT_FLOAT_EQ(*document->references()[0]->refL(), 0.6f);
    EXPECT_EQ(spectro->getNumberOfMeasurement(), 0);
    read({0.1f});
    EXPECT_EQ(document->references().size(), 1u);
    EXPECT_EQ(spectro->getNumberOfMeasurement(), 1);

    // One reading per average passes unchanged; 36 bands go on.
    spectro->setMaxAverageMeasurement(1);
    // The reading of 0.1 left the counter at 1; without this reset the next reading would not
    // start from a fresh count.
    spectro->setNumberOfMeasurement(0);
    read({0.42f});
    ASSERT_EQ(document->references().size(), 2u);
    const DeltaColorRef& record = document->references()[1];
    // Compared exactly rather than nearly, because a single reading must not be altered by the
    // averaging.
    EXPECT_EQ(*record->refL(), 0.42f);
    ASSERT_TRUE(record->measuredSpectrum());
    // The instrument hands over 81 bands per patch and the record keeps the first 36, so index 35
    // is the last one: 0.42 + 0.035.
    ASSERT_EQ(record->measuredSpectrum()->size(), 36u);
    EXPECT_EQ((*record->measuredSpectrum())[35], 0.42f + 0.035f);
}

TEST_F(qorMatchAppDelegateTest, InsertWithoutSelectionNamesNewReferences)
{
    read({0.1f, 0.2f});
    // Names are four-digit numbers counted from 0000, and the order follows the same count, so the
    // second record has order 1.
    EXPECT_EQ(names(), (std::vector<std::string>{"0000", "0001"}));
    EXPECT_EQ(*document->references()[1]->order(), 1.0);
    // The logged number is one past the last row, while scrollRow() is the zero-based row itself:
    // 2 and 1 for two records.
    EXPECT_TRUE(logger.contains("Scroll to 2"));
    EXPECT_EQ(references->scrollRow(), 1u);
    EXPECT_FALSE(references->selectionIndex());

    // One undo removes the whole reading; redo brings it back.
    EXPECT_EQ(document->undoManager().undoActionName(), "Add Reference");
    document->undoManager().undo();
    EXPECT_TRUE(document->references().empty());
    document->undoManager().redo();
    EXPECT_EQ(names(), (std::vector<std::string>{"0000", "0001"}));
}

TEST_F(qorMatchAppDelegateTest, SelectedReferenceGetsMeasurements)
{
    read({0.1f, 0.2f, 0.3f});
    // Taken before the measurement is added, since the measurement has to store the printed value
    // the reference had until then.
    const float printedBefore = *document->references()[0]->printedL();
    references->setSelectionIndex(0);
    read({0.15f});
    ASSERT_EQ(improvements(0), 1u);
    // Refers into the record's list, so it is used up before the next reading can change that
    // list.
    const DeltaColorRef& m = (*document->references()[0]->improvements())[0];
    EXPECT_EQ(*m->measurement(), 1);
    EXPECT_EQ(*m->measuredL(), 0.15f);
    EXPECT_EQ(*m->storedPrintedL(), printedBefore);
    // The selection moves on by one row after the measurement, so the next patch would go to row
    // 1.
    EXPECT_EQ(*references->selectionIndex(), 1u);
    EXPECT_EQ(document->undoManager().undoActionName(), "Add Measurement");

    // A strip from the second-to-last row: two measurements, then the end; the third drops.
    references->setSelectionIndex(1);
    read({0.21f, 0.31f, 0.41f});
    EXPECT_EQ(improvements(1), 1u);
    EXPECT_EQ(improvements(2), 1u);
    EXPECT_EQ(document->references().size(), 3u);
    EXPECT_EQ(alerts.titles(), std::vector<std::string>{"Measurements Finished"});
    // Running past the last row clears the selection, so a further reading would not be added to
    // the last reference as a measurement.
    EXPECT_FALSE(references->selectionIndex());
    // The undo takes back both measurements of the strip at once, while the one row 0 got from the
    // earlier reading stays.
    document->undoManager().undo();
    EXPECT_EQ(improvements(1), 0u);
    EXPECT_EQ(improvements(2), 0u);
    EXPECT_EQ(improvements(0), 1u);
}

// A reading is one undo step, and like every such step it is followed by new statistics.
TEST_F(qorMatchAppDelegateTest, ReadingUpdatesTheStatistics)
{
    read({0.1f, 0.2f});
    // Two fresh references have no measurement to differ from, so both statistics are 0.
    EXPECT_EQ(document->maximumDelta(), 0.0);
    EXPECT_EQ(document->minimumDelta(), 0.0);
    references->setSelectionIndex(0);
    read({0.9f});
    const double delta = document->references()[0]->delta();
    // The bad colour count below makes sense only when the difference exceeds the limit, so the
    // test stops here if it does not.
    ASSERT_GT(delta, defaults.doubleForKey("maximumDeltaE"));
    // Both sides are narrowed to float, so that a difference in the last digits of a double does
    // not matter.
    EXPECT_FLOAT_EQ(float(document->maximumDelta()), float(delta));
    EXPECT_EQ(document->minimumDelta(), 0.0);
    EXPECT_EQ(document->badColors(), 1);
}

TEST_F(qorMatchAppDelegateTest, OverwriteWithoutSelectionChangesNothing)
{
    read({0.1f});
    document->setOverwriteReferences(true);
    // With overwriting on and no row selected there is no target, so both patches are dropped
    // instead of being appended.
    read({0.5f, 0.6f});
    ASSERT_EQ(names(), std::vector<std::string>{"0000"});
    EXPECT_EQ(*document->references()[0]->refL(), 0.1f);
    // With a selection the reference is overwritten in place.
    references->setSelectionIndex(0);
    read({0.7f});
    EXPECT_EQ(*document->references()[0]->refL(), 0.7f);
    // Overwriting replaces the reference's own L, 0.1 by 0.7, and must not add a measurement as
    // the normal mode would.
    EXPECT_EQ(improvements(0), 0u);
}

TEST_F(qorMatchAppDelegateTest, ColorInformationNamesTheReferences)
{
    std::vector<float> colors(256 * 4, 0.5f);
    std::vector<float> spectra(256 * 81, 0.0f);
    // Two entries for three patches. The text "7" becomes order 7, the text "null" counts as no
    // order and falls back to the patch's position, 1, and the third patch has no entry and so
    // gets neither name nor order.
    const ColorInfo info = {{{"colorOrder", InfoValue(std::string("7"))},
                             {"colorName", InfoValue(std::string("Red"))}},
                            {{"colorOrder", InfoValue(std::string("null"))},
                             {"colorName", InfoValue(std::string("Blue"))}}};
    // Called directly rather than through read(), because that helper has no way to pass colour
    // information along.
    delegate->averageMeasurements(colors.data(), spectra.data(), &info, 3);
    ASSERT_EQ(names(), (std::vector<std::string>{"Red", "Blue", "(none)"}));
    EXPECT_EQ(*document->references()[0]->order(), 7.0);
    EXPECT_EQ(*document->references()[1]->order(), 1.0);
    EXPECT_FALSE(document->references()[2]->order());
}

TEST_F(qorMatchAppDelegateTest, ChartModeStepsThroughTheReferences)
{
    read({0.1f, 0.2f});
    // The records get the names the stepper reports, since chart mode pairs the two by name and
    // not by the selected row.
    document->references()[0]->setName(std::string("A"));
    document->references()[1]->setName(std::string("B"));
    StepperDouble stepper;
    stepper.names = {"A", "B"};
    delegate->setLastReferenceController(&stepper);
    // Answers are button indexes into {"Ok", "Add"}. Four patches meet two references: A gets one
    // measurement, B gets one and a second after "Add", and "Ok" ends the reading so that the
    // fourth patch is dropped.
    alerts.answers = {1, 0};        // "Add", then "Ok"
    read({0.11f, 0.21f, 0.31f, 0.41f});
    EXPECT_EQ(improvements(0), 1u);
    EXPECT_EQ(improvements(1), 2u);
    const DeltaColorRef& m = (*document->references()[0]->improvements())[0];
    // The printed value comes from the stepper's current colour, L = 0.5, and not from the record.
    EXPECT_EQ(*m->storedPrintedL(), 0.5f);
    EXPECT_EQ(stepper.colored, 1);
    EXPECT_FALSE(stepper.measuring);
    ASSERT_EQ(alerts.shown.size(), 2u);
    EXPECT_EQ(alerts.shown[0].title, "References Finished");
    EXPECT_EQ(alerts.shown[0].buttons, (std::vector<std::string>{"Ok", "Add"}));
    // One undo takes back the three measurements together, although alerts came up between them.
    document->undoManager().undo();
    EXPECT_EQ(improvements(0), 0u);
    EXPECT_EQ(improvements(1), 0u);
}

TEST_F(qorMatchAppDelegateTest, NoDocumentStoresNothing)
{
    // The document pointer is not used after this, as the document may be gone once closed.
    documents.closeDocument(*document);
    read({0.1f});
    EXPECT_EQ(documents.currentDocument(), nullptr);
    // The counter is back at 0, so the lost reading does not linger and slip into an average of a
    // document opened later.
    EXPECT_EQ(spectro->getNumberOfMeasurement(), 0);
}

TEST_F(qorMatchAppDelegateTest, MaxScanCountMovesTheMode)
{
    struct Case { int mode, count, expected; };
    // A count of 1 leads to the spot modes and a larger one to the scan modes, within the same
    // pair: 2 with 8 patches becomes 3, 5 with 1 becomes 4. Mode 1 with 1 patch becomes 2, and a
    // mode that already fits the count stays.
    const Case cases[] = {{2, 8, 3}, {5, 1, 4}, {4, 1, 4}, {4, 2, 5}, {1, 1, 2}, {3, 300, 3}};
    for (const Case& c : cases) {
        // The mode goes in first, because setting the count moves whichever mode is current.
        delegate->setEyeOneMode(c.mode);
        delegate->setMaxScanCount(c.count);
        EXPECT_EQ(delegate->eyeOneMode(), c.expected) << c.mode << " " << c.count;
    }
    // Relies on the last case above: its 300 is cut down to 256, the number of patches the buffers
    // hold.
    EXPECT_EQ(delegate->maxScanCount(), 256);
}

TEST_F(qorMatchAppDelegateTest, CalibrateWithoutDevice)
{
    // No device is attached in this part, so calibrating fails with -1 and leaves no i1 object
    // behind.
    EXPECT_EQ(delegate->calibrate(), -1);
    EXPECT_EQ(delegate->eyeOne(), nullptr);
    ASSERT_EQ(alerts.titles(), std::vector<std::string>{"i1 Error"});
    // rfind() with position 0 can match only at the start, so this tests the beginning of the text
    // and leaves the rest open.
    EXPECT_EQ(alerts.shown[0].text.rfind("i1 reported one error 0\n ", 0), 0u);
    EXPECT_TRUE(logger.contains("EyeOne not found!!"));

    // The read command asks to calibrate first, and judges by the calibration's result.
    alerts.shown.clear();
    // The alerts come in the order of the steps: the request to calibrate, the error from
    // calibrate(), then the command's own verdict on the result.
    delegate->readFromEyeOne();
    EXPECT_EQ(alerts.titles(),
              (std::vector<std::string>{"Calibrate i1", "i1 Error", "Calibrate i1 Failed"}));
    alerts.shown.clear();
    // With the device present the same command ends in success and enables the direct reading.
    I1Simulator::shared().attach(false);
    delegate->readFromEyeOne();
    EXPECT_EQ(alerts.titles(),
              (std::vector<std::string>{"Calibrate i1", "i1 Calibrated", "Calibrate i1"}));
    EXPECT_EQ(alerts.shown.back().text, "i1 has been calibrated.");
    EXPECT_TRUE(delegate->readColorEnabled());
}

TEST_F(qorMatchAppDelegateTest, DirectScanChecksThePatchCount)
{
    I1Simulator::shared().attach(false);
    // The expected patch count is set before calibrating, and ten patches also move the mode to a
    // scan mode.
    delegate->setMaxScanCount(10);
    ASSERT_EQ(delegate->calibrate(), 0);
    std::vector<I1Sample> nine(9, sample(50, 0, 0));
    I1Simulator::shared().queueReading(nine);
    // Removes the alert of the successful calibration, which would otherwise be listed ahead of
    // the scan error.
    alerts.shown.clear();
    delegate->readColor();
    ASSERT_EQ(alerts.titles(), std::vector<std::string>{"i1 Scan read error"});
    EXPECT_EQ(alerts.shown[0].text.rfind("i1 scanned 9 but 10 patches were expected. Error ", 0),
              0u);
    // A scan with the wrong count is rejected whole; the nine patches that were read are not kept.
    EXPECT_TRUE(document->references().empty());

    std::vector<I1Sample> ten(10, sample(50, 0, 0));
    I1Simulator::shared().queueReading(ten);
    delegate->readColor();
    EXPECT_EQ(document->references().size(), 10u);
    EXPECT_TRUE(logger.contains("EyeOne read 0"));

    // The instrument's button reads too, once calibrated.
    I1Simulator::shared().queueReading({sample(20, 0, 0)});
    // A change of the count is followed by a new calibration, because the single patch needs
    // another mode than the scan of ten.
    delegate->setMaxScanCount(1);
    ASSERT_EQ(delegate->calibrate(), 0);
    I1Simulator::shared().pressButton();
    // The press takes effect when the events are delivered, and its one patch joins the ten from
    // the scan, making 11.
    deliverEvents();
    EXPECT_EQ(document->references().size(), 11u);
}

TEST_F(qorMatchAppDelegateTest, FakeMeasurementAddsRandomPatches)
{
    // The number of patches is random, so five runs are checked against limits, 1 to 10 patches
    // and values from 0 up to but not including 1, instead of fixed results.
    for (int run = 0; run < 5; ++run) {
        const size_t before = document->references().size();
        delegate->fakeMeasurement();
        const size_t added = document->references().size() - before;
        EXPECT_GE(added, 1u);
        EXPECT_LE(added, 10u);
        // The document keeps growing over the runs, so the check starts at the first record of
        // this one.
        for (size_t i = before; i < document->references().size(); ++i) {
            const DeltaColor& record = *document->references()[i];
            for (float v : {*record.refL(), *record.refA(), *record.refB()}) {
                EXPECT_GE(v, 0.0f);
                EXPECT_LT(v, 1.0f);
            }
            // The spectrum is not random: band j is j / 36, from 0 up to 35 / 36, about 0.972.
            ASSERT_EQ(record.refSpectrum()->size(), 36u);
            for (size_t j = 0; j < 36; ++j)
                EXPECT_EQ((*record.refSpectrum())[j], float(j) / 36.0f);
        }
    }
    EXPECT_TRUE(logger.contains("Fake Measurements count "));
}

TEST_F(qorMatchAppDelegateTest, RegisterLinks)
{
    struct Case { const char* text; const char* command; std::optional<std::string> result; };
    // The value is what follows the command and its equals sign, and a link without the command
    // gives no value. The last text contains the command but no equals sign, and comes back whole.
    const Case cases[] = {
        {"qormatch://registerDevice=ABC", "registerDevice", std::string("ABC")},
        {"qormatch://somethingElse=ABC", "registerDevice", std::nullopt},
        {"xregisterDevice", "registerDevice", std::string("xregisterDevice")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qorMatchAppDelegate::parseRegisterURL(c.text, c.command), c.result) << c.text;

    LinkDouble link;
    delegate->setCatalogueLink(&link);
    delegate->handleAppleEvent("qormatch://other");
    EXPECT_TRUE(logger.contains("Error: URL recived from qorCatalog is invalid"));
    EXPECT_TRUE(link.codes.empty());

    // Starts the log afresh, so the search at the end covers exactly the two deliveries of the
    // registration link.
    logger.lines.clear();
    // A single answer is queued, so the first delivery is cancelled and registers nothing. The
    // second finds no queued answer and goes through.
    alerts.answers = {1};       // "Cancel"
    const std::string link1 =
        "qormatch://registerDevice=https://catalog.example/ra/DeviceLink.json?code=SECRET";
    delegate->handleAppleEvent(link1);
    EXPECT_TRUE(link.codes.empty());
    delegate->handleAppleEvent(link1);
    ASSERT_EQ(link.codes.size(), 1u);
    // The link has a second equals sign inside its query; the device code must keep everything
    // after the first.
    EXPECT_EQ(link.codes[0], "https://catalog.example/ra/DeviceLink.json?code=SECRET");
    // The question to the user names the host the registration would go to, so there is something
    // to decide on.
    EXPECT_NE(alerts.shown.back().text.find("catalog.example"), std::string::npos);
    // The code in the query is a credential and must not reach the log; the logged link stops at
    // the command.
    for (const std::string& line : logger.lines)
        EXPECT_EQ(line.find("SECRET"), std::string::npos) << line;
    EXPECT_TRUE(logger.contains("Make something with qormatch://registerDevice"));
}

// A direct reading with a patch the i1 gave back as nothing but zeros, or whose spectrum it
// could not give, is no reading: nothing enters the document and the user is told why.
TEST_F(qorMatchAppDelegateTest, DirectReadingsWithoutValuesEnterNothing)
{
    // A zeroPatch of -1 means no patch is blanked, and a null failingCall means no call is made to
    // fail.
    struct Case { const char* name; int count; int zeroPatch; const char* failingCall;
                  const char* text; };
    const Case cases[] = {
        {"spot of zeros", 1, 0, nullptr, "i1 could not read the patch: it holds no value."},
        {"scan with a patch of zeros", 3, 1, nullptr,
         "i1 could not read a patch of the scan: it holds no value."},
        // The first patch's spectrum fails, the later ones are read.
        {"scan with a failed spectrum", 3, -1, "I1_GetSpectrum", "i1 reported one error 5\n"},
    };
    I1Simulator::shared().attach(false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        delegate->setMaxScanCount(c.count);
        ASSERT_EQ(delegate->calibrate(), 0);
        // Drops the calibration's own alert, so that the error is the one title left to compare.
        alerts.shown.clear();
        std::vector<I1Sample> reading(size_t(c.count), sample(50, 0, 0));
        if (c.zeroPatch >= 0)
            reading[size_t(c.zeroPatch)] = I1Sample{};
        I1Simulator::shared().queueReading(reading);
        // Queued before the reading, so that the named call reports status 5 once while
        // readColor() runs.
        if (c.failingCall)
            I1Simulator::shared().queueStatus(c.failingCall, 5);
        delegate->readColor();
        // One unusable patch voids the whole reading: in the scans of three the two good patches
        // are not stored either.
        EXPECT_TRUE(document->references().empty());
        ASSERT_EQ(alerts.titles(), std::vector<std::string>{"i1 Error"});
        EXPECT_EQ(alerts.shown[0].text.rfind(c.text, 0), 0u) << alerts.shown[0].text;

        // The next good reading enters.
        I1Simulator::shared().queueReading(std::vector<I1Sample>(size_t(c.count),
                                                                 sample(50, 0, 0)));
        delegate->readColor();
        // Exactly the new patches are there, so nothing of the failed reading was held back and
        // added later.
        EXPECT_EQ(document->references().size(), size_t(c.count));
        // The next case expects an empty document after its failed reading, so the good patches
        // are removed.
        document->removeAll();
    }
}
