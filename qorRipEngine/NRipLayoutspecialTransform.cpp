// NRipLayoutspecialTransform.cpp (qorRipEngine)

#include "NRipLayoutspecialTransform.h"

#include "NRImage.h"
#include "NRipJob.h"
#include "NRipObject.h"
#include "NRipTransformKind.h"
#include "NRipTransformManager.h"

#include "NErrorHandler.h"
#include "NRipValidationManager.h"
#include "NRipValidator.h"
#include "QorHeader.h"
#include "qorColorationGlue.h"
#include "qorTypes.h"

#include <glib-object.h>
#include <vips/vips.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <strings.h>

// Composes special colours into an object's image in two stages. Refactor turns source identifiers
// into path attributes, finds the object's design image and prepares a composition from the print
// schemes and the coloration. Link then reads those attributes back, draws a mask sheet and
// composes the input with it. Refactor has to come first, because Link reads the working copy and
// uses the prepared composition. The composition is shared between the transform and the images it
// has composed, so either may go first.
QOR_IMPLEMENT_CREATABLE_CLASS(NRipLayoutspecialTransform, NRipTransform)
QOR_IMPLEMENT_TRANSFORM_EXCEPTION(NRipLayoutspecialTransformException,
                                  "Layout special transformation error")

namespace
{

// The text is built in a fixed buffer, and vsnprintf cuts it at 1023 characters, so a long
// identifier can't overrun it. The exception carries the finished text.
[[noreturn]] void fail(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    throw NRipLayoutspecialTransformException(text, NRipLayoutspecialTransformException::eCode);
}

// Colour-channel mask and image mode by interpretation; a mode of 0 leaves the mode alone.
const struct
{
    VipsInterpretation interpretation;
    // One bit per colour channel, from the lowest up: 7 covers three channels and 15 the four of
    // CMYK.
    uint64_t colourMask;
    int16_t mode;
} kDesignModes[] = {
    {VIPS_INTERPRETATION_MULTIBAND, 0, 7}, {VIPS_INTERPRETATION_B_W, 1, 1},
    {VIPS_INTERPRETATION_LAB, 7, 9},       {VIPS_INTERPRETATION_CMYK, 15, 4},
    {VIPS_INTERPRETATION_RGB, 7, 3},
};

const char* const kChannelMapItem = "photoshop-channel-map";
// Index into the map's groups of the word that holds the alpha mask.
const int kAlphaWord = qorTypes::TChannelMap::kAlpha;

std::string attribute(NRipBaseObject& element, const char* key)
{
    NString value;
    element.AttributeForKey(key, value, 1);
    return value.Data(4);
}

} // namespace

// The composition with the print schemes and the coloration it was prepared with, ended when
// the transform and the last image composed by it let go.
struct NRipLayoutspecialTransform::TComposition
{
    // _prepare fills these three in the order they stand here, and the destructor ends them in the
    // reverse order.
    void* settings = nullptr;
    void* colorations = nullptr;
    void* special = nullptr;

    ~TComposition()
    {
        // A preparation that stopped early leaves this null. The composition is finished before it
        // is ended, and both come before the coloration and the settings it was prepared with are
        // ended.
        if (special) {
            qor_DoFinishColorSpecial(special);
            qor_EndColorSpecial(special);
        }
        qor_EndColorations(colorations);
        qor_EndRipSettings(settings);
    }
};

// The table goes to the base class without a count, so the empty row has to stay last and new rows
// belong before it.
NRipValidationManager NRipLayoutspecialTransform::validations[] = {
    {"Layoutspecial", "coloID", kValidatorRequired | kValidatorReserved,
     std::pair<int, int>(0, 999), QorOutOfRangeException(QorOutOfRangeException::eCode)},
    {"Layoutspecial", "idatID", kValidatorReserved, std::pair<int, int>(0, 999),
     QorOutOfRangeException(QorOutOfRangeException::eCode)},
    {"Layoutspecial", "lytID", kValidatorReserved, std::pair<int, int>(0, 999),
     QorOutOfRangeException(QorOutOfRangeException::eCode)},
    {"Layoutspecial", "sysID", kValidatorReserved, std::pair<int, int>(0, 999),
     QorOutOfRangeException(QorOutOfRangeException::eCode)},
    {"Layoutspecial", "index", kValidatorRequired | kValidatorReserved,
     std::pair<int, int>(0, 999), QorOutOfRangeException(QorOutOfRangeException::eCode)},
    {"Layoutspecial", "resolution", kValidatorReserved, std::pair<double, double>(0.0, 999999.999),
     QorOutOfRangeException(QorOutOfRangeException::eCode)},
    {"Layoutspecial", "factor", kValidatorReserved, std::pair<double, double>(0.0, 999999.999),
     QorOutOfRangeException(QorOutOfRangeException::eCode)},
    {"Layoutspecial", "header", kValidatorReserved, sYesNo,
     QorArgumentNotValidException(QorArgumentNotValidException::eCode)},
    {"Layoutspecial", "bodyDir", kValidatorReserved, sDirection,
     QorArgumentNotValidException(QorArgumentNotValidException::eCode)},
    {"Layoutspecial", "bodyCompact", kValidatorReserved, sYesNo,
     QorArgumentNotValidException(QorArgumentNotValidException::eCode)},
    {"Layoutspecial", "bodyHideBack", kValidatorReserved, sYesNo,
     QorArgumentNotValidException(QorArgumentNotValidException::eCode)},
    {},
};

NRipLayoutspecialTransform::NRipLayoutspecialTransform()
    : NRipTransform("Layoutspecial", nullptr, validations)
{
}

NRipLayoutspecialTransform::NRipLayoutspecialTransform(const std::string& elementName,
                                                       NBaseObject* parent)
    : NRipTransform(elementName, parent, validations)
{
}

NRipLayoutspecialTransform::~NRipLayoutspecialTransform()
{
    _dispose();
}

void NRipLayoutspecialTransform::_dispose()
{
    // The raw pointers only point into the composition, so they are cleared together with it. An
    // image composed earlier may still hold the composition, which then outlives this call.
    composition.reset();
    ripSettings = nullptr;
    colorations = nullptr;
    coloration = nullptr;
    colorSpecial = nullptr;
}

void NRipLayoutspecialTransform::Clone(NRipBaseObject& source)
{
    // A failed copy is swallowed and the caller is not told. A source of another class gives only
    // its base transform part.
    try {
        if (auto* other = dynamic_cast<NRipLayoutspecialTransform*>(&source))
            _copy(*other);
        else
            NRipTransform::Clone(source);
    }
    catch (...) {
    }
}

void NRipLayoutspecialTransform::_copy(const NRipLayoutspecialTransform& source)
{
    NRipTransform::_copy(source);
    maskSheet = source.maskSheet;
}

NRipLayoutspecialTransform& NRipLayoutspecialTransform::operator=(
    NRipLayoutspecialTransform& source)
{
    if (&source != this)
        Clone(source);
    return *this;
}

void NRipLayoutspecialTransform::ChannelMapOf(const QorVImage& design, qorTypes::TChannelMap& map)
{
    static_assert(sizeof(qorTypes::TChannelMap) == 128, "the stored channel map is 128 bytes");
    // Clearing the map first matters for a short stored blob: one of 100 bytes leaves the last 28
    // bytes zero.
    std::memset(&map, 0, sizeof map);
    VipsImage* image = design.image();
    const auto type = VipsInterpretation(design.Type());
    const void* stored = nullptr;
    size_t length = 0;
    // The type is asked first because reading a missing item would raise a libvips error. The blob
    // stays the property of the image, so it is copied and not freed.
    if (vips_image_get_typeof(image, kChannelMapItem) != 0 &&
        vips_image_get_blob(image, kChannelMapItem, &stored, &length) == 0 && stored) {
        // A stored map longer than 128 bytes is cut, which keeps the copy inside the structure.
        std::memcpy(&map, stored, std::min(length, sizeof map));
    }
    else {
        // An interpretation without a row in the table keeps the mask 0.
        uint64_t colourMask = 0;
        for (const auto& m : kDesignModes)
            if (m.interpretation == type)
                colourMask = m.colourMask;
        map.groups[qorTypes::TChannelMap::kColor] = colourMask;
        // A non-negative remainder: the shift is always 0 to 31.
        const uint32_t shift = uint32_t(int64_t(colourMask) - design.Bands()) & 31u;
        // With mask 0 and 3 bands, -3 & 31 is 29, and 0xFFFFFFFF shifted right by 29 leaves 7.
        // With mask 7 and 4 bands the shift is 3 and the word becomes 0x1FFFFFFF.
        map.groups[kAlphaWord] = uint64_t(0xFFFFFFFFu >> shift);
    }
    // This runs after both branches, so a listed interpretation replaces the mode of a stored map
    // too. An unlisted one leaves the stored mode, or 0 if the map was made here.
    for (const auto& m : kDesignModes)
        if (m.interpretation == type)
            map.mode = m.mode;
}

int NRipLayoutspecialTransform::Refactor(unsigned long flags, NRipBasePtrArray* scope)
{
    // Container 1 is the working copy; once it exists, the composition is not prepared again.
    if (_getById(1))
        return 0;
    const int result = NRipBaseObject::Refactor(flags, scope);
    if (result != 0)
        return result;
    return _refactor(flags, scope);
}

int NRipLayoutspecialTransform::_refactor(unsigned long, NRipBasePtrArray* scope)
{
    try {
        // This pass runs before the steps below, which read the attributes of the working copy.
        NRipTransformKind::VariablePass(*this, scope);
        NRipTransformManager* manager = _manager();
        if (!manager)
            return -1;
        _writePaths(*manager);
        NRipBaseObject* owner = manager->GetParent();
        // _writeDesign casts the manager's parent to NRipObject without a test, so the kind has to
        // be checked here.
        if (!owner || !owner->IsKindOf(NRipObject::GetThisClass()))
            return -1;
        QorVImage* design = _writeDesign(*manager);
        // The thrown -1 ends in the catch-all below: the caller gets -1 and the error handler is
        // not called, unlike for an NException.
        if (!design)
            throw -1;
        // A non-zero code from the preparation goes to the caller unchanged.
        return _prepare(*owner, *design);
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (...) {
    }
    return -1;
}

// The source identifiers become the path attributes of the working copy.
void NRipLayoutspecialTransform::_writePaths(NRipTransformManager& manager)
{
    NString id;
    NPath path;
    // The coloration and the layout must be given, while the image data and the system source may
    // be absent or empty. An identifier that is given but can't be resolved throws in all four
    // cases.
    if (!AttributeForKey("coloID", id, 1))
        fail("Invalid coloration sourceID");
    if (!manager.GetSourceURLbyID(id, path))
        fail("Can't find the coloration sourceID %s", id.Data(4).c_str());
    SetAttributeForKey("coloURL", path.Data(4).c_str(), 1);

    // When this source is skipped, "idatURL" is not written here.
    if (AttributeForKey("idatID", id, 1) && !id.Empty()) {
        if (!manager.GetSourceURLbyID(id, path))
            fail("Can't find the idata sourceID %s", id.Data(4).c_str());
        SetAttributeForKey("idatURL", path.Data(4).c_str(), 1);
    }
    if (!AttributeForKey("lytID", id, 1))
        fail("Invalid layout sourceID");
    if (!manager.GetSourceURLbyID(id, path))
        fail("Can't find the layout sourceID %s", id.Data(4).c_str());
    SetAttributeForKey("lytURL", path.Data(4).c_str(), 1);

    if (AttributeForKey("sysID", id, 1) && !id.Empty()) {
        if (!manager.GetSourceURLbyID(id, path))
            fail("Can't find the system prarams sourceID %s", id.Data(4).c_str());
        SetAttributeForKey("sysURL", path.Data(4).c_str(), 1);
    }
}

// The object's own source: its file name becomes "Filename", its image is the design.
QorVImage* NRipLayoutspecialTransform::_writeDesign(NRipTransformManager& manager)
{
    auto* object = static_cast<NRipObject*>(manager.GetParent());
    const NString id = object->GetSourceId();
    NRObject* found = manager.GetSourceObjectByID(id);
    if (!found)
        fail("Can't find the source object %s", id.Data(4).c_str());
    // A source that is not an image fails without a message of its own, while a missing source or
    // file name throws with a text.
    if (!found->IsKindOf(NRImage::GetThisClass()))
        throw -1;
    auto* image = static_cast<NRImage*>(found);
    const NPath file = image->GetFileName();
    if (file.Empty())
        fail("Empty file name");
    // _params reads this attribute back as the source file of the mask sheet.
    SetAttributeForKey("Filename", file.Data(4).c_str(), 1);
    // The image may be null; _refactor tests it before the preparation.
    return image->GetImage(nullptr);
}

int NRipLayoutspecialTransform::_prepare(NRipBaseObject& owner, const QorVImage& design)
{
    NString index;
    // A missing index selects coloration 0.
    const int colorationIndex = AttributeForKey("index", index, 1) ? index.IntValue() : 0;
    qorTypes::TChannelMap map;
    ChannelMapOf(design, map);

    // A refactor again prepares a new composition; images composed by the earlier one keep it.
    composition = std::make_shared<TComposition>();
    NPath folder;
    // Without a job above the object the folder stays empty, and the settings are still loaded
    // with that empty text.
    if (auto* job = static_cast<NRipJob*>(owner.ParentKindOf(NRipJob::GetThisClass())))
        folder = job->OutputRipSettingsFolder();
    // Each holder is stored in the composition as soon as it is made, so an early return or an
    // exception further down still leads to its release.
    composition->settings = ripSettings = qor_InitRipSettings();
    std::string folderText = folder.DataBOM(4);
    qor_LoadRipSettings(ripSettings, &folderText[0]);

    composition->colorations = colorations = qor_InitColorations();
    // The library calls take pointers to writable text, hence the local strings. &text[0] is valid
    // for an empty string as well and points at its terminating zero.
    std::string colorationFile = attribute(*this, "coloURL");
    std::string imageDataFile = attribute(*this, "idatURL");
    const int loaded = qor_LoadColorations(colorations, &colorationFile[0], &imageDataFile[0], 1,
                                           colorationIndex, nullptr, nullptr, nullptr, nullptr);
    if (loaded != 0)
        return loaded;
    // The chosen index went into the load above, and the coloration is then taken from entry 0. It
    // belongs to the holder and is not ended separately.
    coloration = qor_GetColorations(colorations, 0);

    composition->special = colorSpecial = qor_InitColorSpecial();
    if (!colorSpecial)
        fail("Can't initialize colorspecial lib module");
    // The order is fixed: coloration, then channel parameters, then preparation with the print
    // schemes. Each step runs only if the one before returned 0, and the first non-zero code is
    // the result.
    int result = qor_SetColorationColorSpecial(colorSpecial, coloration);
    if (result == 0)
        result = qor_DoParametersColorSpecial(colorSpecial, map.mode, &map, 1);
    if (result == 0)
        result = qor_DoPrepareColorSpecialRS(colorSpecial, ripSettings);
    return result;
}

int NRipLayoutspecialTransform::_params(void* record)
{
    // Without a working copy there are no path attributes to read; the record is left untouched.
    if (!_getById(1))
        return -1;
    // The record must be a TRipLayoutspecialParams, since the cast is not checked. It is reset
    // first, so an attribute that is absent leaves its default in place.
    auto* p = static_cast<TRipLayoutspecialParams*>(record);
    *p = TRipLayoutspecialParams();
    try {
        NRipTransformManager* manager = _manager();
        if (!manager)
            return -1;
        p->sourceFile = NPath(attribute(*this, "Filename"), 4);
        p->colorationFile = NPath(attribute(*this, "coloURL"), 4);
        p->imageDataFile = NPath(attribute(*this, "idatURL"), 4);
        p->layoutFile = NPath(attribute(*this, "lytURL"), 4);
        p->systemFile = NPath(attribute(*this, "sysURL"), 4);
        NString word;
        if (AttributeForKey("index", word, 1))
            p->index = word.IntValue();
        // The element's own resolution wins over the job's horizontal output resolution. With
        // neither, the value stays 0.0.
        if (AttributeForKey("resolution", word, 1)) {
            p->resolution = word.DoubleValue();
        }
        else if (NRipBaseObject* owner = manager->GetParent()) {
            if (auto* job = static_cast<NRipJob*>(owner->ParentKindOf(NRipJob::GetThisClass())))
                p->resolution = job->OutputResolutionX();
        }
        // The attribute is a percentage: "50" becomes 0.5, and a missing one keeps 1.0.
        if (AttributeForKey("factor", word, 1))
            p->factor = word.DoubleValue() / 100.0;
        // Each of these switches moves only away from its default. The header stays on unless the
        // word is false, the body stays horizontal unless it is "V" or "v", and the last two stay
        // off unless the word is true. An unknown word therefore changes nothing.
        if (AttributeForKey("header", word, 1) && NRipTransformKind::IsFalse(word))
            p->header = 0;
        if (AttributeForKey("bodyDir", word, 1) && strcasecmp(word.Data(4).c_str(), "V") == 0)
            p->bodyHorizontal = 0;
        if (AttributeForKey("bodyCompact", word, 1) && NRipTransformKind::IsTrue(word))
            p->bodyCompact = 1;
        if (AttributeForKey("bodyHideBack", word, 1) && NRipTransformKind::IsTrue(word))
            p->bodyHideBackground = 1;
        return 0;
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (...) {
    }
    return -1;
}

QorVImage NRipLayoutspecialTransform::_link(const QorVImage& in)
{
    _preLink(in);
    QorVImage result;
    TRipLayoutspecialParams p;
    // This throw stands outside the guard, so it passes through Link to the caller and no status
    // code is returned.
    if (_params(&p) != 0)
        throw -1;
    NRipTransformManager* manager = _manager();
    NRipBaseObject* owner = manager ? manager->GetParent() : nullptr;
    // An owner of the wrong kind gives an empty image, which Link reports as 1; _postLink is not
    // reached.
    if (!owner || !owner->IsKindOf(NRipObject::GetThisClass()))
        return result;
    NRipTransformKind::GuardLink(NRipTransformKind::kRethrowOthers, [&] {
        auto* object = static_cast<NRipObject*>(owner);
        const QorVTransform global = object->GetGlobalMatrix();
        QorVTransform placement;
        placement = object->GetLocalMatrix().mul(global);
        // The paths are copied into local strings because the mask call takes pointers to their
        // characters, which must stay valid until it returns.
        std::string system = p.systemFile.DataBOM(4);
        std::string source = p.sourceFile.DataBOM(4);
        std::string colorationFile = p.colorationFile.DataBOM(4);
        std::string imageData = p.imageDataFile.DataBOM(4);
        std::string layout = p.layoutFile.DataBOM(4);
        // The sheet is kept in the member, so MaskSheet can give it out after the link and a
        // copied transform gets it too.
        maskSheet = in.qorMaskLayout(p.resolution, p.factor, p.header, p.bodyHorizontal,
                                     p.bodyCompact, p.bodyHideBackground, &system[0], &source[0],
                                     p.index, &colorationFile[0], &imageData[0], &layout[0]);
        if (!placement.qorIsIdentity())
            maskSheet = maskSheet.qorAffine(global, 0);
        QorVImage design = in;
        // An input that already has 8 bits is used as it is; another depth, such as 16, is
        // converted first.
        if (qor_bits(in.image()) != 8)
            design = in.qorBpc(8);
        // libvips computes pixels on demand, so the composition may still be needed after this
        // function has returned.
        QorVImage out = design.qorColorSpecial(maskSheet, colorSpecial, nullptr, nullptr);
        // The composition works while the image lives, whatever becomes of this transform.
        g_object_set_data_full(G_OBJECT(out.image()), "qor-layoutspecial-composition",
                               new std::shared_ptr<TComposition>(composition), [](gpointer data) {
                                   // GLib calls this when the image is finalized or the key is set
                                   // again. It deletes the image's own shared_ptr and so gives up
                                   // one reference; the composition ends only with the last one.
                                   delete static_cast<std::shared_ptr<TComposition>*>(data);
                               });
        // The result is set as the last step, so a failure anywhere above leaves it empty.
        result = out;
    });
    _postLink(result);
    return result;
}

int NRipLayoutspecialTransform::Link(const QorVImage& in, QorVImage& out)
{
    out = _link(in);
    // The status depends only on the image: 0 if it is valid, 1 if it is empty.
    return out.isValid() ? 0 : 1;
}
