// qorMatchDocumentTest.cpp (qormatch_model tests)

#include "qorMatchDocument.h"

#include "NotificationCenter.h"

#include "ModelTestSupport.h"

#include <lcms2.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace {

// The stream reads in binary mode, so every byte arrives unchanged. A file that cannot be opened
// gives an empty vector rather than an error, so the failure shows up later, where the bytes are
// parsed.
std::vector<uint8_t> readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
}

fs::path fixture(const char* name)
{
    // A missing fixture marks the test as failed but does not stop it. The path is returned all
    // the same, and it is the caller's own check on the read that ends the test.
    const fs::path path = fs::path(QORMATCH_DOCUMENTS) / name;
    if (!fs::exists(path))
        ADD_FAILURE() << path << " missing: run ctest, or " << QORMATCH_DOCUMENT_SCRIPT;
    return path;
}

// Builds a record with only a name and a reference colour. Lab is stored scaled to 0..1: L / 100
// and (a + 128) / 255, so L 50 becomes 0.5, a = -128 becomes 0 and a = 127 becomes 1. The measured
// fields stay unset, which some tests rely on.
DeltaColorRef reference(double L, double a, double b, const char* name)
{
    DeltaColorRef r = DeltaColor::create();
    r->setName(std::string(name));
    r->setRefL(float(L / 100));
    r->setRefA(float((a + 128) / 255));
    r->setRefB(float((b + 128) / 255));
    return r;
}

// Writes the measured colour with the same scaling as the reference, into the record it was given,
// and hands that record back so that calls can be nested.
DeltaColorRef withMeasurement(DeltaColorRef r, double L, double a, double b)
{
    r->setMeasuredL(float(L / 100));
    r->setMeasuredA(float((a + 128) / 255));
    r->setMeasuredB(float((b + 128) / 255));
    return r;
}

// A reference of (50, 0, 0) measured at the given ΔE 1976.
DeltaColorRef atDelta(double delta)
{
    // With a and b equal on both sides, ΔE 1976 is just the difference in L, so L = 50 + delta
    // gives the wanted value. The components are stored as floats, hence the tolerances where the
    // result is checked.
    return withMeasurement(reference(50, 0, 0, "d"), 50 + delta, 0, 0);
}

// A temporary folder removed with the object.
struct TempFolder
{
    TempFolder()
    {
        // mkdtemp replaces the X's in place, so the template has to be a writable array and not a
        // pointer to a string literal.
        char pattern[] = "/tmp/qormatch-doc-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~TempFolder() { fs::remove_all(path); }
    fs::path path;
};

// Compares two records field by field and then their improvements, recursively. The stored printed
// values are compared rather than the derived ones, so that a value worked out on reading cannot
// stand in for one that was lost.
void expectSameRecord(const DeltaColor& a, const DeltaColor& b)
{
    EXPECT_EQ(a.order(), b.order());
    EXPECT_EQ(a.name(), b.name());
    EXPECT_EQ(a.refL(), b.refL());
    EXPECT_EQ(a.refA(), b.refA());
    EXPECT_EQ(a.refB(), b.refB());
    EXPECT_EQ(a.measurement(), b.measurement());
    EXPECT_EQ(a.measuredL(), b.measuredL());
    EXPECT_EQ(a.measuredA(), b.measuredA());
    EXPECT_EQ(a.measuredB(), b.measuredB());
    EXPECT_EQ(a.storedPrintedL(), b.storedPrintedL());
    EXPECT_EQ(a.storedPrintedA(), b.storedPrintedA());
    EXPECT_EQ(a.storedPrintedB(), b.storedPrintedB());
    EXPECT_EQ(a.refSpectrum(), b.refSpectrum());
    EXPECT_EQ(a.measuredSpectrum(), b.measuredSpectrum());
    EXPECT_EQ(a.printedSpectrum(), b.printedSpectrum());
    // Having no list and having an empty list count as different states. The check also guards the
    // dereferences below. A failed ASSERT leaves only this call, and the calling test goes on with
    // its next record.
    ASSERT_EQ(bool(a.improvements()), bool(b.improvements()));
    if (a.improvements()) {
        ASSERT_EQ(a.improvements()->size(), b.improvements()->size());
        for (size_t i = 0; i < a.improvements()->size(); ++i)
            expectSameRecord(*(*a.improvements())[i], *(*b.improvements())[i]);
    }
}

// The document's archive read into a new document.
std::unique_ptr<qorMatchDocument> reopened(qorMatchDocument& document)
{
    DocumentError error;
    std::optional<std::vector<uint8_t>> data =
        document.dataOfType(qorMatchDocument::kOwnType, error);
    auto copy = std::make_unique<qorMatchDocument>();
    // The test on data comes first so that an empty optional is never dereferenced. A failed read
    // is reported here, yet the new document is still returned, so callers always get an object to
    // look at.
    EXPECT_TRUE(data && copy->readFromData(*data, qorMatchDocument::kOwnType, error));
    return copy;
}

} // namespace

class qorMatchDocumentTest : public ModelTest
{
protected:
    // Reads a fixture into the document; the error when it fails.
    bool open(qorMatchDocument& document, const char* name, DocumentError& error)
    {
        return document.readFromData(readFile(fixture(name)), qorMatchDocument::kOwnType, error);
    }
};

TEST_F(qorMatchDocumentTest, NewDocumentRoundTrip)
{
    // Pins the defaults of a new document. The copy starts from the same defaults, so this cannot
    // tell a value that was read from one left alone; the next test uses other values for that
    // purpose.
    qorMatchDocument document;
    std::unique_ptr<qorMatchDocument> copy = reopened(document);
    EXPECT_EQ(copy->numberOfColumns(), 11);
    EXPECT_EQ(copy->dpi(), 72.0);
    EXPECT_EQ(copy->sizeOfSamples(), 1.0);
    EXPECT_EQ(copy->newNameFormatter(), "%04d");
    ASSERT_TRUE(copy->newNameCounters());
    EXPECT_EQ(*copy->newNameCounters(), std::vector<NameCounter>{NameCounter(0, 1, 0)});
    EXPECT_TRUE(copy->references().empty());
    EXPECT_FALSE(copy->profileURL());
}

TEST_F(qorMatchDocumentTest, FullDocumentRoundTripsFieldByField)
{
    // Declared before the documents, so the folder is removed after they are destroyed. The
    // profile has to exist on disk while the copy is read, because a profile that cannot be found
    // leaves profileURL empty.
    TempFolder folder;
    const fs::path profile = folder.path / "printer profile.icc";
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsSaveProfileToFile(srgb, profile.c_str());
    cmsCloseProfile(srgb);

    qorMatchDocument document;
    DeltaColorRef first = withMeasurement(reference(50, 20, -10, "Grün"), 52, 21, -9);
    first->setOrder(1);
    first->setMeasurement(3);
    first->addImprovement(withMeasurement(reference(50, 20, -10, "Grün"), 55, 25, -5));
    first->addImprovement(withMeasurement(reference(50, 20, -10, "Grün"), 51, 20, -10));
    // Eighty-one different samples, from 0 to 0.80, so that a shifted, shortened or reordered
    // spectrum would show in the comparison.
    float spectrum[81] = {};
    for (int i = 0; i < 81; ++i)
        spectrum[i] = 0.01f * i;
    first->setMeasuredSpectrumFromSpectrum81(spectrum);
    // The opposite of the first record: no measurement, no improvements, no reference spectrum and
    // a fractional order. Absent values have to come back absent, not as zero.
    DeltaColorRef second = reference(70, -5, 5, "Plain");
    second->setOrder(2.5);
    second->setRefSpectrum(std::nullopt);
    document.setReferences({first, second});
    document.setProfileURL(profile.string());
    document.setDpi(300);
    document.setNumberOfColumns(6);
    document.setNumberOfRows(4);
    document.setSizeOfSamples(1.5);
    document.setShowNames(true);
    document.setStripLineKind(2);
    document.setImportOnlyTheBest(true);
    document.setNewNameFormatter("S%d-%02d");
    document.setNewNameCounters(std::vector<NameCounter>{NameCounter(2, 1, 3, 7),
                                                         NameCounter(-4, -1, 0)});

    std::unique_ptr<qorMatchDocument> copy = reopened(document);
    ASSERT_EQ(copy->references().size(), 2u);
    for (size_t i = 0; i < 2; ++i)
        expectSameRecord(*copy->references()[i], *document.references()[i]);
    EXPECT_EQ(copy->profileURL(), profile.string());
    EXPECT_NE(copy->profileTransform(), nullptr);
    EXPECT_EQ(copy->dpi(), 300);
    EXPECT_EQ(copy->numberOfColumns(), 6);
    EXPECT_EQ(copy->numberOfRows(), 4);
    EXPECT_EQ(copy->sizeOfSamples(), 1.5);
    EXPECT_TRUE(copy->showNames());
    EXPECT_EQ(copy->stripLineKind(), 2);
    EXPECT_TRUE(copy->importOnlyTheBest());
    EXPECT_EQ(copy->newNameFormatter(), "S%d-%02d");
    EXPECT_EQ(copy->newNameCounters(), document.newNameCounters());
    // The counters stand at 2 and -4. The width in %02d includes the sign, so -4 already fills it
    // and the name is S2, a hyphen, then -4.
    EXPECT_EQ(copy->newName(), "S2--4");
}

TEST_F(qorMatchDocumentTest, OlderAndForeignWritersOpen)
{
    // Version 1 rebuilds the printed values of the chain; version 2 keeps them as stored.
    qorMatchDocument v1, v2, xml;
    DocumentError error;
    ASSERT_TRUE(open(v1, "version1.qormatch", error));
    ASSERT_TRUE(open(v2, "version2.qormatch", error));
    ASSERT_TRUE(open(xml, "xml-form.qormatch", error));
    const DeltaColorList& chain1 = *v1.references().at(0)->improvements();
    ASSERT_EQ(chain1.size(), 2u);
    // decoded turns the stored 0..1 components back into Lab numbers, so the expectations below
    // can be written in Lab units.
    const std::vector<double> p1 = decoded(chain1[0]->printedColorAsLab());
    const std::vector<double> p2 = decoded(chain1[1]->printedColorAsLab());
    EXPECT_NEAR(p1[0], 50, 1e-4);
    EXPECT_NEAR(p2[0], 45, 1e-4);       // 50 - (55 - 50)
    EXPECT_NEAR(p2[1], 15, 1e-4);
    EXPECT_FLOAT_EQ(*v2.references()[0]->improvements()->at(1)->storedPrintedL(), 0.9f);
    EXPECT_EQ(v1.dpi(), 150);
    EXPECT_EQ(v1.newName(), "C004");

    ASSERT_EQ(xml.references().size(), 1u);
    // The XML form holds the same record as the version 2 fixture, so comparing the two checks the
    // whole chain of improvements without repeating its values here.
    expectSameRecord(*xml.references()[0], *v2.references()[0]);
    EXPECT_EQ(xml.numberOfColumns(), 7);
    EXPECT_TRUE(xml.showNames());
}

TEST_F(qorMatchDocumentTest, MixedNumberAndStringForms)
{
    qorMatchDocument document;
    DocumentError error;
    ASSERT_TRUE(open(document, "mixed.qormatch", error));
    ASSERT_EQ(document.references().size(), 2u);
    // The numbers in this fixture are written as integers, reals and booleans, and each has to
    // arrive as a float, with boolean true read as 1.
    const DeltaColor& first = *document.references()[0];
    EXPECT_EQ(first.name(), "Mutable");
    EXPECT_EQ(first.order(), 7.0);
    EXPECT_EQ(first.refL(), 1.0f);          // integer
    EXPECT_EQ(first.refA(), 0.5f);          // real
    EXPECT_EQ(first.refB(), 1.0f);          // boolean
    EXPECT_EQ(first.measuredA(), 0.0f);
    EXPECT_FALSE(first.refSpectrum());      // no spectrum keys: no spectra

    // A record of an unknown version does not fail the file: it keeps its place in the list with
    // its fields unset. The counter below behaves alike and falls back to a default one. An
    // unknown version of the document itself, as in the next test, is refused.
    const DeltaColor& future = *document.references()[1];       // record version 3
    EXPECT_FALSE(future.name());
    EXPECT_FALSE(future.refL());
    EXPECT_FALSE(future.order());

    ASSERT_TRUE(document.newNameCounters());
    ASSERT_EQ(document.newNameCounters()->size(), 2u);
    EXPECT_EQ(document.newNameCounters()->at(0), NameCounter(5, 2, 9));
    EXPECT_EQ(document.newNameCounters()->at(1), NameCounter());     // counter version 2
}

TEST_F(qorMatchDocumentTest, UnreadableFilesChangeNothing)
{
    const char* files[] = {"version3.qormatch", "cycle.qormatch", "uid-out-of-range.qormatch",
                           "foreign-class.qormatch", "cut-trailer.qormatch",
                           "offset-size-9.qormatch", "depth-33.qormatch",
                           "self-array.qormatch", "shared-containers.qormatch"};
    for (const char* name : files) {
        SCOPED_TRACE(name);
        // Each file gets a fresh document holding values that differ from the defaults. A reader
        // that assigned fields before the whole archive proved readable would overwrite some of
        // them and be caught below.
        qorMatchDocument document;
        document.setReferences({atDelta(1)});
        document.setDpi(99);
        document.setNewNameFormatter("keep");
        DocumentError error;
        EXPECT_FALSE(open(document, name, error));
        EXPECT_NE(error.code, 0);
        EXPECT_EQ(document.references().size(), 1u);
        EXPECT_EQ(document.dpi(), 99);
        EXPECT_EQ(document.newNameFormatter(), "keep");
        EXPECT_EQ(document.numberOfColumns(), 11);
    }
    // Every hostile file says why in the log; another version says nothing.
    EXPECT_EQ(logger.lines.size(), std::size(files) - 1);
    logger.lines.clear();
}

TEST_F(qorMatchDocumentTest, MovedProfileIsFoundBesideTheDocument)
{
    TempFolder folder;
    qorMatchDocument document;
    // Only the last part of this path, press.icc, matters later: it is the name looked for in the
    // document's own folder when the full path leads nowhere.
    document.setProfileURL(std::string("/Users/someone/Library/ColorSync/Profiles/press.icc"));
    DocumentError error;
    const fs::path file = folder.path / "chart.qormatch";
    ASSERT_TRUE(document.writeToURL(file, qorMatchDocument::kOwnType, error));

    // With the profile in neither place the document still opens; it just has no profile.
    qorMatchDocument missing;
    ASSERT_TRUE(missing.readFromURL(file, error));
    EXPECT_FALSE(missing.profileURL());

    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsSaveProfileToFile(srgb, (folder.path / "press.icc").c_str());
    cmsCloseProfile(srgb);
    qorMatchDocument found;
    ASSERT_TRUE(found.readFromURL(file, error));
    EXPECT_EQ(found.profileURL(), (folder.path / "press.icc").string());
    EXPECT_EQ(found.fileURL(), file.string());
}

TEST_F(qorMatchDocumentTest, NamesFromCounters)
{
    // The rightmost counter steps first, and a reset value makes it wrap to 0. With resets 3 and 3
    // the left counter steps only on that wrap: 0-2 is followed by 1-0. A reset of 0 on the right
    // does not hold the left counter back, so both step each time: 2-2 is followed by 0-3, the
    // left one wrapping at 3.
    struct Case { int64_t reset1, reset2; std::vector<std::string> names; };
    const Case cases[] = {{3, 0, {"0-0", "1-1", "2-2", "0-3"}},
                          {3, 3, {"0-0", "0-1", "0-2", "1-0"}}};
    for (const Case& c : cases) {
        qorMatchDocument document;
        document.setNewNameFormatter("%d-%d");
        document.setNewNameCounters(std::vector<NameCounter>{NameCounter(0, 1, c.reset1),
                                                             NameCounter(0, 1, c.reset2)});
        for (const std::string& expected : c.names)
            EXPECT_EQ(document.newNameAndNextCount(), expected);
    }
    NameCounter down(0, -1, 3);
    // nextCounter tells whether the counter to the left should step as well. Counting down from 0
    // gives -1, which is no wrap, so the answer is false.
    EXPECT_FALSE(down.nextCounter());
    EXPECT_EQ(down.counter(), -1);
    // INT64_MAX + 1 does not fit in int64_t, and signed overflow is undefined in C++. The step
    // still has to return true; the value left behind is not checked.
    NameCounter extreme(INT64_MAX, 1, -1);
    EXPECT_TRUE(extreme.nextCounter());

    qorMatchDocument document;
    // newNameAndNextCount returns the current name and steps afterwards, while newName only reads.
    // Without counters the formatter itself is the name, and adding a counter then starts a new
    // list at 0.
    EXPECT_EQ(document.newNameAndNextCount(), "0000");
    EXPECT_EQ(document.newName(), "0001");
    document.setNewNameCounters(std::nullopt);
    EXPECT_EQ(document.newName(), "%04d");
    document.addNewNameCounter();
    EXPECT_EQ(document.newName(), "0000");
}

TEST_F(qorMatchDocumentTest, FormattersThatCannotBeAppliedAreReturnedAsText)
{
    // Each entry asks for something the formatter does not accept: strings or writes through a
    // pointer, an object, a fourth conversion, a width taken from an argument, a length modifier,
    // a huge width, or a percent sign with nothing after it.
    const char* formatters[] = {"%s%n", "%@", "%d%d%d%d", "%*d", "%ld", "%99999d", "%"};
    for (const char* formatter : formatters) {
        qorMatchDocument document;
        document.setNewNameFormatter(formatter);
        // Four counters, so that %d%d%d%d is not refused for want of values: it is the number of
        // conversions that is too high.
        std::vector<NameCounter> four(4, NameCounter(1, 1, 0));
        document.setNewNameCounters(four);
        EXPECT_EQ(document.newName(), formatter);
        ASSERT_EQ(logger.lines.size(), 1u) << formatter;
        // rfind with start position 0 can match only at the beginning, so this tests that the line
        // starts with the word.
        EXPECT_EQ(logger.lines[0].rfind("Exception ", 0), 0u);
        logger.lines.clear();
    }
    qorMatchDocument document;
    document.setNewNameFormatter("%%%+05d|%-3x|%#o|%.3u|%X");
    document.setNewNameCounters(std::vector<NameCounter>{NameCounter(42, 1, 0),
                                                         NameCounter(255, 1, 0),
                                                         NameCounter(8, 1, 0)});
    EXPECT_EQ(document.newName(), document.newNameFormatter());     // five conversions, three values
    EXPECT_EQ(logger.lines.size(), 1u);
    logger.lines.clear();
    document.setNewNameFormatter("%%%+05d|%-3x|%#o");
    // Piece by piece: %% gives a percent sign, 42 in %+05d gives +0042, 255 in %-3x gives ff
    // padded to three characters, and 8 in %#o gives 010.
    EXPECT_EQ(document.newName(), "%+0042|ff |010");
}

TEST_F(qorMatchDocumentTest, StatisticsClassesAndUndo)
{
    qorMatchDocument document;
    document.windowControllerDidLoadNib();
    // With no references the minimum stays at its starting value of 999, while the maximum and
    // average are 0.
    EXPECT_EQ(document.minimumDelta(), 999);
    EXPECT_EQ(document.maximumDelta(), 0);
    EXPECT_EQ(document.averageDelta(), 0);

    DeltaColorList references;
    // One delta for each class, in the order zero, perfect, good, similar, bad.
    for (double d : {0.0005, 0.5, 1.5, 3.0, 4.5})
        references.push_back(atDelta(d));
    document.setReferences(references);
    document.calculateMeasurements();
    EXPECT_EQ(document.zeroColors(), 1);
    EXPECT_EQ(document.perfectColors(), 1);
    EXPECT_EQ(document.goodColors(), 1);
    EXPECT_EQ(document.similarColors(), 1);
    EXPECT_EQ(document.badColors(), 1);
    // The sum covers all five deltas but is divided by 4: 9.5005 / 4 is about 2.375. The smallest
    // delta still counts for the minimum below.
    EXPECT_NEAR(document.averageDelta(), (0.0005 + 0.5 + 1.5 + 3.0 + 4.5) / 4, 1e-4);
    EXPECT_NEAR(document.minimumDelta(), 0.0005, 1e-5);
    EXPECT_NEAR(document.maximumDelta(), 4.5, 1e-4);

    // A delta equal to the maximum is a bad measurement but not in the bad class.
    defaults.setObject("maximumDeltaE", double(references[4]->delta()));
    // The limit was taken from the record's own delta and not written as 4.5, because float
    // storage can shift it slightly and this case needs exact equality. The list of bad
    // measurements includes the limit; the bad class starts above it.
    document.calculateMeasurements();
    EXPECT_EQ(document.badColors(), 0);
    EXPECT_EQ(document.badMeasurements(), DeltaColorList{references[4]});

    // An edit undone and redone through the document's undo manager recomputes.
    DeltaColorRef worst = references[4];
    const std::optional<float> before = worst->measuredL();
    // A measured L of 0.5 is L 50, the same as the reference, so this record's delta drops to 0.
    worst->setMeasuredL(0.5f);
    // Undoing registers the opposite change, which becomes the redo. The inner closure copies now,
    // since that local is gone once the undo has run; worst and before live until the test ends
    // and can be captured by reference.
    document.undoManager().registerUndo([&] {
        const std::optional<float> now = worst->measuredL();
        worst->setMeasuredL(before);
        document.undoManager().registerUndo([&, now] { worst->setMeasuredL(now); });
    });
    document.undoManager().endEvent();
    document.calculateMeasurements();
    EXPECT_EQ(document.similarColors(), 1);
    document.undoManager().undo();
    // Nothing here calls calculateMeasurements after undo, so the document has to do it. The count
    // is 2 because the limit now equals the restored delta: that record falls in the similar class
    // beside the one at 3.0.
    EXPECT_EQ(document.similarColors(), 2);
    EXPECT_NEAR(document.maximumDelta(), 4.5, 1e-4);
    document.undoManager().redo();
    EXPECT_EQ(document.similarColors(), 1);
    EXPECT_NEAR(document.maximumDelta(), 3.0, 1e-4);
}

TEST_F(qorMatchDocumentTest, OtherTypesAndUnknownExtensions)
{
    qorMatchDocument document;
    DeltaColorRef first = withMeasurement(reference(50, 20, -10, "A"), 52, 20, -10);
    first->setOrder(1);
    first->addImprovement(withMeasurement(reference(50, 20, -10, "A"), 55, 20, -10));
    document.setReferences({first, reference(60, 0, 0, "B")});
    DocumentError error;
    // The type string has to be spelled exactly like this. Whatever the name suggests, the result
    // is the semicolon-separated table checked below, along with two log lines.
    std::optional<std::vector<uint8_t>> data = document.dataOfType("XCMDocumetType", error);
    ASSERT_TRUE(data);
    const std::string text(data->begin(), data->end());
    // An improvement gets a row of its own below its record, with (null) for the missing order.
    // Missing components print as if stored as 0, so L shows 0 and a and b show 0 * 255 - 128 =
    // -128. The printed L of 45 in the first row equals 50 - (55 - 50), the improvement's error
    // taken off the reference.
    EXPECT_EQ(text,
              "ORDER;NAME;L;a;b;L*;a*;b*;pL;pA;pB;MEASUREMENT\n"
              "1;A;50.000;20.000;-10.000;52.000;20.000;-10.000;45.000;20.000;-10.000;0\n"
              "(null);A;50.000;20.000;-10.000;55.000;20.000;-10.000;0.000;-128.000;-128.000;0\n"
              "(null);B;60.000;0.000;0.000;0.000;-128.000;-128.000;0.000;-128.000;-128.000;0\n");
    EXPECT_EQ(logger.lines, (std::vector<std::string>{
        "Trying to save a xcm document... not yet",
        "There are NO more document formats, so is not possible to come here..."}));
    logger.lines.clear();

    // The extension decides before any content matters, so the file need not exist. A known
    // foreign type without a registered reader gives the same code.
    EXPECT_FALSE(document.readFromURL("/tmp/colours.doc", error));
    EXPECT_EQ(error.code, -2505);
    EXPECT_NE(error.text.find("-2505"), std::string::npos);
    EXPECT_FALSE(document.readFromData({}, "CSVDocumentType", error));
    EXPECT_EQ(error.code, -2505);
    EXPECT_EQ(qorMatchDocument::typeForFileName("a/B.QorMatch"), qorMatchDocument::kOwnType);
    EXPECT_EQ(qorMatchDocument::typeForFileName("x.TXT"), "CSVDocumentType");
    EXPECT_EQ(qorMatchDocument::typeForFileName("x.ti3"), "TI3DocumentType");
    EXPECT_EQ(document.references().size(), 2u);
}

TEST_F(qorMatchDocumentTest, ForeignReaderTakesTheTextAndTheDocumentBecomesUntitled)
{
    std::string seen;
    // Readers are registered per type for the whole class, not per document, so this one stays in
    // place for later tests until it is taken out.
    qorMatchDocument::setForeignReader("CSVDocumentType",
        [&seen](qorMatchDocument& d, const std::vector<uint8_t>& data, const std::string&,
                DocumentError&) {
            seen.assign(data.begin(), data.end());
            d.setReferences({DeltaColor::createWithString(seen)});
            return true;
        });
    TempFolder folder;
    const fs::path file = folder.path / "list.csv";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is read.
    std::ofstream(file) << "3;Red;50,5;20;-10";
    qorMatchDocument document;
    DocumentError error;
    EXPECT_TRUE(document.readFromURL(file, error));
    // The reader holds a reference to seen, a local of this test, so it must be removed before the
    // test returns.
    qorMatchDocument::setForeignReader("CSVDocumentType", nullptr);
    // The decimal comma in 50,5 has become a point before the reader sees the text, so readers
    // need to handle only one form.
    EXPECT_EQ(seen, "3;Red;50.5;20;-10");
    EXPECT_EQ(document.fileType(), qorMatchDocument::kOwnType);
    EXPECT_FALSE(document.fileURL());
    EXPECT_EQ(document.references().size(), 1u);
}

namespace {

// Records what the document hands to its window's views.
struct RecordingViews : DocumentViews
{
    // Reports the second row as selected, which is why the last test expects references[1] as the
    // colour shown in 3D.
    std::vector<size_t> selectedReferenceRows() override { return {1}; }
    void setStatisticsReferences(const DeltaColorList& list) override { statistics = list.size(); }
    void set3DTransforms(OwnedTransform toProfile, OwnedTransform toLab) override
    {
        // The transforms arrive by value and are released when the call returns, so only their
        // presence is counted: 2 means that both directions were made.
        transforms += (toProfile ? 1 : 0) + (toLab ? 1 : 0);
    }
    void set3DSelectedColor(const DeltaColorRef& color) override { selected = color; }
    void makePreview() override { ++previews; }
    size_t statistics = 0;
    int transforms = 0;
    int previews = 0;
    DeltaColorRef selected;
};

} // namespace

TEST_F(qorMatchDocumentTest, ChangesReachObserversAndViews)
{
    qorMatchDocument document;
    RecordingViews views;
    document.setViews(&views);
    std::vector<std::string> announced;
    // One callback serves three names and records the name it is given, so the list below shows
    // both which changes were announced and in what order.
    for (const char* name : {"newName", "numberOfPagesForArranged", "overwriteTitle"})
        document.observe(name, [&](const std::string& n) { announced.push_back(n); });
    document.setDpi(144);
    document.addNewNameCounter();
    document.setOverwriteReferences(true);
    EXPECT_EQ(announced, (std::vector<std::string>{"numberOfPagesForArranged", "newName",
                                                   "overwriteTitle"}));
    // Three changes were made, but only one of them asks for a new preview.
    EXPECT_EQ(views.previews, 1);

    TempFolder folder;
    const fs::path profile = folder.path / "press.icc";
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsSaveProfileToFile(srgb, profile.c_str());
    cmsCloseProfile(srgb);
    DeltaColorList references = {atDelta(1), atDelta(2)};
    document.setReferences(references);
    document.setProfileURL(profile.string());       // recomputes the statistics
    EXPECT_EQ(views.statistics, 2u);
    EXPECT_EQ(views.transforms, 2);
    EXPECT_EQ(views.selected, references[1]);
}
