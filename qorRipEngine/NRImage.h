// NRImage.h (qorRipEngine)
// An image source: one raster file opened as a lazy image on first use, or a blank white image
// of a given size and colour space. Colorations carried by the image are reached through the
// coloration source it derives from.

#pragma once

#include "NRColorations.h"

#include "NDictionary.h"
#include "NString.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class QorVImage;

// What the pipelines over an image source's opened file record of its reads.
struct NRImageReads
{
    std::atomic<int> failures{0};
    std::atomic<long> reads{0};
    std::mutex lock;
    std::string lastFailure;    // the loader's reason for the last failed read
};

class NRImage : public NRColorations
{
    QOR_DECLARE_CREATABLE_CLASS(NRImage)
public:
    NRImage();
    // A blank white image; resolutions in pixels per inch (0 means 72), depth in bits per
    // sample, bands 0 for the space's default. Space codes without a white image keep an image
    // object without pixels. A non-empty profile names the file assigned to the image.
    NRImage(int space, int width, int height, int bands, double resX, double resY, int depth,
            const char* profile);
    ~NRImage() override;

    using NRColorations::operator=;
    using NRColorations::Clone;

    // CRC-32 of the file name followed by GetExtraData(), both UTF-8.
    void UpdateChecksum() override;
    // Document.<item>[.<unit>] on the image, then the coloration and file queries.
    int DataProvider(const char* key, char* buffer, unsigned long* length) override;
    // Releases the image-data dictionary, the image and the intermediate file; the colorations
    // stay loaded.
    int Close() override;
    // Stops running evaluations of pipelines built on the open image: 0, or 1 with none open.
    // Safe beside a call that opens or closes the image on another thread.
    int Kill() override;
    // After Kill: true once nothing computes on the open image (or none is open); the stop flag
    // of an image that nothing was computing is taken back, so that its next read runs.
    virtual bool IdleAfterKill();
    bool IsOpen() override;
    // Opens the file with GetExtraData() as the loader's options: 0, or -1 (a missing file is
    // reported). Expects no image to be open.
    int Load(NRipBasePtrArray* scope) override;

    // Copies the coloration part; the copy has no image, no extra data, no intermediate file.
    virtual NRImage& operator=(NRImage& source);
    virtual void Clone(NRImage& source);
    // Stores `text` under `key` and recomputes the checksum.
    virtual void SetExtraData(const std::string& key, NString& text);
    // Copies the text stored under `key`; false when there is none.
    virtual bool GetExtraData(const std::string& key, NString& text);
    // The option text the loader gets with the file name; empty here.
    virtual NString GetExtraData();
    // The open image, opened first when needed; owned by the source; null when it fails.
    virtual QorVImage* GetImage(NRipBasePtrArray* scope);
    virtual NPath GetIntermediateFileName();
    // Reads of the opened file that failed since the source was made: a damaged file can give
    // a page with missing rows, which a write must not pass as done.
    int ReadFailures() const { return readRecord->failures.load(); }
    // Reads of the opened file, failed or not: whether a write used this source.
    long Reads() const { return readRecord->reads.load(); }
    // The loader's reason for the last read of the opened file that failed, in one line; empty
    // when none failed or the loader said nothing.
    std::string ReadFailure() const;
    // Why the last open failed, as the loader said it; empty when it said nothing or the last
    // open succeeded.
    const std::string& LoadFailure() const { return loadFailure; }
    // The file and the loader's reason when `source` is an image source whose last open failed
    // with one; else `text`.
    static std::string WithLoadFailure(const std::string& text, NRObject* source);

protected:
    // Opens `path` through the loader that recognises it, the option text mapped onto that
    // loader's arguments; keeps the image and its resources. 0, or -1 with nothing kept.
    int _openFile(const std::string& path, const std::string& options);
    // Keeps `opened` as the image and reads its image-data dictionary, if any.
    void _keepImage(const QorVImage& opened);
    // Releases the image-data dictionary and the image.
    void _releaseImage();

    QorVImage* image = nullptr;
    const void* resourceBlock = nullptr;        // belongs to the image
    size_t resourceLength = 0;
    void* imageData = nullptr;                  // qorColor image-data dictionary, owned
    NDictionary<NString> extraData;
    NPath intermediateFileName;
    // Shared with the pipelines over the opened file, which may outlive the source.
    std::shared_ptr<NRImageReads> readRecord = std::make_shared<NRImageReads>();
    std::string loadFailure;
};
