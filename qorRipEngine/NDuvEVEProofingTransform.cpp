// NDuvEVEProofingTransform.cpp (qorRipEngine)

#include "NDuvEVEProofingTransform.h"

#include "NRipTransformKind.h"
#include "NRipUtils.h"

#include "NDataContainer.h"
#include "NDataContainerArray.h"
#include "NErrorHandler.h"
#include "NFile.h"
#include "NLogMessage.h"
#include "NRipValidationManager.h"
#include "NRipValidator.h"
#include "NXML.h"
#include "QorHeader.h"
#include "QorVImage.h"
#include "qorCMM.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <strings.h>
#include <vector>

// Turns an image into a soft proof: the picture is carried into the space of a proofing profile
// and from there into an output profile. Link runs _link, which reads the attributes through
// _params, first brings an image with inks beyond CMYK to sRGB if its embedded profile does not
// fit, then hands a chain of profile names, spaces and intents to the colour engine. _toSpace does
// that first conversion and asks _previewInks for display colours when the inks have to be
// rendered. Failures become exceptions inside these methods and leave them as -1 or an empty
// image, which Link reports as 1.
QOR_IMPLEMENT_CREATABLE_CLASS(NDuvEVEProofingTransform, NRipTransform)
QOR_IMPLEMENT_TRANSFORM_EXCEPTION(NDuvEVEProofingTransformException,
                                  "CMM proofing transformation error")

namespace
{

// Accepted words for the validation table, closed by a null pointer. Positions here carry no
// meaning for _params, which takes its codes from the lists below.
const char* const sIntents[] = {"perceptual", "saturation", "relative", "absolute", "match",
    "assign", nullptr};
const char* const sCMM[] = {"adobe", "native", "lcms", nullptr};

// The words of the parameters, in code order.
const char* const kIntentWords[] = {"perceptual", "saturation", "relative", "absolute", "match"};
// The position is the engine number stored in TRipProofingParams, so the order must stay: "adobe"
// yields 1 here although it stands first in sCMM.
const char* const kEngineWords[] = {"lcms", "adobe", "native"};

const unsigned long kChainFlag = 0x40;
const int kLabSpace = 2;
const char* const kSRGB = "@sRGB";
const char* const kCIELAB = "@CIELAB";

// The preview colours of inks without colours of their own, by ink number (the fifth on: red).
const char* const kDefaultInkColors[] = {"0,255,255", "255,0,255", "255,255,0", "0,0,0"};
const char* const kLaterInkColor = "255,0,0";

QorArgumentNotValidException notValid()
{
    return QorArgumentNotValidException(QorArgumentNotValidException::eCode);
}

// Marked noreturn so that callers need neither a return nor a break after it. The text reaches the
// log or the error handler through the catch blocks of the calling methods.
[[noreturn]] void fail(const std::string& message)
{
    throw NDuvEVEProofingTransformException(message);
}

// The array is taken by reference so that its length N is known at compile time; the word lists
// passed here therefore need no closing null. Case is ignored: "Relative" in kIntentWords gives 2,
// and an unlisted word gives -1.
template <size_t N>
int wordIndex(const char* const (&words)[N], const std::string& word)
{
    for (size_t i = 0; i < N; ++i)
        if (strcasecmp(word.c_str(), words[i]) == 0)
            return int(i);
    return -1;
}

// A profile from the file at `path` when one exists there, else by name.
qorCMMProfile loadProfile(const NPath& path)
{
    const std::string text = path.Data(4);
    // An empty path skips the file test and goes to the lookup by name, as do built-in names such
    // as "@sRGB" unless a file of that name exists.
    if (!text.empty() && NFile(path).Exists())
        return qorCMM_LoadProfileFromFile(text.c_str());
    return qorCMM_LoadProfileFromName(text.c_str(), 0);
}

int spaceOf(qorCMMProfile profile)
{
    // Preset to -1 because the result of the query is not examined: if nothing is written, the
    // caller gets -1, which matches no channel count.
    int32_t code = -1;
    qorCMM_GetProfileInformation(profile, 1, &code, sizeof code);
    return code;
}

// The colour-space code of the cached profile the image's "qor-icc-checksum" names, or -1.
int embeddedSpace(const QorVImage& image)
{
    VipsImage* im = image.image();
    int checksum = 0;
    if (!vips_image_get_typeof(im, "qor-icc-checksum"))
        return -1;
    if (vips_image_get_int(im, "qor-icc-checksum", &checksum) != 0) {
        // A field of another type makes libvips append to its global error buffer; clearing it
        // keeps that text out of a later, unrelated error report.
        vips_error_clear();
        return -1;
    }
    // The field holds a signed int, so a checksum with the top bit set is stored as a negative
    // number; the cast restores the same 32 bits.
    qorCMMProfile profile = qorCMM_GetProfileFromCache(uint32_t(checksum));
    const int space = profile ? spaceOf(profile) : -1;
    qorCMM_CloseProfile(&profile);
    return space;
}

std::unique_ptr<NDataContainer> inkElement(int id, const std::string& rgb)
{
    auto ink = std::make_unique<NXML>();
    ink->Create("Ink");
    ink->SetAttributeForKey("Ink", "Id", std::to_string(id));
    ink->SetAttributeForKey("Ink", "RGB", rgb);
    return ink;
}

// One channel colour record of the image resources: a colour-space number and four
// components, big-endian, then opacity and kind.
const size_t kColorRecord = 14;

// The bytes are joined unsigned and only then read as signed, so FF FE becomes 0xFFFE and then -2,
// whatever the byte order of the machine.
int16_t bigEndian16(const unsigned char* p)
{
    return int16_t(uint16_t(p[0] << 8 | p[1]));
}

int convert(qorCMMTransform direct, const void* source, int format, unsigned char* rgb)
{
    return qorCMM_ConvertColors(direct, source, format, rgb, qorCMM_RGB8, 1, nullptr);
}

// The display colour of one record as 8-bit RGB text; empty for a colour space without a
// conversion.
std::string displayColor(qorCMMTransform direct, const unsigned char* record)
{
    // Reads the first 10 bytes of the record, the space number and four components; opacity and
    // kind play no part in the colour.
    const int space = bigEndian16(record);
    uint16_t components[4];
    for (int i = 0; i < 4; ++i)
        components[i] = uint16_t(bigEndian16(record + 2 + 2 * i));
    unsigned char rgb[3] = {0, 0, 0};
    // Stays -1 for a space number without a case, so an unknown space and a failed conversion both
    // end in the empty string that makes _previewInks use a default.
    int result = -1;
    switch (space) {
    case 0:
        result = convert(direct, components, qorCMM_RGB16, rgb);
        break;
    case 1:
        result = convert(direct, components, qorCMM_HSB16, rgb);
        break;
    case 2:
        result = convert(direct, components, qorCMM_CMYK16, rgb);
        break;
    case 7: {
        // Lab components are signed hundredths, so they are turned back from uint16_t first: 64286
        // is -1250 as int16_t and gives -12.5. Dividing the unsigned value would give 642.86.
        const float lab[3] = {float(int16_t(components[0])) / 100,
                              float(int16_t(components[1])) / 100,
                              float(int16_t(components[2])) / 100};
        result = convert(direct, lab, qorCMM_Lab32, rgb);
        break;
    }
    case 8:
        result = convert(direct, components, qorCMM_Gray16, rgb);
        break;
    default:
        break;
    }
    if (result != 0)
        return std::string();
    return std::to_string(rgb[0]) + "," + std::to_string(rgb[1]) + "," + std::to_string(rgb[2]);
}

} // namespace

// Each row ties one attribute to its list of accepted words and to the exception for other values;
// the empty row closes the table. _params still checks the engine and intent words itself, since
// it needs their numbers.
NRipValidationManager NDuvEVEProofingTransform::validations[] = {
    {"ProofingProfile", "Space", kValidatorReserved, sSpace, notValid()},
    {"ProofingProfile", "intent", kValidatorReserved, sIntents, notValid()},
    {"ProofingProfile", "CMM", kValidatorReserved, sCMM, notValid()},
    {"ProofingProfile", "blackPoint", kValidatorReserved, sYesNo, notValid()},
    {"ProofingProfile", "whiteProof", kValidatorReserved, sYesNo, notValid()},
    {"ProofingProfile", "blackProof", kValidatorReserved, sYesNo, notValid()},
    {},
};

NDuvEVEProofingTransform::NDuvEVEProofingTransform()
    : NRipTransform("ProofingProfile", nullptr, validations)
{
}

NDuvEVEProofingTransform::NDuvEVEProofingTransform(const std::string& elementName,
                                                   NBaseObject* parent)
    : NRipTransform(elementName, parent, validations)
{
}

NDuvEVEProofingTransform::~NDuvEVEProofingTransform() = default;

NDuvEVEProofingTransform& NDuvEVEProofingTransform::operator=(NDuvEVEProofingTransform& source)
{
    if (&source != this)
        Clone(source);
    return *this;
}

// Resets the record to its defaults before reading, so an attribute that is absent keeps its
// default. An unknown word throws and is caught in the same method; the record is then partly
// filled, with -1 in the offending field, and must not be used.
int NDuvEVEProofingTransform::_params(void* record)
{
    if (!_getById(1))
        return -1;
    try {
        auto* params = static_cast<TRipProofingParams*>(record);
        *params = TRipProofingParams();
        NString text;
        if (AttributeForKey("Filename", text, 1))
            params->proofProfile = NPath(text);
        if (AttributeForKey("OutputProfile", text, 1))
            params->outputProfile = NPath(text);
        if (AttributeForKey("CMM", text, 1)) {
            params->engine = wordIndex(kEngineWords, text.Data(4));
            if (params->engine < 0)
                fail("Invalid CMM " + text.Data(4) + " in proffing transformation");
        }
        if (AttributeForKey("intent", text, 1)) {
            params->intent = wordIndex(kIntentWords, text.Data(4));
            if (params->intent < 0)
                fail("Invalid Intent " + text.Data(4) + " in proffing transformation");
        }
        // On unless the value is exactly "n" or "N", in line with its default of true; the two
        // proof switches below go through IsTrue instead.
        if (AttributeForKey("blackPoint", text, 1))
            params->blackPoint = strcasecmp(text.Data(4).c_str(), "n") != 0;
        if (AttributeForKey("whiteProof", text, 1))
            params->whiteProof = NRipTransformKind::IsTrue(text);
        if (AttributeForKey("blackProof", text, 1))
            params->blackProof = NRipTransformKind::IsTrue(text);
        return 0;
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (...) {
    }
    return -1;
}

// Calls _preLink first and _postLink last on both the good and the failed path, since exceptions
// end in the catch block here. The profile chain is built only after the image has been brought to
// a space the chain can start from.
QorVImage NDuvEVEProofingTransform::_link(const QorVImage& in)
{
    _preLink(in);
    QorVImage result;
    try {
        TRipProofingParams p;
        if (_params(&p) != 0)
            fail("Invalid params");

        // Images of more than four inks are previewed in sRGB unless their own profile holds
        // exactly their channels.
        QorVImage image = in;
        const int type = in.Type();
        if (type == VIPS_INTERPRETATION_MULTIBAND ||
            (type == VIPS_INTERPRETATION_CMYK && in.Bands() >= 5)) {
            const int space = embeddedSpace(in);
            // Codes 5 to 8 are compared directly with the band count: six bands with an embedded
            // code of 6 keep their own profile, while six bands with code 7, or with -1 for no
            // profile, are converted.
            if (!(space >= 5 && space <= 8 && space == in.Bands())) {
                NPath srgb{std::string(kSRGB)};
                // With space 6 the target comes from the switch in _toSpace, and the profile
                // argument is not read.
                image = _toSpace(in, 6, srgb, 2, 0, p.engine);
            }
        }

        // Bit 1 is black point, 2 white proof, 4 black proof. The defaults give 1, which becomes
        // 0x41 once kChainFlag is added.
        const unsigned long flags = (p.blackPoint ? 1 : 0) | (p.whiteProof ? 2 : 0) |
                                    (p.blackProof ? 4 : 0);
        qorCMMProfile proof = loadProfile(p.proofProfile);
        if (!proof)
            fail("ICC profile not found '" + p.proofProfile.Data(4) + "'");
        std::string outputName = p.outputProfile.Data(4);
        qorCMMProfile output = loadProfile(p.outputProfile);
        // A missing output profile is replaced by sRGB, unlike a missing proofing profile, which
        // ends the transform. The name changes too, because the chain is passed by name.
        if (!output) {
            outputName = kSRGB;
            output = qorCMM_LoadProfileFromName(kSRGB, 0);
        }
        if (!output) {
            // Closed by hand because the exception thrown next would skip the closing calls
            // further down.
            qorCMM_CloseProfile(&proof);
            fail("ICC profile @sRGB not found");
        }
        // The profiles are opened to prove they exist and to read their spaces; the conversion
        // itself receives names, so both can be closed before it runs.
        const int proofSpace = spaceOf(proof);
        const int outputSpace = spaceOf(output);
        qorCMM_CloseProfile(&proof);
        qorCMM_CloseProfile(&output);

        std::string proofName = p.proofProfile.Data(4);
        std::string labName = kCIELAB;
        std::vector<char*> names;
        std::vector<int> intents, spaces;
        // Stores pointers into the strings, not copies, so proofName, labName and outputName must
        // stay alive and unchanged until qorProfileCMM returns. The three lists grow together and
        // keep equal lengths.
        auto step = [&](std::string& name, int space, int intent) {
            names.push_back(&name[0]);
            spaces.push_back(space);
            intents.push_back(intent);
        };
        unsigned long chainFlags = flags | kChainFlag;
        // Engine 0 gets two steps, into the proofing profile and on to the output. The first uses
        // intent 3 (absolute) for a white proof and otherwise 2 (relative); the chosen intent
        // applies to the second.
        if (p.engine == 0) {
            step(proofName, proofSpace, p.whiteProof ? 3 : 2);
            step(outputName, outputSpace, p.intent);
        }
        else {
            step(labName, kLabSpace, p.intent);
            step(proofName, proofSpace, p.intent);
            // The other engines pass through Lab before and after the proofing profile, and this
            // step out of it carries the proof choice: 3 for a white proof, else 1 for a black
            // proof, else the chosen intent. With the defaults and engine 1 the four intents are
            // 3, 3, 3, 2.
            step(labName, kLabSpace, p.whiteProof ? 3 : p.blackProof ? 1 : p.intent);
            step(outputName, outputSpace, 2);
            // A black proof alone clears the whole word, including the black point bit and
            // kChainFlag; white proof takes precedence and keeps the flags.
            if (p.blackProof && !p.whiteProof)
                chainFlags = 0;
        }
        // The flags take part in choosing the engine, so they must be final here, and the same
        // word goes into the conversion.
        const int engine = qorCMM_MatchEngine(p.engine, chainFlags);
        if (!qorCMM_IsEngineAvailable(engine))
            fail("CMM Engine not available (" + std::to_string(engine) + ")");
        result = image.qorProfileCMM(names.data(), intents.data(), spaces.data(),
                                     int(names.size()), chainFlags, engine);
    }
    catch (...) {
        result = QorVImage();
        _linkFailed();
    }
    _postLink(result);
    return result;
}

// Tries three sources in order: the owner's ink set, the colour records in the image, then the
// default colours. Without an owner the array is left as it came.
void NDuvEVEProofingTransform::_previewInks(const QorVImage& in, NDataContainerArray& inks)
{
    NRipBaseObject* owner = _owner();
    if (!owner)
        return;
    if (owner->OutputInkSet(inks) && !inks.empty())
        return;
    inks.release();
    const int n = owner->OutputChannels();

    unsigned long size = 0;
    void* data = nullptr;
    if (NRipUtils::_getRsrcChannelColors(in, &size, &data) == 0 && data &&
        size >= kColorRecord) {
        // The resource block is released with free, here through the guard and below by hand when
        // it is too short to hold one record.
        std::unique_ptr<void, void (*)(void*)> block(data, std::free);
        qorCMMTransform direct = qorCMM_CreateDirectColorTrans(nullptr);
        const auto* records = static_cast<const unsigned char*>(data);
        // Integer division drops an incomplete record at the end: 30 bytes give 2 records. Records
        // past the output's channel count are skipped.
        const int count = int(size / kColorRecord);
        for (int i = 0; i < count && i < n; ++i) {
            std::string rgb = displayColor(direct, records + size_t(i) * kColorRecord);
            // A colour of a space without a conversion takes its position's default.
            if (rgb.empty())
                rgb = i < 4 ? kDefaultInkColors[i] : kLaterInkColor;
            inks.push_back(inkElement(i, rgb).release());
        }
        qorCMM_CloseTransform(&direct, nullptr);
        return;
    }
    std::free(data);
    // Ids start at 0. Six channels get cyan, magenta, yellow, black, red and red.
    for (int i = 0; i < n; ++i)
        inks.push_back(inkElement(i, i < 4 ? kDefaultInkColors[i] : kLaterInkColor).release());
}

QorVImage NDuvEVEProofingTransform::_toSpace(const QorVImage& in, int space, NPath& profile,
                                             int intent, unsigned long flags, int engine)
{
    QorVImage result;
    try {
        NRipBaseObject* owner = _owner();
        if (!owner)
            throw -1;
        QorVImage image = in;
        // An image marked CMYK with extra inks is relabelled as multiband when the owner has an
        // ink set, so that the switch below renders it from those ink colours; without a set it is
        // converted as CMYK.
        if (in.Type() == VIPS_INTERPRETATION_CMYK && in.Bands() >= 5) {
            NDataContainerArray inkSet;
            if (owner->OutputInkSet(inkSet) && !inkSet.empty())
                image = in.copy_set(VIPS_INTERPRETATION_MULTIBAND, in.Xres(), in.Yres(),
                                    in.image()->Xoffset, in.image()->Yoffset);
        }

        // The target of the conversion: a profile name and its colour-space code.
        std::string target;
        int targetSpace = 0;
        // Sets the name and code that the conversion will use. Space 4 leaves the name empty,
        // which is passed on as a null pointer. For -1 the file is opened just to learn its space
        // code, and -1 stands in when it cannot be loaded.
        switch (space) {
        case 1: target = "@GRAY"; targetSpace = 1; break;
        case 3: target = kCIELAB; targetSpace = kLabSpace; break;
        case 4: targetSpace = 4; break;
        case 6:
        case 10: target = kSRGB; targetSpace = 0; break;
        case -1: {
            target = profile.Data(4);
            if (target.empty())
                fail("Invalid output space");
            qorCMMProfile file = qorCMM_LoadProfileFromFile(target.c_str());
            targetSpace = file ? spaceOf(file) : -1;
            qorCMM_CloseProfile(&file);
            break;
        }
        default: fail("Invalid output space");
        }
        // Captures by reference, so target and intent are read at the time of the call, not when
        // the lambda is made; the multiband case relies on this.
        auto convert = [&](const QorVImage& source, unsigned long f, int e) {
            char* names[1] = {target.empty() ? nullptr : &target[0]};
            int intents[1] = {intent};
            int spaces[1] = {targetSpace};
            return source.qorProfileCMM(names, intents, spaces, 1, f, e);
        };

        switch (image.Type()) {
        case VIPS_INTERPRETATION_LAB:
        case VIPS_INTERPRETATION_CMYK:
        case VIPS_INTERPRETATION_RGB:
        case VIPS_INTERPRETATION_LABS:
        case VIPS_INTERPRETATION_sRGB:
        case VIPS_INTERPRETATION_RGB16:
            result = convert(image, flags, engine);
            break;
        case VIPS_INTERPRETATION_B_W:
        case VIPS_INTERPRETATION_GREY16:
            // Grey images ignore the caller's flags and engine and use 0 and -1.
            result = convert(image, 0, -1);
            break;
        case VIPS_INTERPRETATION_MULTIBAND: {
            NDataContainerArray inks;
            _previewInks(image, inks);
            std::unique_ptr<NDataContainer> settings(NRipUtils::_createColorSamplerData(inks));
            if (!settings)
                throw -1;
            std::string text = settings->GetAsString(0);
            // Renders the separate inks to one preview image, using the settings text built from
            // the ink colours; the profile conversion then works on that preview.
            QorVImage preview = image.qorColoration(&text[0], 0, 1, 16, engine);
            const int bits = qor_bits(preview.image());
            const int wanted = owner->OutputBPC();
            // A 16-bit preview is cut to its high byte for 8-bit output. Equal depths pass, as
            // does 8-bit data for 16-bit output, which is not widened here; other pairs fail.
            if (bits == 16 && wanted == 8)
                preview = preview.msb();
            else if (!(bits == wanted || (bits == 8 && wanted == 16)))
                fail("ToSpace depth error");
            // Replaces the caller's intent with relative, which the lambda sees through its
            // reference; flags and engine are fixed at 0 as well.
            intent = 2;
            result = convert(preview, 0, 0);
            break;
        }
        default:
            fail("Invalid input space");
        }
    }
    catch (const NException& e) {
        result = QorVImage();
        NErrorHandler::handle(e);
        NLogMessage(__FILE__, __LINE__, __func__, "ERROR")
            .messageSave("%s", e.displayText().c_str());
    }
    catch (...) {
        // Also reached by the bare throws of -1 above, for a missing owner or missing settings,
        // which carry no message.
        result = QorVImage();
        NLogMessage(__FILE__, __LINE__, __func__, "ERROR").messageSave("Unknown");
    }
    return result;
}

// The output image is overwritten even on failure, then with an empty one, and its validity alone
// decides between 0 and 1.
int NDuvEVEProofingTransform::Link(const QorVImage& in, QorVImage& out)
{
    out = _link(in);
    return out.isValid() ? 0 : 1;
}
