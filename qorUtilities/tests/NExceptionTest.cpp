// NExceptionTest.cpp (qorUtilities tests)

#include "NException.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <typeinfo>

namespace {

// Checks the NException class tree and what every exception in it must do: report its name and
// class, build its display text, clone and rethrow without losing its dynamic class, and own its
// nested exception. Each TreeCase describes one class; row fills it from two template arguments,
// the class and a base it must derive from. A single loop then puts all of them through the same
// checks, while the later tests look at formatting and copying through individual classes.
struct TreeCase
{
    // Returns a new object that the caller must delete; the test hands it straight to a
    // unique_ptr.
    std::function<NException*()> make;
    const char* name;
    // The expected text is the length of the class name followed by the name, the form typeid
    // gives under the Itanium C++ ABI: NException has 10 characters, so 10NException. Renaming a
    // class changes both parts.
    const char* className;
    std::function<bool(const NException&)> isBase;   // the class derives from its table base
};

// The class exists only as a template argument, so both lambdas fix it at compile time and the
// table can hold unrelated types side by side. T needs a constructor taking a message and a code.
// The cast yields null when T does not derive from Base, but it also accepts an indirect base, so
// each row should name the closest one.
template <class T, class Base>
TreeCase row(const char* name, const char* className)
{
    return {[] { return new T("m", 3); }, name, className,
            [](const NException& e) { return dynamic_cast<const Base*>(&e) != nullptr; }};
}

}  // namespace

TEST(NException, TreeNamesAndClasses)
{
    // Each row pairs a class with its parent, its readable name and its class name. The first row
    // uses std::exception as the base, which ties the whole tree to the standard hierarchy.
    const TreeCase cases[] = {
        row<NException, std::exception>("NException", "10NException"),
        row<QorLogicException, NException>("Logic exception", "17QorLogicException"),
        row<QorAssertionViolationException, QorLogicException>(
            "Assertion violation", "30QorAssertionViolationException"),
        row<QorNullPointerException, QorLogicException>("Null pointer",
                                                         "23QorNullPointerException"),
        row<QorBugcheckException, QorLogicException>("Bugcheck", "20QorBugcheckException"),
        row<QorInvalidArgumentException, QorLogicException>("Invalid argument",
                                                             "27QorInvalidArgumentException"),
        row<QorNotImplementedException, QorLogicException>("Not implemented",
                                                            "26QorNotImplementedException"),
        row<QorRangeException, QorLogicException>("Out of range", "17QorRangeException"),
        row<QorIllegalStateException, QorLogicException>("Illegal state",
                                                          "24QorIllegalStateException"),
        row<QorInvalidAccessException, QorLogicException>("Invalid access",
                                                           "25QorInvalidAccessException"),
        row<QorSignalException, QorLogicException>("Signal received", "18QorSignalException"),
        row<QorUnhandledException, QorLogicException>("Unhandled exception",
                                                       "21QorUnhandledException"),
        row<QorRuntimeException, NException>("Runtime exception", "19QorRuntimeException"),
        row<QorNotFoundException, QorRuntimeException>("Not found", "20QorNotFoundException"),
        row<QorExistsException, QorRuntimeException>("Exists", "18QorExistsException"),
        row<QorTimeoutException, QorRuntimeException>("Timeout", "19QorTimeoutException"),
        row<QorSystemException, QorRuntimeException>("System exception", "18QorSystemException"),
        row<QorRegularExpressionException, QorRuntimeException>(
            "Error in regular expression", "29QorRegularExpressionException"),
        row<QorLibraryLoadException, QorRuntimeException>("Cannot load library",
                                                           "23QorLibraryLoadException"),
        row<QorLibraryAlreadyLoadedException, QorRuntimeException>(
            "Library already loaded", "32QorLibraryAlreadyLoadedException"),
        row<QorNoThreadAvailableException, QorRuntimeException>(
            "No thread available", "29QorNoThreadAvailableException"),
        row<QorPropertyNotSupportedException, QorRuntimeException>(
            "Property not supported", "32QorPropertyNotSupportedException"),
        row<QorPoolOverflowException, QorRuntimeException>("Pool overflow",
                                                            "24QorPoolOverflowException"),
        row<QorNoPermissionException, QorRuntimeException>("No permission",
                                                            "24QorNoPermissionException"),
        row<QorOutOfMemoryException, QorRuntimeException>("Out of memory",
                                                           "23QorOutOfMemoryException"),
        row<QorDataException, QorRuntimeException>("Data error", "16QorDataException"),
        row<QorSAXParseException, QorRuntimeException>("XML parse error",
                                                        "20QorSAXParseException"),
        row<QorDataFormatException, QorDataException>("Bad data format",
                                                       "22QorDataFormatException"),
        row<QorSyntaxException, QorDataException>("Syntax error", "18QorSyntaxException"),
        row<QorCircularReferenceException, QorDataException>(
            "Circular reference", "29QorCircularReferenceException"),
        row<QorPathSyntaxException, QorSyntaxException>("Bad path syntax",
                                                         "22QorPathSyntaxException"),
        row<QorIOException, QorRuntimeException>("I/O error", "14QorIOException"),
        row<QorFileException, QorIOException>("File access error", "16QorFileException"),
        row<QorFileExistsException, QorFileException>("File exists", "22QorFileExistsException"),
        row<QorFileNotFoundException, QorFileException>("File not found",
                                                         "24QorFileNotFoundException"),
        row<QorPathNotFoundException, QorFileException>("Path not found",
                                                         "24QorPathNotFoundException"),
        row<QorFileReadOnlyException, QorFileException>("File is read-only",
                                                         "24QorFileReadOnlyException"),
        row<QorFileAccessDeniedException, QorFileException>("Access to file denied",
                                                             "28QorFileAccessDeniedException"),
        row<QorCreateFileException, QorFileException>("Cannot create file",
                                                       "22QorCreateFileException"),
        row<QorOpenFileException, QorFileException>("Cannot open file", "20QorOpenFileException"),
        row<QorWriteFileException, QorFileException>("Cannot write file",
                                                      "21QorWriteFileException"),
        row<QorReadFileException, QorFileException>("Cannot read file", "20QorReadFileException"),
        row<QorUnknownURISchemeException, QorRuntimeException>("Unknown URI scheme",
                                                                "28QorUnknownURISchemeException"),
        row<QorApplicationException, NException>("Application exception",
                                                 "23QorApplicationException"),
        row<QorBadCastException, QorRuntimeException>("Bad cast exception",
                                                       "19QorBadCastException"),
        row<QorXMLKeyNotFoundException, QorRuntimeException>("XML key not found exception",
                                                              "26QorXMLKeyNotFoundException"),
        row<QorSingleObjectsException, QorRuntimeException>("Single object exception",
                                                             "25QorSingleObjectsException"),
        row<QorMultipleObjectsException, QorRuntimeException>("Multiple objects exception",
                                                               "27QorMultipleObjectsException"),
        row<QorAttributeListIsEmpty, QorRuntimeException>("Attribute list is empty",
                                                           "23QorAttributeListIsEmpty"),
        row<QorRootNodeCannotBeRemoved, QorRuntimeException>("Root element can't be removed",
                                                              "26QorRootNodeCannotBeRemoved"),
        row<QorAttributeNotFoundException, QorRuntimeException>(
            "Attribute not found exception", "29QorAttributeNotFoundException"),
        row<QorXMLElementException, QorRuntimeException>("XML element exception",
                                                          "22QorXMLElementException"),
    };
    // Guards the table against rows being dropped by accident; a new class needs both a row and a
    // higher number here.
    EXPECT_EQ(std::size(cases), 52u);
    for (const TreeCase& c : cases) {
        SCOPED_TRACE(c.className);
        std::unique_ptr<NException> original(c.make());
        // The checks run on the clone, so they also show that clone copies the message and code
        // and creates the dynamic class. A class that inherited clone from its parent would fail
        // on its name and class name.
        std::unique_ptr<NException> copy(original->clone());
        const NException& held = *copy;
        EXPECT_STREQ(held.name(), c.name);
        // what() gives the class's fixed name, not the message; the message is available through
        // message() and displayText().
        EXPECT_STREQ(held.what(), c.name);
        EXPECT_STREQ(held.className(), c.className);
        EXPECT_TRUE(c.isBase(held));
        EXPECT_EQ(held.message(), "m");
        EXPECT_EQ(held.code(), 3);
        // The text is the name, a colon, the message and then the code, so a QorRangeException row
        // expects Out of range:m Code:3.
        EXPECT_EQ(held.displayText(), std::string(c.name) + ":m Code:3");

        // rethrow keeps the dynamic class.
        try {
            // The call goes through a reference to the base, so each class has to throw its own
            // type. A plain throw of the base object would slice it to NException. Returning
            // normally is a failure as well.
            held.rethrow();
            ADD_FAILURE() << "rethrow returned";
        }
        catch (const NException& e) {
            // Catching by reference keeps the dynamic type, and typeid on a polymorphic object
            // reads that type rather than the declared one.
            EXPECT_EQ(typeid(e), typeid(*original));
        }
    }
}

TEST(NException, DisplayText)
{
    struct Case { std::function<std::string()> text; const char* expected; };
    // A part appears only when it is set: an empty message drops the colon, a code of 0 drops
    // Code, and an empty file name drops File while the line is still shown. Negative codes count
    // as set, as -12 shows. In the four-argument constructor the line comes second and the code
    // last, so 42 prints as the line and 3 as the code.
    const Case cases[] = {
        {[] { return QorFileNotFoundException("a.tif", 0).displayText(); }, "File not found:a.tif"},
        {[] { return QorFileNotFoundException("a.tif", 7).displayText(); },
         "File not found:a.tif Code:7"},
        {[] { return QorLogicException(5).displayText(); }, "Logic exception Code:5"},
        {[] { return QorLogicException(0).displayText(); }, "Logic exception"},
        {[] { return QorRangeException(-12).displayText(); }, "Out of range Code:-12"},
        {[] { return NException("m", 42, "x.cpp", 0).displayText(); },
         "NException:m File:x.cpp Line:42"},
        {[] { return NException("", 9, "", 3).displayText(); }, "NException Code:3 Line:9"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.text(), c.expected);
}

TEST(NException, MessageWithArgument)
{
    // The argument is appended to the message after a colon, and an empty argument adds no colon.
    // The last call leaves out the code, and the text then shows none.
    EXPECT_EQ(QorNotFoundException("Key", "x", 0).message(), "Key:x");
    EXPECT_EQ(QorNotFoundException("Key", "", 0).message(), "Key");
    EXPECT_EQ(QorNotFoundException("Key", std::string("x")).displayText(), "Not found:Key:x");
}

TEST(NException, CopiesOwnTheirNestedException)
{
    // The nested exception is a temporary that is destroyed at the end of this statement, so the
    // constructor must keep its own copy.
    auto source = std::make_unique<QorRuntimeException>(
        "outer", QorFileNotFoundException("a.tif", 2), 1);
    ASSERT_NE(source->nested(), nullptr);
    QorRuntimeException copy(*source);
    ASSERT_NE(copy.nested(), nullptr);
    // Different addresses show that the copy cloned the nested exception instead of sharing the
    // pointer, which would leave two owners for one object.
    EXPECT_NE(copy.nested(), source->nested());
    // Destroys the source together with its nested exception; the checks that follow would read
    // freed memory if the copy still depended on it.
    source.reset();
    EXPECT_STREQ(copy.nested()->name(), "File not found");
    // The class name shows that the nested object was copied as a QorFileNotFoundException and not
    // cut down to its base.
    EXPECT_STREQ(copy.nested()->className(), "24QorFileNotFoundException");
    EXPECT_EQ(copy.nested()->message(), "a.tif");

    // Assignment replaces the nested exception; self-assignment keeps it in place.
    QorRuntimeException target("t", 0);
    // The target starts without a nested exception, so assignment has to create one as well as
    // copy the message and code.
    target = copy;
    ASSERT_NE(target.nested(), nullptr);
    EXPECT_NE(target.nested(), copy.nested());
    EXPECT_EQ(target.message(), "outer");
    EXPECT_EQ(target.code(), 1);
    // The address is remembered because self-assignment must leave the nested object where it is.
    // Deleting it before cloning from the same object would read freed memory.
    const NException* before = target.nested();
    QorRuntimeException& self = target;
    target = self;
    EXPECT_EQ(target.nested(), before);

    // Assigning from an exception without a nested one must clear the old one, or the target would
    // report a cause that does not belong to it.
    target = QorRuntimeException("plain", 0);
    EXPECT_EQ(target.nested(), nullptr);
}

TEST(NException, OverwriteReplacesTheMessage)
{
    QorOpenFileException prepared("old", 0);
    // Only the message changes: the class name stays, and the old text is neither kept nor
    // appended to. The code is still 0, so none is shown.
    prepared.overwrite("/tmp/x.tif");
    EXPECT_EQ(prepared.displayText(), "Cannot open file:/tmp/x.tif");
}
