// qorRipSourcesFuzz.cpp (fuzz)
// Bytes from outside through the readers of the source objects and the image information: the
// channel-name, channel-colour, panel and coloration blocks of an image's resources, the header
// of a file in the image library's own format, and a job description turned into the option
// text of a PDF source. Input: a selector byte, then the payload.

#include "NErrorHandler.h"
#include "NRImagePDF.h"
#include "NRImageV.h"
#include "NRipBaseObject.h"
#include "NRipUtils.h"
#include "NXML.h"
#include "QuietHandler.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{

// A stored byte becomes at most three bytes of UTF-8 made fit for XML: a Mac OS Roman character,
// or U+FFFD for a malformed byte.
const size_t kMaxTextPerByte = 3;

void blocks(const uint8_t* data, size_t size)
{
    // each name is read from its own length-prefixed field, in order
    size_t at = 0;
    for (const std::string& name : NRipUtils::_parseChannelNames(data, size)) {
        if (at >= size || name.size() > kMaxTextPerByte * data[at])
            abort();
        at += 1 + data[at];
    }
    if (NRipUtils::_parseChannelColors(data, size).size() > size / 14)
        abort();
    int32_t version = 0;
    std::vector<NRipUtils::PanelInfo> panels;
    if (NRipUtils::_parsePanelsInfo(data, size, version, panels) && panels.size() > size / 260)
        abort();
    if (NRipUtils::_parseColorationsInfo(data, size).size() > size / 260)
        abort();
}

void header(const uint8_t* data, size_t size)
{
    const int64_t expected = NRImageV::ExpectedFileSize(data, size);
    if (size < 64 && expected != -1)
        abort();
}

void pdfOptions(const uint8_t* data, size_t size)
{
    NXML job;
    if (!job.SetAsString(std::string(reinterpret_cast<const char*>(data), size)))
        return;
    NString options("unchanged", 4);
    if (!NRImagePDF::BuildOptions(job, NString("1", 4), 150, 150, options) &&
        options.Data() != "unchanged")
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QuietHandler handler;
    NErrorHandler::set(&handler);
    if (size == 0)
        return 0;
    const uint8_t* payload = data + 1;
    const size_t length = size - 1;
    switch (data[0] % 3) {
    case 0: blocks(payload, length); break;
    case 1: header(payload, length); break;
    default: pdfOptions(payload, length); break;
    }
    return 0;
}
