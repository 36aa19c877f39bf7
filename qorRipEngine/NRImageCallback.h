// NRImageCallback.h (qorRipEngine)
// An image whose pixels a host function delivers: the provider is asked once for the image's
// header and then for tiles as the image library needs them.

#pragma once

#include "NRImage.h"

// The host's provider: width, height, bands, bits, interpretation, horizontal and vertical
// resolution (pixels per inch), pixels, rectangle (int32 top, left, bottom, right), samples per
// row, provider data. 0 means success.
typedef int (*NRImageProviderFn)(int*, int*, int*, int*, int*, double*, double*, void*, void*,
                                 unsigned long, void*);

class NRImageCallback : public NRImage
{
    QOR_DECLARE_CREATABLE_CLASS(NRImageCallback)
public:
    NRImageCallback();
    // Deletes the marker file, then releases the image.
    ~NRImageCallback() override;

    using NRImage::operator=;
    using NRImage::Clone;

    // CRC-32 of the decimal addresses of the provider function and its data.
    void UpdateChecksum() override;
    // Releases nothing: the image stays open until the source is destroyed.
    int Close() override;
    // Opens the image through the provider: -1 without a provider, when the marker file cannot
    // be written or the provider refuses the header.
    int Load(NRipBasePtrArray* scope) override;

    // Copies as NRImage, plus the provider function and data.
    virtual NRImageCallback& operator=(NRImageCallback& source);
    virtual void Clone(NRImageCallback& source);

    // Stores the provider and recomputes the checksum.
    void SetProvider(NRImageProviderFn function, void* data);
    NRImageProviderFn GetProviderFunction() const { return providerFunction; }
    void* GetProviderData() const { return providerData; }

private:
    void _removeMarkerFile();

    NPath tempFileName;
    NRImageProviderFn providerFunction = nullptr;
    void* providerData = nullptr;
};
