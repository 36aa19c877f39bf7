// NRipTexturizeTransform.cpp (qorRipEngine)

#include "NRipTexturizeTransform.h"

#include "NRipTransformKind.h"
#include "NRipTransformManager.h"

#include "NErrorHandler.h"
#include "NRipValidationManager.h"
#include "NRipValidator.h"
#include "QorVImage.h"

// Blends another image of the job, repeated to the input's size, into the image being linked. Link
// calls _link, which needs the working copy made by Refactor, because _params reads the attributes
// from copy 1. The texture comes from the parent transform manager by its source ID, is tiled to
// the input's size and is then combined with the input through qorCalculate. The image work runs
// inside GuardLink, so a failure there shows up as an empty result and a return of 1 from Link.
QOR_IMPLEMENT_CREATABLE_CLASS(NRipTexturizeTransform, NRipTransform)
QOR_IMPLEMENT_TRANSFORM_EXCEPTION(NRipTexturizeTransformException,
                                  "Texturize transformation error")

namespace
{

const std::pair<int, int> kNumber(0, 999);
const char* const sBlendModes[] = {"normal", "multiply", "screen", nullptr};

// Maps the lower-case mode name to the method number handed to qorCalculate.
const struct
{
    const char* name;
    int method;
} kMethods[] = {
    {"multiply", 0},
    {"screen", 1},
};

// The texture repeated from the top-left corner over `width` × `height`.
QorVImage tiled(const QorVImage& texture, int width, int height)
{
    if (texture.Xsize() == width && texture.Ysize() == height)
        return texture;
    // Rounds up so that the copies cover the whole width: 1000 over a 300 wide texture gives 1299
    // / 300 = 4 copies, 1200 pixels, which extract_area cuts back to 1000. A texture larger than
    // the image gives one copy and is only cropped.
    const int across = (width + texture.Xsize() - 1) / texture.Xsize();
    const int down = (height + texture.Ysize() - 1) / texture.Ysize();
    return texture.replicate(across, down).extract_area(0, 0, width, height);
}

} // namespace

// The empty last entry ends the table; the base constructor stops there when it collects the
// validators.
NRipValidationManager NRipTexturizeTransform::validations[] = {
    {"Texturize", "textureID", kValidatorRequired | kValidatorReserved, kNumber,
     QorOutOfRangeException(QorOutOfRangeException::eCode)},
    {"Texturize", "textureChannel", kValidatorReserved, kNumber,
     QorOutOfRangeException(QorOutOfRangeException::eCode)},
    {"Texturize", "channel", kValidatorReserved, kNumber,
     QorOutOfRangeException(QorOutOfRangeException::eCode)},
    {"Texturize", "blendMode", kValidatorReserved, sBlendModes,
     QorArgumentNotValidException(QorArgumentNotValidException::eCode)},
    {},
};

NRipTexturizeTransform::NRipTexturizeTransform()
    : NRipTransform("Texturize", nullptr, validations)
{
}

NRipTexturizeTransform::NRipTexturizeTransform(const std::string& elementName,
                                               NBaseObject* parent)
    : NRipTransform(elementName, parent, validations)
{
}

NRipTexturizeTransform::~NRipTexturizeTransform() = default;

NRipTexturizeTransform& NRipTexturizeTransform::operator=(NRipTexturizeTransform& source)
{
    if (&source != this)
        Clone(source);
    return *this;
}

// Returns -1 without touching the record when there is no working copy, so Refactor has to come
// before Link.
int NRipTexturizeTransform::_params(void* record)
{
    if (!_getById(1))
        return -1;
    try {
        // Resetting the record first puts the defaults in place: channel "-1", texture channel "0"
        // and mode "multiply".
        auto* params = static_cast<TRipTexturizeParams*>(record);
        *params = TRipTexturizeParams();
        AttributeForKey("textureID", params->textureID, 1);
        AttributeForKey("textureChannel", params->textureChannel, 1);
        AttributeForKey("channel", params->channel, 1);
        AttributeForKey("blendMode", params->blendMode, 1);
        return 0;
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (...) {
    }
    return -1;
}

QorVImage NRipTexturizeTransform::_link(const QorVImage& in)
{
    _preLink(in);
    QorVImage result;
    NRipTransformKind::GuardLink(NRipTransformKind::kDropOthers, [&] {
        TRipTexturizeParams params;
        // The bare int is neither an NException nor a VError, so kDropOthers discards it and
        // result stays empty.
        if (_params(&params) != 0)
            throw -1;
        NRipTransformManager* manager = _manager();
        if (!manager)
            throw -1;
        QorVImage texture;
        if (!manager->GetSourceImagebyID(params.textureID, texture))
            throw NRipTexturizeTransformException(
                NString::StringWithFormat("Can't find the texture sourceID %s",
                                          params.textureID.Data(4).c_str()),
                NRipTexturizeTransformException::eCode);
        const int textureChannel = params.textureChannel.IntValue();
        const int channel = params.channel.IntValue();
        NString mode = params.blendMode;
        // The comparison with kMethods is exact, so "Multiply" has to become "multiply" first.
        mode.Lowercase();
        int method = -1;
        for (const auto& m : kMethods)
            if (mode == m.name)
                method = m.method;
        if (method < 0)
            throw NRipTexturizeTransformException(
                NString::StringWithFormat("Blend mode %s not supported", mode.Data(4).c_str()),
                NRipTexturizeTransformException::eCode);
        texture = tiled(texture, in.Xsize(), in.Ysize());
        // A channel of -1 blends into all bands; another number picks the one band to change.
        result = channel == -1 ? in.qorCalculate(texture, textureChannel, method)
                               : in.qorCalculate(texture, channel, textureChannel, channel,
                                                 method);
    });
    // Runs after a failure too; an empty result leaves the earlier post image in place.
    _postLink(result);
    return result;
}

int NRipTexturizeTransform::Link(const QorVImage& in, QorVImage& out)
{
    out = _link(in);
    return out.isValid() ? 0 : 1;
}
