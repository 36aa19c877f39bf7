// Vargv.cpp (qorVips)

#include "Vargv.h"

#include <cstring>
#include <string>

namespace vips
{

namespace
{

// Runs a version-7 operation by name: the constructor finds it and allocates an object for its
// arguments, call dispatches it once they are filled, and the destructor frees them. Failures are
// thrown as VError.
im_function* _findVips(const char* name)
{
    im_function* fn = im_find_function(name);
    if (!fn)
        verror();
    return fn;
}

bool _isType(const im_arg_desc& arg, const char* type)
{
    return std::strcmp(arg.desc->type, type) == 0;
}

} // namespace

Vargv::Vargv(const char* name)
    : Vargv(_findVips(name), false)
{
}

Vargv::Vargv(im_function* fn, bool keepBuffer)
    : _fn(fn), _keepBuffer(keepBuffer)
{
    _prepare();
}

void Vargv::_prepare()
{
    _base = new im_object[_fn->argc];
    if (im_allocate_vargv(_fn, _base)) {
        // Freed here because the destructor does not run when construction throws.
        delete[] _base;
        _base = nullptr;
        _fail();
    }
}

Vargv::~Vargv()
{
    if (!_base)
        return;
    for (int i = 0; i < _fn->argc; ++i) {
        const im_arg_desc& arg = _fn->argv[i];
        if ((arg.desc->flags & IM_TYPE_OUTPUT) || !_base[i])
            continue;
        // Input vectors are released with delete[], so they must be allocated with new[]. The
        // pointer is then cleared, so that im_free_vargv finds nothing left in it to free.
        if (_isType(arg, IM_TYPE_IMAGEVEC)) {
            auto* vec = static_cast<im_imagevec_object*>(_base[i]);
            delete[] vec->vec;
            vec->vec = nullptr;
        }
        else if (_isType(arg, IM_TYPE_DOUBLEVEC)) {
            auto* vec = static_cast<im_doublevec_object*>(_base[i]);
            delete[] vec->vec;
            vec->vec = nullptr;
        }
        else if (_isType(arg, IM_TYPE_INTVEC)) {
            auto* vec = static_cast<im_intvec_object*>(_base[i]);
            delete[] vec->vec;
            vec->vec = nullptr;
        }
    }
    im_free_vargv(_fn, _base);
    delete[] _base;
}

void Vargv::call()
{
    if (_fn->disp(_base))
        _fail();
}

void Vargv::_fail() const
{
    // The bare libvips text, with the buffer left as it is; verror adds its prefix and clears the
    // buffer.
    if (_keepBuffer)
        throw VError(vips_error_buffer());
    verror();
}

} // namespace vips
