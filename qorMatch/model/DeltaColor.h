// DeltaColor.h (qormatch_model)
// The colour record: a reference colour, the colour last measured for it and the colour to
// print next (normalised Lab), their spectra, and the further measurements of the reference
// (its improvements). Observable by property name.

#pragma once

#include "Color.h"
#include "KeyedArchive.h"
#include "Observable.h"
#include "qorCMM.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

class DeltaColor;
class Profile;
using DeltaColorRef = std::shared_ptr<DeltaColor>;
using DeltaColorList = std::vector<DeltaColorRef>;

// A swatch for a table cell: spaces on a background colour, with a bundle image (a warning
// mark) in front of them when the colour is out of tolerance.
struct StyledString
{
    std::string text;
    Color background;
    std::string image;              // the image's bundle name; empty for none
    double imageWidth = 0;          // points
    double imageHeight = 0;
};

class DeltaColor : public Observable, public std::enable_shared_from_this<DeltaColor>
{
public:
    // Records are shared (documents, improvement lists, views): make them with these.
    static DeltaColorRef create();
    static DeltaColorRef createWithString(const std::string& line);
    DeltaColorRef copy() const;

    DeltaColor();
    // A record without spectra, for the archive reader.
    struct Bare {};
    explicit DeltaColor(Bare) {}
    void initWithString(const std::string& line);
    void measurementsWithString(const std::string& line);

    // ---- Fields ----
    std::optional<double> order() const { return _get(mOrder, kOrder); }
    void setOrder(std::optional<double> value) { _put(mOrder, kOrder, value); }
    const std::optional<std::string>& name() const { return mName; }
    void setName(std::optional<std::string> value) { mName = std::move(value); }
    std::optional<float> refL() const { return _get(mRefL, kRefL); }
    std::optional<float> refA() const { return _get(mRefA, kRefA); }
    std::optional<float> refB() const { return _get(mRefB, kRefB); }
    void setRefL(std::optional<float> value);
    void setRefA(std::optional<float> value);
    void setRefB(std::optional<float> value);
    std::optional<int64_t> measurement() const { return _get(mMeasurement, kMeasurement); }
    void setMeasurement(std::optional<int64_t> value) { _put(mMeasurement, kMeasurement, value); }
    std::optional<float> measuredL() const { return _get(mMeasuredL, kMeasuredL); }
    std::optional<float> measuredA() const { return _get(mMeasuredA, kMeasuredA); }
    std::optional<float> measuredB() const { return _get(mMeasuredB, kMeasuredB); }
    void setMeasuredL(std::optional<float> value);
    void setMeasuredA(std::optional<float> value);
    void setMeasuredB(std::optional<float> value);
    // The reference component when the printed one is absent or exactly 0.
    std::optional<float> printedL() const;
    std::optional<float> printedA() const;
    std::optional<float> printedB() const;
    // The stored printed components, without that fall-back.
    std::optional<float> storedPrintedL() const { return _get(mPrintedL, kPrintedL); }
    std::optional<float> storedPrintedA() const { return _get(mPrintedA, kPrintedA); }
    std::optional<float> storedPrintedB() const { return _get(mPrintedB, kPrintedB); }
    void setPrintedL(std::optional<float> value);
    void setPrintedA(std::optional<float> value);
    void setPrintedB(std::optional<float> value);
    const std::optional<DeltaColorList>& improvements() const { return _extras().improvements; }
    void setImprovements(std::optional<DeltaColorList> list);
    const std::optional<std::vector<float>>& refSpectrum() const;
    const std::optional<std::vector<float>>& measuredSpectrum() const;
    const std::optional<std::vector<float>>& printedSpectrum() const;
    void setRefSpectrum(std::optional<std::vector<float>> value);
    void setMeasuredSpectrum(std::optional<std::vector<float>> value);
    void setPrintedSpectrum(std::optional<std::vector<float>> value);

    // Decoded Lab values (absent reads as stored 0).
    double refLAsFloat() const;
    double refAAsFloat() const;
    double refBAsFloat() const;
    double measuredLAsFloat() const;
    double measuredAAsFloat() const;
    double measuredBAsFloat() const;

    std::string displayName() const;
    bool displayNameIsRightAligned() const;
    void setDisplayName(const std::string& text) { setName(text); }

    // ---- Colours ----
    Color refColorAsLab() const;
    Color refColor() const { return refColorAsLab(); }
    Color refColorAsRGB() const;
    Color measuredColorAsLab() const;
    Color measuredColorAsRGB() const;
    Color measuredColor() const { return measuredColorAsRGB(); }
    Color printedColorAsLab() const;
    Color printedColorAsRGB() const;
    Color printedColor() const { return printedColorAsRGB(); }
    double red() const { return refColorAsRGB().component(0); }
    double green() const { return refColorAsRGB().component(1); }
    double blue() const { return refColorAsRGB().component(2); }
    double redNew() const { return measuredColorAsRGB().component(0); }
    double greenNew() const { return measuredColorAsRGB().component(1); }
    double blueNew() const { return measuredColorAsRGB().component(2); }

    // ---- Through an output profile ----
    // The reference in the generic Lab space to the profile's device colour, absolute or
    // relative colorimetric; proofedColor takes the absolute one back to Lab.
    Color colorWithProfile(Profile& profile) const;
    Color colorWithProfileRelative(Profile& profile) const;
    Color proofedColor(Profile& profile) const;
    // The reference's sRGB colour soft-proofed through the profile.
    Color referenceColorProofed(Profile& profile) const;

    // ---- Differences ----
    double deltaE(int type) const;
    double deltaEWithDeltaColor(const DeltaColor& other, int type) const;
    float delta() const;
    float lastDelta() const;
    double deltaL() const;
    double deltaA() const;
    double deltaB() const;
    DeltaColorRef bestMeasurement();
    bool showWarning() const;

    // ---- Improvement list ----
    void addImprovement(const DeltaColorRef& record);
    void removeImprovement(const DeltaColorRef& record);
    void insertObject(const DeltaColorRef& record, size_t index);
    void removeObjectFromImprovementsAtIndex(size_t index);
    void recalculatePrinted();
    void fixPrinted();

    // ---- Spectra (81 values; the first 36 kept) ----
    void setRefSpectrumFromSpectrum81(const float* spectrum);
    void setMeasuredSpectrumFromSpectrum81(const float* spectrum);
    void setPrintedSpectrumFromSpectrum81(const float* spectrum);

    // ---- Swatches ----
    // 47 spaces on the reference's sRGB colour; "WarningIcon.tiff" in front when delta is
    // above the user default "maximumDeltaE".
    StyledString refString() const;
    // 47 spaces on measuredColor; "caution.tif" in front when delta is above 2.0.
    StyledString measuredString() const;
    // refString on the reference soft-proofed through the profile (referenceColorProofed).
    StyledString referenceProofedString(Profile& profile) const;

    // ---- Text forms ----
    static std::string deltaColorHeader();
    std::string deltaColorAsString() const;
    std::string refColorAsString() const;
    std::string improvedColorAsString() const;
    std::string bestColorAsString();
    std::string measuredColorAsString();
    std::string refColorForQorCatalogAsString() const;
    std::string measuredColorForQorCatalogAsString();
    std::string refColorForQorColorBoxAsString() const;
    std::string measuredColorForQorColorBoxAsString();
    std::string measuredColorFormulaAsString();
    std::string bestColorRGBAsStringWithProfile(qorCMMTransform transform,
                                                const std::shared_ptr<const ColorSpace>& space);
    std::string improvedColorRGBAsStringWithProfie(qorCMMTransform transform,
                                                   const std::shared_ptr<const ColorSpace>& space);

    // ---- Archive ----
    uint64_t encodeWithCoder(KeyedArchiver& archiver) const;
    // Throws ArchiveError for a broken or hostile archive.
    static DeltaColorRef initWithCoder(KeyedUnarchiver& unarchiver, uint64_t uid);

private:
    void _referenceChanged();
    void _measuredChanged();
    void _printedChanged();
    void _improvementsChanged(DeltaColorList list);
    std::string _orderText() const;
    std::string _nameText() const;

    // The optional numbers are kept as plain values, each with a bit in mSet when present
    // (records are many: this keeps them small).
    enum : uint16_t
    {
        kOrder = 1 << 0,
        kRefL = 1 << 1,
        kRefA = 1 << 2,
        kRefB = 1 << 3,
        kMeasurement = 1 << 4,
        kMeasuredL = 1 << 5,
        kMeasuredA = 1 << 6,
        kMeasuredB = 1 << 7,
        kPrintedL = 1 << 8,
        kPrintedA = 1 << 9,
        kPrintedB = 1 << 10,
    };
    template <typename T>
    std::optional<T> _get(T value, uint16_t bit) const
    {
        return (mSet & bit) ? std::optional<T>(value) : std::nullopt;
    }
    template <typename T>
    void _put(T& field, uint16_t bit, std::optional<std::decay_t<T>> value)
    {
        field = value.value_or(T());
        mSet = value ? uint16_t(mSet | bit) : uint16_t(mSet & ~bit);
    }

    double mOrder = 0;
    int64_t mMeasurement = 0;
    std::optional<std::string> mName;
    float mRefL = 0, mRefA = 0, mRefB = 0;
    float mMeasuredL = 0, mMeasuredA = 0, mMeasuredB = 0;
    float mPrintedL = 0, mPrintedA = 0, mPrintedB = 0;
    uint16_t mSet = 0;
    // The spectra, the cached colours and the improvement list, made on first use: most
    // records read from files never use them. A new record's spectra hold 36 zeros each; the bits of mZeroSpectra
    // mark those not made yet.
    struct Extras
    {
        std::optional<std::vector<float>> refSpectrum, measuredSpectrum, printedSpectrum;
        std::optional<Color> refLab, refRGB, printedRGB;
        std::optional<DeltaColorList> improvements;
    };
    enum : uint8_t { kRefZeros = 1, kMeasuredZeros = 2, kPrintedZeros = 4 };
    Extras& _extras() const;
    // The improvement list, read without making the extras.
    const std::optional<DeltaColorList>& _improvements() const;
    const std::optional<std::vector<float>>& _spectrum(
        std::optional<std::vector<float>> Extras::*spectrum, uint8_t zerosBit) const;
    void _setSpectrum(std::optional<std::vector<float>> Extras::*spectrum, uint8_t zerosBit,
                      std::optional<std::vector<float>> value);
    // The extras of a record; a copy of the record copies them, as it copies its fields.
    struct ExtrasPtr : std::unique_ptr<Extras>
    {
        using std::unique_ptr<Extras>::operator=;
        ExtrasPtr() = default;
        ExtrasPtr(ExtrasPtr&&) = default;
        ExtrasPtr& operator=(ExtrasPtr&&) = default;
        ExtrasPtr(const ExtrasPtr& other)
            : std::unique_ptr<Extras>(other ? new Extras(*other) : nullptr)
        {
        }
        ExtrasPtr& operator=(const ExtrasPtr& other)
        {
            reset(other ? new Extras(*other) : nullptr);
            return *this;
        }
    };
    mutable ExtrasPtr mExtras;
    mutable uint8_t mZeroSpectra = 0;
};
