// NRipHalftoneTransform.cpp (qorRipEngine)

#include "NRipHalftoneTransform.h"

#include "NRUrl.h"
#include "NRipTransformKind.h"
#include "NRipTransformManager.h"

#include "NDataContainer.h"
#include "NDataContainerArray.h"
#include "NErrorHandler.h"
#include "NRipValidationManager.h"
#include "NRipValidator.h"
#include "NStringTokenizer.h"
#include "QorHalftone.h"
#include "QorVImage.h"

#include <cfloat>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

// Screens an image by building one htCfgCh record per band and passing them all to qorHalftone.
// Attributes travel from the element through _setData into NRasterType, first for the main screen
// and then for each child, which starts as a copy of it. _link turns these into records with
// fillRecord and may encode the screened image afterwards. _fromThisToDataContainer goes the other
// way, from a raster type to attributes. The records hold bare pointers to level tables, so the
// tables have to be kept until the screening call has been made.
QOR_IMPLEMENT_CREATABLE_CLASS(NRipHalftoneTransform, NRipTransform)
QOR_IMPLEMENT_TRANSFORM_EXCEPTION(NRipHalftoneTransformException, "Halftone transformation error")

namespace
{

// Each list ends in a null pointer, so a new name goes before it.
const char* const sType[] = {"AM", "FM", nullptr};
const char* const sShape[] = {"round", "line", "diamond", "euclidean", "cross", "lineX", "lineY",
    "double", "cosineDot", "doubleDot", "invertedDouble", "invertedDoubleDot",
    "invertedSimpleDot", "rhomboid", "square", "psDiamond", nullptr};
const char* const sVariant[] = {"matrix", "matrix2", "matrix3", "matrix4", "randomFM",
    "mixedMatrix", "accumatrix", nullptr};

const std::pair<double, double> kPositive(0, DBL_MAX);
const std::pair<double, double> kAnyReal(-DBL_MAX, DBL_MAX);
const std::pair<int, int> kCount(0, 2147483647);

const int kReserved = kValidatorReserved;
const int kRequired = kValidatorRequired | kValidatorReserved;
const int kFile = kValidatorNotEmpty | kValidatorFileExists | kValidatorReserved;

QorOutOfRangeException outOfRange()
{
    return QorOutOfRangeException(QorOutOfRangeException::eCode);
}

QorArgumentNotValidException notValid()
{
    return QorArgumentNotValidException(QorArgumentNotValidException::eCode);
}

// A 32-bit unsigned value widened with its sign, as the screen records keep it.
uint64_t widened(unsigned int value)
{
    // The step through int32_t copies bit 31 into the upper half: 5 stays 5, but 0xFFFFFFFF
    // becomes 0xFFFFFFFFFFFFFFFF.
    return uint64_t(int64_t(int32_t(value)));
}

bool attribute(NDataContainer* element, const char* name, std::string& value)
{
    // _setData reuses one string for all its lookups, so the text of the previous attribute is
    // dropped before the next is read.
    value.clear();
    return element->GetMainAttributeByName(name, value);
}

const char* flagText(bool value)
{
    return value ? "true" : "false";
}

// The link's copy of one level table, or null when the raster type has none of its length.
double* tableCopy(const NRasterType& r, int which, std::vector<std::unique_ptr<double[]>>& keep)
{
    const double* table = r.Table(which);
    if (!table || r.levels <= 0)
        return nullptr;
    // The record gets a bare pointer while `keep` owns the block. When the vector grows it moves
    // the owners but not the arrays, so pointers handed out earlier stay valid.
    keep.emplace_back(new double[size_t(r.levels)]);
    std::memcpy(keep.back().get(), table, sizeof(double) * size_t(r.levels));
    return keep.back().get();
}

// Fills `c` from `r`; the screen type and the band are the caller's.
void fillRecord(htCfgCh& c, const NRasterType& r, std::vector<std::unique_ptr<double[]>>& keep)
{
    const std::string curve = r.curvePath.Data(4);
    // A path as long as the field is refused too, because the last byte is needed for the
    // terminating zero.
    if (curve.size() >= sizeof(c.curve))
        throw NRipHalftoneTransformException("Halftone transform error. Curve path too long");
    c.shape = r.shape;
    c.variant = r.variant;
    c.frecuency = r.frequency;
    c.angle = r.angle;
    c.cell = r.cell;
    c.levels = r.levels;
    if (!curve.empty()) {
        // A band's record can be filled twice, first from the main screen and then from its own.
        // Clearing the field removes the tail of a longer earlier path, so "abc" written over
        // "abcdef" doesn't end as "abcdef", and it also supplies the terminator.
        std::memset(c.curve, 0, sizeof(c.curve));
        std::memcpy(c.curve, curve.data(), curve.size());
    }
    c.curveIndex = r.curveIndex;
    c.seamless = r.seamless ? 1 : 0;
    c.smoothness = r.smoothness;
    c.dotgainFM = r.dotgainFM;
    c.flagsFM = int64_t(r.flagsFM);
    c.mtxFlags = int64_t(r.mtxFlags);
    c.mtxOffsetX = r.mtxOffsetX;
    c.mtxOffsetY = r.mtxOffsetY;
    c.normalized = r.normalized ? 1 : 0;
    c.gap = 0;
    c.enhanceLevels = r.enhanceLevels ? 1 : 0;
    c.XLevels = tableCopy(r, 0, keep);
    c.YLevels = tableCopy(r, 1, keep);
    c.DropSizes = tableCopy(r, 2, keep);
    c.mtxHoles = r.mtxHoles;
}

} // namespace

// Rows that hold for both element paths, with KEY as the path. "mtxHoles" is limited to 0 to 50
// because it is a percentage here; _setData divides it by 100, so the field runs from 0 to 0.5.
#define QOR_HALFTONE_ROWS(KEY)                                                                 \
    {KEY, "shape", kReserved, sShape, notValid()},                                             \
    {KEY, "cell", kReserved, kPositive, outOfRange()},                                         \
    {KEY, "frecuency", kReserved, kPositive, outOfRange()},                                    \
    {KEY, "angle", kReserved, std::pair<double, double>(0, 360), outOfRange()},                \
    {KEY, "seamless", kReserved, sYesNo, notValid()},                                          \
    {KEY, "variant", kReserved, sVariant, notValid()},                                         \
    {KEY, "smoothness", kReserved, kCount, outOfRange()},                                      \
    {KEY, "flagsFM", kReserved, kCount, outOfRange()},                                         \
    {KEY, "dotgainFM", kReserved, kPositive, outOfRange()},                                    \
    {KEY, "mtxFlags", kReserved, kCount, outOfRange()},                                        \
    {KEY, "mtxOffsetX", kReserved, kAnyReal, outOfRange()},                                    \
    {KEY, "mtxOffsetY", kReserved, kAnyReal, outOfRange()},                                    \
    {KEY, "curve", kFile, NFile(), outOfRange()},                                              \
    {KEY, "curveID", kReserved, kCount, outOfRange()},                                         \
    {KEY, "curveIndex", kReserved, kCount, outOfRange()},                                      \
    {KEY, "normalized", kReserved, sYesNo, notValid()},                                        \
    {KEY, "encoded", kReserved, sYesNo, notValid()},                                           \
    {KEY, "mtxHoles", kReserved, std::pair<double, double>(0, 50), outOfRange()}

// "type" and "levels" are listed for "Halftone" alone, so a "Halftone.Ink" element isn't required
// to give them. The empty row closes the table and has to stay last.
NRipValidationManager NRipHalftoneTransform::validations[] = {
    {"Halftone", "type", kRequired, sType, notValid()},
    {"Halftone", "levels", kRequired, kPositive, outOfRange()},
    QOR_HALFTONE_ROWS("Halftone"),
    QOR_HALFTONE_ROWS("Halftone.Ink"),
    {},
};

#undef QOR_HALFTONE_ROWS

NRipHalftoneTransform::NRipHalftoneTransform()
    : NRipTransform("Halftone", nullptr, validations)
{
}

NRipHalftoneTransform::NRipHalftoneTransform(const std::string& elementName, NBaseObject* parent)
    : NRipTransform(elementName, parent, validations)
{
}

NRipHalftoneTransform::~NRipHalftoneTransform() = default;

NRipHalftoneTransform& NRipHalftoneTransform::operator=(NRipHalftoneTransform& source)
{
    if (&source != this)
        Clone(source);
    return *this;
}

// ---- Raster types ---------------------------------------------------------------------------

double* NRipHalftoneTransform::_parseLevels(const std::string& text, int levels)
{
    // The count is checked before anything is allocated, so a mismatch has nothing to release.
    // With "0;0.5;1" and 3 levels the table is 0, 0.5, 1; with 4 levels the result is null.
    NStringTokenizer tokens(text, "|,;");
    if (levels <= 0 || tokens.Count() != static_cast<unsigned long>(levels))
        return nullptr;
    // An entry that isn't a number ends up as 0, since atof reports no error.
    auto* table = new double[size_t(levels)]();
    for (int i = 0; i < levels; ++i)
        table[i] = std::atof(tokens[static_cast<unsigned long>(i)].c_str());
    return table;
}

int NRipHalftoneTransform::_setData(NDataContainer* element, NRasterType* r)
{
    std::string v;
    // Only the exact text "FM" selects type 0; any other text, or no attribute, selects AM. The
    // variant is read for FM and the shape for AM, and an unknown name leaves the field as it was,
    // which for a child means the main screen's value.
    if (attribute(element, "type", v) && v == "FM") {
        r->type = 0;
        if (attribute(element, "variant", v) && NRasterType::VariantOf(v) >= 0)
            r->variant = NRasterType::VariantOf(v);
    }
    else {
        r->type = 1;
        if (attribute(element, "shape", v) && NRasterType::ShapeOf(v) >= 0)
            r->shape = NRasterType::ShapeOf(v);
    }
    // Has to come before the level lists, since _parseLevels compares their length with r->levels.
    // A child without its own "levels" is measured against the count copied from the main screen.
    if (attribute(element, "levels", v))
        r->levels = NString::IntValue(v);
    if (attribute(element, "frecuency", v))
        r->frequency = NString::DoubleValue(v);
    if (attribute(element, "angle", v))
        r->angle = NString::DoubleValue(v);
    if (attribute(element, "cell", v))
        r->cell = NString::IntValue(v);
    if (attribute(element, "seamless", v))
        r->seamless = NRipTransformKind::IsTrue(v);
    if (attribute(element, "enhanceLevels", v))
        r->enhanceLevels = NRipTransformKind::IsTrue(v);
    // Assigned even when the attribute is absent, so a child doesn't inherit it from the main
    // screen: without its own "normalized" it gets false.
    r->normalized = attribute(element, "normalized", v) && NRipTransformKind::IsTrue(v);

    const char* const tableNames[] = {"XLevels", "YLevels", "DropSizes"};
    for (int which = 0; which < 3; ++which)
        if (attribute(element, tableNames[which], v))
            r->SetTable(which, _parseLevels(v, r->levels), r->levels);

    // A percentage in the element, a fraction in the field: 25 becomes 0.25.
    if (attribute(element, "mtxHoles", v))
        r->mtxHoles = NString::DoubleValue(v) / 100;
    // Absent means true, so encoding has to be switched off explicitly.
    r->encoded = !attribute(element, "encoded", v) || NRipTransformKind::IsTrue(v);

    // The manager is needed to resolve "curveID", yet its absence fails the call even when no
    // curve is named. The fields set above keep their new values, so `r` is only partly filled
    // after -1.
    NRipTransformManager* manager = _manager();
    if (!manager)
        return -1;
    // The curve's path is taken from the source object with this ID; the "curve" attribute itself
    // isn't read here.
    if (attribute(element, "curveID", v)) {
        NRObject* source = manager->GetSourceObjectByID(NString(v, 4));
        if (!source)
            throw NRipHalftoneTransformException(
                NString().Format("Can't find the source object %s", v.c_str()).Data(4));
        // In _params the integer falls to the catch-all and gives -1 without a report, whereas the
        // exception above can be passed to NErrorHandler.
        if (!source->IsKindOf(NRUrl::GetThisClass()))
            throw -1;
        r->curvePath = static_cast<NRUrl*>(source)->GetFileName();
        r->curveId = NString(v, 4);
    }
    if (attribute(element, "curveIndex", v))
        r->curveIndex = NString::IntValue(v);
    if (attribute(element, "smoothness", v))
        r->smoothness = NString::IntValue(v);
    if (attribute(element, "dotgainFM", v))
        r->dotgainFM = NString::DoubleValue(v);
    if (attribute(element, "flagsFM", v))
        r->flagsFM = widened(NString::UIntValue(v));
    // Unlike "flagsFM", which keeps its old value when absent, these flags go back to 0, so a
    // child doesn't take them from the main screen.
    r->mtxFlags = attribute(element, "mtxFlags", v) ? widened(NString::UIntValue(v)) : 0;
    // An absent or empty offset becomes -1, so it can be told from an offset given as 0. The test
    // for empty text relies on `attribute` having filled `v` just before it.
    r->mtxOffsetX = attribute(element, "mtxOffsetX", v) && !v.empty() ? NString::IntValue(v) : -1;
    r->mtxOffsetY = attribute(element, "mtxOffsetY", v) && !v.empty() ? NString::IntValue(v) : -1;
    return 0;
}

int NRipHalftoneTransform::_fromThisToDataContainer(NRasterType* r,
                                                    std::list<NDataContainerAttributes>& out)
{
    try {
        // Entries go straight to the end of the caller's list, so those added before a failure
        // remain in it when the method returns -1.
        auto add = [&out](const char* name, const std::string& value) {
            out.push_back({name, value});
        };
        auto number = [](double value) { return NString().InitWithDoubleFP(value).Data(4); };
        const bool am = r->type == 1;
        add("type", am ? "AM" : "FM");
        // Only the chosen type's own attributes are written. The frequency, angle and cell of an
        // FM screen are therefore not carried over, nor are the flags and offsets of an AM one.
        if (am) {
            if (const char* name = NRasterType::ShapeName(r->shape))
                add("shape", name);
            // Zero is left out for frequency and angle. When such attributes are read back,
            // _setData leaves the target's fields untouched.
            if (r->frequency != 0)
                add("frecuency", number(r->frequency));
            if (r->angle != 0)
                add("angle", number(r->angle));
            add("cell", std::to_string(r->cell));
            add("seamless", flagText(r->seamless));
            add("enhanceLevels", flagText(r->enhanceLevels));
        }
        else {
            if (const char* name = NRasterType::VariantName(r->variant))
                add("variant", name);
            add("smoothness", std::to_string(r->smoothness));
            add("flagsFM", std::to_string(r->flagsFM));
            add("dotgainFM", NString().InitWithDouble(r->dotgainFM, 2).Data(4));
            add("mtxFlags", std::to_string(r->mtxFlags));
            add("mtxOffsetX", std::to_string(r->mtxOffsetX));
            add("mtxOffsetY", std::to_string(r->mtxOffsetY));
        }
        add("levels", std::to_string(r->levels));
        // The three curve attributes are written together or not at all. "curveID" is the one
        // _setData uses to find the file again.
        if (!r->curvePath.Data(4).empty()) {
            add("curve", r->curvePath.Data(4));
            add("curveID", r->curveId.Data(4));
            add("curveIndex", std::to_string(r->curveIndex));
        }
        add("normalized", flagText(r->normalized));
        add("encoded", flagText(r->encoded));
        return 0;
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (...) {
    }
    return -1;
}

// ---- Link -----------------------------------------------------------------------------------

int NRipHalftoneTransform::_params(void* record)
{
    NDataContainer* working = _getById(1);
    if (!working)
        return -1;
    try {
        auto* params = static_cast<TRipHalftoneParams*>(record);
        NRasterType& main = params->main;
        // Starts from a fresh raster type, so a record that is used again keeps nothing from its
        // last reading.
        main = NRasterType();
        // The variant that holds when an FM element names none or an unknown one; the test at the
        // end of the method depends on it.
        main.variant = 1;
        params->bands.clear();
        if (_setData(working, &main) != 0)
            return -1;

        NDataContainerArray children;
        working->GetObjectsForKey("Halftone", children);
        for (NDataContainer* child : children) {
            // Copying the finished main screen first lets a child state only what differs from it.
            NRasterType copy(main);
            if (_setData(child, &copy) != 0)
                return -1;
            std::string id;
            // A child without "Id" gets band 0, which is the first band of the image.
            copy.band = attribute(child, "Id", id) ? NString::IntValue(id) : 0;
            params->bands.push_back(copy);
        }
        // Overrides even an explicit "encoded" of true. It runs after the children were copied and
        // changes the main screen alone, which is enough because _link looks only at that one when
        // it decides whether to encode.
        if (main.type == 0 && main.variant == 1)
            main.encoded = false;
        return 0;
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (...) {
    }
    return -1;
}

QorVImage NRipHalftoneTransform::_link(const QorVImage& in)
{
    _preLink(in);
    QorVImage result;
    try {
        TRipHalftoneParams params;
        if (_params(&params) != 0)
            throw -1;

        const int bands = in.Bands();
        // A negative band count is treated as 0, since converting it to size_t would ask for a
        // huge vector.
        std::vector<htCfgCh> records(size_t(bands > 0 ? bands : 0));
        // Declared outside the loops because the records point into these tables and are not used
        // until qorHalftone is called.
        std::vector<std::unique_ptr<double[]>> tables;
        for (int b = 0; b < bands; ++b) {
            htCfgCh& c = records[size_t(b)];
            // fillRecord leaves the curve field alone when there is no path, so the record has to
            // start out as zeros.
            std::memset(&c, 0, sizeof c);
            fillRecord(c, params.main, tables);
            c.type = params.main.type;
            c.channel = b;
        }
        // A later screen for the same band wins; one that names no band is ignored.
        for (const NRasterType& r : params.bands) {
            // Keeps the index inside `records`: with 4 bands, 0 to 3 are accepted, while -1 and 4
            // are skipped.
            if (r.band < 0 || r.band >= bands)
                continue;
            // Replaces the settings but not the type or the channel, which stay as the loop above
            // set them. Each band is thus screened with the main screen's type.
            fillRecord(records[size_t(r.band)], r, tables);
        }
        // Gathered once `records` has its final size; adding a record after this could move the
        // others and leave the pointers dangling.
        std::vector<htCfgCh*> pointers;
        for (htCfgCh& c : records)
            pointers.push_back(&c);

        const int type = in.Type();
        const bool minIsWhite = type == VIPS_INTERPRETATION_RGB ||
                                type == VIPS_INTERPRETATION_RGB16 ||
                                type == VIPS_INTERPRETATION_sRGB;
        result = in.qorHalftone(pointers.data(), minIsWhite);
        // One level has no spread to encode.
        if (params.main.encoded && params.main.levels > 1)
            result = result.qorEncoder(params.main.levels, 8, nullptr);
    }
    catch (...) {
        // If qorEncoder throws, `result` already holds the screened image. Without this reset,
        // Link would hand out that unencoded image and report success.
        result = QorVImage();
        _linkFailed();
    }
    _postLink(result);
    return result;
}

int NRipHalftoneTransform::Link(const QorVImage& in, QorVImage& out)
{
    out = _link(in);
    return out.isValid() ? 0 : 1;
}
