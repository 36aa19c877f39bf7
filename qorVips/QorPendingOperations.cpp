// QorPendingOperations.cpp (qorVips)
// Operations of the package whose work lives in parts of the suite that are not built in yet:
// each fails with libvips' error naming what is missing. An operation leaves this file when its
// own unit lands.

#include "QorOperations.h"

namespace
{

int _pending(const char* name, const char* missing)
{
    vips_error(name, "not available: %s not built in", missing);
    return -1;
}

} // namespace




int qor_colorsampler(VipsImage*, VipsImage*, int, int, const char*, const char*, void*, void*)
{
    return _pending("qor_colorsampler", "colour library");
}

int qor_colorsamplerex(VipsImage*, VipsImage*, void*, void*, unsigned long, int, void*, void*)
{
    return _pending("qor_colorsamplerex", "layout drawing and colour-sampling filters");
}

int qor_colorspecialex(VipsImage*, VipsImage*, const char*, VipsImage*, void*, void*, void*)
{
    return _pending("qor_colorspecialex", "layout drawing and colour-sampling filters");
}

int qor_colorlayout(VipsImage*, VipsImage*, int, double, double, int, int, int, int, const char*,
    const char*, int, const char*, const char*, const char*, void*, void*)
{
    return _pending("qor_colorlayout", "layout drawing and colour-sampling filters");
}

int qor_colorlayoutex(VipsImage*, VipsImage*, void*, void*, unsigned long, int, int, int, double,
    void*, void*)
{
    return _pending("qor_colorlayoutex", "layout drawing and colour-sampling filters");
}

int qor_masklayout(VipsImage*, VipsImage*, double, double, int, int, int, int, const char*,
    const char*, int, const char*, const char*, const char*)
{
    return _pending("qor_masklayout", "layout drawing and colour-sampling filters");
}





































int qor_virtualvision(VipsImage*, VipsImage*, int, VipsImage**, void*, const char*, double, int,
    int, double, double, double, int)
{
    return _pending("qor_virtualvision", "virtual vision");
}

int qor_coloration(VipsImage*, VipsImage*, const char*, int, int, int, int)
{
    return _pending("qor_coloration", "colour library");
}

int qor_colorationex(VipsImage*, VipsImage*, void*, void*, void*, void*, unsigned long, int, int,
    int)
{
    return _pending("qor_colorationex", "colour library");
}


int qor_text(VipsImage*, const char*, const char*, int, int, double, double, void*)
{
    return _pending("qor_text", "text operations");
}




int qor_colorspecial(VipsImage*, VipsImage*, const char*, VipsImage*, int, const char*,
    const char*, int, void*, void*)
{
    return _pending("qor_colorspecial", "colour library");
}
