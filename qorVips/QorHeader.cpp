// QorHeader.cpp (qorVips)

#include "QorHeader.h"

bool qor_is_defined(const VipsImage* image)
{
    if (!image)
        return false;
    switch (image->dtype) {
    case VIPS_IMAGE_PARTIAL:
        return image->generate_fn != nullptr;
    case VIPS_IMAGE_SETBUF:
        return image->data != nullptr;
    case VIPS_IMAGE_OPENOUT:
        // An image waiting to be written to a file has no pixels or generate function to look at,
        // so the demand hint, set when an operation defines it, is the sign.
        return image->hint_set;
    case VIPS_IMAGE_NONE:
        return false;
    default:
        return true;
    }
}

int qor_bits(const VipsImage* image)
{
    if (image->Bbits > 0)
        return image->Bbits;
    // With Bbits 0, a ushort image gives 16 and a float one 32.
    return int(8 * vips_format_sizeof(image->BandFmt));
}

bool qor_is_rgb(int type)
{
    return type == VIPS_INTERPRETATION_RGB || type == VIPS_INTERPRETATION_sRGB ||
        type == VIPS_INTERPRETATION_RGB16;
}

bool qor_is_lab(int type)
{
    return type == VIPS_INTERPRETATION_LAB || type == VIPS_INTERPRETATION_LABQ ||
        type == VIPS_INTERPRETATION_LABS;
}
