// QorVImageStandard.cpp (qorVips)
// The members bound to libvips' own version-7 operations. Each fills libvips' argument vector
// in the operation's order: the object is the first input image, the result the first output
// image, the other inputs and outputs follow in the order the member lists them.

#include "QorVImage.h"

#include "QorStdArg.h"
#include "Vargv.h"

#include <cmath>
#include <cstring>
#include <string>

namespace
{

// Type names in the libvips tables are C strings, so the characters are compared. Comparing the
// pointers would fail whenever the same name is stored at two addresses.
bool _isType(const im_arg_desc& arg, const char* type)
{
    return std::strcmp(arg.desc->type, type) == 0;
}

// Shared exit for every mismatch between an argument list and an operation's table. verror throws,
// and the noreturn mark lets the else chains below end here without a return.
[[noreturn]] void _badArguments(const char* op)
{
    vips::verror(std::string(op) + ": arguments do not match the operation");
}

// Copies a std::vector into the counted array that libvips expects in a slot. Vec is the slot's
// struct and T its element type, so the two must belong together. The values {1.5, 2} become a
// two-element array with n = 2, and an empty vector becomes a zero-length array with n = 0.
template <class Vec, class T, class U>
void _fillVector(im_object slot, const std::vector<U>& values)
{
    auto* vec = static_cast<Vec*>(slot);
    // The array stays attached to the slot when this returns. Nothing in this function frees it,
    // so whoever releases the slot has to match new[].
    vec->vec = new T[values.size()];
    for (size_t i = 0; i < values.size(); ++i)
        vec->vec[i] = T(values[i]);
    vec->n = int(values.size());
}

// Stores one input in its slot after checking both sides: the type the operation declares and the
// kind the caller passed. Slots for numbers, vectors and masks already point to storage, which is
// written through. Slots for images, strings, displays and interpolators are themselves the
// pointer, which is why the slot is taken by reference. A pair that fits no branch ends in
// _badArguments.
void _fillInput(const char* op, im_object& slot, const im_arg_desc& arg, const QorStdArg& in)
{
    using K = QorStdArg;
    // An Int is accepted where the operation wants a double, because the widening loses nothing.
    // The reverse is refused, so a Double given to an int parameter raises an error instead of
    // being cut.
    if (_isType(arg, IM_TYPE_IMAGE) && in.kind == K::Image)
        slot = in.pointer<QorVImage>()->image();
    else if (_isType(arg, IM_TYPE_DOUBLE) && (in.kind == K::Double || in.kind == K::Int))
        *static_cast<double*>(slot) = in.number();
    else if (_isType(arg, IM_TYPE_INT) && in.kind == K::Int)
        *static_cast<int*>(slot) = in.integer();
    else if (_isType(arg, IM_TYPE_STRING) && in.kind == K::Text)
        slot = in.pointer<char>();
    else if (_isType(arg, IM_TYPE_DOUBLEVEC) && in.kind == K::DoubleVec)
        _fillVector<im_doublevec_object, double>(slot, *in.pointer<std::vector<double>>());
    else if (_isType(arg, IM_TYPE_INTVEC) && in.kind == K::IntVec)
        _fillVector<im_intvec_object, int>(slot, *in.pointer<std::vector<int>>());
    else if (_isType(arg, IM_TYPE_IMAGEVEC) && in.kind == K::ImageVec) {
        // The array holds plain VipsImage pointers taken from the wrappers, so the caller's vector
        // must outlive the call. _standardCall also links these images to the result.
        const auto& images = *in.pointer<std::vector<QorVImage>>();
        auto* vec = static_cast<im_imagevec_object*>(slot);
        vec->vec = new VipsImage*[images.size()];
        for (size_t i = 0; i < images.size(); ++i)
            vec->vec[i] = images[i].image();
        vec->n = int(images.size());
    }
    else if (_isType(arg, IM_TYPE_IMASK) && in.kind == K::IMask)
        static_cast<im_mask_object*>(slot)->mask = in.pointer<vips::VIMask>()->mask();
    else if (_isType(arg, IM_TYPE_DMASK) && in.kind == K::DMask)
        static_cast<im_mask_object*>(slot)->mask = in.pointer<vips::VDMask>()->mask();
    else if (_isType(arg, IM_TYPE_DISPLAY) && in.kind == K::Display)
        slot = in.pointer<vips::VDisplay>()->disp();
    else if (_isType(arg, IM_TYPE_INTERPOLATE) && in.kind == K::Interpolate)
        slot = in.pointer<VipsInterpolate>();
    else
        _badArguments(op);
}

// Prepares one output slot before the call. An image output needs an existing image to write into
// and a mask output needs a name. For numbers, complex values and strings nothing is stored, since
// the operation fills the slot itself, and only the pairing of type and kind is checked.
// _readOutput fetches those values afterwards.
void _fillOutput(const char* op, im_object& slot, const im_arg_desc& arg, const QorStdArg& out)
{
    using K = QorStdArg;
    // The operation writes straight into the caller's image, so this kind needs no copying back
    // after the call.
    if (_isType(arg, IM_TYPE_IMAGE) && out.kind == K::OutImage)
        slot = out.pointer<QorVImage>()->image();
    else if (_isType(arg, IM_TYPE_DMASK) && out.kind == K::OutDMask)
        static_cast<im_mask_object*>(slot)->name = const_cast<char*>("noname");
    else if (!((_isType(arg, IM_TYPE_DOUBLE) && out.kind == K::OutDouble) ||
               (_isType(arg, IM_TYPE_INT) && out.kind == K::OutInt) ||
               (_isType(arg, IM_TYPE_COMPLEX) && out.kind == K::OutComplex) ||
               (_isType(arg, IM_TYPE_STRING) && out.kind == K::OutText)))
        _badArguments(op);
}

// Copies one result from its slot to the caller's variable. It may run only after the operation
// has been called. The switch can trust the kind alone because _fillOutput has already matched it
// with the slot's type.
void _readOutput(im_object slot, const QorStdArg& out)
{
    using K = QorStdArg;
    switch (out.kind) {
    case K::OutDouble:
        *out.pointer<double>() = *static_cast<double*>(slot);
        break;
    case K::OutInt:
        *out.pointer<int>() = *static_cast<int*>(slot);
        break;
    // A complex slot is two doubles in a row, real part first. For a position such as column 12,
    // row 7 the pair (12, 7) becomes the complex number 12 + 7i.
    case K::OutComplex: {
        const double* xy = static_cast<double*>(slot);
        *out.pointer<std::complex<double>>() = std::complex<double>(xy[0], xy[1]);
        break;
    }
    // The mask made by the operation is handed to the caller's VDMask. The slot is then cleared so
    // that the argument vector no longer refers to a mask that has a new owner.
    case K::OutDMask: {
        auto* mask = static_cast<im_mask_object*>(slot);
        out.pointer<vips::VDMask>()->embed(static_cast<DOUBLEMASK*>(mask->mask));
        mask->mask = nullptr;
        break;
    }
    // Hands over the pointer as it stands in the slot. The characters are not copied here.
    case K::OutText:
        *out.pointer<char*>() = static_cast<char*>(slot);
        break;
    // Image outputs end up here, as the operation has already written into the caller's image.
    default:
        break;
    }
}

} // namespace

// Runs an operation whose first output image is the return value. A null object means that no
// input image is supplied implicitly, which is how the static members call it. Mismatches throw,
// so a result is returned only when the arguments fitted the operation.
QorVImage QorVImage::_standard(const char* op, const QorVImage* object,
    std::initializer_list<QorStdArg> args)
{
    QorVImage result;
    _standardCall(op, object, args, &result);
    return result;
}

// Runs an operation without a returned image: it yields numbers, masks or strings through out
// arguments, saves a file, or changes the object in place. With a null result, no output image
// slot is reserved.
void QorVImage::_standardValues(const char* op, const QorVImage* object,
    std::initializer_list<QorStdArg> args)
{
    _standardCall(op, object, args, nullptr);
}

// The local copy of the object holds it for the call; PIO results keep their inputs alive.
void QorVImage::_standardCall(const char* op, const QorVImage* object,
    std::initializer_list<QorStdArg> args, QorVImage* result)
{
    // Without an object the copy wraps a null image. It is never put in a slot then, because
    // objectPlaced starts out true.
    const QorVImage self = object ? *object : QorVImage(static_cast<VipsImage*>(nullptr));
    vips::Vargv vargv(op);
    // The operation's own table decides which slot comes next. The argument list is only matched
    // against it.
    im_function* fn = vargv.function();

    // Inputs and outputs are queued separately, so only the order within each group counts. correl
    // lists its return value first, then the inputs, then x and y, and the three outputs still
    // reach the output slots as value, x, y. The pointers stay valid because the caller's
    // initializer list lives until the call ends.
    std::vector<const QorStdArg*> inputs, outputs, read;
    for (const QorStdArg& arg : args)
        (arg.isOutput() ? outputs : inputs).push_back(&arg);
    // Collects the input images the result may depend on, to be linked once the call is done.
    std::vector<const QorVImage*> linked;
    if (object)
        linked.push_back(&self);
    // A flag that starts out true means there is nothing to place, so the first image slot of that
    // direction is served from the argument list like any other.
    bool objectPlaced = !object, resultPlaced = !result;
    size_t nextIn = 0, nextOut = 0;
    // Pairs a slot index with the variable waiting for its value, since output values exist only
    // after the call.
    std::vector<std::pair<int, const QorStdArg*>> pending;

    // Goes through the slots in the table's order, with inputs and outputs possibly mixed. For
    // each slot it takes the object, the result, or the next queued argument of the right
    // direction.
    for (int i = 0; i < fn->argc; ++i) {
        const im_arg_desc& arg = fn->argv[i];
        const bool isImage = _isType(arg, IM_TYPE_IMAGE);
        if (!(arg.desc->flags & IM_TYPE_OUTPUT)) {
            // The object goes to the first image input wherever that stands, even behind a number.
            // Later image inputs come from the list. An image vector has a type of its own and
            // does not count here.
            if (isImage && !objectPlaced) {
                vargv.data(i) = self.image();
                objectPlaced = true;
                continue;
            }
            // The operation wants more inputs than the member listed.
            if (nextIn == inputs.size())
                _badArguments(op);
            const QorStdArg& in = *inputs[nextIn++];
            // Filling comes first because it verifies the kind. Once it has passed, an image
            // input, or each image of a vector, is noted for linking.
            _fillInput(op, vargv.data(i), arg, in);
            if (in.kind == QorStdArg::Image)
                linked.push_back(in.pointer<QorVImage>());
            else if (in.kind == QorStdArg::ImageVec)
                for (const QorVImage& image : *in.pointer<std::vector<QorVImage>>())
                    linked.push_back(&image);
            continue;
        }
        // The first image output is the return value. A second one, such as vout in project, is
        // taken from the listed outputs.
        if (isImage && !resultPlaced) {
            vargv.data(i) = result->image();
            resultPlaced = true;
            continue;
        }
        if (nextOut == outputs.size())
            _badArguments(op);
        // The same argument is used twice: now to prepare the slot, and after the call to receive
        // the value.
        _fillOutput(op, vargv.data(i), arg, *outputs[nextOut]);
        pending.emplace_back(i, outputs[nextOut++]);
    }
    // Catches the opposite mistakes: arguments left over, or an object or result for which the
    // operation has no image slot. This stands before the call, so a wrong list never starts the
    // operation.
    if (nextIn != inputs.size() || nextOut != outputs.size() || !objectPlaced || !resultPlaced)
        _badArguments(op);

    vargv.call();

    // An operation flagged PIO may compute its pixels on demand, after this function has returned.
    // The result therefore has to hold its input images. Without these links an input could be
    // closed while the result still reads from it.
    if (result && (fn->flags & IM_FN_PIO))
        for (const QorVImage* in : linked)
            result->addref(*in);
    // The slots belong to vargv, so the values must be copied out before it goes out of scope.
    for (const auto& [slot, out] : pending)
        _readOutput(vargv.data(slot), *out);
}

// An empty list means that the object is the only input and the result the only output. An
// operation whose table asks for more would end in _badArguments.
QorVImage QorVImage::abs() const
{
    return _standard("im_abs", this, {});
}

// The angle in the result is in degrees, so a sample of 0.5 gives 60.
QorVImage QorVImage::acos() const
{
    return _standard("im_acostra", this, {});
}

QorVImage QorVImage::asin() const
{
    return _standard("im_asintra", this, {});
}

QorVImage QorVImage::atan() const
{
    return _standard("im_atantra", this, {});
}

// Reduces the pixel to one band: the values 10, 20 and 60 give 30.
QorVImage QorVImage::bandmean() const
{
    return _standard("im_bandmean", this, {});
}

QorVImage QorVImage::ceil() const
{
    return _standard("im_ceil", this, {});
}

// libvips takes the angle in degrees, so a sample of 60 gives 0.5.
QorVImage QorVImage::cos() const
{
    return _standard("im_costra", this, {});
}

// The sample is the exponent: 2 gives 100. log10 is the inverse.
QorVImage QorVImage::exp10() const
{
    return _standard("im_exp10tra", this, {});
}

QorVImage QorVImage::exp() const
{
    return _standard("im_exptra", this, {});
}

QorVImage QorVImage::floor() const
{
    return _standard("im_floor", this, {});
}

// An 8-bit sample v becomes 255 - v, so 10 gives 245.
QorVImage QorVImage::invert() const
{
    return _standard("im_invert", this, {});
}

QorVImage QorVImage::log10() const
{
    return _standard("im_log10tra", this, {});
}

QorVImage QorVImage::log() const
{
    return _standard("im_logtra", this, {});
}

QorVImage QorVImage::rint() const
{
    return _standard("im_rint", this, {});
}

// Yields -1, 0 or 1 for a real sample, depending on its sign.
QorVImage QorVImage::sign() const
{
    return _standard("im_sign", this, {});
}

QorVImage QorVImage::sin() const
{
    return _standard("im_sintra", this, {});
}

QorVImage QorVImage::tan() const
{
    return _standard("im_tantra", this, {});
}

// The output format is wider than 8-bit inputs, so 200 + 100 gives 300 and does not wrap.
QorVImage QorVImage::add(QorVImage in2) const
{
    return _standard("im_add", this, {in2});
}

QorVImage QorVImage::cmulnorm(QorVImage in2) const
{
    return _standard("im_cmulnorm", this, {in2});
}

QorVImage QorVImage::divide(QorVImage in2) const
{
    return _standard("im_divide", this, {in2});
}

QorVImage QorVImage::multiply(QorVImage in2) const
{
    return _standard("im_multiply", this, {in2});
}

QorVImage QorVImage::remainder(QorVImage in2) const
{
    return _standard("im_remainder", this, {in2});
}

// The object is the left operand. Unsigned 8-bit inputs give a signed, wider result, so 10 - 20 is
// kept as -10.
QorVImage QorVImage::subtract(QorVImage in2) const
{
    return _standard("im_subtract", this, {in2});
}

// The constant is the base and the sample the exponent, the reverse of pow. With c = 2 a sample of
// 3 gives 8 here and 9 in pow.
QorVImage QorVImage::expn(double c) const
{
    return _standard("im_expntra", this, {c});
}

QorVImage QorVImage::pow(double c) const
{
    return _standard("im_powtra", this, {c});
}

// The C interface has no overloading, so the constant form is a separate operation with its own
// name. The string must follow the parameter type, or the kinds will not match the table.
QorVImage QorVImage::remainder(double c) const
{
    return _standard("im_remainderconst", this, {c});
}

// The vector form takes one constant per band, so a three-band image goes with three values. The
// parameter is a local copy, which lives until the call has finished.
QorVImage QorVImage::expn(std::vector<double> vec) const
{
    return _standard("im_expntra_vec", this, {vec});
}

QorVImage QorVImage::pow(std::vector<double> vec) const
{
    return _standard("im_powtra_vec", this, {vec});
}

QorVImage QorVImage::remainder(std::vector<double> vec) const
{
    return _standard("im_remainderconst_vec", this, {vec});
}

// The pattern for members that return a number: a local variable is wrapped as an out argument,
// _readOutput writes it after the call, and it is then returned.
double QorVImage::avg() const
{
    double value = 0.0;
    _standardValues("im_avg", this, {QorStdArg::out(value)});
    return value;
}

// The out argument stands first only for readability. The order of x, y and band is what must
// agree with the operation, and x and y are both doubles, so a swap would not be noticed.
double QorVImage::point_bilinear(double x, double y, int band) const
{
    double value = 0.0;
    _standardValues("im_point_bilinear", this, {QorStdArg::out(value), x, y, band});
    return value;
}

double QorVImage::deviate() const
{
    double value = 0.0;
    _standardValues("im_deviate", this, {QorStdArg::out(value)});
    return value;
}

// The object is the first of the four images that are averaged, so three are listed.
QorVImage QorVImage::fav4(QorVImage in2, QorVImage in3, QorVImage in4) const
{
    return _standard("im_fav4", this, {in2, in3, in4});
}

// Computes a·this + b·in2 + c. With a = 2, b = 3, c = 1 and samples 10 and 20 the result is 20 +
// 60 + 1 = 81. The object takes the first image slot of the operation, and the listed arguments
// fill the remaining input slots in sequence.
QorVImage QorVImage::gadd(double a, double b, QorVImage in2, double c) const
{
    return _standard("im_gadd", this, {a, b, in2, c});
}

// Computes a·v + b for a sample v, so lin(2, 5) turns 10 into 25.
QorVImage QorVImage::lin(double a, double b) const
{
    return _standard("im_lintra", this, {a, b});
}

// Here a and b hold one factor and one offset per band, and must be equally long.
QorVImage QorVImage::lin(std::vector<double> a, std::vector<double> b) const
{
    return _standard("im_lintra_vec", this, {a, b});
}

// Static, because the images come as one vector and none of them is the object. Each image needs
// its own x value, so ins and xs go together index by index.
QorVImage QorVImage::linreg(std::vector<QorVImage> ins, std::vector<double> xs)
{
    return _standard("im_linreg", nullptr, {ins, xs});
}

QorVImage QorVImage::litecor(QorVImage white, int clip, double factor) const
{
    return _standard("im_litecor", this, {white, clip, factor});
}

// The position comes back as one complex number, with the column in the real part and the row in
// the imaginary part.
std::complex<double> QorVImage::maxpos() const
{
    std::complex<double> value;
    _standardValues("im_maxpos", this, {QorStdArg::out(value)});
    return value;
}

std::complex<double> QorVImage::minpos() const
{
    std::complex<double> value;
    _standardValues("im_minpos", this, {QorStdArg::out(value)});
    return value;
}

// Three outputs are filled in the order listed: the returned value, then y, then out. All are
// doubles, so the kind check cannot detect a changed order.
double QorVImage::maxpos_avg(double& y, double& out) const
{
    double value = 0.0;
    _standardValues("im_maxpos_avg", this, {QorStdArg::out(value), QorStdArg::out(y),
        QorStdArg::out(out)});
    return value;
}

// The mask has a row for each patch and a column for each band. A chart of 6 by 4 patches on a
// three-band image gives 24 rows and 3 columns.
vips::VDMask QorVImage::measure(int x, int y, int w, int h, int h_patches, int v_patches) const
{
    vips::VDMask value;
    _standardValues("im_measure", this, {QorStdArg::out(value), x, y, w, h, h_patches, v_patches});
    return value;
}

// The first row covers all bands together and the following rows one band each, so a three-band
// image gives four rows. The local mask starts empty and takes over the one made by the operation.
vips::VDMask QorVImage::stats() const
{
    vips::VDMask value;
    _standardValues("im_stats", this, {QorStdArg::out(value)});
    return value;
}

QorVImage QorVImage::andimage(QorVImage in2) const
{
    return _standard("im_andimage", this, {in2});
}

QorVImage QorVImage::eorimage(QorVImage in2) const
{
    return _standard("im_eorimage", this, {in2});
}

// The int overloads combine all samples with one bit pattern. They call the const operations,
// whose parameter is an int.
QorVImage QorVImage::orimage(int c) const
{
    return _standard("im_orimageconst", this, {c});
}

QorVImage QorVImage::eorimage(int c) const
{
    return _standard("im_eorimageconst", this, {c});
}

// Shifting by c multiplies by 2 to the power c: 3 shifted by 2 gives 12.
QorVImage QorVImage::shiftleft(int c) const
{
    return _standard("im_shiftleft", this, {c});
}

QorVImage QorVImage::shiftright(int c) const
{
    return _standard("im_shiftright", this, {c});
}

// The bit patterns arrive as doubles because the vector operations take a double vector. There is
// one per band.
QorVImage QorVImage::andimage(std::vector<double> vec) const
{
    return _standard("im_andimage_vec", this, {vec});
}

QorVImage QorVImage::orimage(std::vector<double> vec) const
{
    return _standard("im_orimage_vec", this, {vec});
}

QorVImage QorVImage::eorimage(std::vector<double> vec) const
{
    return _standard("im_eorimage_vec", this, {vec});
}

// The colour members do not look at the object's colour space here. The object must already be in
// the space named before the 2, or the numbers are converted wrongly.
QorVImage QorVImage::LCh2Lab() const
{
    return _standard("im_LCh2Lab", this, {});
}

QorVImage QorVImage::LCh2UCS() const
{
    return _standard("im_LCh2UCS", this, {});
}

QorVImage QorVImage::Lab2LCh() const
{
    return _standard("im_Lab2LCh", this, {});
}

// LabQ packs a pixel into four bytes, with 10 bits for L and 11 each for a and b. Ordinary
// arithmetic on such samples is meaningless until they are unpacked with LabQ2Lab or LabQ2LabS.
QorVImage QorVImage::Lab2LabQ() const
{
    return _standard("im_Lab2LabQ", this, {});
}

// LabS keeps three separate bands of signed 16-bit samples, so it can be computed on directly,
// unlike LabQ.
QorVImage QorVImage::Lab2LabS() const
{
    return _standard("im_Lab2LabS", this, {});
}

QorVImage QorVImage::Lab2UCS() const
{
    return _standard("im_Lab2UCS", this, {});
}

QorVImage QorVImage::Lab2XYZ() const
{
    return _standard("im_Lab2XYZ", this, {});
}

QorVImage QorVImage::LabQ2LabS() const
{
    return _standard("im_LabQ2LabS", this, {});
}

QorVImage QorVImage::LabQ2Lab() const
{
    return _standard("im_LabQ2Lab", this, {});
}

QorVImage QorVImage::LabQ2XYZ() const
{
    return _standard("im_LabQ2XYZ", this, {});
}

QorVImage QorVImage::LabS2LabQ() const
{
    return _standard("im_LabS2LabQ", this, {});
}

QorVImage QorVImage::LabS2Lab() const
{
    return _standard("im_LabS2Lab", this, {});
}

QorVImage QorVImage::UCS2LCh() const
{
    return _standard("im_UCS2LCh", this, {});
}

QorVImage QorVImage::UCS2Lab() const
{
    return _standard("im_UCS2Lab", this, {});
}

QorVImage QorVImage::UCS2XYZ() const
{
    return _standard("im_UCS2XYZ", this, {});
}

QorVImage QorVImage::XYZ2Lab() const
{
    return _standard("im_XYZ2Lab", this, {});
}

QorVImage QorVImage::XYZ2UCS() const
{
    return _standard("im_XYZ2UCS", this, {});
}

QorVImage QorVImage::XYZ2Yxy() const
{
    return _standard("im_XYZ2Yxy", this, {});
}

QorVImage QorVImage::XYZ2sRGB() const
{
    return _standard("im_XYZ2sRGB", this, {});
}

QorVImage QorVImage::Yxy2XYZ() const
{
    return _standard("im_Yxy2XYZ", this, {});
}

QorVImage QorVImage::sRGB2XYZ() const
{
    return _standard("im_sRGB2XYZ", this, {});
}

// The object and in2 must both be Lab. The result has one band holding the colour difference of
// the two pixels.
QorVImage QorVImage::dE00_fromLab(QorVImage in2) const
{
    return _standard("im_dE00_fromLab", this, {in2});
}

QorVImage QorVImage::dECMC_fromLab(QorVImage in2) const
{
    return _standard("im_dECMC_fromLab", this, {in2});
}

QorVImage QorVImage::dE_fromLab(QorVImage in2) const
{
    return _standard("im_dE_fromLab", this, {in2});
}

QorVImage QorVImage::dE_fromXYZ(QorVImage in2) const
{
    return _standard("im_dE_fromXYZ", this, {in2});
}

// Needs no file name because the profile is taken from the image itself.
QorVImage QorVImage::icc_import_embedded(int intent) const
{
    return _standard("im_icc_import_embedded", this, {intent});
}

QorVImage QorVImage::Lab2disp(vips::VDisplay disp) const
{
    return _standard("im_Lab2disp", this, {disp});
}

QorVImage QorVImage::LabQ2disp(vips::VDisplay disp) const
{
    return _standard("im_LabQ2disp", this, {disp});
}

QorVImage QorVImage::XYZ2disp(vips::VDisplay disp) const
{
    return _standard("im_XYZ2disp", this, {disp});
}

QorVImage QorVImage::disp2Lab(vips::VDisplay disp) const
{
    return _standard("im_disp2Lab", this, {disp});
}

QorVImage QorVImage::disp2XYZ(vips::VDisplay disp) const
{
    return _standard("im_disp2XYZ", this, {disp});
}

// X0, Y0 and Z0 are the reference white, given explicitly where Lab2XYZ uses a fixed one. The
// inverse, XYZ2Lab_temp, must be given the same white to get back to the starting values.
QorVImage QorVImage::Lab2XYZ_temp(double X0, double Y0, double Z0) const
{
    return _standard("im_Lab2XYZ_temp", this, {X0, Y0, Z0});
}

QorVImage QorVImage::XYZ2Lab_temp(double X0, double Y0, double Z0) const
{
    return _standard("im_XYZ2Lab_temp", this, {X0, Y0, Z0});
}

QorVImage QorVImage::dECMC_fromdisp(QorVImage in2, vips::VDisplay disp) const
{
    return _standard("im_dECMC_fromdisp", this, {in2, disp});
}

QorVImage QorVImage::dE_fromdisp(QorVImage in2, vips::VDisplay disp) const
{
    return _standard("im_dE_fromdisp", this, {in2, disp});
}

QorVImage QorVImage::icc_ac2rc(const char* profile) const
{
    return _standard("im_icc_ac2rc", this, {profile});
}

QorVImage QorVImage::icc_export(const char* output_profile, int intent) const
{
    return _standard("im_icc_export", this, {output_profile, intent});
}

QorVImage QorVImage::icc_export_depth(int depth, const char* output_profile, int intent) const
{
    return _standard("im_icc_export_depth", this, {depth, output_profile, intent});
}

QorVImage QorVImage::icc_import(const char* input_profile, int intent) const
{
    return _standard("im_icc_import", this, {input_profile, intent});
}

// Both profiles are strings, so the kind check cannot tell them apart. The input profile has to
// come first.
QorVImage QorVImage::icc_transform(const char* input_profile, const char* output_profile,
    int intent) const
{
    return _standard("im_icc_transform", this, {input_profile, output_profile, intent});
}

QorVImage QorVImage::lab_morph(vips::VDMask greyscale, double L_offset, double L_scale,
    double a_scale, double b_scale) const
{
    return _standard("im_lab_morph", this, {greyscale, L_offset, L_scale, a_scale, b_scale});
}

// Turns a complex sample into amplitude and phase, the phase in degrees: 3 + 4i gives 5 and about
// 53.13. c2rect goes the other way.
QorVImage QorVImage::c2amph() const
{
    return _standard("im_c2amph", this, {});
}

QorVImage QorVImage::c2imag() const
{
    return _standard("im_c2imag", this, {});
}

QorVImage QorVImage::c2ps() const
{
    return _standard("im_c2ps", this, {});
}

QorVImage QorVImage::c2real() const
{
    return _standard("im_c2real", this, {});
}

QorVImage QorVImage::c2rect() const
{
    return _standard("im_c2rect", this, {});
}

// The clip2 members change the sample format and limit values to the new range. This one is signed
// 8-bit, so 300 becomes 127, while clip is unsigned and gives 255.
QorVImage QorVImage::clip2c() const
{
    return _standard("im_clip2c", this, {});
}

QorVImage QorVImage::clip2cm() const
{
    return _standard("im_clip2cm", this, {});
}

QorVImage QorVImage::clip2d() const
{
    return _standard("im_clip2d", this, {});
}

QorVImage QorVImage::clip2dcm() const
{
    return _standard("im_clip2dcm", this, {});
}

QorVImage QorVImage::clip2f() const
{
    return _standard("im_clip2f", this, {});
}

QorVImage QorVImage::clip2i() const
{
    return _standard("im_clip2i", this, {});
}

QorVImage QorVImage::clip2s() const
{
    return _standard("im_clip2s", this, {});
}

QorVImage QorVImage::clip2ui() const
{
    return _standard("im_clip2ui", this, {});
}

QorVImage QorVImage::clip2us() const
{
    return _standard("im_clip2us", this, {});
}

QorVImage QorVImage::clip() const
{
    return _standard("im_clip", this, {});
}

QorVImage QorVImage::copy() const
{
    return _standard("im_copy", this, {});
}

// Exchanges the two bytes of 16-bit samples, so 0x0102 becomes 0x0201.
QorVImage QorVImage::copy_swap() const
{
    return _standard("im_copy_swap", this, {});
}

QorVImage QorVImage::falsecolour() const
{
    return _standard("im_falsecolour", this, {});
}

QorVImage QorVImage::fliphor() const
{
    return _standard("im_fliphor", this, {});
}

QorVImage QorVImage::flipver() const
{
    return _standard("im_flipver", this, {});
}

// Keeps the top byte of the sample: 0x1234 gives 0x12.
QorVImage QorVImage::msb() const
{
    return _standard("im_msb", this, {});
}

// Stretches the range found in the image to 0..255. If the samples run from 100 to 200, then 100
// maps to 0 and 200 to 255.
QorVImage QorVImage::scale() const
{
    return _standard("im_scale", this, {});
}

QorVImage QorVImage::scaleps() const
{
    return _standard("im_scaleps", this, {});
}

// in2 goes to the right of the object, so widths of 100 and 50 give 150.
QorVImage QorVImage::lrjoin(QorVImage in2) const
{
    return _standard("im_lrjoin", this, {in2});
}

// The object supplies the real part and in2 the imaginary part.
QorVImage QorVImage::ri2c(QorVImage in2) const
{
    return _standard("im_ri2c", this, {in2});
}

QorVImage QorVImage::tbjoin(QorVImage in2) const
{
    return _standard("im_tbjoin", this, {in2});
}

// Samples at or above the threshold become 255, the others 0.
QorVImage QorVImage::thresh(double threshold) const
{
    return _standard("im_thresh", this, {threshold});
}

// The int is the number of the target band format, not a band index.
QorVImage QorVImage::clip2fmt(int band) const
{
    return _standard("im_clip2fmt", this, {band});
}

// Bands count from 0, so 1 selects the second.
QorVImage QorVImage::extract_band(int band) const
{
    return _standard("im_extract_band", this, {band});
}

QorVImage QorVImage::msb_band(int band) const
{
    return _standard("im_msb_band", this, {band});
}

// Each matrix row makes one output band as a weighted sum of the input bands. A matrix with one
// row and three columns turns three bands into one.
QorVImage QorVImage::recomb(vips::VDMask matrix) const
{
    return _standard("im_recomb", this, {matrix});
}

// The loaders have no object: the file name fills the only listed input and the image read is the
// result. The name is passed as a pointer, so the string has to stay valid during the call.
QorVImage QorVImage::csv2vips(const char* filename)
{
    return _standard("im_csv2vips", nullptr, {filename});
}

QorVImage QorVImage::jpeg2vips(const char* filename)
{
    return _standard("im_jpeg2vips", nullptr, {filename});
}

QorVImage QorVImage::magick2vips(const char* filename)
{
    return _standard("im_magick2vips", nullptr, {filename});
}

QorVImage QorVImage::png2vips(const char* filename)
{
    return _standard("im_png2vips", nullptr, {filename});
}

QorVImage QorVImage::exr2vips(const char* filename)
{
    return _standard("im_exr2vips", nullptr, {filename});
}

QorVImage QorVImage::ppm2vips(const char* filename)
{
    return _standard("im_ppm2vips", nullptr, {filename});
}

QorVImage QorVImage::analyze2vips(const char* filename)
{
    return _standard("im_analyze2vips", nullptr, {filename});
}

QorVImage QorVImage::tiff2vips(const char* filename)
{
    return _standard("im_tiff2vips", nullptr, {filename});
}

// The savers have no image output, so they go through _standardValues. Success is shown by
// returning at all.
void QorVImage::vips2csv(const char* filename) const
{
    _standardValues("im_vips2csv", this, {filename});
}

void QorVImage::vips2jpeg(const char* filename) const
{
    _standardValues("im_vips2jpeg", this, {filename});
}

void QorVImage::vips2png(const char* filename) const
{
    _standardValues("im_vips2png", this, {filename});
}

void QorVImage::vips2ppm(const char* filename) const
{
    _standardValues("im_vips2ppm", this, {filename});
}

void QorVImage::vips2tiff(const char* filename) const
{
    _standardValues("im_vips2tiff", this, {filename});
}

QorVImage QorVImage::black(int x_size, int y_size, int bands)
{
    return _standard("im_black", nullptr, {x_size, y_size, bands});
}

// Reinterprets the same bytes, so the size of a pixel must not change. Four 8-bit bands can become
// one 32-bit band, as both take 4 bytes.
QorVImage QorVImage::copy_morph(int Bands, int BandFmt, int Coding) const
{
    return _standard("im_copy_morph", this, {Bands, BandFmt, Coding});
}

// Changes header fields only; the pixel values stay as they are.
QorVImage QorVImage::copy_set(int Type, double Xres, double Yres, int Xoffset, int Yoffset) const
{
    return _standard("im_copy_set", this, {Type, Xres, Yres, Xoffset, Yoffset});
}

// band is the first band taken and nbands the number of bands, so 1 and 2 take the second and
// third.
QorVImage QorVImage::extract_areabands(int left, int top, int width, int height, int band,
    int nbands) const
{
    return _standard("im_extract_areabands", this, {left, top, width, height, band, nbands});
}

QorVImage QorVImage::extract(int left, int top, int width, int height, int band) const
{
    return _standard("im_extract", this, {left, top, width, height, band});
}

// The bands follow in the vector's order: a three-band and a one-band image give four bands. All
// the images are linked to the result when the operation is PIO.
QorVImage QorVImage::gbandjoin(std::vector<QorVImage> in)
{
    return _standard("im_gbandjoin", nullptr, {in});
}

// Cuts a tall strip into tiles and lays them out in rows. The strip must hold across · down tiles:
// with tile_height 64, 4 across and 3 down it is 768 high.
QorVImage QorVImage::grid(int tile_height, int across, int down) const
{
    return _standard("im_grid", this, {tile_height, across, down});
}

// The output grows to hold both images if sub reaches over the edge. insert_noexpand keeps the
// object's size and cuts sub off instead.
QorVImage QorVImage::insert(QorVImage sub, int x, int y) const
{
    return _standard("im_insert", this, {sub, x, y});
}

QorVImage QorVImage::insert_noexpand(QorVImage sub, int x, int y) const
{
    return _standard("im_insert_noexpand", this, {sub, x, y});
}

QorVImage QorVImage::mask2vips(vips::VDMask input)
{
    return _standard("im_mask2vips", nullptr, {input});
}

// Multiplies the size: 100 by 50 with across 3 and down 2 gives 300 by 100.
QorVImage QorVImage::replicate(int across, int down) const
{
    return _standard("im_replicate", this, {across, down});
}

// The shifts are powers of two: xshift 1 halves the width and yshift 2 divides the height by four.
QorVImage QorVImage::rightshift_size(int xshift, int yshift, int band_fmt) const
{
    return _standard("im_rightshift_size", this, {xshift, yshift, band_fmt});
}

QorVImage QorVImage::slice(double thresh1, double thresh2) const
{
    return _standard("im_slice", this, {thresh1, thresh2});
}

QorVImage QorVImage::text(const char* text, const char* font, int width, int alignment, int dpi)
{
    return _standard("im_text", nullptr, {text, font, width, alignment, dpi});
}

// The reverse of mask2vips. The mask is created by the operation and taken over by the local
// VDMask in _readOutput.
vips::VDMask QorVImage::vips2mask() const
{
    vips::VDMask value;
    _standardValues("im_vips2mask", this, {QorStdArg::out(value)});
    return value;
}

void QorVImage::vips2mimejpeg(int qfac) const
{
    _standardValues("im_vips2mimejpeg", this, {qfac});
}

QorVImage QorVImage::grad_x() const
{
    return _standard("im_grad_x", this, {});
}

QorVImage QorVImage::grad_y() const
{
    return _standard("im_grad_y", this, {});
}

QorVImage QorVImage::fastcor(QorVImage in2) const
{
    return _standard("im_fastcor", this, {in2});
}

// The raw forms leave off the border, so the output shrinks by the size of the second image less
// one. Searching a 100 by 100 image for a 10 by 10 one gives 91 by 91.
QorVImage QorVImage::fastcor_raw(QorVImage in2) const
{
    return _standard("im_fastcor_raw", this, {in2});
}

QorVImage QorVImage::gradcor(QorVImage in2) const
{
    return _standard("im_gradcor", this, {in2});
}

QorVImage QorVImage::gradcor_raw(QorVImage in2) const
{
    return _standard("im_gradcor_raw", this, {in2});
}

QorVImage QorVImage::spcor(QorVImage in2) const
{
    return _standard("im_spcor", this, {in2});
}

QorVImage QorVImage::spcor_raw(QorVImage in2) const
{
    return _standard("im_spcor_raw", this, {in2});
}

QorVImage QorVImage::spcor2(QorVImage in2) const
{
    return _standard("im_spcor2", this, {in2});
}

QorVImage QorVImage::spcor2_raw(QorVImage in2) const
{
    return _standard("im_spcor2_raw", this, {in2});
}

QorVImage QorVImage::addgnoise(double sigma) const
{
    return _standard("im_addgnoise", this, {sigma});
}

QorVImage QorVImage::zerox(int flag) const
{
    return _standard("im_zerox", this, {flag});
}

// The mask is applied in several rotated positions and the strongest response kept, so one mask
// finds edges in different directions.
QorVImage QorVImage::compass(vips::VIMask matrix) const
{
    return _standard("im_compass", this, {matrix});
}

// Takes an integer mask, while convf takes a double one. The two mask types have different kinds,
// so passing the wrong one is caught before the call.
QorVImage QorVImage::conv(vips::VIMask matrix) const
{
    return _standard("im_conv", this, {matrix});
}

// Like the other raw forms, it adds no border: a 3 by 3 mask makes the output 2 pixels smaller
// each way.
QorVImage QorVImage::conv_raw(vips::VIMask matrix) const
{
    return _standard("im_conv_raw", this, {matrix});
}

// The mask is a single row or column, applied once across and once down. For 9 entries that is 18
// multiplications per sample instead of the 81 of a full 9 by 9 mask.
QorVImage QorVImage::convsep(vips::VIMask matrix) const
{
    return _standard("im_convsep", this, {matrix});
}

QorVImage QorVImage::convsep_raw(vips::VIMask matrix) const
{
    return _standard("im_convsep_raw", this, {matrix});
}

QorVImage QorVImage::gradient(vips::VIMask matrix) const
{
    return _standard("im_gradient", this, {matrix});
}

QorVImage QorVImage::lindetect(vips::VIMask matrix) const
{
    return _standard("im_lindetect", this, {matrix});
}

QorVImage QorVImage::convf(vips::VDMask matrix) const
{
    return _standard("im_convf", this, {matrix});
}

QorVImage QorVImage::convf_raw(vips::VDMask matrix) const
{
    return _standard("im_convf_raw", this, {matrix});
}

QorVImage QorVImage::convsepf(vips::VDMask matrix) const
{
    return _standard("im_convsepf", this, {matrix});
}

QorVImage QorVImage::convsepf_raw(vips::VDMask matrix) const
{
    return _standard("im_convsepf_raw", this, {matrix});
}

QorVImage QorVImage::contrast_surface(int half_win_size, int spacing) const
{
    return _standard("im_contrast_surface", this, {half_win_size, spacing});
}

QorVImage QorVImage::contrast_surface_raw(int half_win_size, int spacing) const
{
    return _standard("im_contrast_surface_raw", this, {half_win_size, spacing});
}

QorVImage QorVImage::convsub(vips::VIMask matrix, int xskip, int yskip) const
{
    return _standard("im_convsub", this, {matrix, xskip, yskip});
}

// x and y are the object's position within the new width by height area, and type selects how the
// surrounding space is filled.
QorVImage QorVImage::embed(int type, int x, int y, int width, int height) const
{
    return _standard("im_embed", this, {type, x, y, width, height});
}

QorVImage QorVImage::gaussnoise(int xsize, int ysize, double mean, double sigma)
{
    return _standard("im_gaussnoise", nullptr, {xsize, ysize, mean, sigma});
}

// Sorts the samples found at the same position in all the images and picks one, counting from 0.
// The values 5, 9 and 2 with index 1 give 5.
QorVImage QorVImage::rank_image(std::vector<QorVImage> in, int index)
{
    return _standard("im_rank_image", nullptr, {in, index});
}

QorVImage QorVImage::maxvalue(std::vector<QorVImage> in)
{
    return _standard("im_maxvalue", nullptr, {in});
}

int QorVImage::mpercent(double percent) const
{
    int value = 0;
    _standardValues("im_mpercent", this, {QorStdArg::out(value), percent});
    return value;
}

// Sorts the window around a pixel and takes entry n, counting from 0. A 3 by 3 window with n = 4
// is the median.
QorVImage QorVImage::rank(int xsize, int ysize, int n) const
{
    return _standard("im_rank", this, {xsize, ysize, n});
}

QorVImage QorVImage::rank_raw(int xsize, int ysize, int n) const
{
    return _standard("im_rank_raw", this, {xsize, ysize, n});
}

// X and Y are the new size in pixels, not factors.
QorVImage QorVImage::resize_linear(int X, int Y) const
{
    return _standard("im_resize_linear", this, {X, Y});
}

QorVImage QorVImage::sharpen(int mask_size, double x1, double y2, double y3, double m1, double m2)
    const
{
    return _standard("im_sharpen", this, {mask_size, x1, y2, y3, m1, m2});
}

// The factors divide the size: 2 and 2 turn 1000 by 600 into 500 by 300, averaging blocks of four
// pixels.
QorVImage QorVImage::shrink(double xfac, double yfac) const
{
    return _standard("im_shrink", this, {xfac, yfac});
}

QorVImage QorVImage::stretch3(double xdisp, double ydisp) const
{
    return _standard("im_stretch3", this, {xdisp, ydisp});
}

QorVImage QorVImage::disp_ps() const
{
    return _standard("im_disp_ps", this, {});
}

QorVImage QorVImage::fwfft() const
{
    return _standard("im_fwfft", this, {});
}

// Swaps opposite quadrants, which moves the zero frequency of a transform from the corner to the
// middle.
QorVImage QorVImage::rotquad() const
{
    return _standard("im_rotquad", this, {});
}

QorVImage QorVImage::invfft() const
{
    return _standard("im_invfft", this, {});
}

// Gives only the real part, where invfft keeps the complex result.
QorVImage QorVImage::invfftr() const
{
    return _standard("im_invfftr", this, {});
}

QorVImage QorVImage::freqflt(QorVImage mask) const
{
    return _standard("im_freqflt", this, {mask});
}

// What p1 to p5 mean depends on type. All five are passed in any case, because the operation has a
// slot for each.
QorVImage QorVImage::create_fmask(int width, int height, int type, double p1, double p2, double p3,
    double p4, double p5)
{
    return _standard("im_create_fmask", nullptr, {width, height, type, p1, p2, p3, p4, p5});
}

// Takes the same type and parameters as create_fmask but no size, since the object determines it.
QorVImage QorVImage::flt_image_freq(int type, double p1, double p2, double p3, double p4, double p5)
    const
{
    return _standard("im_flt_image_freq", this, {type, p1, p2, p3, p4, p5});
}

QorVImage QorVImage::fractsurf(int size, double dimension)
{
    return _standard("im_fractsurf", nullptr, {size, dimension});
}

// A running sum over the histogram: 1, 2, 3 becomes 1, 3, 6.
QorVImage QorVImage::histcum() const
{
    return _standard("im_histcum", this, {});
}

QorVImage QorVImage::histeq() const
{
    return _standard("im_histeq", this, {});
}

QorVImage QorVImage::histnorm() const
{
    return _standard("im_histnorm", this, {});
}

QorVImage QorVImage::histplot() const
{
    return _standard("im_histplot", this, {});
}

QorVImage QorVImage::histspec(QorVImage lut) const
{
    return _standard("im_histspec", this, {lut});
}

// Despite its name, the argument is a reference image whose histogram the object is adjusted to
// match.
QorVImage QorVImage::hsp(QorVImage lut) const
{
    return _standard("im_hsp", this, {lut});
}

// The sample value is used as an index into lut. A table with one band serves all the bands of the
// image.
QorVImage QorVImage::maplut(QorVImage lut) const
{
    return _standard("im_maplut", this, {lut});
}

QorVImage QorVImage::tone_map(QorVImage lut) const
{
    return _standard("im_tone_map", this, {lut});
}

// libvips 8.14's gamma takes the inverse exponent and ignores exponents outside 1e-6..1000, so
// the table M·(v/M)^exponent is built here and applied with maplut.
QorVImage QorVImage::gammacorrect(double exponent) const
{
    const TBandFmt format = BandFmt();
    // The table needs an entry for each possible sample. That is 256 for 8 bits and 65536 for 16,
    // while signed, wider or floating formats have no such table.
    if (format != FMTUCHAR && format != FMTUSHORT)
        vips::verror("im_gammacorrect: unsigned 8- or 16-bit samples only");
    // A negative exponent would make the entry for 0 infinite, which cannot be converted to an
    // integer. Zero is allowed: std::pow(0, 0) is 1, so all entries become the maximum.
    if (!std::isfinite(exponent) || exponent < 0)
        vips::verror("im_gammacorrect: bad exponent");
    const bool wide = format == FMTUSHORT;
    // Used for its shape and sample format only, since the loops below overwrite all its entries.
    QorVImage table = wide ? identity_ushort(1, 65536) : identity(1);
    // Forces the table into memory. Without that, the data pointer used below might not refer to
    // any pixels.
    if (im_incheck(table.image()))
        vips::verror();
    const int size = wide ? 65536 : 256;
    // Held as a double so that v / max is not an integer division, which would give 0 for all but
    // the last entry.
    const double max = size - 1;
    // Cut toward zero, as libvips' own table is.
    auto level = [&](int v) { return static_cast<long>(max * std::pow(v / max, exponent)); };
    // The element type must match the table's format. As v / max lies in 0..1 and the exponent is
    // not negative, the level stays within 0..max and the narrowing cast cannot overflow. For 8
    // bits with exponent 2, v = 128 gives 255 · (128 / 255)², about 64.25, stored as 64.
    if (wide) {
        auto* entries = reinterpret_cast<unsigned short*>(table.image()->data);
        for (int v = 0; v < size; ++v)
            entries[v] = static_cast<unsigned short>(level(v));
    }
    else {
        auto* entries = reinterpret_cast<unsigned char*>(table.image()->data);
        for (int v = 0; v < size; ++v)
            entries[v] = static_cast<unsigned char>(level(v));
    }
    // The table is a local, but maplut passes it as an input image, so it is linked to the result
    // if the mapping is computed on demand.
    return maplut(table);
}

QorVImage QorVImage::heq(int band) const
{
    return _standard("im_heq", this, {band});
}

QorVImage QorVImage::hist(int band) const
{
    return _standard("im_hist", this, {band});
}

// A band number counts from 0, and -1 asks for a histogram of all the bands.
QorVImage QorVImage::histgr(int band) const
{
    return _standard("im_histgr", this, {band});
}

// The int is the number of bins along each axis, not a band index.
QorVImage QorVImage::histnD(int band) const
{
    return _standard("im_histnD", this, {band});
}

// Entry i holds the value i, for 256 entries of 8 bits. It serves as a starting point for tables,
// as in gammacorrect.
QorVImage QorVImage::identity(int nbands)
{
    return _standard("im_identity", nullptr, {nbands});
}

// The 16-bit form needs a size: 65536 covers all sample values.
QorVImage QorVImage::identity_ushort(int nbands, int size)
{
    return _standard("im_identity_ushort", nullptr, {nbands, size});
}

int QorVImage::ismonotonic() const
{
    int value = 0;
    _standardValues("im_ismonotonic", this, {QorStdArg::out(value)});
    return value;
}

QorVImage QorVImage::lhisteq(int width, int height) const
{
    return _standard("im_lhisteq", this, {width, height});
}

QorVImage QorVImage::lhisteq_raw(int width, int height) const
{
    return _standard("im_lhisteq_raw", this, {width, height});
}

QorVImage QorVImage::invertlut(vips::VDMask measures, int lut_size)
{
    return _standard("im_invertlut", nullptr, {measures, lut_size});
}

// Each matrix row gives a point of the table, and the entries between points are interpolated.
QorVImage QorVImage::buildlut(vips::VDMask xyes)
{
    return _standard("im_buildlut", nullptr, {xyes});
}

// The operation has two output images. The first becomes the return value and the second is
// written into the image that vout already holds.
QorVImage QorVImage::project(QorVImage& vout) const
{
    return _standard("im_project", this, {QorStdArg::out(vout)});
}

QorVImage QorVImage::stdif(double a, double m0, double b, double s0, int xw, int yw) const
{
    return _standard("im_stdif", this, {a, m0, b, s0, xw, yw});
}

QorVImage QorVImage::stdif_raw(double a, double m0, double b, double s0, int xw, int yw) const
{
    return _standard("im_stdif_raw", this, {a, m0, b, s0, xw, yw});
}

QorVImage QorVImage::tone_analyse(double Ps, double Pm, double Ph, double S, double M, double H)
    const
{
    return _standard("im_tone_analyse", this, {Ps, Pm, Ph, S, M, H});
}

QorVImage QorVImage::tone_build(double Lb, double Lw, double Ps, double Pm, double Ph, double S,
    double M, double H)
{
    return _standard("im_tone_build", nullptr, {Lb, Lw, Ps, Pm, Ph, S, M, H});
}

// The two int limits come first and the eight doubles follow. The doubles are all of one kind, so
// only their order keeps them apart.
QorVImage QorVImage::tone_build_range(int in_max, int out_max, double Lb, double Lw, double Ps,
    double Pm, double Ph, double S, double M, double H)
{
    return _standard("im_tone_build_range", nullptr, {in_max, out_max, Lb, Lw, Ps, Pm, Ph, S, M,
        H});
}

// Draws into the object itself, hence not const and without a result. _standardCall works on a
// local copy of the wrapper, so the drawing reaches the object only while both stand for the same
// VipsImage.
void QorVImage::circle(int cx, int cy, int radius, int intensity)
{
    _standardValues("im_circle", this, {cx, cy, radius, intensity});
}

// Leaves the object alone and returns a flooded copy, unlike the drawing members around it. ink
// holds one value per band.
QorVImage QorVImage::flood_blob_copy(int start_x, int start_y, std::vector<double> ink) const
{
    return _standard("im_flood_blob_copy", this, {start_x, start_y, ink});
}

void QorVImage::insertplace(QorVImage sub, int x, int y)
{
    _standardValues("im_insertplace", this, {sub, x, y});
}

void QorVImage::line(int x1, int y1, int x2, int y2, int pelval)
{
    _standardValues("im_line", this, {x1, y1, x2, y2, pelval});
}

// The four vectors belong together by index: line i runs from (x1[i], y1[i]) to (x2[i], y2[i]).
// They must be equally long.
QorVImage QorVImage::lineset(QorVImage mask, QorVImage ink, std::vector<int> x1,
    std::vector<int> y1, std::vector<int> x2, std::vector<int> y2) const
{
    return _standard("im_lineset", this, {mask, ink, x1, y1, x2, y2});
}

// The file has no header that could describe it, so the size and bands must be given. offset is
// the number of bytes skipped before the first pixel.
QorVImage QorVImage::binfile(const char* filename, int width, int height, int bands, int offset)
{
    return _standard("im_binfile", nullptr, {filename, width, height, bands, offset});
}

// Keeps computed tiles for reuse, up to max_tiles of them, so a larger number trades memory for
// less recomputation.
QorVImage QorVImage::cache(int tile_width, int tile_height, int max_tiles) const
{
    return _standard("im_cache", this, {tile_width, tile_height, max_tiles});
}

// The operation's name ends in typeof, which differs from the member's name. The string is what
// selects the operation.
int QorVImage::header_get_type(const char* field) const
{
    int value = 0;
    _standardValues("im_header_get_typeof", this, {QorStdArg::out(value), field});
    return value;
}

int QorVImage::header_int(const char* field) const
{
    int value = 0;
    _standardValues("im_header_int", this, {QorStdArg::out(value), field});
    return value;
}

double QorVImage::header_double(const char* field) const
{
    double value = 0.0;
    _standardValues("im_header_double", this, {QorStdArg::out(value), field});
    return value;
}

// Returns the pointer delivered by the operation, without copying the text here.
char* QorVImage::header_string(const char* field) const
{
    char* value = nullptr;
    _standardValues("im_header_string", this, {QorStdArg::out(value), field});
    return value;
}

QorVImage QorVImage::profile(int direction) const
{
    return _standard("im_profile", this, {direction});
}

QorVImage QorVImage::dilate(vips::VIMask matrix) const
{
    return _standard("im_dilate", this, {matrix});
}

QorVImage QorVImage::dilate_raw(vips::VIMask matrix) const
{
    return _standard("im_dilate_raw", this, {matrix});
}

QorVImage QorVImage::erode(vips::VIMask matrix) const
{
    return _standard("im_erode", this, {matrix});
}

QorVImage QorVImage::erode_raw(vips::VIMask matrix) const
{
    return _standard("im_erode_raw", this, {matrix});
}

double QorVImage::cntlines(int direction) const
{
    double value = 0.0;
    _standardValues("im_cntlines", this, {QorStdArg::out(value), direction});
    return value;
}

// A point moves to (a·x + b·y + dx, c·x + d·y + dy), and the last four ints choose the output
// area. With a = d = 2 and the other doubles 0 the image is doubled in size.
QorVImage QorVImage::affine(double a, double b, double c, double d, double dx, double dy, int x,
    int y, int w, int h) const
{
    return _standard("im_affine", this, {a, b, c, d, dx, dy, x, y, w, h});
}

// The interpolator is passed as a bare pointer and no reference to it is taken here. There is no
// area to give, because the whole transformed image is produced.
QorVImage QorVImage::affinei_all(VipsInterpolate* interpolate, double a, double b, double c,
    double d, double dx, double dy) const
{
    return _standard("im_affinei_all", this, {interpolate, a, b, c, d, dx, dy});
}

QorVImage QorVImage::global_balance(double gamma) const
{
    return _standard("im_global_balance", this, {gamma});
}

QorVImage QorVImage::global_balancef(double gamma) const
{
    return _standard("im_global_balancef", this, {gamma});
}

// Three outputs: the returned correlation, then x and y for the position found. They stand apart
// in the list, but _standardCall queues them in this order.
double QorVImage::correl(QorVImage sec, int xref, int yref, int xsec, int ysec, int hwindowsize,
    int hsearchsize, int& x, int& y) const
{
    double value = 0.0;
    _standardValues("im_correl", this, {QorStdArg::out(value), sec, xref, yref, xsec, ysec,
        hwindowsize, hsearchsize, QorStdArg::out(x), QorStdArg::out(y)});
    return value;
}

// Six values come back: one returned and five through references, in the operation's order. The
// name passed really has two underscores after im.
int QorVImage::_find_lroverlap(QorVImage sec, int bandno, int xr, int yr, int xs, int ys,
    int halfcorrelation, int halfarea, int& dy0, double& scale1, double& angle1, double& dx1,
    double& dy1) const
{
    int value = 0;
    _standardValues("im__find_lroverlap", this, {QorStdArg::out(value), sec, bandno, xr, yr, xs, ys,
        halfcorrelation, halfarea, QorStdArg::out(dy0), QorStdArg::out(scale1),
        QorStdArg::out(angle1), QorStdArg::out(dx1), QorStdArg::out(dy1)});
    return value;
}

int QorVImage::_find_tboverlap(QorVImage sec, int bandno, int xr, int yr, int xs, int ys,
    int halfcorrelation, int halfarea, int& dy0, double& scale1, double& angle1, double& dx1,
    double& dy1) const
{
    int value = 0;
    _standardValues("im__find_tboverlap", this, {QorStdArg::out(value), sec, bandno, xr, yr, xs, ys,
        halfcorrelation, halfarea, QorStdArg::out(dy0), QorStdArg::out(scale1),
        QorStdArg::out(angle1), QorStdArg::out(dx1), QorStdArg::out(dy1)});
    return value;
}

// The object is the reference image and sec is joined to its right. dx and dy give the
// displacement between the two and mwidth limits the width of the blend.
QorVImage QorVImage::lrmerge(QorVImage sec, int dx, int dy, int mwidth) const
{
    return _standard("im_lrmerge", this, {sec, dx, dy, mwidth});
}

QorVImage QorVImage::tbmerge(QorVImage sec, int dx, int dy, int mwidth) const
{
    return _standard("im_tbmerge", this, {sec, dx, dy, mwidth});
}

// Uses two pairs of matching points: r marks the object and s marks sec. Since all ten numbers are
// ints, a swapped pair passes the kind check and merges the images wrongly.
QorVImage QorVImage::lrmerge1(QorVImage sec, int xr1, int yr1, int xs1, int ys1, int xr2, int yr2,
    int xs2, int ys2, int mwidth) const
{
    return _standard("im_lrmerge1", this, {sec, xr1, yr1, xs1, ys1, xr2, yr2, xs2, ys2, mwidth});
}

QorVImage QorVImage::tbmerge1(QorVImage sec, int xr1, int yr1, int xs1, int ys1, int xr2, int yr2,
    int xs2, int ys2, int mwidth) const
{
    return _standard("im_tbmerge1", this, {sec, xr1, yr1, xs1, ys1, xr2, yr2, xs2, ys2, mwidth});
}

// Needs only one approximate pair of points. The operation refines it by correlation before
// merging, which is what halfcorrelation and halfarea control.
QorVImage QorVImage::lrmosaic(QorVImage sec, int bandno, int xr, int yr, int xs, int ys,
    int halfcorrelation, int halfarea, int balancetype, int mwidth) const
{
    return _standard("im_lrmosaic", this, {sec, bandno, xr, yr, xs, ys, halfcorrelation, halfarea,
        balancetype, mwidth});
}

QorVImage QorVImage::tbmosaic(QorVImage sec, int bandno, int xr, int yr, int xs, int ys,
    int halfcorrelation, int halfarea, int balancetype, int mwidth) const
{
    return _standard("im_tbmosaic", this, {sec, bandno, xr, yr, xs, ys, halfcorrelation, halfarea,
        balancetype, mwidth});
}

// Two pairs of points also allow sec to be rotated and scaled to fit, which a single pair cannot
// determine.
QorVImage QorVImage::lrmosaic1(QorVImage sec, int bandno, int xr1, int yr1, int xs1, int ys1,
    int xr2, int yr2, int xs2, int ys2, int halfcorrelation, int halfarea, int balancetype,
    int mwidth) const
{
    return _standard("im_lrmosaic1", this, {sec, bandno, xr1, yr1, xs1, ys1, xr2, yr2, xs2, ys2,
        halfcorrelation, halfarea, balancetype, mwidth});
}

QorVImage QorVImage::tbmosaic1(QorVImage sec, int bandno, int xr1, int yr1, int xs1, int ys1,
    int xr2, int yr2, int xs2, int ys2, int halfcorrelation, int halfarea, int balancetype,
    int mwidth) const
{
    return _standard("im_tbmosaic1", this, {sec, bandno, xr1, yr1, xs1, ys1, xr2, yr2, xs2, ys2,
        halfcorrelation, halfarea, balancetype, mwidth});
}

QorVImage QorVImage::match_linear(QorVImage sec, int xref1, int yref1, int xsec1, int ysec1,
    int xref2, int yref2, int xsec2, int ysec2) const
{
    return _standard("im_match_linear", this, {sec, xref1, yref1, xsec1, ysec1, xref2, yref2, xsec2,
        ysec2});
}

// Like match_linear, but the points of sec are first improved by a correlation search, so they may
// be approximate.
QorVImage QorVImage::match_linear_search(QorVImage sec, int xref1, int yref1, int xsec1, int ysec1,
    int xref2, int yref2, int xsec2, int ysec2, int hwindowsize, int hsearchsize) const
{
    return _standard("im_match_linear_search", this, {sec, xref1, yref1, xsec1, ysec1, xref2, yref2,
        xsec2, ysec2, hwindowsize, hsearchsize});
}

// Rebuilds a mosaic from its recorded history, with old_str replaced by new_str in the names of
// the source files. The object must therefore come from the mosaic operations.
QorVImage QorVImage::remosaic(const char* old_str, const char* new_str) const
{
    return _standard("im_remosaic", this, {old_str, new_str});
}

// A point moves to (a·x - b·y + dx, b·x + a·y + dy), so a and b together set rotation and scale. a
// = 0 and b = 1 turn the image by 90 degrees without scaling.
QorVImage QorVImage::similarity(double a, double b, double dx, double dy) const
{
    return _standard("im_similarity", this, {a, b, dx, dy});
}

QorVImage QorVImage::similarity_area(double a, double b, double dx, double dy, int x, int y, int w,
    int h) const
{
    return _standard("im_similarity_area", this, {a, b, dx, dy, x, y, w, h});
}

QorVImage QorVImage::benchmark() const
{
    return _standard("im_benchmark", this, {});
}

QorVImage QorVImage::benchmarkn(int n) const
{
    return _standard("im_benchmarkn", this, {n});
}

double QorVImage::benchmark2() const
{
    double value = 0.0;
    _standardValues("im_benchmark2", this, {QorStdArg::out(value)});
    return value;
}

QorVImage QorVImage::eye(int xsize, int ysize, double factor)
{
    return _standard("im_eye", nullptr, {xsize, ysize, factor});
}

QorVImage QorVImage::feye(int xsize, int ysize, double factor)
{
    return _standard("im_feye", nullptr, {xsize, ysize, factor});
}

QorVImage QorVImage::grey(int xsize, int ysize)
{
    return _standard("im_grey", nullptr, {xsize, ysize});
}

QorVImage QorVImage::fgrey(int xsize, int ysize)
{
    return _standard("im_fgrey", nullptr, {xsize, ysize});
}

// The result has two bands holding the pixel's own coordinates: the pixel at column 3, row 5
// contains 3 and 5.
QorVImage QorVImage::make_xy(int xsize, int ysize)
{
    return _standard("im_make_xy", nullptr, {xsize, ysize});
}

QorVImage QorVImage::zone(int size)
{
    return _standard("im_zone", nullptr, {size});
}

QorVImage QorVImage::fzone(int size)
{
    return _standard("im_fzone", nullptr, {size});
}

// The comparisons give 255 where they hold and 0 elsewhere, sample by sample, so the result can
// serve as the condition of ifthenelse.
QorVImage QorVImage::equal(QorVImage in2) const
{
    return _standard("im_equal", this, {in2});
}

QorVImage QorVImage::notequal(QorVImage in2) const
{
    return _standard("im_notequal", this, {in2});
}

QorVImage QorVImage::less(QorVImage in2) const
{
    return _standard("im_less", this, {in2});
}

// The object is the left operand: the result is 255 where this <= in2.
QorVImage QorVImage::lesseq(QorVImage in2) const
{
    return _standard("im_lesseq", this, {in2});
}

QorVImage QorVImage::more(QorVImage in2) const
{
    return _standard("im_more", this, {in2});
}

QorVImage QorVImage::moreeq(QorVImage in2) const
{
    return _standard("im_moreeq", this, {in2});
}

// The constant forms have their own operations, with const at the end of the name. The constant is
// the right operand.
QorVImage QorVImage::equal(double c) const
{
    return _standard("im_equalconst", this, {c});
}

QorVImage QorVImage::notequal(double c) const
{
    return _standard("im_notequalconst", this, {c});
}

QorVImage QorVImage::less(double c) const
{
    return _standard("im_lessconst", this, {c});
}

QorVImage QorVImage::lesseq(double c) const
{
    return _standard("im_lesseqconst", this, {c});
}

QorVImage QorVImage::more(double c) const
{
    return _standard("im_moreconst", this, {c});
}

QorVImage QorVImage::moreeq(double c) const
{
    return _standard("im_moreeqconst", this, {c});
}

// Compares with one constant per band, so the result still has separate answers for the bands.
QorVImage QorVImage::equal(std::vector<double> vec) const
{
    return _standard("im_equal_vec", this, {vec});
}

QorVImage QorVImage::notequal(std::vector<double> vec) const
{
    return _standard("im_notequal_vec", this, {vec});
}

QorVImage QorVImage::less(std::vector<double> vec) const
{
    return _standard("im_less_vec", this, {vec});
}

QorVImage QorVImage::lesseq(std::vector<double> vec) const
{
    return _standard("im_lesseq_vec", this, {vec});
}

QorVImage QorVImage::more(std::vector<double> vec) const
{
    return _standard("im_more_vec", this, {vec});
}

QorVImage QorVImage::moreeq(std::vector<double> vec) const
{
    return _standard("im_moreeq_vec", this, {vec});
}

// The object is the condition: where it is not zero the result comes from in1, elsewhere from in2.
// It must stay the object, as the first image slot is the one the operation tests.
QorVImage QorVImage::ifthenelse(QorVImage in1, QorVImage in2) const
{
    return _standard("im_ifthenelse", this, {in1, in2});
}

QorVImage QorVImage::video_test(int brightness, int error)
{
    return _standard("im_video_test", nullptr, {brightness, error});
}

// The device name comes first and six ints follow, which the kind check cannot tell apart. ngrabs
// is the number of frames that are averaged.
QorVImage QorVImage::video_v4l1(const char* device, int channel, int brightness, int colour,
    int contrast, int hue, int ngrabs)
{
    return _standard("im_video_v4l1", nullptr, {device, channel, brightness, colour, contrast, hue,
        ngrabs});
}
