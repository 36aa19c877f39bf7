// RsrcReaderDouble.h (qorRipEngine tests)
// An image-resource reader for tests: canned payloads travel with the image as metadata items
// and are served with the reader's size protocol (null buffer: size; short buffer: -108;
// missing: -1). What the calls received is recorded.

#pragma once

#include "QorLayerServices.h"

#include <cstddef>
#include <string>

namespace RsrcReaderDouble
{

enum Resource
{
    kColorations,
    kColorationsInfo,
    kChannelNames,
    kChannelColors,
    kThumbnail,
    kVirtualVision,
    kPanelInfo,
    kRapport,
    kLegacyPanels,      // present: the panel update rewrites the model and reports a change
};

// Puts a payload on the image, replacing one there; remove takes it off.
void put(VipsImage* image, Resource resource, const std::string& bytes);
void remove(VipsImage* image, Resource resource);
// The payload the image carries, or false.
bool get(VipsImage* image, Resource resource, std::string& bytes);

// The arguments of the latest calls.
struct Calls
{
    short index = 0;
    std::string name;
    unsigned long channelMapSize = 0;
    unsigned long channelNamesSize = 0;
    int flag = 0;
    int width = 0;
    int height = 0;
    double resolution = 0;
    int panel = 0;
    double scale = -1;
    int readers = 0;        // readers open now
};
Calls& calls();

// The double as the layer's reader for the scope's life; the previous reader comes back after.
class Installed
{
public:
    Installed();
    ~Installed();
    Installed(const Installed&) = delete;
    Installed& operator=(const Installed&) = delete;

private:
    const QorRsrcReader* _previous;
};

} // namespace RsrcReaderDouble
