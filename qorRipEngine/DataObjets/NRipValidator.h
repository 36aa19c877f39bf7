// NRipValidator.h (qorRipEngine)
// The checks of an attribute schema: one validator per entry, reading an attribute or an element
// text from a data container and reporting what is wrong through the error handler.

#pragma once

#include "NBaseObject.h"
#include "NFile.h"
#include "NString.h"

#include <string>
#include <utility>
#include <vector>

class NDataContainer;
class NException;
class NXML;
struct NDataContainerAttributes;

// Option bits of an entry.
enum NRipValidatorFlags : int
{
    kValidatorReserved = 0x02,      // set on most entries; no check reads it
    kValidatorList = 0x04,          // the value is a "|" list of items
    kValidatorUnits = 0x08,         // the number may carry a unit ("10mm")
    kValidatorNotEmpty = 0x10,      // the value must not be empty
    kValidatorFileExists = 0x20,    // the file must exist
    kValidatorRequired = 0x40       // a missing element or attribute is an error
};

// Contract: Validate answers 0 when the value is valid or there is nothing to check (a missing
// optional value, or one that still holds a "${" reference), and non-zero after reporting the
// failure once through NErrorHandler::handle. No exception leaves it.
class NRipValidator : public NBaseObject
{
    QOR_DECLARE_RUNTIME_CLASS(NRipValidator)
public:
    NRipValidator(const char* element, const char* attribute, int flags,
                  const NException& exception);
    NRipValidator(const NRipValidator&) = delete;
    NRipValidator& operator=(const NRipValidator&) = delete;
    ~NRipValidator() override;

    virtual int Validate(NDataContainer* data);

    // The common read: 0 with `value` (and `present` true when there is something to check),
    // -1 for a missing element under an attribute entry or a missing required value.
    int evaluate(NDataContainer* data, NString& value, bool& present);
    static bool isNumeric(const std::string& text);
    // True for a number that an int cannot hold: the int read gives 0 for it, which may lie
    // inside the allowed values.
    static bool pastInt(const std::string& number);

    // While one lives, the entries that read attributes of `data` (a document) on this thread take
    // them from one read of each element they name, instead of walking the element's attributes
    // once per entry. The document must not change meanwhile.
    class TableRead
    {
    public:
        explicit TableRead(NDataContainer* data);
        TableRead(const TableRead&) = delete;
        TableRead& operator=(const TableRead&) = delete;
        ~TableRead();

        // The read of NXML::AttributeAtKey, from the element's attributes read once.
        static bool attributeAt(NXML* document, const std::string& element,
                                const std::string& name, std::string& value, bool& found);

    private:
        NXML* document;
        TableRead* previous;
        bool loaded = false;
        bool elementFound = false;
        std::string element;
        std::vector<NDataContainerAttributes> attributes;
    };

    const std::string& Element() const { return element; }
    const std::string& Attribute() const { return attribute; }
    long Flags() const { return flags; }

protected:
    // Reports `text` with the entry's exception, or as a validation exception without one.
    void _report(const std::string& text) const;
    // Reports an exception of the check's own kind.
    static void _report(const NException& exception);
    int _emptyCheck(const std::string& value) const;
    // The common read as the checks use it: -1 failed (reported), 0 nothing to check, 1 `text`
    // holds the value to check (not empty when `checkEmpty` and the entry requires it).
    int _readText(NDataContainer* data, std::string& text, bool checkEmpty);

    std::string element;
    std::string attribute;
    long flags;
    NException* exception;
};

class NRipValidatorInt : public NRipValidator
{
    QOR_DECLARE_RUNTIME_CLASS(NRipValidatorInt)
public:
    NRipValidatorInt(const char* element, const char* attribute, int flags,
                     std::pair<int, int> range, const NException& exception);
    ~NRipValidatorInt() override;
    int Validate(NDataContainer* data) override;

private:
    int32_t minimum;
    int32_t maximum;
};

class NRipValidatorDouble : public NRipValidator
{
    QOR_DECLARE_RUNTIME_CLASS(NRipValidatorDouble)
public:
    NRipValidatorDouble(const char* element, const char* attribute, int flags,
                        std::pair<double, double> range, const NException& exception);
    ~NRipValidatorDouble() override;
    int Validate(NDataContainer* data) override;

private:
    double minimum;
    double maximum;
};

class NRipValidatorString : public NRipValidator
{
    QOR_DECLARE_RUNTIME_CLASS(NRipValidatorString)
public:
    NRipValidatorString(const char* element, const char* attribute, int flags,
                        std::string expected, const NException& exception);
    ~NRipValidatorString() override;
    int Validate(NDataContainer* data) override;

private:
    std::string expected;
};

class NRipValidatorVectorString : public NRipValidator
{
    QOR_DECLARE_RUNTIME_CLASS(NRipValidatorVectorString)
public:
    // `allowed` ends with a null pointer.
    NRipValidatorVectorString(const char* element, const char* attribute, int flags,
                              const char* const* allowed, const NException& exception);
    ~NRipValidatorVectorString() override;
    int Validate(NDataContainer* data) override;

private:
    bool _allowed(const std::string& item) const;

    std::vector<std::string> allowed;
};

class NRipValidatorVectorInt : public NRipValidator
{
    QOR_DECLARE_RUNTIME_CLASS(NRipValidatorVectorInt)
public:
    // `allowed` ends with a null pointer.
    NRipValidatorVectorInt(const char* element, const char* attribute, int flags,
                           const int* const* allowed, const NException& exception);
    ~NRipValidatorVectorInt() override;
    int Validate(NDataContainer* data) override;

private:
    std::vector<int32_t> allowed;
};

class NRipValidatorVectorDouble : public NRipValidator
{
    QOR_DECLARE_RUNTIME_CLASS(NRipValidatorVectorDouble)
public:
    // `allowed` ends with a null pointer.
    NRipValidatorVectorDouble(const char* element, const char* attribute, int flags,
                              const double* const* allowed, const NException& exception);
    ~NRipValidatorVectorDouble() override;
    int Validate(NDataContainer* data) override;

private:
    std::vector<double> allowed;
};

class NRipValidatorFileName : public NRipValidator
{
    QOR_DECLARE_RUNTIME_CLASS(NRipValidatorFileName)
public:
    NRipValidatorFileName(const char* element, const char* attribute, int flags,
                          const NFile& file, const NException& exception);
    ~NRipValidatorFileName() override;
    int Validate(NDataContainer* data) override;

private:
    NFile file;
};
