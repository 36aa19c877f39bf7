// ColorFileImport.cpp (qormatch_model)

#include "ColorFileImport.h"

#include "AlertPresenter.h"
#include "Defaults.h"
#include "FilePanel.h"
#include "IT8Context.h"
#include "LDCValueTransformers.h"
#include "Logger.h"
#include "TextFormat.h"
#include "qorMatchDocument.h"

#include <lcms2.h>
#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <locale.h>
#include <map>

namespace {

// Sheets claiming more sets than lcms will hold are read no further.
const int kMaxSets = 0x7FFE;
// A colour file that gives no colours.
const int kNoColoursError = 259;

// A sheet read by lcms in a context of its own, which keeps what lcms reported.
class IT8Reading
{
public:
    // The size is narrowed to 32 bits here, so a caller must bound it first; rowsOfCIT3 does so on
    // both the given and the prepared bytes.
    explicit IT8Reading(const std::vector<uint8_t>& data)
    {
        if (mLcms.context())
            mLcms.adopt(cmsIT8LoadFromMem(mLcms.context(), data.data(),
                                          cmsUInt32Number(data.size())));
    }

    cmsHANDLE handle() const { return mLcms.handle(); }
    // What lcms said, as " (…)", or nothing.
    std::string said() const
    {
        return mLcms.error().empty() ? std::string() : " (" + mLcms.error() + ")";
    }

private:
    IT8Context mLcms;
};

std::string upper(std::string text)
{
    for (char& c : text)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Empty parts are kept, so "a;b;" gives "a", "b" and "". There is at least one part even for an
// empty text, which lets callers use back() on the result without a check.
std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos
                                                                  : at - start));
        if (at == std::string::npos)
            return parts;
        start = at + 1;
    }
}

bool endsWith(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Lab numbers from LAB32 stops, inks and row tables pass through these two before they are put in
// a record. Plain LAB stops do not; readGradient divides those by 255 instead.
float storedL(double v) { return LDCFloatToPercentageTransformer().reverseTransformedValue(float(v)); }
float storedAB(double v) { return LDCFloatTo127Transformer().reverseTransformedValue(float(v)); }

std::string extensionOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    // A dot in a folder name is no extension: in "/a.b/file" the last dot comes before the last
    // slash, so the result is empty.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    return path.substr(dot + 1);
}

// ---- XML ------------------------------------------------------------------------------------

// The text of an element and its descendants, in document order. Walked without recursion:
// the nesting of a file has no limit.
std::string textOf(const pugi::xml_node& node)
{
    std::string text;
    pugi::xml_node at = node.first_child();
    while (at) {
        if (at.type() == pugi::node_pcdata || at.type() == pugi::node_cdata)
            text += at.value();
        // Steps down only into an element that has children. An empty element falls through to the
        // climb below, just as a text node does.
        if (at.type() == pugi::node_element && at.first_child()) {
            at = at.first_child();
            continue;
        }
        // Climbs until a node has a next sibling or the start is reached. For <G>a<i>b</i>c</G>,
        // "b" has no sibling, so the walk goes up to <i> and on to "c"; from "c" it climbs to <G>
        // and ends with "abc".
        while (at && at != node && !at.next_sibling())
            at = at.parent();
        // Stopping at the start node matters: going on to its sibling would add the text of
        // neighbouring elements.
        if (!at || at == node)
            break;
        at = at.next_sibling();
    }
    return text;
}

// DownloadError means that loadXML has already told the user, so callers give up without a second
// message. Failed has been shown to nobody.
enum class XMLLoad { Parsed, Failed, DownloadError };

// Only the predefined entities and character references are decoded: a document type
// declaration is skipped and nothing it declares is expanded.
XMLLoad loadXML(pugi::xml_document& xml, const std::vector<uint8_t>& data)
{
    // parse_default drops text nodes made only of white space; parse_ws_pcdata keeps them, so
    // textOf returns such text too.
    const unsigned options = pugi::parse_default | pugi::parse_ws_pcdata;
    if (!xml.load_buffer(data.data(), data.size(), options, pugi::encoding_auto))
        return XMLLoad::Failed;
    const pugi::xml_node root = xml.document_element();
    if (!root)
        return XMLLoad::Failed;
    const std::string name = root.name();
    // A root of this name carries a message in place of colours, although the XML itself is well
    // formed. Its text is shown and the file is refused.
    if (name == "errorMessage" || name == "ErrorMessage") {
        runAlert(AlertStyle::Warning, "Download error",
                 "Sorry, there was one error: '" + textOf(root) + "'", {"OK"});
        return XMLLoad::DownloadError;
    }
    return XMLLoad::Parsed;
}

// Text and comments between the tags are left out, so positions in this list count elements only.
// The order numbers that the document readers derive from those positions do not shift with a
// file's indentation.
std::vector<pugi::xml_node> elements(const pugi::xml_node& node)
{
    std::vector<pugi::xml_node> list;
    for (pugi::xml_node child : node.children())
        if (child.type() == pugi::node_element)
            list.push_back(child);
    return list;
}

// Reference and measured values start out equal. Measurement 0 marks the record as a reference;
// further measurements carry 1 and up.
DeltaColorRef stopRecord(double order, const std::string& name, float L, float a, float b)
{
    DeltaColorRef record = DeltaColor::create();
    record->setOrder(order);
    record->setMeasurement(0);
    record->setName(name);
    record->setRefL(L);
    record->setRefA(a);
    record->setRefB(b);
    record->setMeasuredL(L);
    record->setMeasuredA(a);
    record->setMeasuredB(b);
    return record;
}

struct Stop
{
    // Kept as text because readGradient compares it with "255" exactly; stopName turns it into an
    // integer for the name.
    std::string position;
    double c1 = 0, c2 = 0, c3 = 0;
};

// Colour text and position of a stop; absent when it lacks either or a component.
std::optional<Stop> parseStop(const std::string& text)
{
    // "50,10,-5@128" splits into "50,10,-5" and "128", which gives c1 = 50, c2 = 10, c3 = -5 and
    // position "128". Further components or a second "@" part are ignored.
    const std::vector<std::string> halves = split(text, '@');
    if (halves.size() < 2)
        return std::nullopt;
    const std::vector<std::string> c = split(halves[0], ',');
    if (c.size() < 3)
        return std::nullopt;
    return Stop{halves[1], TextFormat::leadingNumber(c[0]), TextFormat::leadingNumber(c[1]),
                TextFormat::leadingNumber(c[2])};
}

std::string stopName(const std::string& gradient, size_t stopCount, bool endFlag,
                     const std::string& position)
{
    // The end stop does not count. Two stops of which the last is at 255 leave 2 - 1 = 1, and the
    // colour takes the plain gradient name; three such stops leave 2, and the names become
    // "Name@0", "Name@128". The count is of split parts and is at least 1, so the subtraction
    // cannot wrap.
    if (stopCount - (endFlag ? 1 : 0) < 2)
        return gradient;
    return gradient + "@" + std::to_string(TextFormat::leadingInteger(position));
}

// The colours of one gradient of a colour-box or coloration file, appended to the list.
void readGradient(const pugi::xml_node& gradient, double order, bool upperName,
                  DeltaColorList& list)
{
    // Upper case lets "Lab" and "LAB" compare equal below. The name keeps its case unless the
    // caller asks otherwise.
    std::string space = upper(gradient.attribute("Space").value());
    std::string name = gradient.attribute("GradientName").value();
    if (upperName)
        name = upper(name);
    std::string content = textOf(gradient);
    // This attribute, when there, takes the place of both the element's text and its Space, so a
    // gradient of another space can still be read through it.
    if (const pugi::xml_attribute lab32 = gradient.attribute("GradientAsCIELab32")) {
        content = lab32.value();
        space = "LAB32";
    }
    Logger::shared().log("Gradient Space " + space + " Name " + name + " Content " + content);
    // Such a gradient adds nothing to the list, and the caller goes on with the next one.
    if (space != "LAB" && space != "LAB32") {
        Logger::shared().log("Unsupported gradient Space " + space + " Name " + name
                             + " Content " + content);
        return;
    }
    const std::vector<std::string> stops = split(content, ';');
    const bool endFlag = endsWith(stops.back(), "@255");
    for (const std::string& text : stops) {
        if (text.empty())
            continue;
        const std::optional<Stop> stop = parseStop(text);
        if (!stop) {
            Logger::shared().log("Unreadable gradient stop " + text + " in " + name);
            continue;
        }
        // The stop at the end position gives no record here, whereas readInks keeps it. The
        // comparison is on the text, in line with the endFlag test for "@255".
        if (stop->position == "255")
            continue;
        const std::string colorName = stopName(name, stops.size(), endFlag, stop->position);
        // LAB32 components go through the transformers. Plain LAB components are taken as parts of
        // 255, so 127.5 is stored as 0.5. The stops of one gradient share its order number.
        if (space == "LAB32")
            list.push_back(stopRecord(order, colorName, storedL(stop->c1), storedAB(stop->c2),
                                      storedAB(stop->c3)));
        else
            list.push_back(stopRecord(order, colorName, float(stop->c1 / 255),
                                      float(stop->c2 / 255), float(stop->c3 / 255)));
    }
}

// The inks of an ink-set file, every stop kept, the stops of an ink from the last.
DeltaColorList readInks(const pugi::xml_document& xml)
{
    DeltaColorList list;
    const pugi::xpath_node_set inks = xml.select_nodes("//InkSet/Ink");
    int i = 0;
    for (const pugi::xpath_node& node : inks) {
        const pugi::xml_node ink = node.node();
        const std::string name = ink.attribute("LongName").value();
        const std::string content = ink.attribute("GradientLAB32").value();
        Logger::shared().log("Ink Name " + name + " Content " + content);
        const std::vector<std::string> stops = split(content, ';');
        const bool endFlag = endsWith(stops.back(), "@255");
        // The test comes before the decrement, so k runs from size - 1 down to 0 and the unsigned
        // index is never used below zero.
        for (size_t k = stops.size(); k-- > 0;) {
            if (stops[k].empty())
                continue;
            const std::optional<Stop> stop = parseStop(stops[k]);
            if (!stop) {
                Logger::shared().log("Unreadable gradient stop " + stops[k] + " in " + name);
                continue;
            }
            // Spaces the inks 21 apart: stop 3 of the ink with i = 2 gets 21 * 2 + 3 = 45. The
            // numbers of neighbouring inks stay apart as long as an ink has no more than 21 stops.
            list.push_back(stopRecord(21.0 * i + double(k),
                                      stopName(name, stops.size(), endFlag, stop->position),
                                      storedL(stop->c1), storedAB(stop->c2), storedAB(stop->c3)));
        }
        // Counts inks without a readable stop as well, so the order numbers follow the ink's place
        // in the file.
        ++i;
    }
    return list;
}

// ---- Row tables -----------------------------------------------------------------------------

// Column positions of a header, found without regard to case.
class Columns
{
public:
    explicit Columns(const CSVRow& header)
    {
        // Names are compared whole apart from case: "l" finds "L", but "L*" stays a column of its
        // own. That is what keeps reference and measured columns apart.
        for (size_t i = 0; i < header.size(); ++i)
            mIndex.emplace(upper(header[i]), i);
    }
    std::optional<size_t> find(const char* name) const
    {
        auto found = mIndex.find(upper(name));
        return found == mIndex.end() ? std::nullopt : std::optional<size_t>(found->second);
    }
    // The second name is tried only when the first is absent, so a sheet with both "L" and "LAB_L"
    // is read from "L".
    std::optional<size_t> find(const char* name, const char* second) const
    {
        std::optional<size_t> index = find(name);
        return index ? index : find(second);
    }

private:
    std::map<std::string, size_t> mIndex;   // the first column of a name wins
};

// A field beyond the row's end reads as empty.
const std::string& field(const CSVRow& row, std::optional<size_t> column)
{
    static const std::string empty;
    return column && *column < row.size() ? row[*column] : empty;
}

std::optional<double> number(const CSVRow& row, std::optional<size_t> column)
{
    const std::string& text = field(row, column);
    // An empty cell means no value, which differs from 0: "" leaves the colour component unset,
    // while "0" sets it.
    if (text.empty())
        return std::nullopt;
    return TextFormat::leadingNumber(text);
}

std::optional<float> lightness(const CSVRow& row, std::optional<size_t> column)
{
    const std::optional<double> v = number(row, column);
    return v ? std::optional<float>(storedL(*v)) : std::nullopt;
}

std::optional<float> chroma(const CSVRow& row, std::optional<size_t> column)
{
    const std::optional<double> v = number(row, column);
    return v ? std::optional<float>(storedAB(*v)) : std::nullopt;
}

struct LabColumns
{
    std::optional<size_t> L, a, b;
    // Asks for L and a, not for b. With no b column, chroma() gives nothing and the b value of the
    // record stays absent.
    bool present() const { return L && a; }
};

struct SpectralColumns
{
    std::optional<size_t> first, last;
    bool present() const { return first && last; }
};

// Takes the columns from first to last by position, without looking at the names between them. The
// result is absent only when the columns are; a row that ends early gives fewer values, and a last
// column before the first gives an empty list.
std::optional<std::vector<float>> spectrum(const CSVRow& row, const SpectralColumns& columns)
{
    if (!columns.present())
        return std::nullopt;
    std::vector<float> values;
    for (size_t i = *columns.first; i <= *columns.last && i < row.size(); ++i)
        values.push_back(float(TextFormat::leadingNumber(row[i])));
    return values;
}

void setReference(DeltaColor& record, const CSVRow& row, const LabColumns& lab)
{
    record.setRefL(lightness(row, lab.L));
    record.setRefA(chroma(row, lab.a));
    record.setRefB(chroma(row, lab.b));
}

std::string headerText(const CSVRow& header)
{
    std::string text = "(";
    for (size_t i = 0; i < header.size(); ++i)
        text += (i ? ", " : "") + header[i];
    return text + ")";
}

// Gives the text as UTF-8 and leaves the raw bytes in the second argument. Both are needed: the
// row tables are read from the text, while the XML parser works out the encoding from the bytes
// itself.
std::optional<std::string> readTextFile(const std::string& path, std::vector<uint8_t>& bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        Logger::shared().log("NSError opening " + path);
        return std::nullopt;
    }
    try {
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure& e) {
        // A folder opens but cannot be read.
        bytes.clear();
        Logger::shared().log("NSError opening " + path + ": " + e.what());
        return std::nullopt;
    }
    if (in.bad()) {
        Logger::shared().log("NSError opening " + path);
        return std::nullopt;
    }
    return ParsingExtensions::utf8Text(std::string(bytes.begin(), bytes.end()));
}

std::vector<uint8_t> bytesOf(const std::string& text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

// True when a record holds a colour: Lab values or a spectrum, given or measured. A record's
// spectra read as zeros until set.
bool holdsColour(const DeltaColor& record)
{
    // Being present is not enough for a spectrum; some value must differ from zero. A Lab value
    // counts as soon as it is present, so a colour of 0, 0, 0 is still a colour.
    const auto anyValue = [](const std::optional<std::vector<float>>& spectrum) {
        return spectrum && std::any_of(spectrum->begin(), spectrum->end(),
                                       [](float v) { return v != 0; });
    };
    return record.refL() || record.refA() || record.refB() || record.measuredL()
           || record.measuredA() || record.measuredB() || anyValue(record.refSpectrum())
           || anyValue(record.measuredSpectrum());
}

// Why the records of a text file are no colours, or nothing when some record is one.
std::optional<std::string> noColoursIn(const DeltaColorList& list)
{
    if (list.empty())
        return std::string("it holds no colours");
    for (const DeltaColorRef& record : list)
        if (holdsColour(*record))
            return std::nullopt;
    return std::string("it has no Lab columns (L, a, b) or spectral columns");
}

CSVTable rowsOfText(std::string text)
{
    // Decimal commas become points, so "12,5" reads as 12.5. It follows that a comma cannot
    // separate columns in these files.
    std::replace(text.begin(), text.end(), ',', '.');
    return ParsingExtensions::textRows(text);
}

// A further measurement of the reference: measured from the row, the rest from the reference.
void addMeasurement(DeltaColor& reference, const DeltaColorRef& record)
{
    // The row's values arrive as reference values and are moved to the measured ones first.
    // Setting the reference values further down overwrites them, so this order must stay.
    record->setMeasuredL(record->refL());
    record->setMeasuredA(record->refA());
    record->setMeasuredB(record->refB());
    record->setPrintedL(reference.printedL());
    record->setPrintedA(reference.printedA());
    record->setPrintedB(reference.printedB());
    record->setRefL(reference.refL());
    record->setRefA(reference.refA());
    record->setRefB(reference.refB());
    // The list of improvements may be absent, which counts as none. With two already there, the
    // new record becomes measurement 3.
    const size_t count = reference.improvements() ? reference.improvements()->size() : 0;
    record->setMeasurement(int64_t(count) + 1);
    reference.addImprovement(record);
}

// Compares the record with the given references and returns null when none is closer than the
// maximum or when the record improves on none. The limit is strict: a difference equal to the
// maximum does not match.
DeltaColorRef bestReference(const DeltaColorList& references, const DeltaColor& record, int type,
                            double maximum)
{
    double best = 9999999;
    DeltaColorRef chosen;
    for (const DeltaColorRef& reference : references) {
        const double d = record.deltaEWithDeltaColor(*reference, type);
        if (d < maximum && d < best) {
            best = d;
            double current = reference->delta();
            // A delta of 0 is taken as "nothing measured yet" and replaced by a huge one.
            // Otherwise a fresh reference, whose measured values equal its own, could never be
            // improved on.
            if (current == 0)
                current = 99999;
            if (current > d)
                chosen = reference;
        }
    }
    if (chosen)
        Logger::shared().log("Best Delta Found " + TextFormat::fixed(best, 6));
    return chosen;
}

} // namespace

// ---- Whole documents --------------------------------------------------------------------------

bool ColorFileImport::readFromQorColorBoxDocument(qorMatchDocument& document,
                                                  const std::vector<uint8_t>& data)
{
    pugi::xml_document xml;
    // Refusal comes before the document is touched, so a file that cannot be parsed leaves the
    // references as they were.
    if (loadXML(xml, data) != XMLLoad::Parsed)
        return false;
    const pugi::xml_node root = xml.document_element();
    // A root of this name marks an ink-set file, which has its own layout. The other reader gets
    // the bytes and parses them again from the start.
    if (std::string(root.name()) == "PrintScheme")
        return readFromXMLDocument(document, data);
    DeltaColorList list;
    const std::vector<pugi::xml_node> groups = elements(root);
    for (size_t i = 0; i < groups.size(); ++i) {
        const std::vector<pugi::xml_node> gradients = elements(groups[i]);
        // Groups are 1000 apart: gradient 5 of group 2 gets 2005, counting both from 0. Numbers
        // stay distinct and in file order while a group has no more than 1000 gradients.
        for (size_t j = 0; j < gradients.size(); ++j)
            readGradient(gradients[j], double(i * 1000 + j), false, list);
    }
    document.setReferences(std::move(list));
    return true;
}

// The tree is one level deeper than in a colour-box file: coloration, ColorationItem, Gradient.
// Other elements are passed over, and the names are put in upper case.
bool ColorFileImport::readFromXCMDocument(qorMatchDocument& document,
                                          const std::vector<uint8_t>& data)
{
    pugi::xml_document xml;
    if (loadXML(xml, data) != XMLLoad::Parsed)
        return false;
    DeltaColorList list;
    const std::vector<pugi::xml_node> colorations = elements(xml.document_element());
    for (size_t i = 0; i < colorations.size(); ++i) {
        const std::vector<pugi::xml_node> items = elements(colorations[i]);
        for (size_t j = 0; j < items.size(); ++j) {
            // j has already counted this element, so skipped neighbours leave gaps in the order
            // numbers. Several gradients in one item share a number.
            if (std::string(items[j].name()) != "ColorationItem")
                continue;
            for (const pugi::xml_node& gradient : elements(items[j]))
                if (std::string(gradient.name()) == "Gradient")
                    readGradient(gradient, double(i * 1000 + j), true, list);
        }
    }
    document.setReferences(std::move(list));
    return true;
}

bool ColorFileImport::readFromXMLDocument(qorMatchDocument& document,
                                          const std::vector<uint8_t>& data)
{
    pugi::xml_document xml;
    if (loadXML(xml, data) != XMLLoad::Parsed)
        return false;
    DeltaColorList list = readInks(xml);
    // Separates two kinds of empty result. A file with no ink elements is refused, while one whose
    // inks have no readable stop is accepted with an empty list. The search is repeated only when
    // the list is empty.
    if (list.empty() && xml.select_nodes("//InkSet/Ink").empty())
        return false;
    document.setReferences(std::move(list));
    return true;
}

// ---- Row tables -------------------------------------------------------------------------------

std::optional<CSVTable> ColorFileImport::importFromXML(const std::vector<uint8_t>& data)
{
    // The three outcomes differ for the caller: rows below the header are inks, the header alone
    // means nothing could be read, and no table at all means the user has already seen the error
    // message.
    CSVTable rows{{"ORDER", "NAME", "L", "a", "b"}};
    pugi::xml_document xml;
    switch (loadXML(xml, data)) {
    case XMLLoad::Failed: return rows;
    case XMLLoad::DownloadError: return std::nullopt;
    case XMLLoad::Parsed: break;
    }
    // Turns the records back into text cells so that inks take the same path as text sheets.
    // importMeasurementsWithURL passes the cells through storedL and storedAB again, hence the
    // AsFloat getters here instead of the stored values. The order is always set by stopRecord, so
    // it can be dereferenced.
    for (const DeltaColorRef& record : readInks(xml))
        rows.push_back({std::to_string(int(*record->order())), record->name().value_or(""),
                        TextFormat::fixed(record->refLAsFloat(), 6),
                        TextFormat::fixed(record->refAAsFloat(), 6),
                        TextFormat::fixed(record->refBAsFloat(), 6)});
    return rows;
}

namespace {

// Whether the word equals the keyword, regardless of the case of its letters.
bool isKeyword(const std::vector<uint8_t>& data, size_t start, size_t end, const char* keyword)
{
    size_t k = 0;
    for (; start < end && keyword[k]; ++start, ++k)
        if (std::toupper(data[start]) != keyword[k])
            return false;
    // Both must end together. "BEGIN_DATA_FORMAT" runs past the end of the keyword "BEGIN_DATA"
    // and so does not match it.
    return start == end && !keyword[k];
}

// Stands for an empty data text; no UTF-8 text holds this byte.
const uint8_t kEmptyMark = 0xFF;

// Covers the line ends too, so code that treats lines apart has to test endsLine first, as
// prepareSheet does.
bool separates(uint8_t c) { return c <= ' '; }
bool endsLine(uint8_t c) { return c == '\n' || c == '\r'; }

// Whether the text is a decimal number as a sheet writes one: sign, digits with at most one
// point, and an exponent.
bool isNumber(const uint8_t* begin, const uint8_t* end)
{
    const uint8_t* p = begin;
    if (p < end && (*p == '+' || *p == '-'))
        ++p;
    size_t digits = 0;
    bool point = false;
    // A second point ends the loop, and the final comparison with end then refuses the text.
    for (; p < end && (std::isdigit(*p) || (*p == '.' && !point)); ++p) {
        point = point || *p == '.';
        digits += *p != '.';
    }
    if (digits == 0)
        return false;
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        if (p < end && (*p == '+' || *p == '-'))
            ++p;
        const uint8_t* exponent = p;
        while (p < end && std::isdigit(*p))
            ++p;
        // An exponent mark needs at least one digit after it, so "1e" and "1e+" are words, not
        // numbers.
        if (p == exponent)
            return false;
    }
    return p == end;
}

bool isNumber(const std::string& text)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    return isNumber(bytes, bytes + text.size());
}

// The quote that can enclose the bytes: '"', else '\'', else none (0).
uint8_t quoteFor(const uint8_t* begin, const uint8_t* end)
{
    if (std::find(begin, end, '"') == end)
        return '"';
    return std::find(begin, end, '\'') == end ? '\'' : 0;
}

void append(std::vector<uint8_t>& out, const uint8_t* begin, const uint8_t* end, uint8_t quote)
{
    if (quote)
        out.push_back(quote);
    out.insert(out.end(), begin, end);
    if (quote)
        out.push_back(quote);
}

// A data word as lcms is to read it: a number stays (a leading typographic minus, U+2212, is
// "-"); any other word is put in quotes, so that lcms keeps it whole, letters outside ASCII,
// quotes and "#" inside it included.
void appendDataWord(std::vector<uint8_t>& out, const uint8_t* begin, const uint8_t* end)
{
    static const uint8_t kMinus[] = {0xE2, 0x88, 0x92};
    // The length test comes first so that the fourth byte exists. isNumber accepts a sign of its
    // own, so a sign after the typographic minus has to be ruled out here, or "--5" would be
    // written.
    if (end - begin > 3 && std::equal(kMinus, kMinus + 3, begin) && begin[3] != '-'
        && begin[3] != '+' && isNumber(begin + 3, end)) {
        out.push_back('-');
        out.insert(out.end(), begin + 3, end);
        return;
    }
    append(out, begin, end, isNumber(begin, end) ? 0 : quoteFor(begin, end));
}

// The end of a header line's value: the line's end, less trailing blanks.
size_t valueEnd(const std::vector<uint8_t>& data, size_t start)
{
    size_t end = start;
    while (end < data.size() && !endsLine(data[end]))
        ++end;
    while (end > start && separates(data[end - 1]))
        --end;
    return end;
}

// A sheet made ready for lcms, with the line of each data word.
struct PreparedSheet
{
    std::vector<uint8_t> bytes;
    // One entry for each word or quoted text of the data, in file order. The entry at row * fields
    // + column is therefore the line of that cell, provided each line holds one whole set.
    std::vector<int> dataLines;
};

// The end of a quoted text that starts at i: after its closing quote, or npos when the line
// ends first.
size_t quotedEnd(const std::vector<uint8_t>& data, size_t i)
{
    size_t end = i + 1;
    while (end < data.size() && data[end] != data[i] && !endsLine(data[end]))
        ++end;
    return end < data.size() && data[end] == data[i] ? end + 1 : std::string::npos;
}

// A header value written without quotes in letters outside ASCII (ORIGINATOR Café) is the
// rest of its line, which lcms would refuse: it is put in quotes. Gives where reading goes on.
size_t appendHeaderValue(std::vector<uint8_t>& out, const std::vector<uint8_t>& data,
                         size_t keywordEnd)
{
    const uint8_t* bytes = data.data();
    size_t value = keywordEnd;
    while (value < data.size() && separates(data[value]) && !endsLine(data[value]))
        ++value;
    const size_t last = valueEnd(data, value);
    const auto wide = [](uint8_t b) { return b >= 0x80; };
    const uint8_t quote = quoteFor(bytes + value, bytes + last);
    // The test for an empty value must stay first: at the end of the data there is no byte at
    // value to look at. Quoted values, comments, plain ASCII and values that no quote can enclose
    // are left to the normal path.
    if (value == last || data[value] == '"' || data[value] == '\'' || data[value] == '#'
        || !std::any_of(bytes + value, bytes + last, wide) || !quote)
        return keywordEnd;
    out.insert(out.end(), bytes + keywordEnd, bytes + value);
    append(out, bytes + value, bytes + last, quote);
    return last;
}

// Copies the sheet while tracking whether it is in the header, the field list or the data, and
// rewrites mostly data words. A data line A1 "" 5 comes out as "A1", the mark in quotes, and 5,
// with three entries for that line in dataLines. Line ends are copied unchanged, so line numbers
// agree with the given file.
PreparedSheet prepareSheet(const std::vector<uint8_t>& data)
{
    PreparedSheet sheet;
    std::vector<uint8_t>& out = sheet.bytes;
    out.reserve(data.size() + data.size() / 4);
    enum class Part { Header, Format, Data } part = Part::Header;
    int line = 1;
    bool lineStart = true;
    const uint8_t* bytes = data.data();
    const size_t n = data.size();
    size_t i = 0;
    // Copies from the reading position up to end unchanged and moves there. It clears lineStart,
    // so the branch for line ends has to set it again afterwards.
    const auto copyTo = [&](size_t end) {
        out.insert(out.end(), bytes + i, bytes + end);
        i = end;
        lineStart = false;
    };
    while (i < n) {
        const uint8_t c = data[i];
        if (endsLine(c)) {
            // A carriage return with a line feed is one line end, not two; either byte alone
            // counts as one as well. Counting the pair twice would put the wrong line in messages.
            const bool pair = c == '\r' && i + 1 < n && data[i + 1] == '\n';
            copyTo(i + (pair ? 2 : 1));
            ++line;
            lineStart = true;
            continue;
        }
        // lineStart stays as it is, so an indented first word still counts as the line's keyword.
        if (separates(c)) {
            out.push_back(c);
            ++i;
            continue;
        }
        // A quoted text; in the data a quote that its line does not close belongs to the word
        // it begins, elsewhere lcms reads it to the line's end.
        const bool quote = c == '"' || c == '\'';
        const size_t quoted = quote ? quotedEnd(data, i) : std::string::npos;
        if (quoted != std::string::npos && part == Part::Data) {
            sheet.dataLines.push_back(line);
            // lcms reads an empty text as the text before it: it gets a mark instead.
            if (quoted == i + 2) {
                // Double quotes are written whichever kind the sheet used. The position moves past
                // the original, since copyTo would copy the empty text itself.
                out.insert(out.end(), {'"', kEmptyMark, '"'});
                i = quoted;
            } else {
                copyTo(quoted);
            }
            continue;
        }
        if (quote && part != Part::Data) {
            copyTo(quoted != std::string::npos ? quoted : valueEnd(data, i));
            continue;
        }
        // Reached only when "#" starts a word. Inside a data word it is part of the word, so "a#b"
        // is one value.
        if (c == '#') {
            copyTo(valueEnd(data, i));
            continue;
        }
        // In the data a word runs to the next blank; elsewhere lcms ends it at a quote or a
        // comment too.
        size_t end = i;
        while (end < n && !separates(data[end])
               && (part == Part::Data
                   || (data[end] != '"' && data[end] != '\'' && data[end] != '#')))
            ++end;
        // Must be taken before the part changes and before copyTo clears lineStart. Leaving the
        // data does not count as a keyword with a value.
        const bool keyword = lineStart && part != Part::Data;
        // The section words are looked for before data words, or END_DATA would be stored as a
        // value. In quotes the same word has already been taken as data further up.
        if (isKeyword(data, i, end, "BEGIN_DATA"))
            part = Part::Data;
        else if (isKeyword(data, i, end, "END_DATA") || isKeyword(data, i, end, "END_DATA_FORMAT"))
            part = Part::Header;
        else if (isKeyword(data, i, end, "BEGIN_DATA_FORMAT"))
            part = Part::Format;
        else if (part == Part::Data) {
            sheet.dataLines.push_back(line);
            appendDataWord(out, bytes + i, bytes + end);
            i = end;
            continue;
        }
        copyTo(end);
        // Only a line's first word outside the data can have a header value after it. BEGIN_DATA
        // and BEGIN_DATA_FORMAT have changed the part by now and are left out.
        if (keyword && part == Part::Header)
            i = appendHeaderValue(out, data, end);
    }
    return sheet;
}

// Gives a header row and one row for each set, or an empty table with the reason filled in. One
// bad cell or line refuses the whole sheet; no partial table is returned.
CSVTable rowsOfCIT3(const std::vector<uint8_t>& given, std::string& reason)
{
    constexpr size_t kLargest = 0x7FFFFFFF;
    if (given.empty() || given.size() > kLargest) {
        reason = given.empty() ? "the file is empty" : "the file is too large";
        return {};
    }
    const PreparedSheet prepared = prepareSheet(given);
    const std::vector<uint8_t>& data = prepared.bytes;
    // Checked a second time because quotes and marks can make the prepared sheet longer than the
    // given one.
    if (data.size() > kLargest) {
        reason = "the file is too large";
        return {};
    }
    // lcms parses and re-formats numbers with the C library: read under the C conventions.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
    // uselocale changes only the calling thread, so other threads keep their number format.
    const locale_t previous = uselocale(c);
    // Puts the thread's locale back on each of the returns below. It is declared before the lcms
    // sheet, so the sheet is released first, still under the C conventions.
    struct Restore
    {
        locale_t previous;
        ~Restore() { uselocale(previous); }
    } restore{previous};
    IT8Reading sheet(data);
    cmsHANDLE it8 = sheet.handle();
    // lcms reads on past some faults it reports (a word it cannot read ends the header):
    // what it reported is the reason, whatever it kept.
    if (!it8 || !sheet.said().empty()) {
        reason = "it is not a CGATS sheet that can be read" + sheet.said();
        return {};
    }
    CSVTable rows;
    const char* sets = cmsIT8GetProperty(it8, "NUMBER_OF_SETS");
    // A missing or negative count reads as 0. The announced number is kept apart from the capped
    // count because the message at the end reports what the sheet claims.
    const int announced = sets ? std::max(0, TextFormat::leadingInteger(sets)) : 0;
    const int count = std::min(kMaxSets, announced);
    const int L = cmsIT8FindDataFormat(it8, "LAB_L");
    const int a = cmsIT8FindDataFormat(it8, "LAB_A");
    const int b = cmsIT8FindDataFormat(it8, "LAB_B");
    if (L < 0 || a < 0 || b < 0) {
        reason = cmsIT8FindDataFormat(it8, "XYZ_X") >= 0
                     ? "its colours are given only as XYZ; Lab fields (LAB_L, LAB_A, LAB_B) "
                       "are needed"
                     : "it has no Lab fields (LAB_L, LAB_A, LAB_B)";
        return {};
    }
    const int id = cmsIT8FindDataFormat(it8, "SAMPLE_ID");
    const int name = cmsIT8FindDataFormat(it8, "SAMPLE_NAME");
    // The spectral fields come in two spellings, with and without "NM", and each end of the range
    // is looked up on its own. Without both ends the sheet is read for Lab only.
    int first = cmsIT8FindDataFormat(it8, "SPECTRAL_380");
    if (first < 0)
        first = cmsIT8FindDataFormat(it8, "SPECTRAL_NM380");
    int last = cmsIT8FindDataFormat(it8, "SPECTRAL_730");
    if (last < 0)
        last = cmsIT8FindDataFormat(it8, "SPECTRAL_NM730");
    const bool spectral = first >= 0 && last >= 0;
    CSVRow header{"ORDER", "NAME", "L", "a", "b"};
    if (spectral)
        for (int nm = 380; nm <= 730; nm += 10)
            header.push_back("SPECTRAL_" + std::to_string(nm));
    rows.push_back(std::move(header));
    // A missing cell reads as empty.
    auto text = [&](int row, int column) {
        const char* cell = cmsIT8GetDataRowCol(it8, row, column);
        // The cast matters where char is signed: the mark 0xFF would then be -1 and never equal.
        // The second byte must end the text, so only the mark standing alone counts as empty.
        const bool empty = !cell || (uint8_t(cell[0]) == kEmptyMark && !cell[1]);
        return std::string(empty ? "" : cell);
    };
    // An empty value is absent; one that is no number refuses the sheet, naming its line and
    // field.
    char** fieldNames = nullptr;
    const int named = cmsIT8EnumDataFormat(it8, &fieldNames);
    // A failed lookup gives no positive count; 1 keeps the word arithmetic in value() usable.
    const int fields = std::max(1, named);
    // lcms reads values across line ends, so a line with too few or too many values would shift
    // every set after it: each data line must hold one whole set.
    if (named > 0) {
        const std::vector<int>& lines = prepared.dataLines;
        for (size_t start = 0, end = 0; start < lines.size(); start = end) {
            while (end < lines.size() && lines[end] == lines[start])
                ++end;
            if (end - start != size_t(named)) {
                reason = "line " + std::to_string(lines[start]) + " holds "
                         + std::to_string(end - start) + " values where the format names "
                         + std::to_string(named);
                return {};
            }
        }
    }
    std::string notANumber;
    auto value = [&](int row, int column) {
        const char* cell = cmsIT8GetDataRowCol(it8, row, column);
        if (!cell || !*cell || (uint8_t(cell[0]) == kEmptyMark && !cell[1]))
            return std::string();
        if (!isNumber(std::string(cell))) {
            // Only the first bad cell is kept, so the message names the earliest one read. The row
            // loop checks for it after each row.
            if (notANumber.empty()) {
                // With 5 fields, row 2 and column 3 give word 2 * 5 + 3 = 13, the fourteenth word
                // of the data.
                const size_t word = size_t(row) * size_t(fields) + size_t(column);
                const std::string field = fieldNames && column < fields && fieldNames[column]
                                              ? fieldNames[column]
                                              : std::to_string(column + 1);
                notANumber = (word < prepared.dataLines.size()
                                  ? "line " + std::to_string(prepared.dataLines[word])
                                  : "set " + std::to_string(row + 1))
                             + ", field " + field + ": \"" + cell + "\" is not a number";
            }
            return std::string();
        }
        return TextFormat::fixed(cmsIT8GetDataRowColDbl(it8, row, column), 6);
    };
    bool anyColour = false;
    for (int n = 0; n < count; ++n) {
        CSVRow row;
        // Without a SAMPLE_ID the sets are numbered from 0, and without a SAMPLE_NAME they are
        // called "NAME_0", "NAME_1" and so on.
        row.push_back(id >= 0 ? text(n, id) : std::to_string(n));
        row.push_back(name >= 0 ? text(n, name) : "NAME_" + std::to_string(n));
        row.push_back(value(n, L));
        row.push_back(value(n, a));
        row.push_back(value(n, b));
        // Only the three Lab cells count here; a sheet with nothing but spectral values in its
        // sets is refused below.
        anyColour = anyColour || !row[2].empty() || !row[3].empty() || !row[4].empty();
        // The spectral fields are taken in the sheet's own column order. When the last stands
        // before the first, the rows carry no spectral cells and later read as empty.
        if (spectral && last >= first)
            for (int column = first; column <= last; ++column)
                row.push_back(value(n, column));
        if (!notANumber.empty()) {
            reason = notANumber;
            return {};
        }
        rows.push_back(std::move(row));
    }
    // Sets announced without their data are no colours.
    if (!anyColour) {
        reason = count == 0 ? "it holds no colours"
                            : "it announces " + std::to_string(announced)
                                  + " colours but holds no data for them";
        return {};
    }
    return rows;
}

} // namespace

// The reason may be null. When given, it is overwritten on each call and is empty after a success.
CSVTable ColorFileImport::importFromCIT3(const std::vector<uint8_t>& data, std::string* reason)
{
    std::string why;
    CSVTable rows = rowsOfCIT3(data, why);
    if (reason)
        *reason = why;
    return rows;
}

// Turns a table into references. Rows with measurement 0 become references; others are attached as
// improvements to an earlier row of the same name. A table with only a header gives an empty list.
DeltaColorList ColorFileImport::referencesFromRows(const CSVTable& rows)
{
    DeltaColorList list;
    if (rows.empty())
        return list;
    const Columns columns(rows[0]);
    const std::optional<size_t> orderColumn = columns.find("ORDER");
    const std::optional<size_t> nameColumn = columns.find("NAME");
    const std::optional<size_t> measurementColumn = columns.find("MEASUREMENT");
    const LabColumns reference{columns.find("L", "LAB_L"), columns.find("a", "LAB_A"),
                               columns.find("b", "LAB_B")};
    // The three groups differ by name alone: "L" for the reference, "L*" for the measured and "pL"
    // for the printed value.
    const LabColumns measured{columns.find("L*"), columns.find("a*"), columns.find("b*")};
    const LabColumns printed{columns.find("pL"), columns.find("pA"), columns.find("pB")};
    const SpectralColumns spectral{columns.find("SPECTRAL_380"), columns.find("SPECTRAL_730")};
    int counter = 0;
    list.reserve(rows.size() - 1);
    for (size_t r = 1; r < rows.size(); ++r) {
        const CSVRow& row = rows[r];
        DeltaColorRef record = DeltaColor::create();
        if (orderColumn) {
            const std::string& text = field(row, orderColumn);
            if (!text.empty())
                record->setOrder(TextFormat::leadingInteger(text));
        } else {
            record->setOrder(counter++);
        }
        // Without ORDER the counter has already moved on, so when NAME is missing too, the first
        // row has order 0 and the name "1".
        record->setName(nameColumn ? field(row, nameColumn) : std::to_string(counter));
        const int64_t measurement = TextFormat::leadingInteger(field(row, measurementColumn));
        record->setMeasurement(measurement);
        if (reference.present())
            setReference(*record, row, reference);
        if (spectral.present())
            record->setRefSpectrum(spectrum(row, spectral));
        bool hasDelta = false;
        if (measured.present()) {
            record->setMeasuredL(lightness(row, measured.L));
            record->setMeasuredA(chroma(row, measured.a));
            record->setMeasuredB(chroma(row, measured.b));
            // Has to come after setReference and the measured values, since both sides of the
            // difference must be in place.
            hasDelta = record->delta() != 0;
        }
        if (printed.present()) {
            record->setPrintedL(lightness(row, printed.L));
            record->setPrintedA(chroma(row, printed.a));
            record->setPrintedB(chroma(row, printed.b));
        }
        if (measurement != 0) {
            // Searches only the rows read so far, so a reference must stand above its
            // measurements. A measurement without one is logged and left out.
            auto owner = std::find_if(list.begin(), list.end(), [&](const DeltaColorRef& other) {
                return other->name() == record->name();
            });
            if (owner == list.end())
                Logger::shared().log("Not found");
            else
                (*owner)->addImprovement(record);
            continue;
        }
        if (hasDelta) {
            // The copy must be made before the measured values are reset. For a row with L 50 and
            // L* 52, measurement 1 keeps the 52, while the reference itself goes back to a
            // measured value equal to its own 50.
            DeltaColorRef first = record->copy();
            first->setMeasurement(1);
            record->addImprovement(first);
            record->setMeasuredL(record->refL());
            record->setMeasuredA(record->refA());
            record->setMeasuredB(record->refB());
        }
        list.push_back(record);
    }
    return list;
}

// ---- Reader table ----------------------------------------------------------------------------

void ColorFileImport::registerReaders()
{
    // The two XML readers do not fill in the error; their false is the whole answer. The text and
    // CGATS readers below give a reason with it.
    qorMatchDocument::setForeignReader(
        "qorColorBoxDocumentType",
        [](qorMatchDocument& document, const std::vector<uint8_t>& data, const std::string&,
           DocumentError&) { return readFromQorColorBoxDocument(document, data); });
    qorMatchDocument::setForeignReader(
        "XCMDocumentType",
        [](qorMatchDocument& document, const std::vector<uint8_t>& data, const std::string&,
           DocumentError&) { return readFromXCMDocument(document, data); });
    // The text arrives as UTF-8, its commas made points.
    qorMatchDocument::setForeignReader(
        "CSVDocumentType",
        [](qorMatchDocument& document, const std::vector<uint8_t>& data, const std::string&,
           DocumentError& error) {
            const std::string text(data.begin(), data.end());
            DeltaColorList list = referencesFromRows(ParsingExtensions::textRows(text));
            // Checked before setReferences, so a text without colours does not empty the document.
            if (const std::optional<std::string> reason = noColoursIn(list)) {
                error = {kNoColoursError,
                         "No colours were read from the text file: " + *reason + "."};
                return false;
            }
            document.setReferences(std::move(list));
            return true;
        });
    qorMatchDocument::setForeignReader(
        "TI3DocumentType",
        [](qorMatchDocument& document, const std::vector<uint8_t>& data, const std::string&,
           DocumentError& error) {
            std::string reason;
            const CSVTable rows = importFromCIT3(
                bytesOf(ParsingExtensions::utf8Text(std::string(data.begin(), data.end()))),
                &reason);
            // An empty table is the sign of refusal; a sheet that was read has its header and at
            // least one row.
            if (rows.empty()) {
                error = {kNoColoursError, "No colours were read from the CGATS sheet: " + reason
                                              + "."};
                return false;
            }
            document.setReferences(referencesFromRows(rows));
            return true;
        });
}

// ---- Into an open document -------------------------------------------------------------------

void ColorFileImport::importMeasurements(qorMatchDocument& document, FilePanel& panel)
{
    FilePanelRequest request;
    request.extensions = {"txt", "csv", "ti3", "printed", "xml"};
    panel.begin(request, [&document](int returnCode, const std::string& path) {
        if (returnCode == 1)
            importMeasurementsWithURL(document, path, false);
    });
}

void ColorFileImport::findBetterMeasurements(qorMatchDocument& document, FilePanel& panel)
{
    FilePanelRequest request;
    // Ink-set files are not offered here, unlike in importMeasurements. The last argument of the
    // call below asks for matching by colour instead of by name.
    request.extensions = {"txt", "csv", "ti3", "printed"};
    panel.begin(request, [&document](int returnCode, const std::string& path) {
        if (returnCode == 1)
            importMeasurementsWithURL(document, path, true);
    });
}

// Reads the file into one kind of table, whatever its format, and then files each row: as a new
// reference, as a measurement of one found by name or by colour difference, or as printed values.
// With bestMatch no reference is ever added.
void ColorFileImport::importMeasurementsWithURL(qorMatchDocument& document,
                                                const std::string& path, bool bestMatch)
{
    std::vector<uint8_t> bytes;
    const std::optional<std::string> text = readTextFile(path, bytes);
    CSVTable rows = text ? rowsOfText(*text) : CSVTable();
    std::string reason = text ? "it holds no colours" : "it cannot be read";
    // The first cell tells a CGATS or CTI3 sheet from a plain table, so "CGATS.17" matches by its
    // start. The sheet is then read from the original text, not from the rows, whose commas have
    // been changed.
    if (!rows.empty() && !rows[0].empty()
        && (rows[0][0].rfind("CTI3", 0) == 0 || rows[0][0].rfind("CGAT", 0) == 0))
        rows = importFromCIT3(bytesOf(*text), &reason);
    const std::string extension = extensionOf(path);
    if (extension == "xml") {
        // Takes the raw bytes, so pugixml can detect the encoding itself.
        std::optional<CSVTable> inks = importFromXML(bytes);
        // loadXML has already shown the message, so a second alert would repeat it.
        if (!inks)
            return;
        rows = std::move(*inks);
        reason = "it holds no inks that can be read";
    }
    // Holds the reason by reference, so it reports the text as it stands at the time of the call,
    // including the one set further down.
    const auto noColours = [&] {
        runAlert(AlertStyle::Warning, "No colours were imported.",
                 "No colours were read from \"" + path + "\": " + reason + ".", {"OK"});
    };
    if (rows.size() < 2) {
        noColours();
        return;
    }
    Logger::shared().log("Header " + headerText(rows[0]));
    const Columns columns(rows[0]);
    const std::optional<size_t> orderColumn = columns.find("ORDER", "CODE");
    const std::optional<size_t> nameColumn = columns.find("NAME");
    const LabColumns lab{columns.find("L", "LAB_L"), columns.find("a", "LAB_A"),
                         columns.find("b", "LAB_B")};
    const SpectralColumns spectral{columns.find("SPECTRAL_380"), columns.find("SPECTRAL_730")};
    if (!lab.present() && !spectral.present()) {
        reason = "it has no Lab columns (L, a, b) or spectral columns";
        noColours();
        return;
    }
    const bool printedMode = extension == "printed";
    const int type = int(Defaults::standard().integerForKey("deltaEType"));
    const double maximum = Defaults::standard().doubleForKey("maximumDeltaE");
    // Taken once before the loop. If it were asked again for each row, the first row added would
    // turn the rest into measurements.
    const bool wasEmpty = document.references().empty();

    int counter = 0;
    for (size_t r = 1; r < rows.size(); ++r) {
        const CSVRow& row = rows[r];
        DeltaColorRef record = DeltaColor::create();
        if (orderColumn) {
            const std::string& orderText = field(row, orderColumn);
            if (!orderText.empty())
                record->setOrder(TextFormat::leadingInteger(orderText));
        } else {
            record->setOrder(counter++);
        }
        // Set even when there is no name column, then as an empty text, so the name can be
        // dereferenced for the lookup below.
        record->setName(field(row, nameColumn));
        if (lab.present())
            setReference(*record, row, lab);
        // Here the spectrum counts as measured, whereas referencesFromRows stores it as the
        // reference's own.
        if (spectral.present())
            record->setMeasuredSpectrum(spectrum(row, spectral));

        if (wasEmpty) {
            // With no references there is nothing to improve on, so a search for better
            // measurements leaves an empty document empty.
            if (!bestMatch) {
                DeltaColorList list = document.references();
                list.push_back(record);
                document.setReferences(std::move(list));
            }
            continue;
        }
        if (bestMatch) {
            if (DeltaColorRef chosen = bestReference(document.references(), *record, type,
                                                     maximum))
                addMeasurement(*chosen, record);
            continue;
        }
        const DeltaColorRef reference = document.referenceWithName(*record->name());
        if (!reference) {
            // Works on a copy of the list and hands it back through setReferences, so the document
            // itself takes in the change.
            DeltaColorList list = document.references();
            list.push_back(record);
            document.setReferences(std::move(list));
        } else if (printedMode) {
            // Printed values replace those of the reference directly; the record is not kept and
            // no measurement is added.
            reference->setPrintedL(record->refL());
            reference->setPrintedA(record->refA());
            reference->setPrintedB(record->refB());
        } else {
            addMeasurement(*reference, record);
        }
    }
    // Done once after the last row. The listeners, the table and the calculation thus see the
    // finished list, not each step of the import.
    document.announce("references");
    document.views().reloadReferencesTable();
    document.calculateMeasurements();
}
