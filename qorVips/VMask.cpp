// VMask.cpp (qorVips)

#include "VMask.h"

namespace vips
{

namespace
{

// Wraps libvips' integer and double matrices so that each is freed with the last mask that holds
// it. Constructors given a size check it, libvips creates or reads the matrix, and embed takes it
// over. Size and element access goes through _checked, which throws on a mask that is not set.
// Copies share one matrix, so a coefficient written through one shows in the others.
void _freeIMask(INTMASK* mask)
{
    im_free_imask(mask);
}

void _freeDMask(DOUBLEMASK* mask)
{
    im_free_dmask(mask);
}

// The signs are tested before the product, so the casts to size_t see positive values only. A 3 by
// 2 mask needs exactly 6 coefficients.
void _checkSize(int xsize, int ysize, size_t count)
{
    if (xsize <= 0 || ysize <= 0)
        verror("bad mask size");
    if (count != size_t(xsize) * size_t(ysize))
        verror("mask coefficients do not match its size");
}

} // namespace

VIMask::VIMask(int xsize, int ysize)
{
    _checkSize(xsize, ysize, size_t(xsize > 0 ? xsize : 0) * size_t(ysize > 0 ? ysize : 0));
    embed(im_create_imask("VIMask", xsize, ysize));
}

VIMask::VIMask(int xsize, int ysize, int scale, int offset, const std::vector<int>& coeff)
{
    _checkSize(xsize, ysize, coeff.size());
    embed(im_create_imask("VIMask", xsize, ysize));
    _mask->scale = scale;
    _mask->offset = offset;
    for (size_t i = 0; i < coeff.size(); ++i)
        _mask->coeff[i] = coeff[i];
}

VIMask::VIMask(const char* name)
{
    embed(im_read_imask(name));
}

VIMask VIMask::gauss(double sigma, double minAmplitude)
{
    VIMask mask;
    mask.embed(im_gauss_imask("gauss", sigma, minAmplitude));
    return mask;
}

// A null matrix means libvips failed, and throws before the old one is let go. Otherwise only this
// mask changes: copies made earlier keep the former matrix.
void VIMask::embed(INTMASK* mask)
{
    if (!mask)
        verror();
    _mask.reset(mask, _freeIMask);
}

INTMASK* VIMask::_checked() const
{
    if (!_mask)
        verror("mask not set");
    return _mask.get();
}

int VIMask::xsize() const { return _checked()->xsize; }
int VIMask::ysize() const { return _checked()->ysize; }
int VIMask::scale() const { return _checked()->scale; }
int VIMask::offset() const { return _checked()->offset; }

int& VIMask::operator()(int x, int y)
{
    INTMASK* m = _checked();
    if (x < 0 || y < 0 || x >= m->xsize || y >= m->ysize)
        verror("mask index out of range");
    // Rows follow one another: in a mask 3 wide, x 2 and y 1 give coefficient 5.
    return m->coeff[y * m->xsize + x];
}

int VIMask::operator()(int x, int y) const
{
    return const_cast<VIMask&>(*this)(x, y);
}

VDMask::VDMask(int xsize, int ysize)
{
    _checkSize(xsize, ysize, size_t(xsize > 0 ? xsize : 0) * size_t(ysize > 0 ? ysize : 0));
    embed(im_create_dmask("VDMask", xsize, ysize));
}

VDMask::VDMask(int xsize, int ysize, double scale, double offset,
               const std::vector<double>& coeff)
{
    _checkSize(xsize, ysize, coeff.size());
    embed(im_create_dmask("VDMask", xsize, ysize));
    _mask->scale = scale;
    _mask->offset = offset;
    for (size_t i = 0; i < coeff.size(); ++i)
        _mask->coeff[i] = coeff[i];
}

VDMask::VDMask(const char* name)
{
    embed(im_read_dmask(name));
}

void VDMask::embed(DOUBLEMASK* mask)
{
    if (!mask)
        verror();
    _mask.reset(mask, _freeDMask);
}

DOUBLEMASK* VDMask::_checked() const
{
    if (!_mask)
        verror("mask not set");
    return _mask.get();
}

int VDMask::xsize() const { return _checked()->xsize; }
int VDMask::ysize() const { return _checked()->ysize; }
double VDMask::scale() const { return _checked()->scale; }
double VDMask::offset() const { return _checked()->offset; }

double& VDMask::operator()(int x, int y)
{
    DOUBLEMASK* m = _checked();
    if (x < 0 || y < 0 || x >= m->xsize || y >= m->ysize)
        verror("mask index out of range");
    return m->coeff[y * m->xsize + x];
}

double VDMask::operator()(int x, int y) const
{
    return const_cast<VDMask&>(*this)(x, y);
}

// Sums row y of this mask times column x of other, on the coefficients alone. The row 1 2 times
// the column 3 4 gives the single value 11. The result is a new matrix, so a square mask may be
// multiplied by itself.
VDMask VDMask::mul(const VDMask& other) const
{
    const DOUBLEMASK* a = _checked();
    const DOUBLEMASK* b = other._checked();
    if (a->xsize != b->ysize)
        verror("bad sizes for matrix product");
    VDMask product(b->xsize, a->ysize);
    for (int y = 0; y < a->ysize; ++y)
        for (int x = 0; x < b->xsize; ++x) {
            double sum = 0.0;
            for (int k = 0; k < a->xsize; ++k)
                sum += a->coeff[y * a->xsize + k] * b->coeff[k * b->xsize + x];
            product(x, y) = sum;
        }
    return product;
}

} // namespace vips
