// PagePassesTestSupport.h (qorRipEngine tests)
// What the page refactor and composition tests share: a placed object whose refactor only
// makes its working copy (or fails with a given result, undoing itself) and whose image is
// given by the test, a job over a real output, and image helpers.

#pragma once

#include "JobModelTestSupport.h"

#include "NRipJob.h"
#include "NRipObject.h"
#include "NXML.h"
#include "QorVImage.h"
#include "qorTypes.h"

#include <vips/vips.h>

#include <list>
#include <memory>
#include <string>
#include <vector>

// An "Object" loaded from its attributes. Refactor counts its calls and makes the working copy,
// or answers `failWith` without one; CreateImage answers `image`.
class PassObject : public NRipObject
{
public:
    explicit PassObject(const std::string& attributes, NBaseObject* parent = nullptr)
        : NRipObject(std::unique_ptr<NXML>(makeXML("<Object " + attributes + "/>")).get(),
                     parent)
    {
    }

    using NRipObject::CreateImage;
    int Refactor(unsigned long flags, NRipBasePtrArray* scope) override
    {
        if (_getById(1))
            return 0;
        ++refactors;
        if (failWith != 0)
            return failWith;
        return NRipBaseObject::Refactor(flags, scope);
    }
    QorVImage CreateImage(QorVTransform*) override
    {
        ++images;
        return image;
    }
    bool Refactored() const { return _getById(1) != nullptr; }

    int failWith = 0;
    int refactors = 0;
    int images = 0;
    QorVImage image;
};

// A job over the output written in `output`, refactored as the job's pass would.
class PassJob : public NRipJob
{
public:
    explicit PassJob(const std::string& output)
        : NRipJob(std::unique_ptr<NXML>(makeXML("<Job><Output>" + output + "</Output></Job>"))
                      .get(),
                  noFolder(), nullptr, nullptr, nullptr)
    {
        EXPECT_EQ(OutputAddr()->Refactor(0, nullptr), 0);
    }
private:
    static NPath& noFolder()
    {
        static NPath folder;
        return folder;
    }
};

// A uchar image of `bands` bands whose pixel (x, y) has `value(x, y, band)`.
template <class Value>
QorVImage madeImage(int width, int height, int bands, Value value,
                    VipsInterpretation type = VIPS_INTERPRETATION_sRGB)
{
    // The pixels must outlive every image made from them: kept until the process ends.
    static std::list<std::vector<unsigned char>> buffers;
    std::vector<unsigned char>& pixels = buffers.emplace_back(size_t(width) * height * bands);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int b = 0; b < bands; ++b)
                pixels[(size_t(y) * width + x) * bands + b] =
                    static_cast<unsigned char>(value(x, y, b));
    QorVImage plain(pixels.data(), width, height, bands, vips::VImage::FMTUCHAR);
    return plain.copy_set(type, 72 / 25.4, 72 / 25.4, 0, 0);
}

// The same with every sample `value`.
inline QorVImage solidImage(int width, int height, int bands, int value,
                            VipsInterpretation type = VIPS_INTERPRETATION_sRGB)
{
    return madeImage(width, height, bands, [value](int, int, int) { return value; }, type);
}

// Marks the last band of `image` as its transparency, as a channel map resource does.
inline void markTransparency(QorVImage& image)
{
    qorTypes::TChannelMap map = {};
    map.groups[qorTypes::TChannelMap::kTransparency] = 1;
    vips_image_set_blob_copy(image.image(), "photoshop-channel-map", &map, sizeof map);
}

// The pixels of an image, evaluated to memory.
inline std::vector<unsigned char> pixelsOf(const QorVImage& image)
{
    const QorVImage memory = image.write();
    std::vector<unsigned char> bytes(static_cast<size_t>(memory.copy2mem(nullptr, 0)));
    memory.copy2mem(reinterpret_cast<char*>(bytes.data()), bytes.size());
    return bytes;
}
