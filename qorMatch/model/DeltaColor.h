// DeltaColor.h (qormatch_model)
// The colour record: a reference colour, the colour last measured for it and the colour to
// print next (normalised Lab), their spectra, and the further measurements of the reference
// (its improvements). Observable by property name.

#pragma once

#include "Color.h"
#include "KeyedArchive.h"
#include "Observable.h"
#include "qorCMM.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class DeltaColor;
class Profile;
using DeltaColorRef = std::shared_ptr<DeltaColor>;
using DeltaColorList = std::vector<DeltaColorRef>;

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
    std::optional<double> order() const { return mOrder; }
    void setOrder(std::optional<double> value) { mOrder = value; }
    const std::optional<std::string>& name() const { return mName; }
    void setName(std::optional<std::string> value) { mName = std::move(value); }
    std::optional<float> refL() const { return mRefL; }
    std::optional<float> refA() const { return mRefA; }
    std::optional<float> refB() const { return mRefB; }
    void setRefL(std::optional<float> value);
    void setRefA(std::optional<float> value);
    void setRefB(std::optional<float> value);
    std::optional<int64_t> measurement() const { return mMeasurement; }
    void setMeasurement(std::optional<int64_t> value) { mMeasurement = value; }
    std::optional<float> measuredL() const { return mMeasuredL; }
    std::optional<float> measuredA() const { return mMeasuredA; }
    std::optional<float> measuredB() const { return mMeasuredB; }
    void setMeasuredL(std::optional<float> value);
    void setMeasuredA(std::optional<float> value);
    void setMeasuredB(std::optional<float> value);
    // The reference component when the printed one is absent or exactly 0.
    std::optional<float> printedL() const;
    std::optional<float> printedA() const;
    std::optional<float> printedB() const;
    // The stored printed components, without that fall-back.
    std::optional<float> storedPrintedL() const { return mPrintedL; }
    std::optional<float> storedPrintedA() const { return mPrintedA; }
    std::optional<float> storedPrintedB() const { return mPrintedB; }
    void setPrintedL(std::optional<float> value);
    void setPrintedA(std::optional<float> value);
    void setPrintedB(std::optional<float> value);
    const std::optional<DeltaColorList>& improvements() const { return mImprovements; }
    void setImprovements(std::optional<DeltaColorList> list);
    const std::optional<std::vector<float>>& refSpectrum() const { return mRefSpectrum; }
    const std::optional<std::vector<float>>& measuredSpectrum() const { return mMeasuredSpectrum; }
    const std::optional<std::vector<float>>& printedSpectrum() const { return mPrintedSpectrum; }
    void setRefSpectrum(std::optional<std::vector<float>> value) { mRefSpectrum = std::move(value); }
    void setMeasuredSpectrum(std::optional<std::vector<float>> v) { mMeasuredSpectrum = std::move(v); }
    void setPrintedSpectrum(std::optional<std::vector<float>> v) { mPrintedSpectrum = std::move(v); }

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

    std::optional<double> mOrder;
    std::optional<std::string> mName;
    std::optional<float> mRefL, mRefA, mRefB;
    std::optional<int64_t> mMeasurement;
    std::optional<float> mMeasuredL, mMeasuredA, mMeasuredB;
    std::optional<float> mPrintedL, mPrintedA, mPrintedB;
    std::optional<DeltaColorList> mImprovements;
    std::optional<std::vector<float>> mRefSpectrum, mMeasuredSpectrum, mPrintedSpectrum;
    mutable std::optional<Color> mRefLab, mRefRGB, mPrintedRGB;
};
