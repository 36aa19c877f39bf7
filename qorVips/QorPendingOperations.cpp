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








































int qor_virtualvision(VipsImage*, VipsImage*, int, VipsImage**, void*, const char*, double, int,
    int, double, double, double, int)
{
    return _pending("qor_virtualvision", "virtual vision");
}






