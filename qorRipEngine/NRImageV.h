// NRImageV.h (qorRipEngine)
// An image in the image library's own file format, opened only once the file holds all the
// pixels its header announces.

#pragma once

#include "NRImage.h"

#include <cstddef>
#include <cstdint>

class NRImageV : public NRImage
{
    QOR_DECLARE_CREATABLE_CLASS(NRImageV)
public:
    NRImageV();
    ~NRImageV() override;

    using NRImage::operator=;
    using NRImage::Clone;

    // -1 without a report for a missing file, a header that cannot be read or a file shorter
    // than its header announces; otherwise as NRImage::Load.
    int Load(NRipBasePtrArray* scope) override;

    // The file size a header announces: the 64 header bytes plus the pixels, for images without
    // coding and for LabQ and Radiance codings, else plus the header's data length. -1 for
    // fewer than 64 bytes or a header the image library would refuse. Either byte order.
    static int64_t ExpectedFileSize(const unsigned char* header, size_t length);
};
