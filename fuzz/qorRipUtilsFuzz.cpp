// qorRipUtilsFuzz.cpp (fuzz)
// Stored thumbnails and repeat records from outside, through the toolbox's resource dispatcher
// (the reader is the tests' double serving the bytes as stored) and the repeat scaling.
// Input: a selector byte, the image's width and height (16 bits each), then the payload.

#include "NRipUtils.h"
#include "QorVImage.h"
#include "doubles/RsrcReaderDouble.h"

#include <vips/vips.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{

bool started()
{
    static const bool done = vips_init("qorRipUtilsFuzz") == 0;
    return done;
}

void thumbnail(QorVImage& image, const std::string& payload)
{
    RsrcReaderDouble::put(image.image(), RsrcReaderDouble::kThumbnail, payload);
    uint8_t record[40];
    void* data = record;
    unsigned long size = sizeof record;
    if (NRipUtils::_getRsrcResourceData(image, 3, 0, &size, &data) == 0) {
        void* compressed = nullptr;
        std::memcpy(&compressed, record + 32, sizeof compressed);
        std::free(compressed);
    }
}

void rapport(QorVImage& image, std::string payload, unsigned long width, unsigned long height)
{
    payload.resize(sizeof(qorTypes::TVRapportInfo));
    RsrcReaderDouble::put(image.image(), RsrcReaderDouble::kRapport, payload);
    uint8_t area[520];
    void* data = area;
    unsigned long size = sizeof area;
    NRipUtils::_getRsrcResourceData(image, 6, 0, &size, &data);
    long direction, high, low, x, y, w = 0, h = 0;
    NRipUtils::_getRsrcRapportInfo(image, direction, high, low, x, y, w, h);

    // The scaling alone, over sizes an image could not have.
    qorTypes::TVRapportInfo record;
    std::memcpy(&record, payload.data(), sizeof record);
    updateRapport(&record, width * 65537UL, height * 65537UL);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 5 || !started())
        return 0;
    const unsigned long width = 1 + (unsigned long)(data[1] << 8 | data[2]);
    const unsigned long height = 1 + (unsigned long)(data[3] << 8 | data[4]);
    const std::string payload(reinterpret_cast<const char*>(data + 5), size - 5);

    RsrcReaderDouble::Installed reader;
    QorVImage image = QorVImage::black(int(width), int(height), 1);
    if (data[0] & 1)
        rapport(image, payload, width, height);
    else
        thumbnail(image, payload);
    return 0;
}
