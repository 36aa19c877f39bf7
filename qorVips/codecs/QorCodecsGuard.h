// QorCodecsGuard.h (qorVips codecs)
// The catch at every place libvips calls into the codecs: no exception crosses it, and a
// failure reaches libvips' error buffer under the domain.

#pragma once

#include <vips/vips.h>

#include <exception>
#include <new>

template <class Result, class Body>
Result qor_guarded(Result failure, const char* domain, Body body)
{
    try {
        return body();
    }
    catch (const std::bad_alloc&) {
        vips_error(domain, "%s", "out of memory");
    }
    catch (const std::exception& e) {
        vips_error(domain, "%s", e.what());
    }
    catch (...) {
        vips_error(domain, "%s", "unexpected failure");
    }
    return failure;
}
