// NRipProfileTransform.cpp (qorRipEngine)

#include "NRipProfileTransform.h"

#include "NDataContainer.h"
#include "NErrorHandler.h"
#include "QorVImage.h"
#include "qorCMM.h"

#include <strings.h>

// Converts an image into another colour space by means of a profile file. _params fills a
// TRipProfileParams with the path and the target interpretation, taken from the element's "Space"
// or, without one, from the profile itself. _link then runs the conversion, turning LabQ input
// into LabPS before it and a LabPS result back into LabQ after it. Link reports by whether the
// resulting image is valid.
QOR_IMPLEMENT_CREATABLE_CLASS(NRipProfileTransform, NRipTransform)
QOR_IMPLEMENT_TRANSFORM_EXCEPTION(NRipProfileTransformException, "Profile transformation error")

namespace
{

struct SpaceRow
{
    const char* name;   // the element's "Space", compared without case
    int cmmSpace;       // the profile's colour-space code (qorCMM item 1)
    int interpretation;
};

// Searched two ways: by name in _params and by profile code in interpretationOfProfile. A new
// space needs all three values.
const SpaceRow kSpaces[] = {
    {"RGB", 0, VIPS_INTERPRETATION_RGB},
    {"CMYK", 4, VIPS_INTERPRETATION_CMYK},
    {"LAB", 2, VIPS_INTERPRETATION_LAB},
    {"GRAY", 1, VIPS_INTERPRETATION_B_W},
};

[[noreturn]] void spaceNotSupported()
{
    throw NRipProfileTransformException("Profile transform error. Space not supported");
}

// The interpretation of a profile's colour space, learnt from the colour-management module.
int interpretationOfProfile(const NPath& path)
{
    const std::string file = path.Data(4);
    qorCMMProfile profile = qorCMM_LoadProfileFromFile(file.c_str());
    if (!profile)
        throw NRipProfileTransformException("Profile transform error. Can't open " + file +
                                            " profile");
    // -1 is the code of no row, so a value left unset can't match.
    int space = -1;
    const int failed = qorCMM_GetProfileInformation(profile, 1, &space, sizeof space);
    // Closed before the result is judged, so the exception below doesn't leave the profile open.
    qorCMM_CloseProfile(&profile);
    if (failed == 0)
        for (const SpaceRow& row : kSpaces)
            if (row.cmmSpace == space)
                return row.interpretation;
    // Reached when the query fails or the code has no row.
    spaceNotSupported();
}

} // namespace

NRipProfileTransform::NRipProfileTransform() : NRipTransform("Profile", nullptr, nullptr)
{
}

NRipProfileTransform::NRipProfileTransform(const std::string& elementName, NBaseObject* parent)
    : NRipTransform(elementName, parent, nullptr)
{
}

NRipProfileTransform::~NRipProfileTransform() = default;

NRipProfileTransform& NRipProfileTransform::operator=(NRipProfileTransform& source)
{
    if (&source != this)
        Clone(source);
    return *this;
}

int NRipProfileTransform::_params(void* record)
{
    if (!_getById(1))
        return -1;
    try {
        auto* params = static_cast<TRipProfileParams*>(record);
        // Clears the record first, so a reused one keeps nothing from an earlier read.
        params->profile = NPath();
        params->interpretation = -1;
        NString text;
        if (AttributeForKey("Filename", text, 1))
            params->profile = NPath(text);
        NString space;
        // A named space wins, and the profile is then not opened here to learn its space.
        if (AttributeForKey("Space", space, 1)) {
            for (const SpaceRow& row : kSpaces)
                if (strcasecmp(space.Data(4).c_str(), row.name) == 0)
                    params->interpretation = row.interpretation;
            if (params->interpretation < 0)
                spaceNotSupported();
        }
        else {
            params->interpretation = interpretationOfProfile(params->profile);
        }
        return 0;
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (...) {
    }
    return -1;
}

QorVImage NRipProfileTransform::_link(const QorVImage& in)
{
    _preLink(in);
    QorVImage result;
    TRipProfileParams params;
    // Thrown outside the try block, so it leaves _link without passing _linkFailed or _postLink.
    if (_params(&params) != 0)
        throw -1;
    try {
        QorVImage current = in;
        const VipsImage* image = in.image();
        if (image->Type == VIPS_INTERPRETATION_LAB && image->Coding == VIPS_CODING_LABQ &&
            image->BandFmt == VIPS_FORMAT_UCHAR)
            current = in.qorLabQ2LabPS();
        // The conversion takes a writable character pointer, hence a local copy that outlives the
        // call.
        std::string path = params.profile.Data(4);
        result = current.qorProfileConvert(&path[0], params.interpretation);
        // The result's own format decides on the way back, whatever the input was.
        const VipsImage* out = result.image();
        if (out->Type == VIPS_INTERPRETATION_LAB && out->Coding == VIPS_CODING_NONE &&
            out->BandFmt == VIPS_FORMAT_UCHAR)
            result = result.qorLabPS2LabQ();
    }
    catch (...) {
        _linkFailed();
    }
    _postLink(result);
    return result;
}

int NRipProfileTransform::Link(const QorVImage& in, QorVImage& out)
{
    out = _link(in);
    return out.isValid() ? 0 : 1;
}
