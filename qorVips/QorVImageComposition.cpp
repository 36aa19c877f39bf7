// QorVImageComposition.cpp (qorVips)
// The composition methods of the image class: each fills the argument vector of one operation
// of the package "conversion" and calls it by name.

#include "QorVImage.h"

#include "QorOperations.h"
#include "QorVargv.h"

#include <vector>

namespace
{

// Integer slots already point at storage, so the value is written through the pointer. Image slots
// differ: there the slot itself is replaced.
void _setInt(QorVargv& argv, int slot, int value)
{
    *static_cast<int*>(argv.data(slot)) = value;
}

// The operation of a two-input method: this, image, result, then the integers.
QorVImage _twoInputs(const char* name, const QorVImage& self, const QorVImage& image,
                     std::initializer_list<int> values)
{
    // qorInsert(image, 10, 20) fills slot 0 with this image, 1 with the argument, 2 with the
    // result, then 3 with 10 and 4 with 20. The list order is therefore the operation's argument
    // order.
    QorVImage out;
    QorVargv argv(name);
    argv.data(0) = self.image();
    argv.data(1) = image.image();
    argv.data(2) = out.image();
    int slot = 3;
    for (int value : values)
        _setInt(argv, slot++, value);
    argv.call();
    // Both inputs are recorded because libvips computes pixels on demand, so the result may read
    // them long after this function has returned.
    out.addref(self);
    out.addref(image);
    return out;
}

} // namespace

QorVImage QorVImage::qorInsert(QorVImage image, int x, int y) const
{
    return _twoInputs("qor_insert", *this, image, {x, y});
}

QorVImage QorVImage::qorInsertNoExpand(QorVImage image, int x, int y) const
{
    return _twoInputs("qor_insert_noexpand", *this, image, {x, y});
}

QorVImage QorVImage::qorInsertMany(QorVImage* images, int* x, int* y, int n) const
{
    QorVImage out;
    QorVargv argv("qor_insert_many");
    // A negative n counts as zero for the vectors and loops, so n = -2 copies nothing and reads
    // none of the caller's arrays.
    const int count = n > 0 ? n : 0;
    argv.data(0) = image();
    auto* vec = static_cast<im_imagevec_object*>(argv.data(1));
    vec->n = count;
    // The extra element keeps the allocation non-empty when count is 0; it lies beyond vec->n and
    // is never filled.
    vec->vec = new VipsImage*[size_t(count) + 1];
    argv.data(2) = out.image();
    auto* xs = static_cast<im_intvec_object*>(argv.data(3));
    auto* ys = static_cast<im_intvec_object*>(argv.data(4));
    xs->n = count;
    ys->n = count;
    xs->vec = new int[size_t(count) + 1];
    ys->vec = new int[size_t(count) + 1];
    for (int i = 0; i < count; ++i) {
        vec->vec[i] = images[i].image();
        xs->vec[i] = x[i];
        ys->vec[i] = y[i];
    }
    _setInt(argv, 5, n);
    argv.call();
    out.addref(*this);
    for (int i = 0; i < count; ++i)
        out.addref(images[i]);
    return out;
}

QorVImage QorVImage::qorInsertMany(QorVImage* images, QorVImage** masks, int* x, int* y,
                                    int n) const
{
    // This overload calls the C function directly instead of going through an argument vector, so
    // local std::vectors hold the image pointers for the call.
    const size_t count = size_t(n > 0 ? n : 0);
    std::vector<VipsImage*> in(count), mask(count);
    bool masked = false;
    for (size_t i = 0; i < count; ++i) {
        in[i] = images[i].image();
        // The masks array itself must exist, but single entries may be null. With masks {null, M}
        // the list becomes {null, M's image} and masked turns true; if every entry is null, the
        // function gets a null pointer instead of a list.
        mask[i] = masks[i] ? masks[i]->image() : nullptr;
        masked = masked || mask[i];
    }
    QorVImage out;
    if (qor_insert_many_masked(image(), in.data(), masked ? mask.data() : nullptr, out.image(),
                               x, y, n))
        vips::verrorKeep();
    out.addref(*this);
    for (size_t i = 0; i < count; ++i) {
        out.addref(images[i]);
        if (masks[i])
            out.addref(*masks[i]);
    }
    return out;
}

QorVImage QorVImage::qorView() const
{
    QorVImage out;
    if (qor_view(image(), out.image()))
        vips::verrorKeep();
    out.addref(*this);
    return out;
}

QorVImage QorVImage::qorInvert(int startBand, int nBands) const
{
    QorVImage out;
    QorVargv argv("qor_invert");
    argv.data(0) = image();
    argv.data(1) = out.image();
    _setInt(argv, 2, startBand);
    _setInt(argv, 3, nBands);
    argv.call();
    out.addref(*this);
    return out;
}

QorVImage QorVImage::qorBandOrder(int* order, int bands) const
{
    QorVImage out;
    QorVargv argv("qor_bandorder");
    argv.data(0) = image();
    argv.data(1) = out.image();
    // The slot takes the caller's pointer as it is, without a copy, while the count goes into the
    // next slot by value.
    argv.data(2) = order;
    _setInt(argv, 3, bands);
    argv.call();
    out.addref(*this);
    return out;
}

QorVImage QorVImage::qorCalculate(QorVImage image, int channel1, int channel2, int channelOut,
                                  int method) const
{
    return _twoInputs("qor_calculatechannel", *this, image,
                      {channel1, channel2, channelOut, method});
}

QorVImage QorVImage::qorCalculate(QorVImage image, int channel2, int method) const
{
    // The list fills slots 3 to 6: channel2, method and two constant zeros.
    return _twoInputs("qor_calculateall", *this, image, {channel2, method, 0, 0});
}
