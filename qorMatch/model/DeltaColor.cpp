// DeltaColor.cpp (qormatch_model)

#include "DeltaColor.h"

#include "ColorMath.h"
#include "Defaults.h"
#include "Profile.h"
#include "TextFormat.h"

#include <algorithm>
#include <cmath>

namespace {

// Holds one colour record: a reference, a measured and a printed Lab colour, their spectra and a
// list of improvement records of the same type. Lab values are stored as fractions (L / 100, a and
// b as (x + 128) / 255) and decoded for differences and text. The Lab setters announce the names
// that depend on them and drop cached colours where there are any. Editing the improvement list
// works out the next colour to print from its last entry. Deltas and the best-measurement exports
// look at the improvements first and use the record's own measurement when there are none.
const int kSpectrumBands = 36;
// Start value of the searches for the smallest delta, so it has to lie above the deltas that
// occur.
const float kNoDelta = 999999999.0f;

std::vector<std::string> fields(const std::string& line)
{
    // Empty fields are kept, so the count is one more than the number of semicolons: "a;;b" gives
    // three fields and an empty line gives one. The column layouts are chosen by this count.
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t stop = line.find(';', start);
        out.push_back(line.substr(start, stop == std::string::npos ? stop : stop - start));
        if (stop == std::string::npos)
            return out;
        start = stop + 1;
    }
}

// A field as a platform string's float value.
float floatField(const std::string& text)
{
    return float(TextFormat::leadingNumber(text));
}

float storedL(const std::string& text)
{
    // Text "50" is stored as 0.5; decodedL turns it back.
    return floatField(text) / 100;
}

float storedAB(const std::string& text)
{
    // A neutral 0 is stored as 128 / 255, about 0.502. A stored 0 therefore means -128, not
    // neutral.
    return (floatField(text) + 128) / 255;
}

double decodedL(const std::optional<float>& v)
{
    return double(v.value_or(0.0f)) * 100;
}

double decodedAB(const std::optional<float>& v)
{
    // A missing value decodes like a stored 0 and gives -128, so callers that care have to test
    // for the value first.
    return double(v.value_or(0.0f)) * 255 - 128;
}

std::string lab3(double L, double a, double b, const char* separator, int decimals)
{
    return TextFormat::fixed(L, decimals) + separator + TextFormat::fixed(a, decimals) + separator
           + TextFormat::fixed(b, decimals);
}

// RGB components × 255, rounded half away from zero.
long byte255(double component)
{
    const double scaled = component * 255;
    // lround has no defined result for values that do not fit, so non-finite and huge ones give 0.
    // A component of 0.5 scales to 127.5 and becomes 128.
    return std::isfinite(scaled) && std::fabs(scaled) < 1e15 ? std::lround(scaled) : 0;
}

std::optional<float> fallBack(const std::optional<float>& printed, const std::optional<float>& ref)
{
    // A stored 0 counts as not printed, the same as a missing value. Only the reading is affected;
    // the stored value stays as it is.
    return (!printed || *printed == 0.0f) ? ref : printed;
}

} // namespace

// ---- Creation ------------------------------------------------------------------------------

DeltaColor::DeltaColor() : mZeroSpectra(kRefZeros | kMeasuredZeros | kPrintedZeros)
{
}

DeltaColorRef DeltaColor::create()
{
    // Records have to be owned by a shared_ptr, because bestMeasurement() calls
    // shared_from_this().
    return std::make_shared<DeltaColor>();
}

DeltaColorRef DeltaColor::createWithString(const std::string& line)
{
    DeltaColorRef record = create();
    // A line with an unsupported field count still yields a record, just an unfilled one, never
    // null.
    record->initWithString(line);
    return record;
}

void DeltaColor::initWithString(const std::string& line)
{
    const std::vector<std::string> f = fields(line);
    // Columns of the name, the reference and the measured values by field count.
    struct Layout { size_t count; int name; int ref; int measured; };
    // Four fields are order, L, a, b, and the order doubles as the name. Five are order, name, L,
    // a, b. Eight add the measured L, a, b from column 5. In the first two layouts the measured
    // columns equal the reference columns, so the record starts out as measured with no
    // difference.
    static const Layout layouts[] = {{4, 0, 1, 1}, {5, 1, 2, 2}, {8, 1, 2, 5}};
    for (const Layout& layout : layouts) {
        if (f.size() != layout.count)
            continue;
        // The order passes through a float, which holds whole numbers exactly up to 16777216.
        setOrder(double(floatField(f[0])));
        mName = f[layout.name];
        setRefL(storedL(f[layout.ref]));
        setRefA(storedAB(f[layout.ref + 1]));
        setRefB(storedAB(f[layout.ref + 2]));
        setMeasuredL(storedL(f[layout.measured]));
        setMeasuredA(storedAB(f[layout.measured + 1]));
        setMeasuredB(storedAB(f[layout.measured + 2]));
    }
}

void DeltaColor::measurementsWithString(const std::string& line)
{
    const std::vector<std::string> f = fields(line);
    // Reads L, a, b from column 1 of four fields or column 5 of eight. Any other count, including
    // the five fields that initWithString takes, leaves the record unchanged. The order and name
    // in the line are not compared with this record, so the caller has to pair them up.
    const int first = f.size() == 4 ? 1 : f.size() == 8 ? 5 : -1;
    if (first < 0)
        return;
    setMeasuredL(storedL(f[first]));
    setMeasuredA(storedAB(f[first + 1]));
    setMeasuredB(storedAB(f[first + 2]));
}

DeltaColorRef DeltaColor::copy() const
{
    // Fields are assigned directly rather than through the setters, so nothing is announced and
    // mSet has to be copied along with them. The improvement list is not carried over, and cached
    // colours are left for the copy to build again. A field added to the class needs a line here
    // too.
    DeltaColorRef other = create();
    other->mOrder = mOrder;
    other->mName = mName;
    other->mRefL = mRefL;
    other->mRefA = mRefA;
    other->mRefB = mRefB;
    other->mMeasurement = mMeasurement;
    other->mMeasuredL = mMeasuredL;
    other->mMeasuredA = mMeasuredA;
    other->mMeasuredB = mMeasuredB;
    other->mPrintedL = mPrintedL;
    other->mPrintedA = mPrintedA;
    other->mPrintedB = mPrintedB;
    other->mSet = mSet;
    // Spectra are duplicated, so that the 81-band setters of one never change the other.
    if (mExtras) {
        Extras& spectra = other->_extras();
        spectra.refSpectrum = mExtras->refSpectrum;
        spectra.measuredSpectrum = mExtras->measuredSpectrum;
        spectra.printedSpectrum = mExtras->printedSpectrum;
    }
    // create() starts with all three bits set. Without this line the first read of a copied
    // spectrum would overwrite it with zeros.
    other->mZeroSpectra = mZeroSpectra;
    return other;
}

// ---- Fields --------------------------------------------------------------------------------

void DeltaColor::_referenceChanged()
{
    // The caches go before the announcements, so that whoever reads a colour in response gets the
    // new one.
    if (mExtras) {
        mExtras->refLab.reset();
        mExtras->refRGB.reset();
    }
    for (const char* name : {"refColorAsLab", "refColorAsRGB", "refColor"})
        announce(name);
    // The deltas compare against the reference, so they change with it.
    _measuredChanged();
}

void DeltaColor::_measuredChanged()
{
    // Measured colours are computed on each request, so there is no cache to drop here.
    for (const char* name : {"delta", "deltaL", "deltaA", "deltaB"})
        announce(name);
}

void DeltaColor::_printedChanged()
{
    if (mExtras)
        mExtras->printedRGB.reset();
    announce("printedColorAsRGB");
    announce("printedColor");
}

// Each component is announced on its own. While L, a and b are set one after the other, listeners
// can see a mix of old and new components.
void DeltaColor::setRefL(std::optional<float> v) { _put(mRefL, kRefL, v); _referenceChanged(); }
void DeltaColor::setRefA(std::optional<float> v) { _put(mRefA, kRefA, v); _referenceChanged(); }
void DeltaColor::setRefB(std::optional<float> v) { _put(mRefB, kRefB, v); _referenceChanged(); }

void DeltaColor::setMeasuredL(std::optional<float> v)
{
    _put(mMeasuredL, kMeasuredL, v);
    _measuredChanged();
}

void DeltaColor::setMeasuredA(std::optional<float> v)
{
    _put(mMeasuredA, kMeasuredA, v);
    _measuredChanged();
}

void DeltaColor::setMeasuredB(std::optional<float> v)
{
    _put(mMeasuredB, kMeasuredB, v);
    _measuredChanged();
}

void DeltaColor::setPrintedL(std::optional<float> v)
{
    _put(mPrintedL, kPrintedL, v);
    _printedChanged();
}

void DeltaColor::setPrintedA(std::optional<float> v)
{
    _put(mPrintedA, kPrintedA, v);
    _printedChanged();
}

void DeltaColor::setPrintedB(std::optional<float> v)
{
    _put(mPrintedB, kPrintedB, v);
    _printedChanged();
}

// The fallback works per component, so a printed L can be combined with a reference a or b. Code
// that must know whether a value was really stored reads storedPrintedL() and its siblings
// instead.
std::optional<float> DeltaColor::printedL() const { return fallBack(storedPrintedL(), refL()); }
std::optional<float> DeltaColor::printedA() const { return fallBack(storedPrintedA(), refA()); }
std::optional<float> DeltaColor::printedB() const { return fallBack(storedPrintedB(), refB()); }

double DeltaColor::refLAsFloat() const { return decodedL(refL()); }
double DeltaColor::refAAsFloat() const { return decodedAB(refA()); }
double DeltaColor::refBAsFloat() const { return decodedAB(refB()); }
double DeltaColor::measuredLAsFloat() const { return decodedL(measuredL()); }
double DeltaColor::measuredAAsFloat() const { return decodedAB(measuredA()); }
double DeltaColor::measuredBAsFloat() const { return decodedAB(measuredB()); }

// Turns the tint mark in a name into what the list shows. A name without '@' is returned as it is
// and a missing name gives an empty string. "Red@0" gives "Red", while "Red@128" gives (255 - 128)
// / 255 * 100 = 49.8, shown as "50%".
std::string DeltaColor::displayName() const
{
    const std::string name = mName.value_or("");
    const size_t at = name.find('@');
    if (!mName || at == std::string::npos)
        return name;
    // The tint runs up to a second '@' if there is one. Otherwise find returns npos, the length
    // stays huge and substr takes the rest of the name.
    const std::string tint = name.substr(at + 1, name.find('@', at + 1) - at - 1);
    if (tint == "0")
        return name.substr(0, at);
    // Kept as a double so that the division by 255 below does not lose its fraction.
    const double level = TextFormat::leadingInteger(tint);
    return TextFormat::fixed((255 - level) / 255 * 100, 0) + "%";
}

bool DeltaColor::displayNameIsRightAligned() const
{
    // True for just those names that displayName() turns into a percentage. The tint is cut out by
    // the same expression in both, so they have to be changed together.
    const std::string name = mName.value_or("");
    const size_t at = name.find('@');
    return at != std::string::npos
           && name.substr(at + 1, name.find('@', at + 1) - at - 1) != "0";
}

// ---- Colours -------------------------------------------------------------------------------

Color DeltaColor::refColorAsLab() const
{
    // Built on the first request and kept until _referenceChanged() resets it. Missing components
    // count as a stored 0.
    std::optional<Color>& refLab = _extras().refLab;
    if (!refLab)
        refLab = ColorMath::CIELabColorWithL(refL().value_or(0), refA().value_or(0),
                                              refB().value_or(0));
    return *refLab;
}

Color DeltaColor::refColorAsRGB() const
{
    if (!_extras().refRGB) {
        const Color rgb = ColorMath::qorCMMsRGBColor(refColorAsLab());
        // mExtras can be used directly, as the _extras() call in the condition has already made
        // it.
        mExtras->refRGB = rgb;
    }
    return *mExtras->refRGB;
}

Color DeltaColor::measuredColorAsLab() const
{
    // One missing component is enough to fall back to the reference, so an unmeasured record shows
    // the same colour on both sides.
    if (!measuredL() || !measuredA() || !measuredB())
        return refColorAsLab();
    return ColorMath::CIELabColorWithL(*measuredL(), *measuredA(), *measuredB());
}

Color DeltaColor::measuredColorAsRGB() const
{
    // The same test as for Lab, repeated here so that the fallback can use the cached reference
    // RGB instead of a new conversion.
    if (!measuredL() || !measuredA() || !measuredB())
        return refColorAsRGB();
    return ColorMath::qorCMMsRGBColor(measuredColorAsLab());
}

Color DeltaColor::printedColorAsLab() const
{
    // L alone decides whether there is a printed colour. Past this test the getters still replace
    // each missing or zero component by the reference one.
    if (!storedPrintedL())
        return refColorAsLab();
    return ColorMath::CIELabColorWithL(printedL().value_or(0), printedA().value_or(0),
                                       printedB().value_or(0));
}

Color DeltaColor::printedColorAsRGB() const
{
    if (!storedPrintedL())
        return refColorAsRGB();
    // Cached like the reference RGB, but reset by _printedChanged().
    if (!_extras().printedRGB) {
        const Color rgb = ColorMath::qorCMMsRGBColor(printedColorAsLab());
        mExtras->printedRGB = rgb;
    }
    return *mExtras->printedRGB;
}

// ---- Differences ---------------------------------------------------------------------------

double DeltaColor::deltaEWithDeltaColor(const DeltaColor& other, int type) const
{
    // The reference comes from this record and the measurement from the other one, so swapping the
    // two records generally gives a different result. Neither side is tested for missing values;
    // callers do that.
    const double L1 = refLAsFloat(), a1 = refAAsFloat(), b1 = refBAsFloat();
    const double L2 = other.measuredLAsFloat(), a2 = other.measuredAAsFloat(),
                 b2 = other.measuredBAsFloat();
    // Any other number ends in the 1976 formula. That includes 0, which integerForKey gives when
    // the setting is absent.
    switch (type) {
    case 1: return ColorMath::deltaE_Cie1994_Textile(L1, a1, b1, L2, a2, b2);
    case 2: return ColorMath::deltaE_Cie1994_GraphicArts(L1, a1, b1, L2, a2, b2);
    case 4: return ColorMath::deltaE_Cie2000(L1, a1, b1, L2, a2, b2);
    default: return ColorMath::deltaE_Cie1976(L1, a1, b1, L2, a2, b2);
    }
}

double DeltaColor::deltaE(int type) const
{
    // With itself as the other record, this compares the record's own reference with its own
    // measurement.
    return deltaEWithDeltaColor(*this, type);
}

float DeltaColor::delta() const
{
    // With improvements present, the record's own measurement is ignored and the smallest of their
    // deltas counts. Deltas of 3.1, 1.4 and 2.0 give 1.4 here, and 2.0 from lastDelta(). The call
    // recurses, as an improvement may have a list of its own.
    if (_improvements() && !_improvements()->empty()) {
        float smallest = kNoDelta;
        for (const DeltaColorRef& improvement : *_improvements())
            smallest = std::min(smallest, improvement->delta());
        return smallest;
    }
    if (measuredL() && measuredA() && measuredB())
        return float(deltaE(int(Defaults::standard().integerForKey("deltaEType"))));
    // 0 also stands for "not measured", so this value alone cannot tell a perfect match from a
    // missing measurement.
    return 0.0f;
}

float DeltaColor::lastDelta() const
{
    // Takes the newest improvement, not the best one as delta() does.
    if (_improvements() && !_improvements()->empty())
        return _improvements()->back()->delta();
    if (measuredL() && measuredA() && measuredB())
        return float(deltaE(int(Defaults::standard().integerForKey("deltaEType"))));
    return 0.0f;
}

double DeltaColor::deltaL() const
{
    // Reference minus measured: 60 against 55 gives 5, so a sample darker than its reference is
    // positive.
    return measuredL() ? refLAsFloat() - measuredLAsFloat() : 0.0;
}

double DeltaColor::deltaA() const
{
    // Measured minus reference, the opposite direction to deltaL(). deltaB() works the same way.
    return measuredA() ? measuredAAsFloat() - refAAsFloat() : 0.0;
}

double DeltaColor::deltaB() const
{
    return measuredB() ? measuredBAsFloat() - refBAsFloat() : 0.0;
}

DeltaColorRef DeltaColor::bestMeasurement()
{
    // The record stands in for itself, so callers can read the result without a null test.
    // shared_from_this() has to give a non-const pointer here, which is why this method and the
    // text forms built on it are not const.
    if (!_improvements() || _improvements()->empty())
        return shared_from_this();
    DeltaColorRef best;
    float smallest = kNoDelta;
    for (const DeltaColorRef& improvement : *_improvements()) {
        const float d = improvement->delta();
        // The strict comparison keeps the earliest of equal deltas.
        if (d < smallest) {
            smallest = d;
            best = improvement;
        }
    }
    // Every delta at or above the start value: the first improvement stands.
    return best ? best : _improvements()->front();
}

bool DeltaColor::showWarning() const
{
    // Without the setting the limit reads as 0, and then any positive delta warns.
    return delta() > Defaults::standard().floatForKey("maximumDeltaE");
}

// ---- Improvement list ----------------------------------------------------------------------

void DeltaColor::setImprovements(std::optional<DeltaColorList> list)
{
    // Replaces the list as a whole, or takes it away with nullopt. Unlike the editing methods,
    // which go through _improvementsChanged(), it leaves the printed values alone.
    _extras().improvements = std::move(list);
    announce("bestMeasurement");
}

void DeltaColor::_improvementsChanged(DeltaColorList list)
{
    // The list has to be stored first, because recalculatePrinted() reads its last entry.
    _extras().improvements = std::move(list);
    announce("bestMeasurement");
    recalculatePrinted();
}

void DeltaColor::addImprovement(const DeltaColorRef& record)
{
    // Editing works on a copy that is moved back afterwards. A record without a list gets one this
    // way.
    DeltaColorList list = _improvements().value_or(DeltaColorList());
    list.push_back(record);
    _improvementsChanged(std::move(list));
}

void DeltaColor::removeImprovement(const DeltaColorRef& record)
{
    DeltaColorList list = _improvements().value_or(DeltaColorList());
    // Pointers are compared, so every entry for this very record goes, while another record with
    // equal values stays. The printed colour is worked out again even if nothing matched.
    list.erase(std::remove(list.begin(), list.end(), record), list.end());
    _improvementsChanged(std::move(list));
}

void DeltaColor::insertObject(const DeltaColorRef& record, size_t index)
{
    DeltaColorList list = _improvements().value_or(DeltaColorList());
    // An index past the end appends.
    list.insert(list.begin() + std::min(index, list.size()), record);
    _improvementsChanged(std::move(list));
}

void DeltaColor::removeObjectFromImprovementsAtIndex(size_t index)
{
    DeltaColorList list = _improvements().value_or(DeltaColorList());
    // An index past the end removes nothing, though the list is still stored back and the printed
    // colour recalculated.
    if (index < list.size())
        list.erase(list.begin() + index);
    _improvementsChanged(std::move(list));
}

void DeltaColor::recalculatePrinted()
{
    // With nothing tried yet, the reference itself is the colour to print. A missing reference
    // component makes the printed one missing too.
    if (!_improvements() || _improvements()->empty()) {
        setPrintedL(refL());
        setPrintedA(refA());
        setPrintedB(refB());
        return;
    }
    const DeltaColorRef& last = _improvements()->back();
    // The correction gets three colours: what was last printed, what was wanted and what was
    // measured from that print. The outcome becomes this record's printed colour, that is, the
    // next one to try.
    const Color next = ColorMath::improveCIELabToMatchCIELabReference(
        last->printedColorAsLab(), refColorAsLab(), last->measuredColorAsLab());
    setPrintedL(float(next.component(0)));
    setPrintedA(float(next.component(1)));
    setPrintedB(float(next.component(2)));
}

void DeltaColor::fixPrinted()
{
    if (!_improvements())
        return;
    // Replays the whole series after entries changed. The first improvement is given the reference
    // as its printed colour, and each later one the correction worked out from the print and
    // measurement before it. This record's own printed values are not touched;
    // recalculatePrinted() sets those.
    Color current = refColorAsLab();
    for (const DeltaColorRef& improvement : *_improvements()) {
        improvement->setPrintedL(float(current.component(0)));
        improvement->setPrintedA(float(current.component(1)));
        improvement->setPrintedB(float(current.component(2)));
        // Worked out after the current entry has its values, so it takes effect on the next one.
        // The result after the last entry is dropped.
        current = ColorMath::improveCIELabToMatchCIELabReference(
            current, refColorAsLab(), improvement->measuredColorAsLab());
    }
}

// ---- Spectra -------------------------------------------------------------------------------

DeltaColor::Extras& DeltaColor::_extras() const
{
    // The block is made on first need, even from const getters, so a record without spectra,
    // cached colours or improvements can do without it.
    if (!mExtras)
        mExtras = std::make_unique<Extras>();
    return *mExtras;
}

const std::optional<DeltaColorList>& DeltaColor::_improvements() const
{
    // Lets a record without extras answer with a reference that stays valid, and without making
    // the block just to say there is no list.
    static const std::optional<DeltaColorList> none;
    return mExtras ? mExtras->improvements : none;
}

const std::optional<std::vector<float>>&
DeltaColor::_spectrum(std::optional<std::vector<float>> Extras::*spectrum, uint8_t zerosBit) const
{
    std::optional<std::vector<float>>& value = _extras().*spectrum;
    // A set bit stands for a spectrum of 36 zeros that has not been built yet. The first read
    // builds it and clears the bit, so later reads return what is stored. An empty optional with
    // the bit clear means there really is no spectrum.
    if (mZeroSpectra & zerosBit) {
        value = std::vector<float>(kSpectrumBands, 0.0f);
        // ~ works on an int, so the cast brings the mask back to eight bits.
        mZeroSpectra &= uint8_t(~zerosBit);
    }
    return value;
}

void DeltaColor::_setSpectrum(std::optional<std::vector<float>> Extras::*spectrum,
                              uint8_t zerosBit, std::optional<std::vector<float>> value)
{
    _extras().*spectrum = std::move(value);
    // Has to be cleared for nullopt as well, or the next read would put zeros in place of the
    // value just set.
    mZeroSpectra &= uint8_t(~zerosBit);
}

const std::optional<std::vector<float>>& DeltaColor::refSpectrum() const
{
    return _spectrum(&Extras::refSpectrum, kRefZeros);
}

const std::optional<std::vector<float>>& DeltaColor::measuredSpectrum() const
{
    return _spectrum(&Extras::measuredSpectrum, kMeasuredZeros);
}

const std::optional<std::vector<float>>& DeltaColor::printedSpectrum() const
{
    return _spectrum(&Extras::printedSpectrum, kPrintedZeros);
}

void DeltaColor::setRefSpectrum(std::optional<std::vector<float>> value)
{
    _setSpectrum(&Extras::refSpectrum, kRefZeros, std::move(value));
}

void DeltaColor::setMeasuredSpectrum(std::optional<std::vector<float>> value)
{
    _setSpectrum(&Extras::measuredSpectrum, kMeasuredZeros, std::move(value));
}

void DeltaColor::setPrintedSpectrum(std::optional<std::vector<float>> value)
{
    _setSpectrum(&Extras::printedSpectrum, kPrintedZeros, std::move(value));
}

void DeltaColor::setRefSpectrumFromSpectrum81(const float* spectrum)
{
    // Copies the first 36 values and ignores the rest, whatever the array holds beyond them. The
    // pointer must lead to at least that many floats. The two methods below do the same.
    setRefSpectrum(std::vector<float>(spectrum, spectrum + kSpectrumBands));
}

void DeltaColor::setMeasuredSpectrumFromSpectrum81(const float* spectrum)
{
    setMeasuredSpectrum(std::vector<float>(spectrum, spectrum + kSpectrumBands));
}

void DeltaColor::setPrintedSpectrumFromSpectrum81(const float* spectrum)
{
    setPrintedSpectrum(std::vector<float>(spectrum, spectrum + kSpectrumBands));
}

// ---- Swatches ------------------------------------------------------------------------------

namespace {

const size_t kSwatchSpaces = 47;
const double kMarkPoints = 12;
// measuredString warns above this fixed difference, whatever the user's tolerance.
const float kCautionDelta = 2.0f;

// The text is nothing but blanks, so that its background shows as a bar of colour. The image is
// set, as a 12-point square, only when the swatch is marked.
StyledString swatch(const Color& background, bool marked, const char* image)
{
    StyledString styled;
    styled.text.assign(kSwatchSpaces, ' ');
    styled.background = background;
    if (marked) {
        styled.image = image;
        styled.imageWidth = styled.imageHeight = kMarkPoints;
    }
    return styled;
}

} // namespace

StyledString DeltaColor::refString() const
{
    // The mark follows the user's maximumDeltaE and the best improvement, while the colour is the
    // plain reference.
    return swatch(refColorAsRGB(), showWarning(), "WarningIcon.tiff");
}

StyledString DeltaColor::measuredString() const
{
    return swatch(measuredColor(), delta() > kCautionDelta, "caution.tif");
}

StyledString DeltaColor::referenceProofedString(Profile& profile) const
{
    // Marked by the same rule as refString(); only the background is taken through the profile.
    return swatch(referenceColorProofed(profile), showWarning(), "WarningIcon.tiff");
}

// ---- Text forms ----------------------------------------------------------------------------

std::string DeltaColor::_orderText() const
{
    return TextFormat::object(order());
}

std::string DeltaColor::_nameText() const
{
    return TextFormat::object(mName);
}

std::string DeltaColor::deltaColorHeader()
{
    // Twelve names in the order in which deltaColorAsString() writes its values, so both have to
    // change together. The line break is included here but not in the rows.
    return "ORDER;NAME;L;a;b;L*;a*;b*;pL;pA;pB;MEASUREMENT\n";
}

std::string DeltaColor::deltaColorAsString() const
{
    // The printed columns take the stored values without the fallback to the reference, so a
    // missing colour is written as L 0 and a, b -128. The measurement is narrowed to 32 bits. A
    // row has twelve columns, a count that initWithString() does not read.
    return _orderText() + ";" + _nameText() + ";"
           + lab3(refLAsFloat(), refAAsFloat(), refBAsFloat(), ";", 3) + ";"
           + lab3(measuredLAsFloat(), measuredAAsFloat(), measuredBAsFloat(), ";", 3) + ";"
           + lab3(decodedL(storedPrintedL()), decodedAB(storedPrintedA()),
                  decodedAB(storedPrintedB()), ";", 3) + ";"
           + std::to_string(int32_t(measurement().value_or(0)));
}

std::string DeltaColor::refColorAsString() const
{
    // Gives the five-column form that initWithString() accepts, with values rounded to three
    // decimals.
    return _orderText() + ";" + _nameText() + ";"
           + lab3(refLAsFloat(), refAAsFloat(), refBAsFloat(), ";", 3);
}

std::string DeltaColor::improvedColorAsString() const
{
    // Uses the getters with the fallback, so a component that was never printed is exported as the
    // reference.
    return _orderText() + ";" + _nameText() + ";"
           + lab3(decodedL(printedL()), decodedAB(printedA()), decodedAB(printedB()), ";", 3);
}

std::string DeltaColor::bestColorAsString()
{
    // Order and name come from this record, only the colour from the best improvement. Without
    // improvements both come from this record.
    const DeltaColorRef best = bestMeasurement();
    return _orderText() + ";" + _nameText() + ";"
           + lab3(decodedL(best->printedL()), decodedAB(best->printedA()),
                  decodedAB(best->printedB()), ";", 3);
}

std::string DeltaColor::measuredColorAsString()
{
    // Exports the measurement with the smallest delta, which need not be the latest. An unmeasured
    // record gives L 0 and a, b -128.
    const DeltaColorRef best = bestMeasurement();
    return _orderText() + ";" + _nameText() + ";"
           + lab3(best->measuredLAsFloat(), best->measuredAAsFloat(), best->measuredBAsFloat(),
                  ";", 3);
}

std::string DeltaColor::refColorForQorCatalogAsString() const
{
    // Same values as refColorAsString(), but with the name in the last column.
    return _orderText() + ";" + lab3(refLAsFloat(), refAAsFloat(), refBAsFloat(), ";", 3) + ";"
           + _nameText();
}

std::string DeltaColor::measuredColorForQorCatalogAsString()
{
    const DeltaColorRef best = bestMeasurement();
    return _orderText() + ";"
           + lab3(best->measuredLAsFloat(), best->measuredAAsFloat(), best->measuredBAsFloat(),
                  ";", 3)
           + ";" + _nameText();
}

std::string DeltaColor::refColorForQorColorBoxAsString() const
{
    return lab3(refLAsFloat(), refAAsFloat(), refBAsFloat(), ",", 3);
}

std::string DeltaColor::measuredColorForQorColorBoxAsString()
{
    const DeltaColorRef best = bestMeasurement();
    return lab3(best->measuredLAsFloat(), best->measuredAAsFloat(), best->measuredBAsFloat(), ",",
                3);
}

std::string DeltaColor::measuredColorFormulaAsString()
{
    const DeltaColorRef best = bestMeasurement();
    // Separated by spaces and with two decimals, unlike the other exports with their three.
    return lab3(best->measuredLAsFloat(), best->measuredAAsFloat(), best->measuredBAsFloat(), " ",
                2);
}

std::string DeltaColor::bestColorRGBAsStringWithProfile(
    qorCMMTransform transform, const std::shared_ptr<const ColorSpace>& space)
{
    const DeltaColorRef best = bestMeasurement();
    // Converts the printed colour of the best improvement, that is, the one that led to the
    // smallest delta, not its measurement.
    const Color rgb = ColorMath::convertLab2RGBWithTransform(best->printedColorAsLab(), transform,
                                                             space);
    return _orderText() + ";" + _nameText() + ";" + std::to_string(byte255(rgb.component(0)))
           + ";" + std::to_string(byte255(rgb.component(1))) + ";"
           + std::to_string(byte255(rgb.component(2)));
}

std::string DeltaColor::improvedColorRGBAsStringWithProfie(
    qorCMMTransform transform, const std::shared_ptr<const ColorSpace>& space)
{
    // Takes this record's own printed colour, which after a list change is the next one to try.
    // bestColorRGBAsStringWithProfile() takes the one that has worked best so far.
    const Color rgb = ColorMath::convertLab2RGBWithTransform(printedColorAsLab(), transform,
                                                             space);
    return _orderText() + ";" + _nameText() + ";" + std::to_string(byte255(rgb.component(0)))
           + ";" + std::to_string(byte255(rgb.component(1))) + ";"
           + std::to_string(byte255(rgb.component(2)));
}

// ---- Through an output profile -------------------------------------------------------------

Color DeltaColor::colorWithProfile(Profile& profile) const
{
    // The components are handed over as stored fractions, not decoded, with missing ones as 0 and
    // full opacity.
    return profile.labToRGBAbsolute(Color(Color::Space::GenericLab, refL().value_or(0),
                                          refA().value_or(0), refB().value_or(0), 1.0));
}

Color DeltaColor::colorWithProfileRelative(Profile& profile) const
{
    return profile.labToRGB(Color(Color::Space::GenericLab, refL().value_or(0), refA().value_or(0),
                                  refB().value_or(0), 1.0));
}

Color DeltaColor::proofedColor(Profile& profile) const
{
    // A round trip from Lab to the profile's RGB and back, showing what remains of the reference
    // after the profile. Both directions use the absolute conversion, so they belong together.
    return profile.RGBToLabAbsolute(colorWithProfile(profile));
}

Color DeltaColor::referenceColorProofed(Profile& profile) const
{
    // Starts from the cached reference RGB, while proofedColor() starts from the Lab values.
    return profile.proofedColor(refColorAsRGB());
}

// ---- Archive -------------------------------------------------------------------------------

namespace {

uint64_t encodeSpectrum(KeyedArchiver& archiver, const std::optional<std::vector<float>>& values)
{
    // 0 in place of an array marks a missing spectrum; decodeSpectrum() turns it back into
    // nullopt.
    if (!values)
        return 0;
    std::vector<uint64_t> uids;
    uids.reserve(values->size());
    for (float v : *values)
        uids.push_back(archiver.encodeFloat(v));
    return archiver.encodeArray(uids);
}

std::optional<float> decodeFloat(KeyedUnarchiver& u, const KeyedUnarchiver::Decoder& d,
                                 const char* key)
{
    std::optional<double> value = u.decodeNumber(d.decodeUid(key));
    // A missing number stays missing instead of becoming 0, which would read as L 0 or a, b -128.
    return value ? std::optional<float>(float(*value)) : std::nullopt;
}

std::optional<std::vector<float>> decodeSpectrum(KeyedUnarchiver& u,
                                                 const KeyedUnarchiver::Decoder& d,
                                                 const char* key)
{
    const uint64_t uid = d.decodeUid(key);
    if (uid == 0)
        return std::nullopt;
    KeyedUnarchiver::Scope scope(u, uid);
    std::optional<std::vector<uint64_t>> uids = u.decodeArray(uid);
    std::vector<float> values;
    // An item that is not a number becomes 0 rather than being skipped, so the bands after it keep
    // their positions.
    for (uint64_t item : *uids)
        values.push_back(float(u.decodeNumber(item).value_or(0.0)));
    return values;
}

} // namespace

uint64_t DeltaColor::encodeWithCoder(KeyedArchiver& archiver) const
{
    return archiver.encodeObject("DeltaColor", [&](KeyedArchiver::Encoder& coder) {
        // initWithCoder() fills in records of versions 1 and 2 only, so a new number here needs
        // support there as well.
        coder.encodeInt("version", 2);
        coder.encodeObject("order", archiver.encodeNumber(order()));
        coder.encodeObject("name", archiver.encodeString(mName));
        coder.encodeObject("refL", archiver.encodeFloat(refL()));
        coder.encodeObject("refA", archiver.encodeFloat(refA()));
        coder.encodeObject("refB", archiver.encodeFloat(refB()));
        coder.encodeObject("measurement", archiver.encodeInteger(measurement()));
        coder.encodeObject("measuredL", archiver.encodeFloat(measuredL()));
        coder.encodeObject("measuredA", archiver.encodeFloat(measuredA()));
        coder.encodeObject("measuredB", archiver.encodeFloat(measuredB()));
        // The stored values are written, not the ones that fall back to the reference. A reloaded
        // record can therefore still tell that nothing was printed.
        coder.encodeObject("printedL", archiver.encodeFloat(storedPrintedL()));
        coder.encodeObject("printedA", archiver.encodeFloat(storedPrintedA()));
        coder.encodeObject("printedB", archiver.encodeFloat(storedPrintedB()));
        // Stays 0 when there is no list; an empty list is written as an empty array, so the two
        // remain distinct.
        uint64_t improvements = 0;
        if (_improvements()) {
            std::vector<uint64_t> uids;
            // Improvements are encoded with this same method, including any lists of their own.
            for (const DeltaColorRef& improvement : *_improvements())
                uids.push_back(improvement->encodeWithCoder(archiver));
            improvements = archiver.encodeArray(uids);
        }
        coder.encodeObject("improvements", improvements);
        // The getters build spectra that are still pending, so an untouched one is written out as
        // 36 zeros.
        coder.encodeObject("refSpectrum", encodeSpectrum(archiver, refSpectrum()));
        coder.encodeObject("measuredSpectrum", encodeSpectrum(archiver, measuredSpectrum()));
        coder.encodeObject("printedSpectrum", encodeSpectrum(archiver, printedSpectrum()));
    });
}

DeltaColorRef DeltaColor::initWithCoder(KeyedUnarchiver& u, uint64_t uid)
{
    KeyedUnarchiver::Scope scope(u, uid);
    std::optional<KeyedUnarchiver::Decoder> found = u.decodeObject(uid, "DeltaColor");
    // Null means there is no DeltaColor under this uid. An object with an unsupported version
    // gives an unfilled record instead, so the two cases can be told apart.
    if (!found)
        return nullptr;
    const KeyedUnarchiver::Decoder& d = *found;
    DeltaColorRef record = std::make_shared<DeltaColor>(Bare());
    DeltaColor& r = *record;
    const int64_t version = d.decodeInt("version");
    if (version != 1 && version != 2)
        return record;
    // _put() stores without the setters' announcements, and a record just made has no cached
    // colours to drop.
    r._put(r.mOrder, kOrder, u.decodeNumber(d.decodeUid("order")));
    r.mName = u.decodeString(d.decodeUid("name"));
    r._put(r.mRefL, kRefL, decodeFloat(u, d, "refL"));
    r._put(r.mRefA, kRefA, decodeFloat(u, d, "refA"));
    r._put(r.mRefB, kRefB, decodeFloat(u, d, "refB"));
    // The number arrives as a double, so non-finite values and those near the int64_t limits
    // become 0 before the cast. With no number the measurement is not set at all.
    if (std::optional<double> m = u.decodeNumber(d.decodeUid("measurement")))
        r.setMeasurement(std::isfinite(*m) && std::fabs(*m) < 9.0e18 ? int64_t(*m) : 0);
    r._put(r.mMeasuredL, kMeasuredL, decodeFloat(u, d, "measuredL"));
    r._put(r.mMeasuredA, kMeasuredA, decodeFloat(u, d, "measuredA"));
    r._put(r.mMeasuredB, kMeasuredB, decodeFloat(u, d, "measuredB"));
    r._put(r.mPrintedL, kPrintedL, decodeFloat(u, d, "printedL"));
    r._put(r.mPrintedA, kPrintedA, decodeFloat(u, d, "printedA"));
    r._put(r.mPrintedB, kPrintedB, decodeFloat(u, d, "printedB"));
    const uint64_t list = d.decodeUid("improvements");
    if (list != 0) {
        KeyedUnarchiver::Scope listScope(u, list);
        DeltaColorList improvements;
        const std::vector<uint64_t> items = *u.decodeArray(list);
        // Entries that cannot be decoded are left out, so the list may come back shorter than the
        // archived array.
        for (uint64_t item : items)
            if (DeltaColorRef improvement = initWithCoder(u, item))
                improvements.push_back(improvement);
        r._extras().improvements = std::move(improvements);
    }
    // Going through the setters clears the pending-zeros bits. A spectrum missing from the archive
    // thus stays missing and does not turn into 36 zeros on the first read.
    r.setRefSpectrum(decodeSpectrum(u, d, "refSpectrum"));
    r.setMeasuredSpectrum(decodeSpectrum(u, d, "measuredSpectrum"));
    r.setPrintedSpectrum(decodeSpectrum(u, d, "printedSpectrum"));
    return record;
}
