// DeltaColor.cpp (qormatch_model)

#include "DeltaColor.h"

#include "ColorMath.h"
#include "Defaults.h"
#include "Profile.h"
#include "TextFormat.h"

#include <algorithm>
#include <cmath>

namespace {

const int kSpectrumBands = 36;
const float kNoDelta = 999999999.0f;

std::vector<std::string> fields(const std::string& line)
{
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
    return floatField(text) / 100;
}

float storedAB(const std::string& text)
{
    return (floatField(text) + 128) / 255;
}

double decodedL(const std::optional<float>& v)
{
    return double(v.value_or(0.0f)) * 100;
}

double decodedAB(const std::optional<float>& v)
{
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
    return std::isfinite(scaled) && std::fabs(scaled) < 1e15 ? std::lround(scaled) : 0;
}

std::optional<float> fallBack(const std::optional<float>& printed, const std::optional<float>& ref)
{
    return (!printed || *printed == 0.0f) ? ref : printed;
}

} // namespace

// ---- Creation ------------------------------------------------------------------------------

DeltaColor::DeltaColor()
    : mRefSpectrum(std::vector<float>(kSpectrumBands, 0.0f)),
      mMeasuredSpectrum(std::vector<float>(kSpectrumBands, 0.0f)),
      mPrintedSpectrum(std::vector<float>(kSpectrumBands, 0.0f))
{
}

DeltaColorRef DeltaColor::create()
{
    return std::make_shared<DeltaColor>();
}

DeltaColorRef DeltaColor::createWithString(const std::string& line)
{
    DeltaColorRef record = create();
    record->initWithString(line);
    return record;
}

void DeltaColor::initWithString(const std::string& line)
{
    const std::vector<std::string> f = fields(line);
    // Columns of the name, the reference and the measured values by field count.
    struct Layout { size_t count; int name; int ref; int measured; };
    static const Layout layouts[] = {{4, 0, 1, 1}, {5, 1, 2, 2}, {8, 1, 2, 5}};
    for (const Layout& layout : layouts) {
        if (f.size() != layout.count)
            continue;
        mOrder = double(floatField(f[0]));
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
    const int first = f.size() == 4 ? 1 : f.size() == 8 ? 5 : -1;
    if (first < 0)
        return;
    setMeasuredL(storedL(f[first]));
    setMeasuredA(storedAB(f[first + 1]));
    setMeasuredB(storedAB(f[first + 2]));
}

DeltaColorRef DeltaColor::copy() const
{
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
    // Spectra are duplicated, so that the 81-band setters of one never change the other.
    other->mRefSpectrum = mRefSpectrum;
    other->mMeasuredSpectrum = mMeasuredSpectrum;
    other->mPrintedSpectrum = mPrintedSpectrum;
    return other;
}

// ---- Fields --------------------------------------------------------------------------------

void DeltaColor::_referenceChanged()
{
    mRefLab.reset();
    mRefRGB.reset();
    for (const char* name : {"refColorAsLab", "refColorAsRGB", "refColor"})
        announce(name);
    _measuredChanged();
}

void DeltaColor::_measuredChanged()
{
    for (const char* name : {"delta", "deltaL", "deltaA", "deltaB"})
        announce(name);
}

void DeltaColor::_printedChanged()
{
    mPrintedRGB.reset();
    announce("printedColorAsRGB");
    announce("printedColor");
}

void DeltaColor::setRefL(std::optional<float> v) { mRefL = v; _referenceChanged(); }
void DeltaColor::setRefA(std::optional<float> v) { mRefA = v; _referenceChanged(); }
void DeltaColor::setRefB(std::optional<float> v) { mRefB = v; _referenceChanged(); }
void DeltaColor::setMeasuredL(std::optional<float> v) { mMeasuredL = v; _measuredChanged(); }
void DeltaColor::setMeasuredA(std::optional<float> v) { mMeasuredA = v; _measuredChanged(); }
void DeltaColor::setMeasuredB(std::optional<float> v) { mMeasuredB = v; _measuredChanged(); }
void DeltaColor::setPrintedL(std::optional<float> v) { mPrintedL = v; _printedChanged(); }
void DeltaColor::setPrintedA(std::optional<float> v) { mPrintedA = v; _printedChanged(); }
void DeltaColor::setPrintedB(std::optional<float> v) { mPrintedB = v; _printedChanged(); }

std::optional<float> DeltaColor::printedL() const { return fallBack(mPrintedL, mRefL); }
std::optional<float> DeltaColor::printedA() const { return fallBack(mPrintedA, mRefA); }
std::optional<float> DeltaColor::printedB() const { return fallBack(mPrintedB, mRefB); }

double DeltaColor::refLAsFloat() const { return decodedL(mRefL); }
double DeltaColor::refAAsFloat() const { return decodedAB(mRefA); }
double DeltaColor::refBAsFloat() const { return decodedAB(mRefB); }
double DeltaColor::measuredLAsFloat() const { return decodedL(mMeasuredL); }
double DeltaColor::measuredAAsFloat() const { return decodedAB(mMeasuredA); }
double DeltaColor::measuredBAsFloat() const { return decodedAB(mMeasuredB); }

std::string DeltaColor::displayName() const
{
    const std::string name = mName.value_or("");
    const size_t at = name.find('@');
    if (!mName || at == std::string::npos)
        return name;
    const std::string tint = name.substr(at + 1, name.find('@', at + 1) - at - 1);
    if (tint == "0")
        return name.substr(0, at);
    const double level = TextFormat::leadingInteger(tint);
    return TextFormat::fixed((255 - level) / 255 * 100, 0) + "%";
}

bool DeltaColor::displayNameIsRightAligned() const
{
    const std::string name = mName.value_or("");
    const size_t at = name.find('@');
    return at != std::string::npos
           && name.substr(at + 1, name.find('@', at + 1) - at - 1) != "0";
}

// ---- Colours -------------------------------------------------------------------------------

Color DeltaColor::refColorAsLab() const
{
    if (!mRefLab)
        mRefLab = ColorMath::CIELabColorWithL(mRefL.value_or(0), mRefA.value_or(0),
                                              mRefB.value_or(0));
    return *mRefLab;
}

Color DeltaColor::refColorAsRGB() const
{
    if (!mRefRGB)
        mRefRGB = ColorMath::qorCMMsRGBColor(refColorAsLab());
    return *mRefRGB;
}

Color DeltaColor::measuredColorAsLab() const
{
    if (!mMeasuredL || !mMeasuredA || !mMeasuredB)
        return refColorAsLab();
    return ColorMath::CIELabColorWithL(*mMeasuredL, *mMeasuredA, *mMeasuredB);
}

Color DeltaColor::measuredColorAsRGB() const
{
    if (!mMeasuredL || !mMeasuredA || !mMeasuredB)
        return refColorAsRGB();
    return ColorMath::qorCMMsRGBColor(measuredColorAsLab());
}

Color DeltaColor::printedColorAsLab() const
{
    if (!mPrintedL)
        return refColorAsLab();
    return ColorMath::CIELabColorWithL(printedL().value_or(0), printedA().value_or(0),
                                       printedB().value_or(0));
}

Color DeltaColor::printedColorAsRGB() const
{
    if (!mPrintedL)
        return refColorAsRGB();
    if (!mPrintedRGB)
        mPrintedRGB = ColorMath::qorCMMsRGBColor(printedColorAsLab());
    return *mPrintedRGB;
}

// ---- Differences ---------------------------------------------------------------------------

double DeltaColor::deltaEWithDeltaColor(const DeltaColor& other, int type) const
{
    const double L1 = refLAsFloat(), a1 = refAAsFloat(), b1 = refBAsFloat();
    const double L2 = other.measuredLAsFloat(), a2 = other.measuredAAsFloat(),
                 b2 = other.measuredBAsFloat();
    switch (type) {
    case 1: return ColorMath::deltaE_Cie1994_Textile(L1, a1, b1, L2, a2, b2);
    case 2: return ColorMath::deltaE_Cie1994_GraphicArts(L1, a1, b1, L2, a2, b2);
    case 4: return ColorMath::deltaE_Cie2000(L1, a1, b1, L2, a2, b2);
    default: return ColorMath::deltaE_Cie1976(L1, a1, b1, L2, a2, b2);
    }
}

double DeltaColor::deltaE(int type) const
{
    return deltaEWithDeltaColor(*this, type);
}

float DeltaColor::delta() const
{
    if (mImprovements && !mImprovements->empty()) {
        float smallest = kNoDelta;
        for (const DeltaColorRef& improvement : *mImprovements)
            smallest = std::min(smallest, improvement->delta());
        return smallest;
    }
    if (mMeasuredL && mMeasuredA && mMeasuredB)
        return float(deltaE(int(Defaults::standard().integerForKey("deltaEType"))));
    return 0.0f;
}

float DeltaColor::lastDelta() const
{
    if (mImprovements && !mImprovements->empty())
        return mImprovements->back()->delta();
    if (mMeasuredL && mMeasuredA && mMeasuredB)
        return float(deltaE(int(Defaults::standard().integerForKey("deltaEType"))));
    return 0.0f;
}

double DeltaColor::deltaL() const
{
    return mMeasuredL ? refLAsFloat() - measuredLAsFloat() : 0.0;
}

double DeltaColor::deltaA() const
{
    return mMeasuredA ? measuredAAsFloat() - refAAsFloat() : 0.0;
}

double DeltaColor::deltaB() const
{
    return mMeasuredB ? measuredBAsFloat() - refBAsFloat() : 0.0;
}

DeltaColorRef DeltaColor::bestMeasurement()
{
    if (!mImprovements || mImprovements->empty())
        return shared_from_this();
    DeltaColorRef best;
    float smallest = kNoDelta;
    for (const DeltaColorRef& improvement : *mImprovements) {
        const float d = improvement->delta();
        if (d < smallest) {
            smallest = d;
            best = improvement;
        }
    }
    // Every delta at or above the start value: the first improvement stands.
    return best ? best : mImprovements->front();
}

bool DeltaColor::showWarning() const
{
    return delta() > Defaults::standard().floatForKey("maximumDeltaE");
}

// ---- Improvement list ----------------------------------------------------------------------

void DeltaColor::setImprovements(std::optional<DeltaColorList> list)
{
    mImprovements = std::move(list);
    announce("bestMeasurement");
}

void DeltaColor::_improvementsChanged(DeltaColorList list)
{
    mImprovements = std::move(list);
    announce("bestMeasurement");
    recalculatePrinted();
}

void DeltaColor::addImprovement(const DeltaColorRef& record)
{
    DeltaColorList list = mImprovements.value_or(DeltaColorList());
    list.push_back(record);
    _improvementsChanged(std::move(list));
}

void DeltaColor::removeImprovement(const DeltaColorRef& record)
{
    DeltaColorList list = mImprovements.value_or(DeltaColorList());
    list.erase(std::remove(list.begin(), list.end(), record), list.end());
    _improvementsChanged(std::move(list));
}

void DeltaColor::insertObject(const DeltaColorRef& record, size_t index)
{
    DeltaColorList list = mImprovements.value_or(DeltaColorList());
    list.insert(list.begin() + std::min(index, list.size()), record);
    _improvementsChanged(std::move(list));
}

void DeltaColor::removeObjectFromImprovementsAtIndex(size_t index)
{
    DeltaColorList list = mImprovements.value_or(DeltaColorList());
    if (index < list.size())
        list.erase(list.begin() + index);
    _improvementsChanged(std::move(list));
}

void DeltaColor::recalculatePrinted()
{
    if (!mImprovements || mImprovements->empty()) {
        setPrintedL(mRefL);
        setPrintedA(mRefA);
        setPrintedB(mRefB);
        return;
    }
    const DeltaColorRef& last = mImprovements->back();
    const Color next = ColorMath::improveCIELabToMatchCIELabReference(
        last->printedColorAsLab(), refColorAsLab(), last->measuredColorAsLab());
    setPrintedL(float(next.component(0)));
    setPrintedA(float(next.component(1)));
    setPrintedB(float(next.component(2)));
}

void DeltaColor::fixPrinted()
{
    if (!mImprovements)
        return;
    Color current = refColorAsLab();
    for (const DeltaColorRef& improvement : *mImprovements) {
        improvement->setPrintedL(float(current.component(0)));
        improvement->setPrintedA(float(current.component(1)));
        improvement->setPrintedB(float(current.component(2)));
        current = ColorMath::improveCIELabToMatchCIELabReference(
            current, refColorAsLab(), improvement->measuredColorAsLab());
    }
}

// ---- Spectra -------------------------------------------------------------------------------

void DeltaColor::setRefSpectrumFromSpectrum81(const float* spectrum)
{
    mRefSpectrum = std::vector<float>(spectrum, spectrum + kSpectrumBands);
}

void DeltaColor::setMeasuredSpectrumFromSpectrum81(const float* spectrum)
{
    mMeasuredSpectrum = std::vector<float>(spectrum, spectrum + kSpectrumBands);
}

void DeltaColor::setPrintedSpectrumFromSpectrum81(const float* spectrum)
{
    mPrintedSpectrum = std::vector<float>(spectrum, spectrum + kSpectrumBands);
}

// ---- Text forms ----------------------------------------------------------------------------

std::string DeltaColor::_orderText() const
{
    return TextFormat::object(mOrder);
}

std::string DeltaColor::_nameText() const
{
    return TextFormat::object(mName);
}

std::string DeltaColor::deltaColorHeader()
{
    return "ORDER;NAME;L;a;b;L*;a*;b*;pL;pA;pB;MEASUREMENT\n";
}

std::string DeltaColor::deltaColorAsString() const
{
    return _orderText() + ";" + _nameText() + ";"
           + lab3(refLAsFloat(), refAAsFloat(), refBAsFloat(), ";", 3) + ";"
           + lab3(measuredLAsFloat(), measuredAAsFloat(), measuredBAsFloat(), ";", 3) + ";"
           + lab3(decodedL(mPrintedL), decodedAB(mPrintedA), decodedAB(mPrintedB), ";", 3) + ";"
           + std::to_string(int32_t(mMeasurement.value_or(0)));
}

std::string DeltaColor::refColorAsString() const
{
    return _orderText() + ";" + _nameText() + ";"
           + lab3(refLAsFloat(), refAAsFloat(), refBAsFloat(), ";", 3);
}

std::string DeltaColor::improvedColorAsString() const
{
    return _orderText() + ";" + _nameText() + ";"
           + lab3(decodedL(printedL()), decodedAB(printedA()), decodedAB(printedB()), ";", 3);
}

std::string DeltaColor::bestColorAsString()
{
    const DeltaColorRef best = bestMeasurement();
    return _orderText() + ";" + _nameText() + ";"
           + lab3(decodedL(best->printedL()), decodedAB(best->printedA()),
                  decodedAB(best->printedB()), ";", 3);
}

std::string DeltaColor::measuredColorAsString()
{
    const DeltaColorRef best = bestMeasurement();
    return _orderText() + ";" + _nameText() + ";"
           + lab3(best->measuredLAsFloat(), best->measuredAAsFloat(), best->measuredBAsFloat(),
                  ";", 3);
}

std::string DeltaColor::refColorForQorCatalogAsString() const
{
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
    return lab3(best->measuredLAsFloat(), best->measuredAAsFloat(), best->measuredBAsFloat(), " ",
                2);
}

std::string DeltaColor::bestColorRGBAsStringWithProfile(
    qorCMMTransform transform, const std::shared_ptr<const ColorSpace>& space)
{
    const DeltaColorRef best = bestMeasurement();
    const Color rgb = ColorMath::convertLab2RGBWithTransform(best->printedColorAsLab(), transform,
                                                             space);
    return _orderText() + ";" + _nameText() + ";" + std::to_string(byte255(rgb.component(0)))
           + ";" + std::to_string(byte255(rgb.component(1))) + ";"
           + std::to_string(byte255(rgb.component(2)));
}

std::string DeltaColor::improvedColorRGBAsStringWithProfie(
    qorCMMTransform transform, const std::shared_ptr<const ColorSpace>& space)
{
    const Color rgb = ColorMath::convertLab2RGBWithTransform(printedColorAsLab(), transform,
                                                             space);
    return _orderText() + ";" + _nameText() + ";" + std::to_string(byte255(rgb.component(0)))
           + ";" + std::to_string(byte255(rgb.component(1))) + ";"
           + std::to_string(byte255(rgb.component(2)));
}

// ---- Through an output profile -------------------------------------------------------------

Color DeltaColor::colorWithProfile(Profile& profile) const
{
    return profile.labToRGBAbsolute(Color(Color::Space::GenericLab, mRefL.value_or(0),
                                          mRefA.value_or(0), mRefB.value_or(0), 1.0));
}

Color DeltaColor::colorWithProfileRelative(Profile& profile) const
{
    return profile.labToRGB(Color(Color::Space::GenericLab, mRefL.value_or(0), mRefA.value_or(0),
                                  mRefB.value_or(0), 1.0));
}

Color DeltaColor::proofedColor(Profile& profile) const
{
    return profile.RGBToLabAbsolute(colorWithProfile(profile));
}

Color DeltaColor::referenceColorProofed(Profile& profile) const
{
    return profile.proofedColor(refColorAsRGB());
}

// ---- Archive -------------------------------------------------------------------------------

namespace {

uint64_t encodeSpectrum(KeyedArchiver& archiver, const std::optional<std::vector<float>>& values)
{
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
    for (uint64_t item : *uids)
        values.push_back(float(u.decodeNumber(item).value_or(0.0)));
    return values;
}

} // namespace

uint64_t DeltaColor::encodeWithCoder(KeyedArchiver& archiver) const
{
    return archiver.encodeObject("DeltaColor", [&](KeyedArchiver::Encoder& coder) {
        coder.encodeInt("version", 2);
        coder.encodeObject("order", archiver.encodeNumber(mOrder));
        coder.encodeObject("name", archiver.encodeString(mName));
        coder.encodeObject("refL", archiver.encodeFloat(mRefL));
        coder.encodeObject("refA", archiver.encodeFloat(mRefA));
        coder.encodeObject("refB", archiver.encodeFloat(mRefB));
        coder.encodeObject("measurement", archiver.encodeInteger(mMeasurement));
        coder.encodeObject("measuredL", archiver.encodeFloat(mMeasuredL));
        coder.encodeObject("measuredA", archiver.encodeFloat(mMeasuredA));
        coder.encodeObject("measuredB", archiver.encodeFloat(mMeasuredB));
        coder.encodeObject("printedL", archiver.encodeFloat(mPrintedL));
        coder.encodeObject("printedA", archiver.encodeFloat(mPrintedA));
        coder.encodeObject("printedB", archiver.encodeFloat(mPrintedB));
        uint64_t improvements = 0;
        if (mImprovements) {
            std::vector<uint64_t> uids;
            for (const DeltaColorRef& improvement : *mImprovements)
                uids.push_back(improvement->encodeWithCoder(archiver));
            improvements = archiver.encodeArray(uids);
        }
        coder.encodeObject("improvements", improvements);
        coder.encodeObject("refSpectrum", encodeSpectrum(archiver, mRefSpectrum));
        coder.encodeObject("measuredSpectrum", encodeSpectrum(archiver, mMeasuredSpectrum));
        coder.encodeObject("printedSpectrum", encodeSpectrum(archiver, mPrintedSpectrum));
    });
}

DeltaColorRef DeltaColor::initWithCoder(KeyedUnarchiver& u, uint64_t uid)
{
    KeyedUnarchiver::Scope scope(u, uid);
    std::optional<KeyedUnarchiver::Decoder> found = u.decodeObject(uid, "DeltaColor");
    if (!found)
        return nullptr;
    const KeyedUnarchiver::Decoder& d = *found;
    DeltaColorRef record = std::make_shared<DeltaColor>(Bare());
    DeltaColor& r = *record;
    const int64_t version = d.decodeInt("version");
    if (version != 1 && version != 2)
        return record;
    r.mOrder = u.decodeNumber(d.decodeUid("order"));
    r.mName = u.decodeString(d.decodeUid("name"));
    r.mRefL = decodeFloat(u, d, "refL");
    r.mRefA = decodeFloat(u, d, "refA");
    r.mRefB = decodeFloat(u, d, "refB");
    if (std::optional<double> m = u.decodeNumber(d.decodeUid("measurement")))
        r.mMeasurement = std::isfinite(*m) && std::fabs(*m) < 9.0e18 ? int64_t(*m) : 0;
    r.mMeasuredL = decodeFloat(u, d, "measuredL");
    r.mMeasuredA = decodeFloat(u, d, "measuredA");
    r.mMeasuredB = decodeFloat(u, d, "measuredB");
    r.mPrintedL = decodeFloat(u, d, "printedL");
    r.mPrintedA = decodeFloat(u, d, "printedA");
    r.mPrintedB = decodeFloat(u, d, "printedB");
    const uint64_t list = d.decodeUid("improvements");
    if (list != 0) {
        KeyedUnarchiver::Scope listScope(u, list);
        DeltaColorList improvements;
        const std::vector<uint64_t> items = *u.decodeArray(list);
        for (uint64_t item : items)
            if (DeltaColorRef improvement = initWithCoder(u, item))
                improvements.push_back(improvement);
        r.mImprovements = std::move(improvements);
    }
    r.mRefSpectrum = decodeSpectrum(u, d, "refSpectrum");
    r.mMeasuredSpectrum = decodeSpectrum(u, d, "measuredSpectrum");
    r.mPrintedSpectrum = decodeSpectrum(u, d, "printedSpectrum");
    return record;
}
