// Vargv.h (qorVips)
// Argument vector for one call of a version-7 operation found in libvips' registry.

#pragma once

#include "VError.h"

#include <vips/vips.h>
#include <vips/vips7compat.h>
#include <vips/dispatch.h>

namespace vips
{

class Vargv
{
public:
    // Finds the operation in libvips' registry; failure: "VIPS error: " and the buffer, cleared.
    explicit Vargv(const char* name);
    Vargv(const Vargv&) = delete;
    Vargv& operator=(const Vargv&) = delete;
    virtual ~Vargv();

    // Slot i: storage block of a sized kind, else the image, text or pointer itself. Input
    // vectors take an element array allocated with new[]; the vector deletes it.
    im_object& data(int i) { return _base[i]; }
    im_function* function() const { return _fn; }
    int count() const { return _fn->argc; }

    void call();

protected:
    // Failures keep libvips' buffer and carry it without prefix when keepBuffer is set.
    Vargv(im_function* fn, bool keepBuffer);

    [[noreturn]] void _fail() const;

private:
    void _prepare();

    im_function* _fn = nullptr;
    im_object* _base = nullptr;
    bool _keepBuffer = false;
};

} // namespace vips
