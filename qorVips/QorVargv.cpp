// QorVargv.cpp (qorVips)

#include "QorVargv.h"

#include "QorPackage.h"

// Resolves the name before the base Vargv is built, since the base needs the function; a failed
// lookup throws VError.
QorVargv::QorVargv(const char* name)
    : vips::Vargv(_find(name), true)
{
}

im_function* QorVargv::_find(const char* name)
{
    im_function* fn = qor_find_function(name);
    if (!fn)
        fn = im_find_function(name);
    if (!fn)
        verror(vips_error_buffer());
    return fn;
}

void QorVargv::verror(const std::string& text)
{
    throw vips::VError(text);
}
