// QorRipEngineExceptionsTest.cpp (qorRipEngine)

#include "QorRipEngineExceptions.h"

#include <gtest/gtest.h>

#include <memory>
#include <typeinfo>

namespace {

// Checks the engine's exception classes through their common base, NException. A table built by
// the row template pairs hand-written codes and names with an instance of each class, and one loop
// compares the two, then clones and rethrows every instance to see that its concrete type
// survives. The later tests cover what the table cannot: which base-class handlers catch two of
// the file-related classes, and the constructors that take a nested exception, an argument name or
// a code alone.
struct Row
{
    // The code and name are literals typed into the table, while eCode below is read from the
    // class, so a changed constant shows up as a mismatch.
    int code;
    const char* name;
    int eCode;
    std::unique_ptr<NException> made;
    // Held by pointer because a type_info cannot be copied; the object that typeid refers to lasts
    // until the program ends.
    const std::type_info* type;
};

// E needs a static eCode and a constructor taking a message and a code. The instance is then
// stored as NException, so later calls on it go through the base interface.
template <class E>
Row row(int code, const char* name)
{
    return Row{code, name, E::eCode, std::make_unique<E>("message", E::eCode), &typeid(E)};
}

} // namespace

TEST(QorRipEngineExceptions, CodesNamesAndCopies)
{
    const Row rows[] = {
        row<QorException>(100, "Exception"),
        row<QorInvalidJobException>(101, "Job exception"),
        row<QorPrintException>(102, "Print exception"),
        row<QorCancelException>(103, "Cancel exception"),
        row<QorInvalidObjectException>(104, "Invalid object"),
        row<QorInvalidDLLException>(105, "Invalid DLL module"),
        row<QorInvalidInstructionCallException>(106, "Invalid call"),
        row<QorPreprocessFailedException>(107, "Preprocess failed"),
        row<QorInvalidZoomValueException>(108, "Invalid zoom value"),
        row<QorRefactorFailedException>(109, "Refactor operation failed"),
        row<QorIccPofileNotFoundException>(110, "ICC profile not found"),
        row<QorNotValidIDException>(111, "ID not valid"),
        row<QorValidationException>(112, "Validation exception"),
        row<QorArgumentRequiredException>(113, "Argument required"),
        row<QorOutOfRangeException>(114, "Out of range"),
        row<QorInvalidUnitsException>(115, "Invalid units"),
        row<QorArgumentNotValidException>(116, "Invalid argument"),
        row<QorInvalidJobFormatException>(117, "Job has invalid format"),
        row<QorXMLParseErrorException>(118, "XML parse error"),
        row<QorInvalidSettingsFileException>(119, "Settings file error"),
        row<QorVipsException>(120, "VIPS error"),
        row<QorInvalidColorSpaceException>(121, "Invalid color space"),
        row<QorInvalidOutputSpaceException>(122, "Invalid output space"),
        row<QorInvalidOutputBitsPerComponentException>(123, "Invalid output bits per component"),
        row<QorLayoutIsEmptyException>(124, "Layout is empty"),
        row<QorLoadException>(125, "Load error"),
        row<QorInvalidPageNumberException>(126, "Invalid page number"),
        row<QorInvalidBufferException>(127, "Invalid buffer"),
        row<QorNotFoundFileException>(128, "File not found"),
        row<QorFileCannotOpenException>(129, "Can't open file. Maybe it's corrupted."),
        row<QorImageFormatNotSupportedException>(130, "Not supported image format"),
        row<QorFileFormatException>(131, "File format error"),
        row<QorInvalidResourceException>(132, "Invalid resource"),
        row<QorUnzipFileException>(133, "Unzip error"),
        row<QorFontException>(134, "Font error"),
        row<QorExportFileException>(135, "Export file error"),
        row<QorNotNumericData>(136, "Numeric data expected"),
    };
    // Catches a row added or dropped without thought: codes 100 to 136 inclusive make 37.
    EXPECT_EQ(sizeof(rows) / sizeof(rows[0]), 37u);
    int expected = 100;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The counter advances once per row, so the rows must stay in code order without gaps; the
        // first is compared with 100 and the last with 136.
        EXPECT_EQ(r.eCode, expected++);
        EXPECT_EQ(r.eCode, r.code);
        EXPECT_STREQ(r.made->name(), r.name);
        // what() is expected to give the fixed class name; the text passed at construction comes
        // back only from message().
        EXPECT_STREQ(r.made->what(), r.name);
        EXPECT_EQ(r.made->code(), r.code);
        EXPECT_EQ(r.made->message(), "message");
        std::unique_ptr<NException> copy(r.made->clone());
        const NException& copied = *copy;
        // typeid on a reference to a polymorphic object yields its dynamic type, so a clone sliced
        // down to a base class would fail here.
        EXPECT_EQ(typeid(copied), *r.type);
        EXPECT_EQ(copy->code(), r.code);
        EXPECT_STREQ(copy->className(), r.type->name());
        try {
            r.made->rethrow();
            // Reached only if rethrow() comes back normally; the failure is recorded and the loop
            // goes on to the next row.
            ADD_FAILURE() << "rethrow returned";
        }
        catch (const NException& e) {
            EXPECT_EQ(typeid(e), *r.type);
            EXPECT_EQ(e.message(), "message");
        }
    }
}

TEST(QorRipEngineExceptions, ProfileNotFoundIsAFileException)
{
    QorIccPofileNotFoundException e("a.icc", QorIccPofileNotFoundException::eCode);
    // Going through the base pointer first makes the dynamic_cast a real run-time test of the
    // inheritance.
    EXPECT_NE(dynamic_cast<const QorFileException*>(static_cast<const NException*>(&e)), nullptr);
    try {
        e.rethrow();
    }
    catch (const QorFileException& caught) {
        EXPECT_EQ(caught.code(), 110);
    }
    // A handler of engine runtime failures does not see it: its path runs through the file tree.
    bool runtimeOnly = false;
    try {
        // Handlers are tried in order, so an exception derived from QorIOException would stop at
        // the first one and leave the flag false. Only one that is a QorRuntimeException but not a
        // QorIOException sets it to true.
        throw QorNotFoundFileException("x", 128);
    }
    catch (const QorIOException&) {
        runtimeOnly = false;
    }
    catch (const QorRuntimeException&) {
        runtimeOnly = true;
    }
    EXPECT_TRUE(runtimeOnly);
}

TEST(QorRipEngineExceptions, NestedAndArgumentForms)
{
    QorNotFoundFileException inner("/x/y.tif", QorNotFoundFileException::eCode);
    QorLoadException outer("load", inner, QorLoadException::eCode);
    // Ends the test on null, since the next lines dereference the nested exception.
    ASSERT_NE(outer.nested(), nullptr);
    // The inner exception keeps its own code, 128, beside the outer one's 125.
    EXPECT_EQ(outer.nested()->code(), 128);
    EXPECT_STREQ(outer.nested()->name(), "File not found");

    QorArgumentNotValidException arg("Invalid", "name", 116);
    // This form joins message and argument name with a colon.
    EXPECT_EQ(arg.message(), "Invalid:name");
    QorOutOfRangeException codeOnly(QorOutOfRangeException::eCode);
    EXPECT_EQ(codeOnly.code(), 114);
    EXPECT_TRUE(codeOnly.message().empty());
}
