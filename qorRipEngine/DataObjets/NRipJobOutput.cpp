// NRipJobOutput.cpp (qorRipEngine)
// The job's resolved output settings: each getter reads the output's working copy and answers
// its default when the key is absent.

#include "NRipJob.h"

#include "NDataContainer.h"
#include "NDataContainerArray.h"
#include "NRipInk.h"
#include "NRipInkset.h"
#include "NRipVantel.h"
#include "NRipWorkingProfiles.h"

#include <strings.h>

#include <cmath>
#include <cstring>

namespace {

// Answers a job's output settings from the output element's working copy, the one a refactor pass
// prepares. The getters go through a few shared readers that look a key up and fall back to a
// default, so a missing setting is not an error here. Ink questions share one walk over the
// inkset, with a callback turning each ink into a container, a name or a display colour.
// OutputOptions calls these getters in turn and copies their answers into the caller's variables.
// Nothing is cached between calls, so an answer reflects the working copy at the moment of asking.
constexpr int kWorking = 1;

// Space codes of the "Space" text (after upper-casing) and their channel counts.
struct SpaceRow
{
    // Matched without regard to case by OutputSpace, so "cmyk" and "CMYK" give the same code.
    const char* name;
    int code;
    int channels;
};
// Searched both ways: OutputSpace goes from name to code, channelsOfSpace from code to count.
// MULTICHANNEL has a count of 0 because the space alone does not fix it; the real number has to
// come from the inkset's NumChannels.
const SpaceRow kSpaces[] = {
    {"GRAY", 1, 1},          {"LAB", 3, 3},    {"CMYK", 4, 4},   {"RGB", 6, 3},
    {"MULTICHANNEL", 0, 0},  {"NCHA5", 14, 5}, {"NCHA6", 15, 6}, {"NCHA7", 16, 7},
    {"NCHA8", 17, 8},
};

int channelsOfSpace(int code)
{
    for (const SpaceRow& row : kSpaces)
        if (row.code == code)
            return row.channels;
    // An unknown code, including the -1 that OutputSpace gives for an absent or unlisted space,
    // counts as 0 channels, the same answer as for MULTICHANNEL.
    return 0;
}

// Up to three comma-separated numbers; missing or unreadable ones are 0.
template <class T>
void readTriple(const NString& text, T (&values)[3])
{
    values[0] = values[1] = values[2] = 0;
    try {
        text.FilterColorValue(values, 3);
    }
    catch (...) {
        // A throw halfway may have filled some of the values, so all three are reset; a broken
        // text gives 0,0,0 and not a mix.
        values[0] = values[1] = values[2] = 0;
    }
}

// Builds the display record of one ink, preferring its "LAB32" text over "RGB"; an ink with
// neither is shown as white. The colorSpace number has to match the scale of the components: 7
// goes with the Lab numbers times 100, 0 with RGB spread over 16 bits.
_DisplayInfo displayOfInk(NRipBaseObject& ink)
{
    _DisplayInfo record{};
    NString text;
    if (ink.AttributeForKey("LAB32", text, kWorking)) {
        float lab[3];
        readTriple(text, lab);
        record.colorSpace = 7;
        for (int i = 0; i < 3; ++i) {
            // Lab 50,-20,10 becomes 5000, -2000 and 1000. The cast through int16_t keeps the sign
            // as a bit pattern in the unsigned field, so -2000 is stored as 63536.
            const float scaled = lab[i] * 100.0f;
            record.components[i] = static_cast<uint16_t>(static_cast<int16_t>(std::lround(scaled)));
        }
    }
    else {
        if (!ink.AttributeForKey("RGB", text, kWorking))
            text = "255,255,255";
        // Multiplying by 257 spreads 0..255 evenly over 0..65535: 255 gives 65535 and 128 gives
        // 32896.
        unsigned char rgb[3];
        readTriple(text, rgb);
        record.colorSpace = 0;
        for (int i = 0; i < 3; ++i)
            record.components[i] = static_cast<uint16_t>(rgb[i] * 257);
    }
    record.components[3] = 0;
    record.opacity = 0;
    record.kind = 2;
    return record;
}

} // namespace

// ---- Shared reads --------------------------------------------------------------------------

NString NRipJob::_outputAttribute(const char* key, const char* missing)
{
    NString text;
    if (output.ChildAttributeForKey(key, text, kWorking))
        return text;
    return NString(missing, 4);
}

// The default counts only when the attribute is absent. A text that is present is judged by
// IsOnWord alone, even for switches whose default is true.
bool NRipJob::_outputOnWord(const char* key, bool missing)
{
    NString text;
    if (!output.ChildAttributeForKey(key, text, kWorking))
        return missing;
    return IsOnWord(text);
}

// Absent and a written 0 give the same answer, so a caller cannot tell them apart.
int NRipJob::_outputAttributeInt(const char* key)
{
    NString text;
    return output.ChildAttributeForKey(key, text, kWorking) ? text.IntValue() : 0;
}

NString NRipJob::_outputValue(const char* key)
{
    NString text;
    if (output.ValueForKey(key, text, kWorking))
        return text;
    return NString(std::string(), 4);
}

// Needs both the number and its units; if either is missing the answer is 72, even when the other
// is there. The result is in dots per inch when the units are "pixel/cm" or already inch-based.
double NRipJob::_resolution(const char* key)
{
    NString number;
    NString units;
    if (!output.ValueForKey(key, number, kWorking) ||
        !output.ValueForKey("ResolutionUnits", units, kWorking))
        return 72.0;
    float resolution = number.FloatValue();
    // Only this unit is converted, in any case of letters: 118 pixel/cm becomes about 299.72. A
    // number with other units is passed on as it stands.
    if (strcasecmp(units.Data(4).c_str(), "pixel/cm") == 0)
        resolution = static_cast<float>(resolution * 2.54f);
    return resolution;
}

// Calls visit for the inks in inkset order, skipping null entries. False means there was no inkset
// or an empty one, and then visit was not called, so the caller's list is left as it was.
bool NRipJob::_eachInk(const std::function<void(NRipBaseObject&)>& visit)
{
    NRipInkset* inkset = output.InksetAddr();
    if (!inkset || inkset->Size() == 0)
        return false;
    for (auto it = inkset->Begin(); it != inkset->End(); ++it)
        if (*it)
            visit(**it);
    return true;
}

// A missing profiles element, a space without a profile and a profile without a file name all end
// in the same NPath(4), so callers see one kind of "no profile".
NPath NRipJob::_workingProfile(const char* space)
{
    NRipWorkingProfiles* profiles = output.WorkingProfilesAddr();
    NRipProfile* profile = profiles ? profiles->ProfileBySpace(space, kWorking) : nullptr;
    NString file;
    if (!profile || !profile->AttributeForKey("Filename", file, kWorking))
        return NPath(4);
    return NPath(file);
}

// ---- Getters -------------------------------------------------------------------------------

double NRipJob::OutputResolutionX() { return _resolution("ResolutionX"); }
double NRipJob::OutputResolutionY() { return _resolution("ResolutionY"); }

// Gives -1 both for an absent space and for a name the table lacks. That is different from 0,
// which is the valid code of MULTICHANNEL.
int NRipJob::OutputSpace()
{
    NString text;
    if (!output.ValueForKey("Space", text, kWorking))
        return -1;
    for (const SpaceRow& row : kSpaces)
        if (strcasecmp(text.Data(4).c_str(), row.name) == 0)
            return row.code;
    return -1;
}

int NRipJob::OutputBPC()
{
    NString text;
    return output.ValueForKey("BitsPerComponent", text, kWorking) ? text.IntValue() : 8;
}

// An explicit NumChannels wins over the space. CMYK without it answers 4 from the table, while
// MULTICHANNEL without it answers 0.
int NRipJob::OutputChannels()
{
    NString text;
    if (output.ChildAttributeForKey("NumChannels", text, kWorking))
        return text.IntValue();
    return channelsOfSpace(OutputSpace());
}

// The output profile's own engine is asked first, then the working profiles' engine, and "lcms"
// stands in when neither is named.
NString NRipJob::OutputProfileEngine()
{
    NString text;
    if (output.ChildAttributeForKey("OutputProfile.CMM", text, kWorking) ||
        output.ChildAttributeForKey("WorkingProfile.CMM", text, kWorking))
        return text;
    return NString("lcms", 4);
}

NString NRipJob::OutputProfileFilename() { return _outputAttribute("OutputProfile.Filename", ""); }
NString NRipJob::OutputProfileSpace() { return _outputAttribute("OutputProfile.Space", ""); }

NString NRipJob::OutputProfileIntent()
{
    return _outputAttribute("OutputProfile.intent", "relative");
}

// Black point and the high-resolution pre-calculation are on unless the attribute says otherwise;
// the other profile switches, gamut check included, are off until set.
bool NRipJob::OutputProfileBPC() { return _outputOnWord("OutputProfile.blackPoint", true); }
bool NRipJob::OutputProfileWPF() { return _outputOnWord("OutputProfile.whiteProof", false); }
bool NRipJob::OutputProfileBPF() { return _outputOnWord("OutputProfile.blackProof", false); }
bool NRipJob::OutputProfileHIPC() { return _outputOnWord("OutputProfile.hiResPreCalc", true); }
bool NRipJob::OutputProfileLOPC() { return _outputOnWord("OutputProfile.loResPreCalc", false); }

NString NRipJob::OutputProfileQuality()
{
    return _outputAttribute("OutputProfile.quality", "normal");
}

bool NRipJob::OutputProfileGamutchk() { return _outputOnWord("OutputProfile.GamutCheck", false); }

// Appends to out without clearing it. Inks that have no working container are skipped, so the
// result can be shorter than the inkset.
bool NRipJob::OutputInkSet(NDataContainerArray& out)
{
    return _eachInk([&](NRipBaseObject& ink) {
        if (NDataContainer* data = ink.GetData(kWorking))
            out.push_back(data);
    });
}

// An ink without a ShortName still adds an entry, which keeps this list in step with the one from
// OutputInkColors: entry n of both belongs to the same ink.
bool NRipJob::OutputInkNames(std::list<NString>& out)
{
    return _eachInk([&](NRipBaseObject& ink) {
        NString name(std::string(), 4);
        ink.AttributeForKey("ShortName", name, kWorking);
        name.Convert(0);
        out.push_back(name);
    });
}

bool NRipJob::OutputInkColors(std::list<_DisplayInfo>& out)
{
    return _eachInk([&](NRipBaseObject& ink) { out.push_back(displayOfInk(ink)); });
}

NString NRipJob::OutputPath() { return _outputValue("OutputPath"); }
NString NRipJob::OutputFormat() { return _outputValue("OutputFormat"); }

// The format serves as the file's extension. With either text empty the name is returned as
// written, because there is nothing to set or nothing to set it on.
NString NRipJob::OutputFileName()
{
    NString name = _outputValue("OutputFileName");
    const NString format = OutputFormat();
    if (name.Empty() || format.Empty())
        return name;
    NPath path(name);
    path.SetExtension(format.Data(4));
    return NString(path.Data(4), 4);
}

NString NRipJob::OutputCompressionType()
{
    return _outputAttribute("OutputEncodingOptions.CompressionType", "");
}

int NRipJob::OutputCompressionValue()
{
    return _outputAttributeInt("OutputEncodingOptions.CompressionValue");
}

int NRipJob::OutputEncodingTileWidth()
{
    return _outputAttributeInt("OutputEncodingOptions.TileWidth");
}

int NRipJob::OutputEncodingTileHeight()
{
    return _outputAttributeInt("OutputEncodingOptions.TileHeight");
}

NString NRipJob::OutputPhotometric()
{
    return _outputAttribute("OutputEncodingOptions.TifPhotometric", "");
}

NString NRipJob::OutputByteOrder() { return _outputAttribute("OutputEncodingOptions.ByteOrder", ""); }
bool NRipJob::OutputAntialiasing() { return _outputOnWord("Output.Antialiasing", false); }
NString NRipJob::OutputRipEngine() { return _outputAttribute("Output.DuvEVE", ""); }

NString NRipJob::OutputExtraParams()
{
    return _outputAttribute("OutputEncodingOptions.ExtraParams", "");
}

// An absent count answers 0, not 1.
int NRipJob::OutputCopies()
{
    NString text;
    return output.ValueForKey("Copies", text, kWorking) ? text.IntValue() : 0;
}

bool NRipJob::OutputCollateCopies() { return _outputOnWord("collate", true); }
bool NRipJob::OutputSplit() { return _outputOnWord("Output.Split", false); }

NPath NRipJob::OutputDuvEVESchema()
{
    NString text;
    return output.ChildAttributeForKey("DuvEVE.Filename", text, kWorking) ? NPath(text) : NPath(4);
}

NPath NRipJob::OutputRipSettingsFolder()
{
    NString text;
    return output.ChildAttributeForKey("RipSettings.Foldername", text, kWorking) ? NPath(text)
                                                                                 : NPath(4);
}

// Returns the number stored by the last refactor pass and does not look at the output, unlike its
// neighbours.
int NRipJob::WorkingCMM() { return workingCMM; }
NPath NRipJob::WorkingRGBProfile() { return _workingProfile("RGB"); }
NPath NRipJob::WorkingCMYKProfile() { return _workingProfile("CMYK"); }

// ---- All at once ---------------------------------------------------------------------------

int NRipJob::OutputOptions(double& resolutionY, double& resolutionX, int& space,
                           NString& profile, int& bitsPerComponent, NString& engineSettings,
                           NString& engineParams, NString& path, NString& fileName,
                           NString& format, std::list<NString>& inkNames,
                           std::list<_DisplayInfo>& inkColors, int& channels,
                           NString& compressionType, int& compressionValue, NString& byteOrder,
                           int& tileWidth, int& tileHeight, bool& antialiasing,
                           NString& ripEngine, NString& extraParams, NString& photometric)
{
    // Y comes before X, as in the parameter list. Both are plain doubles, so a caller that swaps
    // them gets no complaint from the compiler.
    resolutionY = OutputResolutionY();
    resolutionX = OutputResolutionX();
    space = OutputSpace();
    profile = OutputProfileFilename();
    bitsPerComponent = OutputBPC();
    channels = OutputChannels();
    // The colour-transformation workflow wins over the separation engine; an attribute the
    // element lacks leaves the caller's text.
    NRipBaseObject* workflow = output.VantelCMMAddr();
    NRipBaseObject* separation = output.VantelAddr();
    if (workflow && !workflow->Empty(kWorking)) {
        workflow->AttributeForKey("VantelCMMSettings", engineSettings, kWorking);
        workflow->AttributeForKey("VantelCMMVariables", engineParams, kWorking);
    }
    else if (separation && !separation->Empty(kWorking)) {
        separation->AttributeForKey("BaseConfig", engineSettings, kWorking);
        separation->AttributeForKey("ExtraParams", engineParams, kWorking);
    }
    else {
        // Here the texts are cleared, so whatever the caller passed in does not survive when
        // neither element holds anything.
        engineSettings = NString(std::string(), 4);
        engineParams = NString(std::string(), 4);
    }
    path = OutputPath();
    fileName = OutputFileName();
    format = OutputFormat();
    // Both ink calls append, so the caller should pass empty lists. Their false answer for a job
    // without inks is not passed on; the lists simply stay as they came.
    OutputInkNames(inkNames);
    OutputInkColors(inkColors);
    compressionType = OutputCompressionType();
    compressionValue = OutputCompressionValue();
    byteOrder = OutputByteOrder();
    tileWidth = OutputEncodingTileWidth();
    tileHeight = OutputEncodingTileHeight();
    antialiasing = OutputAntialiasing();
    ripEngine = OutputRipEngine();
    extraParams = OutputExtraParams();
    photometric = OutputPhotometric();
    // The status says nothing about missing settings; those show only as the getters' defaults.
    return 0;
}
