// NRipSharpenTransform.cpp (qorRipEngine)

#include "NRipSharpenTransform.h"

#include "NRipTransformKind.h"

#include "NErrorHandler.h"
#include "NRipValidationManager.h"
#include "NRipValidator.h"
#include "QorVImage.h"
#include "qorCMM.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

// Sharpens an image in Lab and converts RGB and CMYK results back to the input's colour space.
// _link reads the settings through _params, has TempProfile put the input's cached profile into a
// file, converts to Lab if needed, sharpens and converts back with that file's path. The file
// belongs to the TempProfile object inside the guarded block and goes away with it.
QOR_IMPLEMENT_CREATABLE_CLASS(NRipSharpenTransform, NRipTransform)
QOR_IMPLEMENT_TRANSFORM_EXCEPTION(NRipSharpenTransformException, "Sharpen transformation error")

namespace
{

const std::pair<double, double> kAmount(0.0, 999999.999);

// The input's cached profile as a private temporary file (mkstemps, 0600, written through its
// descriptor), removed when this goes.
class TempProfile
{
public:
    TempProfile() = default;
    // Copying is forbidden because two objects holding one path would both remove the file, the
    // first while the second still needs it.
    TempProfile(const TempProfile&) = delete;
    TempProfile& operator=(const TempProfile&) = delete;
    ~TempProfile()
    {
        // An empty path means no file was created. This also runs when an exception passes through
        // the guarded block.
        if (!path.empty())
            unlink(path.c_str());
    }

    // False when the image carries no checksum or the module's cache lacks that profile.
    bool Write(const QorVImage& image)
    {
        int checksum = 0;
        // A missing profile is an ordinary case, reported as false; a profile that is found but
        // can't be read or written throws instead.
        if (vips_image_get_typeof(image.image(), "qor-icc-checksum") == 0 ||
            vips_image_get_int(image.image(), "qor-icc-checksum", &checksum) != 0)
            return false;
        qorCMMProfile profile = qorCMM_GetProfileFromCache(uint32_t(checksum));
        if (!profile)
            return false;
        const void* data = nullptr;
        int64_t size = 0;
        const bool read = qorCMM_GetProfileInformation(profile, 3, &data, sizeof data) == 0 &&
                          qorCMM_GetProfileInformation(profile, 2, &size, sizeof size) == 0 &&
                          data && size > 0;
        // The data pointer was obtained from the open profile, so the file is written before the
        // profile is closed.
        const bool written = read && _write(static_cast<const char*>(data), size_t(size));
        // Closed ahead of the throw below, so the handle is released on failure too.
        qorCMM_CloseProfile(&profile);
        if (!written)
            throw NRipSharpenTransformException("Can't write the input profile",
                                                NRipSharpenTransformException::eCode);
        return true;
    }

    std::string path;

private:
    bool _write(const char* data, size_t size)
    {
        // TMPDIR is used when it is set and not empty, otherwise /tmp.
        const char* folder = getenv("TMPDIR");
        std::string name = (folder && *folder ? std::string(folder) : std::string("/tmp")) +
                           "/qorSharpen-XXXXXX.icc";
        // The 4 is the length of ".icc", the suffix mkstemps leaves alone while it replaces the X
        // characters in place.
        const int fd = mkstemps(&name[0], 4);
        if (fd < 0)
            return false;
        // Recorded before the first byte is written, so that the destructor also removes a file
        // whose writing failed.
        path = name;
        bool ok = true;
        // A write may take fewer bytes than offered: if 4096 of 10000 go out, the next round
        // offers the remaining 5904. A result of zero or less ends the loop as a failure.
        while (ok && size > 0) {
            const ssize_t n = ::write(fd, data, size);
            ok = n > 0;
            if (ok) {
                data += n;
                size -= size_t(n);
            }
        }
        // The close stands first so that it runs even after a failed write; its own error counts
        // as a failure too, as late write errors can show up there.
        return close(fd) == 0 && ok;
    }
};

bool isLab(const QorVImage& image)
{
    // Packed Lab can be recognised by its coding even where the type says something else.
    return image.Type() == VIPS_INTERPRETATION_LAB ||
           image.Type() == VIPS_INTERPRETATION_LABQ || image.Coding() == VIPS_CODING_LABQ;
}

// The image through one profile step with the relative intent.
QorVImage convert(const QorVImage& image, const char* profile, int space)
{
    // The call takes writable strings, hence the copy, which must outlive the call because the
    // array points into it. A null profile is passed on as a null entry.
    std::string name = profile ? profile : "";
    char* names[] = {profile ? &name[0] : nullptr};
    int intents[] = {3};
    int spaces[] = {space};
    return image.qorProfileCMM(names, intents, spaces, 1, 0, 0);
}

} // namespace

NRipValidationManager NRipSharpenTransform::validations[] = {
    {"Sharpen", "radius", kValidatorReserved, std::pair<double, double>(0.9, 999999.999),
     QorOutOfRangeException(QorOutOfRangeException::eCode)},
    {"Sharpen", "frequency", kValidatorReserved, kAmount,
     QorOutOfRangeException(QorOutOfRangeException::eCode)},
    {"Sharpen", "min", kValidatorReserved, kAmount,
     QorOutOfRangeException(QorOutOfRangeException::eCode)},
    {"Sharpen", "max", kValidatorReserved, kAmount,
     QorOutOfRangeException(QorOutOfRangeException::eCode)},
    {"Sharpen", "sharpenMin", kValidatorReserved, kAmount,
     QorOutOfRangeException(QorOutOfRangeException::eCode)},
    {"Sharpen", "sharpenMax", kValidatorReserved, kAmount,
     QorOutOfRangeException(QorOutOfRangeException::eCode)},
    {},
};

NRipSharpenTransform::NRipSharpenTransform() : NRipTransform("Sharpen", nullptr, validations)
{
}

NRipSharpenTransform::NRipSharpenTransform(const std::string& elementName, NBaseObject* parent)
    : NRipTransform(elementName, parent, validations)
{
}

NRipSharpenTransform::~NRipSharpenTransform() = default;

NRipSharpenTransform& NRipSharpenTransform::operator=(NRipSharpenTransform& source)
{
    if (&source != this)
        Clone(source);
    return *this;
}

// Returns 0 with a filled record, or -1 when there is no element or a value can't be read.
int NRipSharpenTransform::_params(void* record)
{
    if (!_getById(1))
        return -1;
    try {
        auto* params = static_cast<TRipSharpenParams*>(record);
        *params = TRipSharpenParams();
        NString text;
        if (AttributeForKey("radius", text, 1))
            params->radius = text.IntValue();
        // Pairs each attribute with the member it fills, so another real setting needs one more
        // row and no new branch. An attribute that is absent leaves the default of the struct in
        // place.
        const struct
        {
            const char* key;
            double TRipSharpenParams::*field;
        } reals[] = {
            {"frequency", &TRipSharpenParams::frequency},
            {"min", &TRipSharpenParams::min},
            {"max", &TRipSharpenParams::max},
            {"sharpenMin", &TRipSharpenParams::sharpenMin},
            {"sharpenMax", &TRipSharpenParams::sharpenMax},
        };
        for (const auto& real : reals)
            if (AttributeForKey(real.key, text, 1))
                params->*real.field = text.DoubleValue();
        return 0;
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (...) {
    }
    return -1;
}

QorVImage NRipSharpenTransform::_link(const QorVImage& in)
{
    _preLink(in);
    QorVImage result;
    TRipSharpenParams p;
    // This throw stands outside the guard: it leaves _link and Link as a bare -1, and _postLink is
    // not reached.
    if (_params(&p) != 0)
        throw -1;
    NRipTransformKind::GuardLink(NRipTransformKind::kRethrowOthers, [&] {
        TempProfile profile;
        // False is no error here; it selects the fallback profiles for the way back.
        const bool hasProfile = profile.Write(in);
        QorVImage work = in;
        // An input already in Lab is sharpened as it is, without a conversion.
        if (!isLab(work))
            work = convert(work, "@CIELAB", 2);
        result = work.sharpen(p.radius, p.frequency, p.min, p.max, p.sharpenMin, p.sharpenMax);
        // Nothing to convert back when the types agree, as for an input that came in as Lab. The
        // return leaves the lambda, not the method.
        if (result.Type() == in.Type())
            return;
        // Without a profile of its own, a CMYK image is converted with a null profile and an RGB
        // one with the built-in "@sRGB".
        if (in.Type() == VIPS_INTERPRETATION_CMYK)
            result = convert(result, hasProfile ? profile.path.c_str() : nullptr, 4);
        else if (in.Type() == VIPS_INTERPRETATION_RGB || in.Type() == VIPS_INTERPRETATION_sRGB)
            result = convert(result, hasProfile ? profile.path.c_str() : "@sRGB", 0);
    });
    _postLink(result);
    return result;
}

int NRipSharpenTransform::Link(const QorVImage& in, QorVImage& out)
{
    out = _link(in);
    return out.isValid() ? 0 : 1;
}
