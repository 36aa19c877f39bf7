// NRipJobChecks.cpp (qorRipEngine)
// The transforms a job's output asks for on every placed object: each builder decides from the
// working copies whether one is made and writes its settings document.

#include "NRipJob.h"

#include "NColorConversion.h"
#include "NDuvEVE.h"
#include "NRipInkset.h"
#include "NRipObject.h"
#include "NRipOutputMaplut.h"
#include "NRipTransform.h"
#include "NRipTransformManager.h"
#include "NRipUtils.h"
#include "NRipVantel.h"
#include "QorRipEngineExceptions.h"

#include "NDataContainer.h"
#include "NDataContainerArray.h"
#include "NUnitConvert.h"
#include "QorVImage.h"
#include "QorVTransform.h"

#include <vips/vips.h>

#include <strings.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

// Turns a job's output settings into transforms. A typical builder reads its values, returns null
// when the output asks for nothing, and otherwise passes a new settings document to makeTransform,
// which deletes that document and hands the caller a transform to own. CheckOutputMapLut differs
// by appending to a list, and CheckInksFitSpace makes nothing but throws when the ink count cannot
// fit the page space. Several builders depend on "NumChannels", read through channelCount, and
// CheckVantelBandDifference can take its settings from a transform passed in instead of from the
// output. Lookups made here directly use the copy numbered by this constant, while profile values
// come through the job's own accessors.
constexpr int kWorking = 1;

// A transform of kind `kind` given `settings`, which is deleted here; null without settings.
// A kind without a class in this build fails as a written transform of that kind does.
NRipTransform* makeTransform(const char* kind, NDataContainer* settings)
{
    // Ownership is taken before anything can throw, so the settings are deleted on every way out,
    // including both exceptions below. Callers must not touch the pointer afterwards.
    std::unique_ptr<NDataContainer> document(settings);
    if (!document)
        return nullptr;
    const NRuntimeClass* cls =
        NRipTransformManager::KindClass(NRipTransformManager::KindIndex(kind));
    if (!cls)
        throw QorNotImplementedException("Transform kind not available in this build", kind);
    // Held as the base type until the cast has succeeded, so an object of an unsuitable class is
    // destroyed when the exception leaves.
    std::unique_ptr<NBaseObject> made(cls->CreateObject());
    auto* transform = dynamic_cast<NRipTransform*>(made.get());
    if (!transform)
        throw QorBadCastException(cls->name);
    // A settings value the kind rejects stays in the loaded copy; the transform's own refactor
    // and link report it.
    transform->SetData(document.get());
    // Released only after SetData has returned: if that call throws, the new transform is still
    // deleted here.
    made.release();
    return transform;
}

// An attribute of element `element`'s working copy; empty when absent.
NString attributeOf(NRipBaseObject* element, const char* key)
{
    NString text;
    // A null element is accepted, so callers can pass an address from the output without testing
    // it and need only check for empty text.
    if (!element || !element->AttributeForKey(key, text, kWorking))
        return NString(std::string(), 4);
    return text;
}

// Channel counts of the output's "Space" names; other names give 0.
struct SpaceChannels
{
    const char* name;
    int channels;
};
// Matched without regard to case. "GRAY" has no row, so for that name CheckBandDifference goes on
// to count the source image's channels.
const SpaceChannels kSpaceChannels[] = {
    {"RGB", 3}, {"CMYK", 4}, {"LAB", 3}, {"NCHA5", 5}, {"NCHA6", 6}, {"NCHA7", 7}, {"NCHA8", 8},
};

// Names of the engine's space codes, for a conversion without a profile space.
struct SpaceName
{
    int code;
    const char* name;
};
// Consulted by CheckOutputSpace only when the profile names no space. A code without a row, such
// as 2, leaves the space name empty.
const SpaceName kSpaceNames[] = {
    {0, "MULTICHANNEL"}, {1, "GRAY"},   {3, "LAB"},    {4, "CMYK"},  {6, "RGB"},
    {14, "NCHA5"},       {15, "NCHA6"}, {16, "NCHA7"}, {17, "NCHA8"},
};

// Names of the working colour-management numbers.
const char* const kCMMNames[] = {"lcms", "adobe", "native"};

// Colour channels an image's interpretation implies; -1 for its bands but a transparency band,
// 0 when unknown.
struct InterpretationChannels
{
    VipsInterpretation interpretation;
    int channels;
};
const InterpretationChannels kInterpretationChannels[] = {
    {VIPS_INTERPRETATION_LAB, 3},       {VIPS_INTERPRETATION_LABQ, 3},
    {VIPS_INTERPRETATION_RGB, 3},       {VIPS_INTERPRETATION_LABS, 3},
    {VIPS_INTERPRETATION_sRGB, 3},      {VIPS_INTERPRETATION_RGB16, 3},
    {VIPS_INTERPRETATION_MULTIBAND, -1}, {VIPS_INTERPRETATION_B_W, -1},
    {VIPS_INTERPRETATION_GREY16, -1},   {VIPS_INTERPRETATION_CMYK, 4},
};

// Counts colour channels only. A five-band multiband image with a transparency band gives 4, and
// an sRGB image gives 3 with or without one.
int channelsOfImage(const QorVImage& image)
{
    const auto interpretation = static_cast<VipsInterpretation>(image.Type());
    for (const InterpretationChannels& row : kInterpretationChannels)
        if (row.interpretation == interpretation)
            return row.channels >= 0 ? row.channels
                                     : image.Bands() - (TransparencyBand(image) >= 0 ? 1 : 0);
    return 0;
}

// A repeat fraction: 1 when empty, a length with a unit in pixels along `size` at
// `pixelsPerMm`, any other text its integer value.
int repeatFraction(const NString& text, int size, double pixelsPerMm)
{
    if (text.Data().empty())
        return 1;
    const UnitTypes unit = NUnitConvert::seeUnits(text);
    // The resolution arrives in pixels per millimetre and is multiplied by 25.4 to give pixels per
    // inch: 10 becomes 254. Text without a recognised unit, such as "2", skips this and is taken
    // as the number 2.
    if (unit != kUnitNone && unit != kUnitUnknown)
        return NUnitConvert::unit2pix(text, size, pixelsPerMm * 25.4);
    return text.IntValue();
}

// The output-profile values in the order the conversion settings take them.
struct ProfileValues
{
    NString engine, filename, space, intent;
    bool blackPoint, whiteProof, blackProof, hiResPreCalc, loResPreCalc;
    NString quality;
    bool gamutCheck;
};

// Fields are filled by name here and passed by position in conversion. Several neighbouring values
// are bools, so swapping two of them there would still compile.
ProfileValues profileValues(NRipJob& job)
{
    ProfileValues v;
    v.engine = job.OutputProfileEngine();
    v.filename = job.OutputProfileFilename();
    v.space = job.OutputProfileSpace();
    v.intent = job.OutputProfileIntent();
    v.blackPoint = job.OutputProfileBPC();
    v.whiteProof = job.OutputProfileWPF();
    v.blackProof = job.OutputProfileBPF();
    v.hiResPreCalc = job.OutputProfileHIPC();
    v.loResPreCalc = job.OutputProfileLOPC();
    v.quality = job.OutputProfileQuality();
    v.gamutCheck = job.OutputProfileGamutchk();
    return v;
}

NRipTransform* conversion(const ProfileValues& v)
{
    std::unique_ptr<NDataContainer> settings(
        NRipUtils::_createProfileData(v.engine, v.filename, v.space, v.intent, v.blackPoint,
            v.whiteProof, v.blackProof, v.hiResPreCalc, v.loResPreCalc, v.quality,
            v.gamutCheck));
    // A conversion step compensates the black point unless told not to: an output profile
    // that turns it off says so.
    if (settings && !v.blackPoint)
        settings->SetAttributeForKey(settings->GetMainKey(), "blackPoint", "false");
    // A null document passes through as a null transform, so callers need no separate check.
    return makeTransform("ConvertProfile", settings.release());
}

// "NumChannels" as the job's lookups find it in the working copies.
bool channelCount(NRipJob& job, int& count)
{
    NString text;
    // False means the attribute is absent, and count is then left untouched. True says nothing
    // about the value, which may be 0 or negative, so callers test the range themselves.
    if (!job.ChildAttributeForKey("NumChannels", text, kWorking))
        return false;
    count = text.IntValue();
    return true;
}

// The band count of the vantel operation over a 10 × 10 probe; only the header is made.
int vantelBands(const NString& baseConfig, const NString& extraParams)
{
    // Local copies provide writable, terminated buffers for the call below. With empty text,
    // &extra[0] still points at a valid terminator.
    std::string base = baseConfig.Data(4);
    std::string extra = extraParams.Data(4);
    const QorVImage probe = QorVImage().qorWhiteRgb(10, 10, 3, 72.0, 72.0, 16);
    return probe.qorVantel(&base[0], &extra[0]).Bands();
}

} // namespace

// ---- Builders ------------------------------------------------------------------------------

NRipTransform* NRipJob::CheckBitsPerComponent()
{
    int bits = 0;
    // An absent value and an explicit 0 mean the same: the bit depth is left as it is.
    if (!output.ValueForKey("BitsPerComponent", &bits, kWorking) || bits == 0)
        return nullptr;
    return makeTransform("BitsPerComponent", NRipUtils::_createBitsPerComponentData(bits));
}

NRipTransform* NRipJob::CheckRapport(NRipObject* object)
{
    // Repeat mode 1 is the only one that gets a transform here; the null test must come first
    // because the mode is read from the object.
    if (!object || object->GetRepeatMode() != 1)
        return nullptr;
    QorVImage image;
    const NString id = object->GetSourceId();
    // An object with a source id is measured on that source image, and a failed lookup ends the
    // check. Without an id the object is rendered through an untouched transform, so the size is
    // that of the object itself.
    if (!id.Data().empty()) {
        if (!SourceImagebyID(id, image, nullptr))
            return nullptr;
    }
    else {
        QorVTransform identity;
        image = object->CreateImage(&identity);
    }
    if (!image.isValid())
        return nullptr;
    const int width = image.Xsize();
    const int height = image.Ysize();

    NString direction, high, low;
    long d = 1, h = 1, l = 1;
    const bool described = object->GetRapportInfo(direction, high, low);
    // The object's own description wins if at least one of its three texts is filled, and blanks
    // then count as 1: only high = "2" gives d = 1, h = 2, l = 1. If all three are blank, the
    // values come from the image instead.
    if (described && !(direction.Data().empty() && high.Data().empty() && low.Data().empty())) {
        d = direction.Data().empty() ? 1 : direction.IntValue();
        // The high fraction is measured along the width with the horizontal resolution, the low
        // one along the height with the vertical resolution.
        h = repeatFraction(high, width, image.Xres());
        l = repeatFraction(low, height, image.Yres());
    }
    else {
        // These four exist only to satisfy the call. Just d, h and l go on into the settings,
        // which take the full image size.
        long offsetX = 0, offsetY = 0, w = width, ht = height;
        NRipUtils::_getRsrcRapportInfo(image, d, h, l, offsetX, offsetY, w, ht);
    }
    return makeTransform("Rapport", NRipUtils::_createRapportData(int(d), int(h), int(l), 0.0,
                                                                  0.0, 0, 0, 0, 0, width, height));
}

NRipTransform* NRipJob::CheckVantel()
{
    NRipVantel* vantel = output.VantelAddr();
    // A missing Vantel element also ends up as empty text here. The base configuration is
    // required, while the extra parameters may be empty.
    const NString baseConfig = attributeOf(vantel, "BaseConfig");
    if (baseConfig.Data().empty())
        return nullptr;
    return makeTransform("Vantel",
        NRipUtils::_createVantelData(baseConfig, attributeOf(vantel, "ExtraParams")));
}

NRipTransform* NRipJob::CheckVantelBandDifference(NRipTransform* transform)
{
    int n = 0;
    if (!channelCount(*this, n))
        return nullptr;
    // A given transform supplies the configuration, so the bands are counted for the settings it
    // will run with; otherwise the output's element is used. The casts give both branches of the
    // conditional one type.
    NRipBaseObject* from = transform ? static_cast<NRipBaseObject*>(transform)
                                     : static_cast<NRipBaseObject*>(output.VantelAddr());
    const NString baseConfig = attributeOf(from, "BaseConfig");
    // Tested before the probe so that the operation is not set up without a configuration or a
    // usable channel count.
    if (n <= 0 || baseConfig.Data().empty())
        return nullptr;
    const int bands = vantelBands(baseConfig, attributeOf(from, "ExtraParams"));
    const int difference = std::abs(n - bands);
    if (difference == 0)
        return nullptr;
    return makeTransform("BandAddition", NRipUtils::_createBandAdditionData(difference));
}

NRipTransform* NRipJob::CheckVantelCMM()
{
    NRipVantelCMM* cmm = output.VantelCMMAddr();
    const NString settings = attributeOf(cmm, "VantelCMMSettings");
    if (settings.Data().empty())
        return nullptr;
    return makeTransform("VantelCMM",
        NRipUtils::_createVantelCMMData(settings, attributeOf(cmm, "VantelCMMVariables")));
}

NRipTransform* NRipJob::CheckVantelCMMBandDifference()
{
    NRipVantelCMM* cmm = output.VantelCMMAddr();
    std::string settings = attributeOf(cmm, "VantelCMMSettings").Data(4);
    std::string variables = attributeOf(cmm, "VantelCMMVariables").Data(4);
    int n = 0;
    // These tests come before the probe, which therefore never runs on empty settings; empty
    // variables are allowed through.
    if (!channelCount(*this, n) || n <= 0 || settings.empty())
        return nullptr;
    // The engine rejects unusable settings here, at refactor time.
    const QorVImage probe = QorVImage().qorWhiteRgb(10, 10, 3, 72.0, 72.0, 8);
    probe.qorLibVantelCMM(&settings[0], &variables[0]);
    // The settings take the wanted total itself, not a difference, so the probe's band count is
    // not needed.
    return makeTransform("BandCount", NRipUtils::_createBandCountData(n));
}

NRipTransform* NRipJob::CheckBandDifference(NRipObject* object, int channels, int transparency)
{
    int n = 0;
    // The result can be ignored because n stays 0 when the attribute is absent, and 0 moves the
    // search on to the output's space name.
    channelCount(*this, n);
    if (n == 0) {
        NString space;
        // An output with no "Space" value at all ends the check. The source image is consulted
        // only when a name is present but not in the table.
        if (!output.ValueForKey("Space", space, kWorking))
            return nullptr;
        for (const SpaceChannels& row : kSpaceChannels)
            if (strcasecmp(space.Data(4).c_str(), row.name) == 0)
                n = row.channels;
    }
    if (n == 0) {
        QorVImage image;
        if (!object || !GetSourceImagebyURL(object->GetSourceUrl(), image))
            return nullptr;
        n = channelsOfImage(image);
    }
    // A transparency band is not one of the channels: it stays after them.
    int difference = n - channels;
    // The incoming count includes the transparency band, so one is given back. With n = 4 and RGB
    // plus transparency (channels = 4), the difference is 0 + 1 = 1, making four colours and the
    // transparency band. With n = 3 it is -1 + 1 = 0 and no transform is made.
    if (transparency != -1)
        difference += 1;
    if (difference == 0)
        return nullptr;
    return makeTransform("BandAddition", NRipUtils::_createBandAdditionData(difference));
}

void NRipJob::CheckInksFitSpace()
{
    struct Colours
    {
        int space;
        const char* name;
        int colours;
        bool inksPast;    // whether inks may follow the colours
    };
    // Space codes without a row, such as 0 for MULTICHANNEL, pass unchecked. For CMYK, 3 channels
    // throw, 4 fit and 5 pass as one ink past the colours; for LAB, 4 channels throw.
    static const Colours kColours[] = {
        {1, "GRAY", 1, true}, {3, "LAB", 3, false}, {4, "CMYK", 4, true}, {6, "RGB", 3, true},
    };
    const int space = OutputSpace();
    const int channels = OutputChannels();
    for (const Colours& row : kColours) {
        if (row.space != space || channels <= 0)
            continue;
        const std::string inks = "an ink set of " + std::to_string(channels) + " channels";
        if (channels < row.colours)
            throw QorInvalidOutputSpaceException(inks + " is too few for the " +
                                                     std::to_string(row.colours) +
                                                     " colours of the " + row.name + " page",
                                                 QorInvalidOutputSpaceException::eCode);
        if (channels > row.colours && !row.inksPast)
            throw QorInvalidOutputSpaceException(
                inks + " does not fit the " + row.name +
                    " page: it holds L, a and b only; inks past them need a CMYK, RGB, GRAY "
                    "or MULTICHANNEL page",
                QorInvalidOutputSpaceException::eCode);
    }
}

NRipTransform* NRipJob::CheckInkset()
{
    int n = 0;
    // The count only decides whether an ink order is wanted; its value does not go into the
    // settings.
    if (!channelCount(*this, n) || n < 1)
        return nullptr;
    NRipInkset* inkset = output.InksetAddr();
    // The fetched copy belongs to this method and is declared before the ink array, so it is still
    // alive while the band order settings are built from those inks.
    std::unique_ptr<NDataContainer> copy(inkset ? inkset->GetData(kWorking) : nullptr);
    if (!copy)
        return nullptr;
    NDataContainerArray inks;
    if (!copy->GetObjectsForKey("InkSet", inks) || inks.empty())
        return nullptr;
    return makeTransform("BandOrder", NRipUtils::_createBandOrderData(inks));
}

NRipTransform* NRipJob::CheckOutputCMMEngine()
{
    NDuvEVE* duvEVE = output.DuvEVEAddr();
    NString engine;
    // The attribute only has to be present; its text is not examined.
    if (!duvEVE || !duvEVE->AttributeForKey("engine", engine, kWorking))
        return nullptr;
    const NString flags = attributeOf(duvEVE, "flags");
    // Bit 0 of the flags switches the step off: a value of 3 gives no transform, 2 gives one, and
    // missing flags count as not set.
    if (!flags.Data().empty() && (flags.IntValue() & 1))
        return nullptr;
    // The whole working copy serves as the settings document, and makeTransform deletes it.
    return makeTransform("DuvEVE", duvEVE->GetData(kWorking));
}

NRipTransform* NRipJob::CheckOutputProfile()
{
    const ProfileValues values = profileValues(*this);
    // Either a profile file or a space name is enough to ask for the conversion.
    if (values.filename.Data().empty() && values.space.Data().empty())
        return nullptr;
    return conversion(values);
}

NRipTransform* NRipJob::CheckOutputSpace(int code)
{
    // Starts from the same values as CheckOutputProfile but fills in blanks instead of giving up,
    // so a job without a profile can still be converted to the space code passed in.
    ProfileValues values = profileValues(*this);
    if (values.space.Data().empty())
        for (const SpaceName& row : kSpaceNames)
            if (row.code == code)
                values.space = NString(row.name, 4);
    const int cmm = WorkingCMM();
    // An engine named by the profile takes precedence. The range test keeps the index inside the
    // three-entry name table: 1 gives "adobe", and a number outside 0 to 2 leaves the engine
    // empty.
    if (values.engine.Data().empty() && cmm >= 0 && cmm < 3)
        values.engine = NString(kCMMNames[cmm], 4);
    return conversion(values);
}

int NRipJob::CheckOutputMapLut(std::vector<NRipTransform*>& list)
{
    NRipOutputMaplut* maplut = output.OutputMaplutAddr();
    NDataContainer* working = _getById(kWorking);
    if (!maplut || !working)
        return -1;
    // The receiving container is made to match the working copy's kind before the element is
    // fetched into it.
    std::unique_ptr<NDataContainer> fetched = NewContainerLike(*working);
    if (!fetched || !maplut->ObjectForKey("MapLut", *fetched, kWorking))
        return -1;
    NDataContainerArray elements;
    if (!fetched->GetObjectsForKey("MapLut", elements))
        return -1;
    // Transforms join the list in document order, so the order of the elements is preserved.
    // Elements with other names are ignored. If one throws, those already appended stay in the
    // caller's list.
    for (NDataContainer* element : elements) {
        const std::string name = element->GetMainKey();
        if (strcasecmp(name.c_str(), "Lut") == 0) {
            const std::string text = element->GetMainValue();
            // A table element without a path is skipped and does not fail the whole list.
            if (text.empty())
                continue;
            if (NRipTransform* lut = makeTransform("MapLut",
                    NRipUtils::_createLutData(NPath(text, element->Encoding()))))
                list.push_back(lut);
        }
        else if (strcasecmp(name.c_str(), "InkLimit") == 0) {
            NString total, locked;
            element->GetMainAttributeByName("totalLimit", total);
            element->GetMainAttributeByName("lockedChannelIndex", locked);
            if (NRipTransform* limit = makeTransform("InkLimit",
                    NRipUtils::_createInkLimitData(total.IntValue(), locked.IntValue())))
                list.push_back(limit);
        }
    }
    // Zero means the element was found and read, even if nothing was appended; -1 is returned only
    // before the list has been touched.
    return 0;
}

NRipTransform* NRipJob::CheckColorSampler() { return nullptr; }

NRipTransform* NRipJob::CheckColoration(NRipObject*) { return nullptr; }
