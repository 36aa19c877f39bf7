// VMask.h (qorVips)
// Integer and double masks of the image binding, sharing their matrix between copies, and the
// display record that version-7 colour operations still take.

#pragma once

#include "VError.h"

#include <vips/vips.h>
#include <vips/vips7compat.h>

#include <memory>
#include <vector>

namespace vips
{

class VIMask
{
public:
    VIMask() = default;
    VIMask(int xsize, int ysize);
    VIMask(int xsize, int ysize, int scale, int offset, const std::vector<int>& coeff);
    explicit VIMask(const char* name);
    // libvips' integer Gaussian mask for sigma, cut where it falls below minAmplitude
    // (im_gauss_imask).
    static VIMask gauss(double sigma, double minAmplitude);

    bool isNull() const { return !_mask; }
    int xsize() const;
    int ysize() const;
    int scale() const;
    int offset() const;
    int& operator()(int x, int y);
    int operator()(int x, int y) const;
    INTMASK* mask() const { return _mask.get(); }
    // Takes ownership of a matrix made by libvips.
    void embed(INTMASK* mask);

private:
    INTMASK* _checked() const;

    std::shared_ptr<INTMASK> _mask;
};

class VDMask
{
public:
    VDMask() = default;
    VDMask(int xsize, int ysize);
    VDMask(int xsize, int ysize, double scale, double offset, const std::vector<double>& coeff);
    explicit VDMask(const char* name);

    bool isNull() const { return !_mask; }
    int xsize() const;
    int ysize() const;
    double scale() const;
    double offset() const;
    double& operator()(int x, int y);
    double operator()(int x, int y) const;
    DOUBLEMASK* mask() const { return _mask.get(); }
    // True while another mask shares this matrix.
    bool isShared() const { return _mask.use_count() > 1; }
    void embed(DOUBLEMASK* mask);
    // Matrix product this × other (other's width, this mask's height).
    VDMask mul(const VDMask& other) const;

private:
    DOUBLEMASK* _checked() const;

    std::shared_ptr<DOUBLEMASK> _mask;
};

// libvips 8 ignores display arguments: the record carries nothing.
class VDisplay
{
public:
    void* disp() const { return nullptr; }
};

} // namespace vips
