// ProbeReadingStatisticsTest.cpp (qormatch_model tests)
// The document's statistics after each way a reading changes it, and after undo and redo of
// that reading.

#include "InstrumentTestSupport.h"

#include "DocumentController.h"
#include "FakeSpectro.h"
#include "QorSpectroManager.h"
#include "qorMatchAppDelegate.h"

namespace {

// Feeds made-up readings through the delegate's processMeasurements() and checks the document's
// minimum, maximum, bad and good figures after them. SetUp() joins a manager holding one fake
// instrument, the delegate and a new document; read() packs lightness values into reading buffers
// and expectFigures() compares the result. The test is one sequence: its steps build on the
// references, measurements and undo stack left by the steps before, so they cannot be reordered.
class ProbeReadingStatistics : public InstrumentTest
{
protected:
    void SetUp() override
    {
        InstrumentTest::SetUp();
        QorSpectroManager::SpectroList list;
        list.push_back(std::make_unique<FakeSpectro>());
        manager = std::make_unique<QorSpectroManager>(std::move(list));
        delegate = std::make_unique<qorMatchAppDelegate>(documents, *manager);
        delegate->awakeFromNib();
        document = &documents.newDocument();
        references = documents.referencesController(document);
        // With these limits the test expects a difference of 40 to count as bad and one of 2 as
        // good.
        defaults.setObject("deltaEType", int64_t(0));
        defaults.setObject("minimumDeltaE", 1.0);
        defaults.setObject("maximumDeltaE", 5.0);
        logger.lines.clear();
    }
    void TearDown() override
    {
        // The delegate was built on documents and the manager, so it ends first, while both still
        // exist and before the base fixture is torn down.
        delegate.reset();
        logger.lines.clear();
        InstrumentTest::TearDown();
    }

    // One reading of these normalised L values (a = b = 0.5).
    void read(const std::vector<float>& lightness)
    {
        // Room for 256 patches, 4 colour floats and 81 spectral values each, so lightness may hold
        // at most 256 entries.
        std::vector<float> colors(256 * 4, 0.0f);
        std::vector<float> spectra(256 * 81, 0.0f);
        for (size_t p = 0; p < lightness.size(); ++p) {
            // With a and b alike in all patches, a difference comes from L alone: 0.50 against
            // 0.10 is expected as 40.
            colors[p * 4] = lightness[p];
            colors[p * 4 + 1] = colors[p * 4 + 2] = 0.5f;
        }
        delegate->processMeasurements(colors.data(), spectra.data(), nullptr,
                                      int(lightness.size()));
    }

    struct Figures
    {
        double minimum, maximum;
        int bad;
    };
    void expectFigures(const Figures& f, const std::string& when)
    {
        EXPECT_NEAR(document->minimumDelta(), f.minimum, 1e-3) << when;
        EXPECT_NEAR(document->maximumDelta(), f.maximum, 1e-3) << when;
        EXPECT_EQ(document->badColors(), f.bad) << when;
    }

    DocumentController documents;
    std::unique_ptr<QorSpectroManager> manager;
    std::unique_ptr<qorMatchAppDelegate> delegate;
    qorMatchDocument* document = nullptr;
    ReferencesController* references = nullptr;
};

} // namespace

TEST_F(ProbeReadingStatistics, EachReadingAndItsUndoAndRedoUpdateTheFigures)
{
    // Two references: no measurements, every difference 0.
    read({0.10f, 0.20f});
    ASSERT_EQ(document->references().size(), 2u);
    expectFigures({0, 0, 0}, "references read");

    // The first reference measured 40 away: a bad colour.
    references->setSelectionIndex(0);
    read({0.50f});
    // The unmeasured second reference still counts as 0, which holds the minimum at 0 until it is
    // measured.
    expectFigures({0, 40, 1}, "first measured");

    // The second measured 2 away; the reading ends at the last reference.
    references->setSelectionIndex(1);
    // 0.22 against 0.20 gives the 2; 0.90 has no reference left and must not add one.
    read({0.22f, 0.90f});
    ASSERT_EQ(document->references().size(), 2u);
    expectFigures({2, 40, 1}, "second measured");
    EXPECT_NEAR(document->references()[1]->delta(), 2.0, 1e-3);
    EXPECT_EQ(document->goodColors(), 1);

    UndoManager& undo = document->undoManager();
    ASSERT_TRUE(undo.canUndo());
    undo.undo();
    expectFigures({0, 40, 1}, "second undone");
    EXPECT_EQ(document->goodColors(), 0);
    undo.undo();
    expectFigures({0, 0, 0}, "first undone");
    undo.redo();
    expectFigures({0, 40, 1}, "first redone");
    undo.redo();
    expectFigures({2, 40, 1}, "second redone");
    EXPECT_EQ(document->goodColors(), 1);

    // Overwriting a reference: the figures are those a fresh run gives.
    document->setOverwriteReferences(true);
    references->setSelectionIndex(1);
    read({0.95f});
    // Saved before calculateMeasurements() works the figures out again; they must then match
    // exactly, without a tolerance.
    const double maximum = document->maximumDelta();
    const int bad = document->badColors();
    const int good = document->goodColors();
    document->calculateMeasurements();
    EXPECT_EQ(document->maximumDelta(), maximum) << "overwritten";
    EXPECT_EQ(document->badColors(), bad) << "overwritten";
    EXPECT_EQ(document->goodColors(), good) << "overwritten";
}
