// NException.cpp (qorUtilities)

#include "NException.h"

#include <typeinfo>

// Builds the exception object that carries a message, a code, an optional source line and file,
// and an optional nested exception. The nested one is held as an owned clone, so construction,
// copying and assignment clone it and the destructor deletes it. The macro lines at the end
// generate the derived classes, whose overrides of name(), clone() and rethrow() keep the real
// type when code holds just a base reference. Those overrides feed the shared code here: what()
// and displayText() both start from name().
NException::NException(int code) : _code(code)
{
}

NException::NException(const std::string& message, int code) : _message(message), _code(code)
{
}

NException::NException(const std::string& message, int line, const std::string& file, int code)
    : _message(message), _line(line), _file(file), _code(code)
{
}

NException::NException(const std::string& message, const std::string& argument, int code)
    : _message(message), _code(code)
{
    // "open" with "a.txt" gives "open:a.txt"; with an empty argument the message stays "open",
    // without a trailing colon.
    if (!argument.empty()) {
        _message += ':';
        _message += argument;
    }
}

// clone() is virtual, so the stored copy keeps the nested exception's real type and outlives the
// catch block in which the original was caught.
NException::NException(const std::string& message, const NException& nested, int code)
    : _message(message), _nested(nested.clone()), _code(code)
{
}

// Deep copy, needed because throwing by value copies the object: a shared _nested would be deleted
// by two destructors. Cloning the nested exception runs this constructor again for its own nested
// one, so the whole chain is copied.
NException::NException(const NException& exc)
    : std::exception(exc),
      _message(exc._message),
      _nested(exc._nested ? exc._nested->clone() : nullptr),
      _line(exc._line),
      _file(exc._file),
      _code(exc._code)
{
}

NException::~NException() noexcept
{
    // The destructor is virtual and runs again for the nested object, so this frees the whole
    // chain; deleting null is harmless.
    delete _nested;
}

NException& NException::operator=(const NException& exc)
{
    if (&exc != this) {
        // Clone before deleting: if the allocation throws, this object still has its old nested
        // exception.
        NException* nested = exc._nested ? exc._nested->clone() : nullptr;
        delete _nested;
        _nested = nested;
        _message = exc._message;
        _line = exc._line;
        _file = exc._file;
        _code = exc._code;
    }
    return *this;
}

const char* NException::what() const noexcept
{
    // Gives the class's fixed text, not the message; callers that need the details use message()
    // or displayText().
    return name();
}

const char* NException::name() const noexcept
{
    return "NException";
}

const char* NException::className() const noexcept
{
    // typeid on a polymorphic object yields the dynamic type, so derived classes need no override.
    // The spelling is up to the compiler and is usually mangled.
    return typeid(*this).name();
}

NException* NException::clone() const
{
    // Copies as NException, so a derived class that does not override this is cut down to its base
    // when cloned.
    return new NException(*this);
}

void NException::rethrow() const
{
    // A throw expression uses the static type of its operand. Here that is NException, which is
    // why the macro overrides this in each class it defines.
    throw *this;
}

void NException::reportError()
{
}

std::string NException::displayText() const
{
    // QorFileException("a.txt", 13) gives "File access error:a.txt Code:13". Zero and empty fields
    // are left out, and the nested exception is not included.
    std::string text = name();
    if (!_message.empty())
        text += ":" + _message;
    if (_code != 0)
        text += " Code:" + std::to_string(_code);
    if (!_file.empty())
        text += " File:" + _file;
    if (_line != 0)
        text += " Line:" + std::to_string(_line);
    return text;
}

// Each line needs a matching declaration in the header with the same base, since the generated
// constructors initialise that base by name. The text is what name() and what() return and how
// displayText() begins.
QOR_IMPLEMENT_EXCEPTION(QorLogicException, NException, "Logic exception")
QOR_IMPLEMENT_EXCEPTION(QorAssertionViolationException, QorLogicException, "Assertion violation")
QOR_IMPLEMENT_EXCEPTION(QorNullPointerException, QorLogicException, "Null pointer")
QOR_IMPLEMENT_EXCEPTION(QorBugcheckException, QorLogicException, "Bugcheck")
QOR_IMPLEMENT_EXCEPTION(QorInvalidArgumentException, QorLogicException, "Invalid argument")
QOR_IMPLEMENT_EXCEPTION(QorNotImplementedException, QorLogicException, "Not implemented")
QOR_IMPLEMENT_EXCEPTION(QorRangeException, QorLogicException, "Out of range")
QOR_IMPLEMENT_EXCEPTION(QorIllegalStateException, QorLogicException, "Illegal state")
QOR_IMPLEMENT_EXCEPTION(QorInvalidAccessException, QorLogicException, "Invalid access")
QOR_IMPLEMENT_EXCEPTION(QorSignalException, QorLogicException, "Signal received")
QOR_IMPLEMENT_EXCEPTION(QorUnhandledException, QorLogicException, "Unhandled exception")

QOR_IMPLEMENT_EXCEPTION(QorRuntimeException, NException, "Runtime exception")
QOR_IMPLEMENT_EXCEPTION(QorNotFoundException, QorRuntimeException, "Not found")
QOR_IMPLEMENT_EXCEPTION(QorExistsException, QorRuntimeException, "Exists")
QOR_IMPLEMENT_EXCEPTION(QorTimeoutException, QorRuntimeException, "Timeout")
QOR_IMPLEMENT_EXCEPTION(QorSystemException, QorRuntimeException, "System exception")
QOR_IMPLEMENT_EXCEPTION(QorRegularExpressionException, QorRuntimeException,
                        "Error in regular expression")
QOR_IMPLEMENT_EXCEPTION(QorLibraryLoadException, QorRuntimeException, "Cannot load library")
QOR_IMPLEMENT_EXCEPTION(QorLibraryAlreadyLoadedException, QorRuntimeException,
                        "Library already loaded")
QOR_IMPLEMENT_EXCEPTION(QorNoThreadAvailableException, QorRuntimeException, "No thread available")
QOR_IMPLEMENT_EXCEPTION(QorPropertyNotSupportedException, QorRuntimeException,
                        "Property not supported")
QOR_IMPLEMENT_EXCEPTION(QorPoolOverflowException, QorRuntimeException, "Pool overflow")
QOR_IMPLEMENT_EXCEPTION(QorNoPermissionException, QorRuntimeException, "No permission")
QOR_IMPLEMENT_EXCEPTION(QorOutOfMemoryException, QorRuntimeException, "Out of memory")
QOR_IMPLEMENT_EXCEPTION(QorDataException, QorRuntimeException, "Data error")
QOR_IMPLEMENT_EXCEPTION(QorSAXParseException, QorRuntimeException, "XML parse error")
QOR_IMPLEMENT_EXCEPTION(QorDataFormatException, QorDataException, "Bad data format")
QOR_IMPLEMENT_EXCEPTION(QorSyntaxException, QorDataException, "Syntax error")
QOR_IMPLEMENT_EXCEPTION(QorCircularReferenceException, QorDataException, "Circular reference")
QOR_IMPLEMENT_EXCEPTION(QorPathSyntaxException, QorSyntaxException, "Bad path syntax")
QOR_IMPLEMENT_EXCEPTION(QorIOException, QorRuntimeException, "I/O error")
QOR_IMPLEMENT_EXCEPTION(QorFileException, QorIOException, "File access error")
QOR_IMPLEMENT_EXCEPTION(QorFileExistsException, QorFileException, "File exists")
QOR_IMPLEMENT_EXCEPTION(QorFileNotFoundException, QorFileException, "File not found")
QOR_IMPLEMENT_EXCEPTION(QorPathNotFoundException, QorFileException, "Path not found")
QOR_IMPLEMENT_EXCEPTION(QorFileReadOnlyException, QorFileException, "File is read-only")
QOR_IMPLEMENT_EXCEPTION(QorFileAccessDeniedException, QorFileException, "Access to file denied")
QOR_IMPLEMENT_EXCEPTION(QorCreateFileException, QorFileException, "Cannot create file")
QOR_IMPLEMENT_EXCEPTION(QorOpenFileException, QorFileException, "Cannot open file")
QOR_IMPLEMENT_EXCEPTION(QorWriteFileException, QorFileException, "Cannot write file")
QOR_IMPLEMENT_EXCEPTION(QorReadFileException, QorFileException, "Cannot read file")
QOR_IMPLEMENT_EXCEPTION(QorUnknownURISchemeException, QorRuntimeException, "Unknown URI scheme")

QOR_IMPLEMENT_EXCEPTION(QorApplicationException, NException, "Application exception")

QOR_IMPLEMENT_EXCEPTION(QorBadCastException, QorRuntimeException, "Bad cast exception")
QOR_IMPLEMENT_EXCEPTION(QorXMLKeyNotFoundException, QorRuntimeException,
                        "XML key not found exception")
QOR_IMPLEMENT_EXCEPTION(QorSingleObjectsException, QorRuntimeException, "Single object exception")
QOR_IMPLEMENT_EXCEPTION(QorMultipleObjectsException, QorRuntimeException,
                        "Multiple objects exception")
QOR_IMPLEMENT_EXCEPTION(QorAttributeListIsEmpty, QorRuntimeException, "Attribute list is empty")
QOR_IMPLEMENT_EXCEPTION(QorRootNodeCannotBeRemoved, QorRuntimeException,
                        "Root element can't be removed")
QOR_IMPLEMENT_EXCEPTION(QorAttributeNotFoundException, QorRuntimeException,
                        "Attribute not found exception")
QOR_IMPLEMENT_EXCEPTION(QorXMLElementException, QorRuntimeException, "XML element exception")
