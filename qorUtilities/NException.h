// NException.h (qorUtilities)
// The root of the libraries' exception tree and the classes of the base library.

#pragma once

#include <exception>
#include <string>

// Defines the root exception, which adds a message, code, source position and nested exception to
// std::exception, and two macros that declare and define further classes of the tree. A thrown
// object can be caught at any level of its ancestry, then kept with clone() and thrown again with
// rethrow() without losing its real type. That works because each macro-made class overrides
// name(), clone() and rethrow(). A class written by hand must do the same, or it is sliced to its
// base. Each exception owns its nested one.
class NException : public std::exception
{
public:
    // Explicit, so a plain integer does not turn into an exception by implicit conversion.
    explicit NException(int code = 0);
    NException(const std::string& message, int code = 0);
    // The code has no default here, so four arguments are required when giving a line and a file.
    NException(const std::string& message, int line, const std::string& file, int code);
    // The message becomes "message:argument" when the argument is not empty.
    NException(const std::string& message, const std::string& argument, int code = 0);
    // Stores a clone of the nested exception; the caller keeps its own object and may destroy it
    // afterwards.
    NException(const std::string& message, const NException& nested, int code = 0);
    // Copies the nested chain as well, so the two objects share nothing and can be destroyed in
    // either order.
    NException(const NException& exc);
    ~NException() noexcept override;
    // Replaces every field, the nested exception included; pointers obtained earlier from nested()
    // are invalid afterwards.
    NException& operator=(const NException& exc);

    // Same text as name(). The default NErrorHandler therefore prints what() and message() one
    // after the other.
    const char* what() const noexcept override;
    // The class's fixed description, a string literal that remains valid after the exception is
    // gone.
    virtual const char* name() const noexcept;
    // The dynamic type's name as the compiler spells it, unlike the readable text of name().
    virtual const char* className() const noexcept;
    // Returns a new object of the same class that the caller must delete.
    virtual NException* clone() const;
    // Throws a copy of this object under its own class, so a stored clone can be thrown and still
    // be deleted by its owner.
    virtual void rethrow() const;
    // Hook for derived classes; the base version does nothing and the macros do not override it.
    virtual void reportError();

    // name, then ":message", " Code:n", " File:f" and " Line:n" for the fields that are set.
    std::string displayText() const;
    // Changes the message alone; the code, nested exception, line and file stay as they were.
    void overwrite(const std::string& text) { _message = text; }

    const std::string& message() const { return _message; }
    // Null when nothing is nested. The pointer belongs to this exception and must not be deleted
    // or kept beyond it.
    const NException* nested() const { return _nested; }
    int line() const { return _line; }
    const std::string& file() const { return _file; }
    int code() const { return _code; }

private:
    std::string _message;
    // Owned clone or null, deleted by the destructor.
    NException* _nested = nullptr;
    // Zero means that no line was given, and displayText() then leaves it out.
    int _line = 0;
    std::string _file;
    // Zero counts as no code in displayText(); a negative code is shown.
    int _code = 0;
};

// The members of one class of the tree; other libraries derive their own classes the same way.
#define QOR_DECLARE_EXCEPTION(CLS, BASE)                                              \
    class CLS : public BASE                                                           \
    {                                                                                 \
    public:                                                                           \
        explicit CLS(int code = 0);                                                   \
        CLS(const std::string& message, int code = 0);                                \
        CLS(const std::string& message, const std::string& argument, int code = 0);   \
        CLS(const std::string& message, const NException& nested, int code = 0);      \
        CLS(const CLS& exc);                                                          \
        ~CLS() noexcept override;                                                     \
        CLS& operator=(const CLS& exc);                                               \
        const char* name() const noexcept override;                                   \
        NException* clone() const override;                                           \
        void rethrow() const override;                                                \
    };

// Defines the members announced by QOR_DECLARE_EXCEPTION; use it once per class, in one source
// file, with the same base. Inside the generated clone() and rethrow(), *this has type CLS, which
// is what keeps the class intact. Assignment forwards to the base because the generated classes
// add no fields of their own.
#define QOR_IMPLEMENT_EXCEPTION(CLS, BASE, NAME)                                      \
    CLS::CLS(int code) : BASE(code) {}                                                \
    CLS::CLS(const std::string& message, int code) : BASE(message, code) {}          \
    CLS::CLS(const std::string& message, const std::string& argument, int code)       \
        : BASE(message, argument, code) {}                                            \
    CLS::CLS(const std::string& message, const NException& nested, int code)          \
        : BASE(message, nested, code) {}                                              \
    CLS::CLS(const CLS& exc) : BASE(exc) {}                                           \
    CLS::~CLS() noexcept {}                                                           \
    CLS& CLS::operator=(const CLS& exc)                                               \
    {                                                                                 \
        BASE::operator=(exc);                                                         \
        return *this;                                                                 \
    }                                                                                 \
    const char* CLS::name() const noexcept { return NAME; }                           \
    NException* CLS::clone() const { return new CLS(*this); }                         \
    void CLS::rethrow() const { throw *this; }

// A base must be declared above the classes derived from it. The tree decides what a catch clause
// takes: a QorFileNotFoundException is also a QorFileException, a QorIOException and a
// QorRuntimeException, but not a QorLogicException.
QOR_DECLARE_EXCEPTION(QorLogicException, NException)
QOR_DECLARE_EXCEPTION(QorAssertionViolationException, QorLogicException)
QOR_DECLARE_EXCEPTION(QorNullPointerException, QorLogicException)
QOR_DECLARE_EXCEPTION(QorBugcheckException, QorLogicException)
QOR_DECLARE_EXCEPTION(QorInvalidArgumentException, QorLogicException)
QOR_DECLARE_EXCEPTION(QorNotImplementedException, QorLogicException)
QOR_DECLARE_EXCEPTION(QorRangeException, QorLogicException)
QOR_DECLARE_EXCEPTION(QorIllegalStateException, QorLogicException)
QOR_DECLARE_EXCEPTION(QorInvalidAccessException, QorLogicException)
QOR_DECLARE_EXCEPTION(QorSignalException, QorLogicException)
QOR_DECLARE_EXCEPTION(QorUnhandledException, QorLogicException)

QOR_DECLARE_EXCEPTION(QorRuntimeException, NException)
QOR_DECLARE_EXCEPTION(QorNotFoundException, QorRuntimeException)
QOR_DECLARE_EXCEPTION(QorExistsException, QorRuntimeException)
QOR_DECLARE_EXCEPTION(QorTimeoutException, QorRuntimeException)
QOR_DECLARE_EXCEPTION(QorSystemException, QorRuntimeException)
QOR_DECLARE_EXCEPTION(QorRegularExpressionException, QorRuntimeException)
QOR_DECLARE_EXCEPTION(QorLibraryLoadException, QorRuntimeException)
QOR_DECLARE_EXCEPTION(QorLibraryAlreadyLoadedException, QorRuntimeException)
QOR_DECLARE_EXCEPTION(QorNoThreadAvailableException, QorRuntimeException)
QOR_DECLARE_EXCEPTION(QorPropertyNotSupportedException, QorRuntimeException)
QOR_DECLARE_EXCEPTION(QorPoolOverflowException, QorRuntimeException)
QOR_DECLARE_EXCEPTION(QorNoPermissionException, QorRuntimeException)
QOR_DECLARE_EXCEPTION(QorOutOfMemoryException, QorRuntimeException)
QOR_DECLARE_EXCEPTION(QorDataException, QorRuntimeException)
QOR_DECLARE_EXCEPTION(QorSAXParseException, QorRuntimeException)
QOR_DECLARE_EXCEPTION(QorDataFormatException, QorDataException)
QOR_DECLARE_EXCEPTION(QorSyntaxException, QorDataException)
QOR_DECLARE_EXCEPTION(QorCircularReferenceException, QorDataException)
QOR_DECLARE_EXCEPTION(QorPathSyntaxException, QorSyntaxException)
QOR_DECLARE_EXCEPTION(QorIOException, QorRuntimeException)
QOR_DECLARE_EXCEPTION(QorFileException, QorIOException)
QOR_DECLARE_EXCEPTION(QorFileExistsException, QorFileException)
QOR_DECLARE_EXCEPTION(QorFileNotFoundException, QorFileException)
QOR_DECLARE_EXCEPTION(QorPathNotFoundException, QorFileException)
QOR_DECLARE_EXCEPTION(QorFileReadOnlyException, QorFileException)
QOR_DECLARE_EXCEPTION(QorFileAccessDeniedException, QorFileException)
QOR_DECLARE_EXCEPTION(QorCreateFileException, QorFileException)
QOR_DECLARE_EXCEPTION(QorOpenFileException, QorFileException)
QOR_DECLARE_EXCEPTION(QorWriteFileException, QorFileException)
QOR_DECLARE_EXCEPTION(QorReadFileException, QorFileException)
QOR_DECLARE_EXCEPTION(QorUnknownURISchemeException, QorRuntimeException)

QOR_DECLARE_EXCEPTION(QorApplicationException, NException)

QOR_DECLARE_EXCEPTION(QorBadCastException, QorRuntimeException)
QOR_DECLARE_EXCEPTION(QorXMLKeyNotFoundException, QorRuntimeException)
QOR_DECLARE_EXCEPTION(QorSingleObjectsException, QorRuntimeException)
QOR_DECLARE_EXCEPTION(QorMultipleObjectsException, QorRuntimeException)
QOR_DECLARE_EXCEPTION(QorAttributeListIsEmpty, QorRuntimeException)
QOR_DECLARE_EXCEPTION(QorRootNodeCannotBeRemoved, QorRuntimeException)
QOR_DECLARE_EXCEPTION(QorAttributeNotFoundException, QorRuntimeException)
QOR_DECLARE_EXCEPTION(QorXMLElementException, QorRuntimeException)
