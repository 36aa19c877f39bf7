// QorVargv.h (qorVips)
// Argument vector for one call of an operation by name: the system's own packages first,
// libvips' registry second.

#pragma once

#include "Vargv.h"

#include <string>

class QorVargv : public vips::Vargv
{
public:
    // Not found, or slots that cannot be prepared: VError with libvips' buffer as it stands.
    explicit QorVargv(const char* name);

    // Throws vips::VError carrying text unchanged.
    [[noreturn]] static void verror(const std::string& text);

private:
    static im_function* _find(const char* name);
};
