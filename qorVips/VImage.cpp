// VImage.cpp (qorVips)

#include "VImage.h"

#include <vips/vips7compat.h>

#include <atomic>
#include <string>

namespace vips
{

// Counts are plain: handles on one record are used by one thread at a time.
struct VImage::RefBlock
{
    // Keeps libvips images open for as long as a handle or a later result needs them. Handles
    // share a RefBlock and count it; addref records the blocks a result is computed from, each
    // with a count of its own. When a count reaches zero, release closes the image if it is owned
    // and then gives up the counts on its inputs.
    VipsImage* im = nullptr;
    bool owns = false;
    int count = 1;
    std::vector<RefBlock*> inputs;

    void depend(RefBlock* in)
    {
        // A count held on itself would never fall to zero.
        if (in == this)
            return;
        ++in->count;
        inputs.push_back(in);
    }

    // Iterative, so that a long pipeline never runs deep on the stack.
    void release()
    {
        std::vector<RefBlock*> pending{this};
        while (!pending.empty()) {
            RefBlock* block = pending.back();
            pending.pop_back();
            if (--block->count > 0)
                continue;
            // The image goes first: it is the one reading from the inputs.
            if (block->owns && block->im)
                im_close(block->im);
            // Each entry waiting here stands for one count to give up, so an input recorded twice
            // is entered twice and loses both counts.
            pending.insert(pending.end(), block->inputs.begin(), block->inputs.end());
            delete block;
        }
    }
};

namespace
{

// Atomic, so that images opened on several threads at once get different numbers.
std::atomic<int> g_intermediateSerial{0};

VipsImage* _openIntermediate()
{
    const std::string name = "intermediate image #" + std::to_string(++g_intermediateSerial);
    VipsImage* im = im_open(name.c_str(), "p");
    if (!im)
        verror();
    return im;
}

} // namespace

VImage::VImage()
    : VImage(_openIntermediate(), true)
{
}

VImage::VImage(const char* name, const char* mode)
    : _ref(new RefBlock)
{
    _ref->im = im_open(name, mode);
    if (!_ref->im) {
        // The destructor does not run for a constructor that throws, so the record is freed here.
        delete _ref;
        verror();
    }
    _ref->owns = true;
}

VImage::VImage(void* buffer, int width, int height, int bands, TBandFmt format)
    : _ref(new RefBlock)
{
    // 100 by 50 pixels of 3 uchar bands make 15000 bytes. A negative dimension counts as 0, since
    // casting it directly would give a huge size.
    const size_t size = size_t(width > 0 ? width : 0) * size_t(height > 0 ? height : 0) *
        size_t(bands > 0 ? bands : 0) * vips_format_sizeof(VipsBandFormat(format));
    _ref->im = vips_image_new_from_memory(buffer, size, width, height, bands,
                                          VipsBandFormat(format));
    if (!_ref->im) {
        delete _ref;
        verror();
    }
    _ref->owns = true;
}

VImage::VImage(VipsImage* image)
    : VImage(image, false)
{
}

VImage::VImage(VipsImage* image, bool owns)
    : _ref(new RefBlock)
{
    _ref->im = image;
    _ref->owns = owns;
}

VImage::VImage(const VImage& other)
    : _ref(other._ref)
{
    if (_ref)
        ++_ref->count;
}

VImage& VImage::operator=(const VImage& other)
{
    // Counted first, so that assigning a handle to itself keeps its record.
    if (other._ref)
        ++other._ref->count;
    if (_ref)
        _ref->release();
    _ref = other._ref;
    return *this;
}

VImage::VImage(VImage&& other) noexcept
    : _ref(other._ref)
{
    other._ref = nullptr;
}

VImage& VImage::operator=(VImage&& other) noexcept
{
    if (&other == this)
        return *this;
    RefBlock* old = _ref;
    _ref = other._ref;
    other._ref = nullptr;
    // Released last, when this handle already points to its new record.
    if (old)
        old->release();
    return *this;
}

VImage::~VImage()
{
    if (_ref)
        _ref->release();
}

VipsImage* VImage::image() const
{
    return _ref ? _ref->im : nullptr;
}

void* VImage::data() const
{
    const VipsImage* im = image();
    return im ? im->data : nullptr;
}

const char* VImage::filename() const
{
    const VipsImage* im = image();
    return im ? im->filename : nullptr;
}

void VImage::addref(const VImage& in)
{
    if (!_ref)
        verror("an empty image handle takes no inputs");
    if (in._ref)
        _ref->depend(in._ref);
}

void VImage::setDemandHint(VipsDemandStyle style)
{
    if (!_ref)
        return;
    std::vector<RefBlock*> pending{_ref};
    while (!pending.empty()) {
        RefBlock* block = pending.back();
        pending.pop_back();
        if (block->im)
            block->im->dhint = style;
        // Pushed in reverse because the last one pushed is taken first: inputs A, B go in as B, A
        // and are visited as A, B.
        for (auto in = block->inputs.rbegin(); in != block->inputs.rend(); ++in)
            if (!(*in)->inputs.empty())
                pending.push_back(*in);
    }
}

int VImage::refCount() const
{
    return _ref ? _ref->count : 0;
}

} // namespace vips
