// NRipValidator.cpp (qorRipEngine)

#include "NRipValidator.h"

#include "NDataContainer.h"
#include "NErrorHandler.h"
#include "NException.h"
#include "NRipBaseObject.h"
#include "NStringTokenizer.h"
#include "NUnitConvert.h"
#include "NXML.h"
#include "QorRipEngineExceptions.h"

#include <climits>
#include <cstring>
#include <memory>

// Checks one attribute or element text of a container against a rule and sends failed checks to
// the error handler. A derived Validate starts with _readText, which goes through evaluate to
// readElement: 1 means there is text to check, 0 that there is nothing to check and the entry
// passes, -1 that it failed. Range checks then turn the text into a number with numberText. While
// a table is checked, a thread-local TableRead keeps the attributes of the element read last, so
// that successive entries for it need no new read.
QOR_IMPLEMENT_RUNTIME_CLASS(NRipValidator, NBaseObject)
QOR_IMPLEMENT_RUNTIME_CLASS(NRipValidatorInt, NRipValidator)
QOR_IMPLEMENT_RUNTIME_CLASS(NRipValidatorDouble, NRipValidator)
QOR_IMPLEMENT_RUNTIME_CLASS(NRipValidatorString, NRipValidator)
QOR_IMPLEMENT_RUNTIME_CLASS(NRipValidatorVectorString, NRipValidator)
QOR_IMPLEMENT_RUNTIME_CLASS(NRipValidatorVectorInt, NRipValidator)
QOR_IMPLEMENT_RUNTIME_CLASS(NRipValidatorVectorDouble, NRipValidator)
QOR_IMPLEMENT_RUNTIME_CLASS(NRipValidatorFileName, NRipValidator)

namespace {

bool equalsNoCase(const std::string& a, const std::string& b)
{
    return strcasecmp(a.c_str(), b.c_str()) == 0;
}

std::string joined(const std::vector<std::string>& items)
{
    std::string text;
    for (const std::string& item : items) {
        // The separator goes in only once there is text before it, so "a" and "b" give "a, b" with
        // nothing leading or trailing.
        if (!text.empty())
            text += ", ";
        text += item;
    }
    return text;
}

// "v [allowed]", the text of every failed check.
std::string outside(const std::string& value, const std::string& allowed)
{
    return NString::StringWithFormat("%s [%s]", value.c_str(), allowed.c_str());
}

std::string unitNames()
{
    std::vector<std::string> names;
    for (const auto& name : kNDefaultUnitStr)
        names.emplace_back(name);
    return joined(names);
}

// The number of a value: plain digits, or with the units bit a number followed by a unit.
// False after reporting a value that is neither.
bool numberText(const std::string& value, const std::string& attribute, long flags,
                std::string& number)
{
    if (!(flags & kValidatorUnits)) {
        // The character test lets "1,5" or "1.2.3" through; the strict read does not.
        double parsed = 0;
        // An empty value passes the character test and skips the strict read, so it goes on as an
        // empty number.
        if (!NRipValidator::isNumeric(value) ||
            (!value.empty() && !NString::ParseDouble(value, parsed))) {
            NErrorHandler::handle(QorNotNumericData(attribute + ":" + value,
                                                    QorNotNumericData::eCode));
            return false;
        }
        number = value;
        return true;
    }
    // The unit is judged on the whole value before the number is taken out of it; the report lists
    // the known units.
    if (NUnitConvert::seeUnits(value) == kUnitUnknown) {
        NErrorHandler::handle(QorInvalidUnitsException(value + " [" + unitNames() + "]",
                                                       QorInvalidUnitsException::eCode));
        return false;
    }
    number = NUnitConvert::getValue(value);
    return true;
}

// The text of the element at `element` (its attribute `attribute`, or its own text when that
// is empty): `found` tells whether the element is there, `hasAttribute` the attribute. False when
// the container cannot be read.
bool readElement(NDataContainer* data, const std::string& element, const std::string& attribute,
                 bool& found, bool& hasAttribute, std::string& text)
{
    // A document is read in place: a copy of the element per entry is costly.
    if (auto* xml = dynamic_cast<NXML*>(data)) {
        // Without an attribute name `hasAttribute` is left untouched; evaluate looks at it only
        // when a name is given.
        found = attribute.empty()
                    ? xml->ValueAtKey(element, text)
                    : NRipValidator::TableRead::attributeAt(xml, element, attribute, text,
                                                            hasAttribute);
        return true;
    }
    // Other containers copy the element into a new node of their own class, which is freed on
    // return.
    std::unique_ptr<NBaseObject> made(data->GetRuntimeClass()->CreateObject());
    auto* node = dynamic_cast<NDataContainer*>(made.get());
    if (!node)
        return false;
    found = data->GetObjectForKey(element, *node, -1);
    // A missing element is still a successful read: `found` carries that news, and false is kept
    // for a container that cannot be read.
    if (!found)
        return true;
    if (attribute.empty())
        text = node->GetMainValue();
    else
        hasAttribute = node->GetMainAttributeByName(attribute, text);
    return true;
}

// Names compared as the document compares them: ASCII letters without case, other bytes as they are.
bool sameAsciiName(const std::string& a, const std::string& b)
{
    // Different lengths settle the answer and also make every index of `a` valid for `b` in the
    // loop.
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const char x = a[i] >= 'A' && a[i] <= 'Z' ? char(a[i] - 'A' + 'a') : a[i];
        const char y = b[i] >= 'A' && b[i] <= 'Z' ? char(b[i] - 'A' + 'a') : b[i];
        if (x != y)
            return false;
    }
    return true;
}

// The innermost TableRead alive on this thread, or null outside a table check. Being per thread,
// it keeps parallel checks from sharing a cache.
thread_local NRipValidator::TableRead* tTableRead = nullptr;

} // namespace

// ---- One read per element while a table is checked ------------------------------------------

NRipValidator::TableRead::TableRead(NDataContainer* data)
    : document(dynamic_cast<NXML*>(data)), previous(tTableRead)
{
    // The read that was current before is kept in `previous` and put back by the destructor, so
    // nested table checks behave like a stack. These objects must therefore end in the reverse
    // order of their creation, on the thread that made them.
    tTableRead = this;
}

NRipValidator::TableRead::~TableRead()
{
    tTableRead = previous;
}

bool NRipValidator::TableRead::attributeAt(NXML* document, const std::string& element,
                                           const std::string& name, std::string& value,
                                           bool& found)
{
    TableRead* read = tTableRead;
    // Outside a table check, or for a document other than the one being checked, the attribute is
    // read directly and nothing is cached.
    if (!read || read->document != document)
        return document->AttributeAtKey(element, name, value, found);
    // Only the last element is kept: entries for A, A, B, A cause three reads, so entries for one
    // element are best kept together in a schema. The cache is not refreshed for the same element,
    // so the document must not change while the table is being checked.
    if (!read->loaded || read->element != element) {
        read->element = element;
        read->elementFound = document->AttributesAtKey(element, read->attributes);
        read->loaded = true;
    }
    value.clear();
    found = false;
    for (const NDataContainerAttributes& attribute : read->attributes) {
        // With duplicate names the first attribute wins.
        if (sameAsciiName(attribute.name, name)) {
            value = attribute.value;
            found = true;
            break;
        }
    }
    // Tells about the element, not the attribute: true with `found` false means an element that
    // lacks this attribute.
    return read->elementFound;
}

// ---- The common part ------------------------------------------------------------------------

NRipValidator::NRipValidator(const char* element, const char* attribute, int flags,
                             const NException& exception)
    : element(element ? element : ""),
      attribute(attribute ? attribute : ""),
      flags(flags),
      exception(exception.clone())
{
}

NRipValidator::~NRipValidator()
{
    // This is the clone made in the constructor, so the exception passed in there may be a
    // temporary.
    delete exception;
}

int NRipValidator::Validate(NDataContainer*)
{
    return 0;
}

// Tells a number too large for an int from text that is no number at all: text that fits an int,
// or that does not even read as a double, gives false.
bool NRipValidator::pastInt(const std::string& number)
{
    int fits = 0;
    double wide = 0;
    if (NString::ParseInt(number, fits) || !NString::ParseDouble(number, wide))
        return false;
    // The limits are widened by one in double, where the sum cannot overflow as it would in int.
    // So 2147483648 is past the range, while 2147483647.5 is not, since cutting its fraction still
    // leaves an int.
    return wide <= double(INT_MIN) - 1.0 || wide >= double(INT_MAX) + 1.0;
}

// Looks at single characters, not at their order: the empty text and "+-." pass, while "1e5" fails
// because of its letter. Callers that need a real number must parse the text as well.
bool NRipValidator::isNumeric(const std::string& text)
{
    for (char c : text)
        if (!(c >= '0' && c <= '9') && c != '+' && c != ',' && c != '-' && c != '.')
            return false;
    return true;
}

// Gives 0 with the text in `value`, or -1 on failure. `present` is only ever set to false here, so
// the caller has to start it as true.
int NRipValidator::evaluate(NDataContainer* data, NString& value, bool& present)
{
    if (!data)
        return -1;
    try {
        bool found = false;
        bool hasAttribute = false;
        std::string text;
        if (!readElement(data, element, attribute, found, hasAttribute, text))
            return -1;
        if (!attribute.empty()) {
            // An attribute entry relies on its element being there: without it the result is -1
            // with no report, whatever the required bit says.
            if (!found) {
                present = false;
                return -1;
            }
            // A missing attribute is an error only with the required bit; otherwise the entry
            // counts as not present and passes.
            if (!hasAttribute) {
                if (flags & kValidatorRequired) {
                    _report(QorArgumentRequiredException(attribute,
                                                         QorArgumentRequiredException::eCode));
                    return -1;
                }
                present = false;
            }
        } else if (!found) {
            if (flags & kValidatorRequired) {
                _report(QorArgumentRequiredException(element, QorArgumentRequiredException::eCode));
                return -1;
            }
            present = false;
        }
        value.Assign(text, 4);
        // A reference is checked once it has been replaced.
        if (NRipBaseObject::NeedStringReplace(&text))
            present = false;
        return 0;
    }
    catch (const NException& e) {
        // Only an NException is reported; other exceptions are swallowed silently. Both ways end
        // in the -1 below.
        NErrorHandler::handle(e);
    }
    catch (...) {
    }
    return -1;
}

void NRipValidator::_report(const std::string& text) const
{
    if (exception) {
        // The text of this failure is written into a copy, so the entry's own exception stays
        // unchanged for the next check.
        std::unique_ptr<NException> copy(exception->clone());
        copy->overwrite(text);
        NErrorHandler::handle(*copy);
    } else {
        NErrorHandler::handle(QorValidationException(text, QorValidationException::eCode));
    }
}

// Sends a ready exception as it is, for errors with a type of their own; the exception configured
// for the entry is not used.
void NRipValidator::_report(const NException& exc)
{
    NErrorHandler::handle(exc);
}

int NRipValidator::_emptyCheck(const std::string& value) const
{
    if (value.empty() && (flags & kValidatorNotEmpty)) {
        _report(QorArgumentNotValidException(
            NString::StringWithFormat("Argument '%s' can't be empty", attribute.c_str()),
            QorArgumentNotValidException::eCode));
        return -1;
    }
    return 0;
}

int NRipValidator::_readText(NDataContainer* data, std::string& text, bool checkEmpty)
{
    NString value;
    bool present = true;
    if (evaluate(data, value, present) != 0)
        return -1;
    // Covers both a missing optional value and one with an unreplaced reference; callers return
    // this 0 as success.
    if (!present)
        return 0;
    text = value.Data();
    // The range checks pass false for `checkEmpty`, so the not-empty bit does not act on them; the
    // text and list checks pass true.
    if (checkEmpty && _emptyCheck(text) != 0)
        return -1;
    return 1;
}

// ---- Numbers in a range ---------------------------------------------------------------------

NRipValidatorInt::NRipValidatorInt(const char* element, const char* attribute, int flags,
                                   std::pair<int, int> range, const NException& exception)
    : NRipValidator(element, attribute, flags, exception),
      minimum(range.first),
      maximum(range.second)
{
}

NRipValidatorInt::~NRipValidatorInt() = default;

int NRipValidatorInt::Validate(NDataContainer* data)
{
    std::string v;
    // Zero and -1 are both final and are handed on as the result; only 1 goes on to the check.
    if (int read = _readText(data, v, false); read <= 0)
        return read;
    std::string number;
    if (!numberText(v, attribute, flags, number))
        return -1;
    const int n = NString::IntValue(number);
    // Both bounds are allowed values. pastInt is asked too, because a number outside int has no
    // faithful value in `n` and could seem to lie in the range.
    if (NRipValidator::pastInt(number) || n < minimum || n > maximum) {
        // The report shows the text as written, with its unit if there is one, not the number
        // taken from it: "12" against 0 to 10 reads "12 [0, 10]".
        _report(outside(v, NString::StringWithFormat("%d, %d", minimum, maximum)));
        return -1;
    }
    return 0;
}

NRipValidatorDouble::NRipValidatorDouble(const char* element, const char* attribute, int flags,
                                         std::pair<double, double> range,
                                         const NException& exception)
    : NRipValidator(element, attribute, flags, exception),
      minimum(range.first),
      maximum(range.second)
{
}

NRipValidatorDouble::~NRipValidatorDouble() = default;

int NRipValidatorDouble::Validate(NDataContainer* data)
{
    std::string v;
    if (int read = _readText(data, v, false); read <= 0)
        return read;
    std::string number;
    if (!numberText(v, attribute, flags, number))
        return -1;
    const double n = NString::DoubleValue(number);
    // Both bounds are allowed values here as well.
    if (n < minimum || n > maximum) {
        // The bounds are printed in exponent form: 0.5 and 100 appear as "5.000000E-01,
        // 1.000000E+02".
        _report(outside(v, NString::StringWithFormat("%E, %E", minimum, maximum)));
        return -1;
    }
    return 0;
}

// ---- Texts ----------------------------------------------------------------------------------

NRipValidatorString::NRipValidatorString(const char* element, const char* attribute, int flags,
                                         std::string expected, const NException& exception)
    : NRipValidator(element, attribute, flags, exception), expected(std::move(expected))
{
}

NRipValidatorString::~NRipValidatorString() = default;

int NRipValidatorString::Validate(NDataContainer* data)
{
    std::string v;
    if (int read = _readText(data, v, true); read <= 0)
        return read;
    // The whole text has to match apart from case; surrounding spaces are not trimmed here.
    if (!equalsNoCase(v, expected)) {
        _report(outside(v, expected));
        return -1;
    }
    return 0;
}

NRipValidatorVectorString::NRipValidatorVectorString(const char* element, const char* attribute,
                                                     int flags, const char* const* list,
                                                     const NException& exception)
    : NRipValidator(element, attribute, flags, exception)
{
    // The list ends at its null pointer and is copied, so it need not outlive the constructor. A
    // null list leaves nothing allowed, and then every text that reaches the check is refused.
    for (const char* const* item = list; item && *item; ++item)
        allowed.emplace_back(*item);
}

NRipValidatorVectorString::~NRipValidatorVectorString() = default;

bool NRipValidatorVectorString::_allowed(const std::string& item) const
{
    for (const std::string& word : allowed)
        if (equalsNoCase(item, word))
            return true;
    return false;
}

int NRipValidatorVectorString::Validate(NDataContainer* data)
{
    std::string v;
    if (int read = _readText(data, v, true); read <= 0)
        return read;
    // Without the list bit the value is one word, and a '|' in it is an ordinary character.
    if (!(flags & kValidatorList)) {
        if (_allowed(v))
            return 0;
        _report(outside(v, joined(allowed)));
        return -1;
    }
    NStringTokenizer items(v, "|", NStringTokenizer::TOK_TRIM);
    // A value that yields no items at all fails, and does so without a report.
    int result = items.Count() == 0 ? -1 : 0;
    for (auto item = items.Begin(); item != items.End(); ++item) {
        // The loop goes on after a bad item, and each report names the whole value. With "A" and
        // "B" allowed, "a|x|y" is reported twice, once for x and once for y, and gives -1.
        if (!_allowed(*item)) {
            _report(outside(v, joined(allowed)));
            result = -1;
        }
    }
    return result;
}

// ---- Numbers from a list --------------------------------------------------------------------

NRipValidatorVectorInt::NRipValidatorVectorInt(const char* element, const char* attribute,
                                               int flags, const int* const* list,
                                               const NException& exception)
    : NRipValidator(element, attribute, flags, exception)
{
    // The list holds pointers rather than numbers so that a null can end it while 0 stays usable
    // as an allowed value. The numbers themselves are copied.
    for (const int* const* item = list; item && *item; ++item)
        allowed.push_back(**item);
}

NRipValidatorVectorInt::~NRipValidatorVectorInt() = default;

int NRipValidatorVectorInt::Validate(NDataContainer* data)
{
    std::string v;
    if (int read = _readText(data, v, true); read <= 0)
        return read;
    const int n = NString::IntValue(v);
    // A number outside int must not match by way of whatever `n` became, so it is refused for
    // every allowed value.
    const bool past = NRipValidator::pastInt(v);
    std::vector<std::string> texts;
    for (int32_t a : allowed) {
        if (a == n && !past)
            return 0;
        // Texts are gathered while searching and used only if nothing matches; by then the list is
        // complete, as in "5 [1, 2]".
        texts.push_back(NString::StringWithInt(a));
    }
    _report(outside(v, joined(texts)));
    return -1;
}

NRipValidatorVectorDouble::NRipValidatorVectorDouble(const char* element, const char* attribute,
                                                     int flags, const double* const* list,
                                                     const NException& exception)
    : NRipValidator(element, attribute, flags, exception)
{
    for (const double* const* item = list; item && *item; ++item)
        allowed.push_back(**item);
}

NRipValidatorVectorDouble::~NRipValidatorVectorDouble() = default;

int NRipValidatorVectorDouble::Validate(NDataContainer* data)
{
    std::string v;
    if (int read = _readText(data, v, true); read <= 0)
        return read;
    const double n = NString::DoubleValue(v);
    std::vector<std::string> texts;
    for (double a : allowed) {
        // The comparison is exact, with no tolerance: the text has to read as the very same double
        // as the listed number.
        if (a == n)
            return 0;
        texts.push_back(NString::StringWithDouble(a, 2));
    }
    _report(outside(v, joined(texts)));
    return -1;
}

// ---- File names -----------------------------------------------------------------------------

NRipValidatorFileName::NRipValidatorFileName(const char* element, const char* attribute,
                                             int flags, const NFile& file,
                                             const NException& exception)
    : NRipValidator(element, attribute, flags, exception), file(file)
{
}

NRipValidatorFileName::~NRipValidatorFileName() = default;

int NRipValidatorFileName::Validate(NDataContainer* data)
{
    std::string v;
    if (int read = _readText(data, v, true); read <= 0)
        return read;
    // Without the file-exists bit only the not-empty rule applies. An empty name that got past
    // that rule is accepted and never looked up on disk.
    if (!v.empty() && (flags & kValidatorFileExists)) {
        NFile named(v, 4);
        if (!named.Exists()) {
            // Reported with its own exception type and the path as the file object gives it,
            // instead of the entry's exception.
            _report(QorNotFoundFileException(named.Path(),
                                             QorNotFoundFileException::eCode));
            return -1;
        }
    }
    return 0;
}
