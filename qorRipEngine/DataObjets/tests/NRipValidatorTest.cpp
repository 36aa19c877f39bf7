// NRipValidatorTest.cpp (qorRipEngine tests)
// Schema entries and their checks, with the texts they report.

#include "NRipValidator.h"

#include "JobModelTestSupport.h"
#include "NFile.h"
#include "NRipValidationManager.h"
#include "NXML.h"
#include "QorRipEngineExceptions.h"

#include <cfloat>
#include <memory>
#include <string>
#include <vector>

namespace {

// One row of a check. A row can fail without a report, as the empty list value in WordLists does.
struct ValidatorCase
{
    const char* value;          // the attribute's value; null for no attribute
    int result;
    const char* report;         // the expected report, or null for none
};

// Builds a document whose Object element is present in both cases, so a null value tests a missing
// attribute and not a missing element. The value goes in unescaped and must not contain a double
// quote, "&" or "<".
std::string objectWith(const char* attribute, const char* value)
{
    if (!value)
        return "<Job><Object other=\"1\"/></Job>";
    return std::string("<Job><Object ") + attribute + "=\"" + value + "\"/></Job>";
}

// The null at the end marks the end of the list, since no length is passed along with it.
const char* const kYesNo[] = {"yes", "no", nullptr};
const char* const kSides[] = {"left", "top", nullptr};

} // namespace

class NRipValidatorTest : public JobModelTest
{
protected:
    // Runs each row against a new document and compares both the result and the reports. The
    // attribute name comes from the validator, so the entry must look at Job.Object and name an
    // attribute; entries for an element's text are checked without this helper.
    void run(NRipValidator& validator, const ValidatorCase* cases, size_t count)
    {
        for (size_t i = 0; i < count; ++i) {
            const ValidatorCase& c = cases[i];
            SCOPED_TRACE(c.value ? c.value : "<missing>");
            std::unique_ptr<NXML> data(makeXML(objectWith(validator.Attribute().c_str(), c.value)));
            EXPECT_EQ(validator.Validate(data.get()), c.result);
            std::vector<std::string> expected;
            if (c.report)
                expected.push_back(c.report);
            EXPECT_EQ(handler.reports, expected);
            // Cleared after each row, or a report would be counted again in the next one.
            handler.reports.clear();
        }
    }
};

TEST_F(NRipValidatorTest, IntRange)
{
    NRipValidationManager entry("Job.Object", "attr", 0x02, std::pair<int, int>(0, 100),
                                QorOutOfRangeException(QorOutOfRangeException::eCode));
    // Both limits belong to the range. 4294967296 is 2 to the power of 32: cut to 32 bits it would
    // become 0 and pass as valid. A "${width}" reference passes because its number isn't known
    // yet, and a missing attribute passes because this entry does not require one.
    const ValidatorCase cases[] = {
        {"100", 0, nullptr},
        {"0", 0, nullptr},
        {"101", -1, "Out of range: 101 [0, 100]"},
        {"-5", -1, "Out of range: -5 [0, 100]"},
        // Past the int range: refused, never read as 0.
        {"2147483648", -1, "Out of range: 2147483648 [0, 100]"},
        {"-2147483649", -1, "Out of range: -2147483649 [0, 100]"},
        {"4294967296", -1, "Out of range: 4294967296 [0, 100]"},
        {"1x", -1, "Numeric data expected: attr:1x"},
        {"${width}", 0, nullptr},
        {nullptr, 0, nullptr},
    };
    run(*entry.Validator(), cases, sizeof(cases) / sizeof(cases[0]));
}

TEST_F(NRipValidatorTest, RequiredValues)
{
    NRipValidatorInt attribute("Job.Object", "attr", 0x42, {0, 10},
                               QorOutOfRangeException(QorOutOfRangeException::eCode));
    // With 0x42 a missing attribute fails, whereas the entry with 0x02 in IntRange accepts it.
    const ValidatorCase missing[] = {{nullptr, -1, "Argument required: attr"}};
    run(attribute, missing, 1);

    // An element text entry, present and missing.
    NRipValidatorInt text("Job.Count", nullptr, 0x42, {0, 10},
                          QorOutOfRangeException(QorOutOfRangeException::eCode));
    // With a null attribute name the entry checks the text of the element, here 12 against a
    // maximum of 10.
    std::unique_ptr<NXML> withText(makeXML("<Job><Count>12</Count></Job>"));
    EXPECT_EQ(text.Validate(withText.get()), -1);
    // A reference satisfies a required entry, and its range is not checked.
    std::unique_ptr<NXML> withReference(makeXML("<Job><Count>${n}</Count></Job>"));
    EXPECT_EQ(text.Validate(withReference.get()), 0);
    std::unique_ptr<NXML> without(makeXML("<Job><Other/></Job>"));
    EXPECT_EQ(text.Validate(without.get()), -1);
    // The passing reference adds nothing between the two reports. Without an attribute name, the
    // report for the missing text gives the element's path.
    EXPECT_EQ(handler.reports, (std::vector<std::string>{"Out of range: 12 [0, 10]",
                                                         "Argument required: Job.Count"}));
    handler.reports.clear();

    NRipValidatorInt optionalText("Job.Count", nullptr, 0x02, {0, 10},
                                  QorOutOfRangeException(QorOutOfRangeException::eCode));
    // The same document without Count passes once the text is optional.
    EXPECT_EQ(optionalText.Validate(without.get()), 0);
    // An attribute entry whose element is missing fails without a report.
    NRipValidatorInt elsewhere("Job.Missing", "attr", 0x02, {0, 10},
                               QorOutOfRangeException(QorOutOfRangeException::eCode));
    EXPECT_EQ(elsewhere.Validate(without.get()), -1);
}

TEST_F(NRipValidatorTest, DoubleRangeAndUnits)
{
    NRipValidatorDouble plain("Job.Object", "v", 0x02, {0.0, 1.0},
                              QorOutOfRangeException(QorOutOfRangeException::eCode));
    // The report quotes the value as it was written but prints the limits in exponent form.
    const ValidatorCase plainCases[] = {
        {"0.5", 0, nullptr},
        {"-1", -1, "Out of range: -1 [0.000000E+00, 1.000000E+00]"},
        // Separators and repeated points are not numbers, though their characters are.
        {"0,5", -1, "Numeric data expected: v:0,5"},
        {"0.1.2", -1, "Numeric data expected: v:0.1.2"},
        {"--1", -1, "Numeric data expected: v:--1"},
    };
    run(plain, plainCases, sizeof(plainCases) / sizeof(plainCases[0]));

    NRipValidatorDouble units("Job.Object", "v", 0x0A, {0.0, 99999999.99},
                              QorOutOfRangeException(QorOutOfRangeException::eCode));
    // The 10 lies inside the range in both rows, so only the unit can make the second one fail.
    // The report lists the accepted units.
    const ValidatorCase unitCases[] = {
        {"10mm", 0, nullptr},
        {"10 furlongs", -1,
         "Invalid units: 10 furlongs [pixels, px, point, points, pt, millimeter, mm, centimeter, "
         "cm, meter, m, inch, in, pica, pc, repeat, rep, r, rp, %]"},
    };
    // The count is written out here and has to follow the number of rows.
    run(units, unitCases, 2);

    // Without an exception of its own the entry reports a validation failure.
    NRipValidatorDouble whole("Job.Object", "v", 0x0A, {0.0, DBL_MAX},
                              QorValidationException(QorValidationException::eCode));
    // The value fails the range just as -1 did above. Only the opening words of the report differ,
    // because they come from the exception given to the entry.
    const ValidatorCase negative[] = {{"-2", -1,
                                       "Validation exception: -2 [0.000000E+00, "
                                       "1.797693E+308]"}};
    run(whole, negative, 1);
}

TEST_F(NRipValidatorTest, WordLists)
{
    NRipValidationManager words("Job.Object", "value", 0x12, kYesNo,
                                QorArgumentNotValidException(QorArgumentNotValidException::eCode));
    // Words match without regard to case. An empty value gets a report of its own that names the
    // attribute instead of listing the words.
    const ValidatorCase cases[] = {
        {"YES", 0, nullptr},
        {"maybe", -1, "Invalid argument: maybe [yes, no]"},
        {"", -1, "Invalid argument: Argument 'value' can't be empty"},
    };
    run(*words.Validator(), cases, 3);

    NRipValidationManager list("Job.Object", "side", 0x06, kSides,
                               QorArgumentNotValidException(QorArgumentNotValidException::eCode));
    // The value is split at "|", spaces around a part are ignored, and each part has to be in the
    // list. One bad part fails the whole value, and the report quotes all of it. The gap in
    // "left||top" counts as an empty part and fails, while a wholly empty value fails without a
    // report.
    const ValidatorCase listCases[] = {
        {"left | top", 0, nullptr},
        {"left|bottom", -1, "Invalid argument: left|bottom [left, top]"},
        {"", -1, nullptr},
        {"left||top", -1, "Invalid argument: left||top [left, top]"},
    };
    run(*list.Validator(), listCases, 4);
}

TEST_F(NRipValidatorTest, NumberLists)
{
    int eight = 8, sixteen = 16;
    // Numbers are listed through pointers, so that null can end the list and 0 remains usable as a
    // listed number.
    const int* bits[] = {&eight, &sixteen, nullptr};
    NRipValidationManager ints("Job.Object", "bits", 0x12, bits,
                               QorArgumentNotValidException(QorArgumentNotValidException::eCode));
    const ValidatorCase intCases[] = {{"16", 0, nullptr},
                                      {"12", -1, "Invalid argument: 12 [8, 16]"}};
    run(*ints.Validator(), intCases, 2);

    int zero = 0;
    const int* modes[] = {&zero, nullptr};
    NRipValidationManager zeros("Job.Object", "mode", 0x12, modes,
                                QorArgumentNotValidException(QorArgumentNotValidException::eCode));
    // The second value is 0 in its lower 32 bits. It must be compared at full size, or it would
    // match the single listed number.
    const ValidatorCase zeroCases[] = {{"0", 0, nullptr},
                                       {"4294967296", -1, "Invalid argument: 4294967296 [0]"}};
    run(*zeros.Validator(), zeroCases, 2);

    double half = 0.5, one = 1.0;
    const double* scales[] = {&half, &one, nullptr};
    NRipValidationManager doubles("Job.Object", "scale", 0x02, scales,
                                  QorArgumentNotValidException(
                                      QorArgumentNotValidException::eCode));
    // The report prints the listed numbers with two decimals, so 0.5 appears as 0.50, while the
    // refused value stays as written.
    const ValidatorCase doubleCases[] = {{"0.5", 0, nullptr},
                                         {"0.25", -1, "Invalid argument: 0.25 [0.50, 1.00]"}};
    run(*doubles.Validator(), doubleCases, 2);
}

TEST_F(NRipValidatorTest, ExpectedText)
{
    NRipValidatorString text("Job.Object", "kind", 0x12, "Image",
                             QorArgumentNotValidException(QorArgumentNotValidException::eCode));
    // A single expected text behaves like a list of one word: case is ignored and the report shows
    // the text in brackets.
    const ValidatorCase cases[] = {{"IMAGE", 0, nullptr},
                                   {"Mask", -1, "Invalid argument: Mask [Image]"}};
    run(text, cases, 2);
}

TEST_F(NRipValidatorTest, FileNames)
{
    const std::string existing = testing::TempDir() + "validator-exists.txt";
    // The first row needs a file that is really on disk; it is removed again at the end of the
    // test.
    NFile(existing).CreateFiles();
    // Passing an NFile makes the entry check that the attribute's value names an existing file.
    NRipValidationManager entry("Job.Object", "value", 0x32, NFile(),
                                QorNotFoundFileException(QorNotFoundFileException::eCode));
    // The rows keep only character pointers, so this string and the path above must live until the
    // run is over.
    const std::string missingReport = "File not found: /nowhere/a.icc";
    const ValidatorCase cases[] = {
        {existing.c_str(), 0, nullptr},
        {"/nowhere/a.icc", -1, missingReport.c_str()},
        {"", -1, "Invalid argument: Argument 'value' can't be empty"},
    };
    run(*entry.Validator(), cases, 3);
    NFile(existing).Remove(false);
}

TEST_F(NRipValidatorTest, TablesStopAtTheFirstFailure)
{
    // The default entry at the end has no validator, and that is what stops the walk through the
    // table. Leaving it out would run past the array.
    static const NRipValidationManager table[] = {
        {"Job.Object", "a", 0x02, std::pair<int, int>(0, 1),
         QorOutOfRangeException(QorOutOfRangeException::eCode)},
        {"Job.Object", "b", 0x02, std::pair<int, int>(0, 1),
         QorOutOfRangeException(QorOutOfRangeException::eCode)},
        {},
    };
    // Both values are out of range, yet only the 5 of the first entry is reported.
    std::unique_ptr<NXML> data(makeXML("<Job><Object a=\"5\" b=\"7\"/></Job>"));
    EXPECT_EQ(NRipValidationManager::ValidateTable(table, data.get()), -1);
    EXPECT_EQ(handler.reports, std::vector<std::string>{"Out of range: 5 [0, 1]"});
    handler.reports.clear();
    // This looks at the characters alone, so an empty text and a decimal comma pass, while the "e"
    // of an exponent does not. A true answer therefore does not mean that the text can be read as
    // a number.
    EXPECT_TRUE(NRipValidator::isNumeric(""));
    EXPECT_TRUE(NRipValidator::isNumeric("-1,5"));
    EXPECT_FALSE(NRipValidator::isNumeric("1e5"));
}

// A table reads each element's attributes once; what it answers and reports is what its entries
// answer one by one, whatever the order of the elements, the case of the names or the values.
TEST_F(NRipValidatorTest, TablesAnswerAsTheirEntriesOneByOne)
{
    static const char* const kWords[] = {"multiply", "normal", nullptr};
    // The entries for Object are deliberately not next to each other: Page and Count come in
    // between, so attributes read for one element must still be right when the table returns to
    // it.
    static const NRipValidationManager table[] = {
        {"Job.Object", "Id", 0x42, std::pair<int, int>(1, 9),
         QorOutOfRangeException(QorOutOfRangeException::eCode)},
        {"Job.Page", "width", 0x0A, std::pair<double, double>(0, 100),
         QorOutOfRangeException(QorOutOfRangeException::eCode)},
        {"Job.Object", "mode", 0x12, kWords,
         QorArgumentNotValidException(QorArgumentNotValidException::eCode)},
        {"Job.Count", "", 0x02, std::pair<int, int>(0, 5),
         QorOutOfRangeException(QorOutOfRangeException::eCode)},
        {"Job.Missing", "a", 0x02, std::pair<int, int>(0, 1),
         QorOutOfRangeException(QorOutOfRangeException::eCode)},
        {"Job.Object", "alpha", 0x02, std::pair<double, double>(0, 100),
         QorOutOfRangeException(QorOutOfRangeException::eCode)},
        {},
    };
    // Some documents carry the id twice, as "ID" and "id" or in reverse order. The test does not
    // say which one counts, only that both ways of checking agree on it. The first document passes
    // four entries and then fails without a report, because it has no Missing element.
    const char* const documents[] = {
        "<Job><Object Id='3' mode='Normal' alpha='50'/><Page width='20mm'/><Count>2</Count></Job>",
        "<Job><Object ID='3' id='12' MODE='multiply'/><Page WIDTH='1m'/></Job>",
        "<Job><Object id='12' Id='3'/></Job>",
        "<Job><Object Id='4' mode='screen'/><Page width='20mm'/></Job>",
        "<Job><Object Id='4' alpha='150'/><Count>9</Count></Job>",
        "<Job><Object Id='4' alpha='${a}'/><Page width='x'/></Job>",
        "<Job><Object mode='normal'/></Job>",
        "<Job><Page width='5mm'/></Job>",
        "<Job/>",
    };
    for (const char* text : documents) {
        SCOPED_TRACE(text);
        std::unique_ptr<NXML> data(makeXML(text));
        // The expected answer is worked out by asking the entries one at a time and stopping at
        // the first failure, as the table does.
        int expected = 0;
        for (const NRipValidationManager* entry = table; entry->Validator() && expected == 0;
             ++entry)
            expected = entry->Validator()->Validate(data.get());
        // Copied before the clearing, because the table's own run fills the same list.
        const std::vector<std::string> expectedReports = handler.reports;
        handler.reports.clear();

        EXPECT_EQ(NRipValidationManager::ValidateTable(table, data.get()), expected);
        EXPECT_EQ(handler.reports, expectedReports);
        handler.reports.clear();

        // Another document read while a table's read is open is read for itself.
        NRipValidator::TableRead open(data.get());
        // The id 20 occurs in this document only, so the report proves that nothing held for the
        // open read was used. The open read is declared after its document and so ends before that
        // document is destroyed.
        std::unique_ptr<NXML> other(makeXML("<Job><Object Id='20'/></Job>"));
        EXPECT_EQ(table[0].Validator()->Validate(other.get()), -1);
        EXPECT_EQ(handler.reports, std::vector<std::string>{"Out of range: 20 [1, 9]"});
        handler.reports.clear();
    }
}
