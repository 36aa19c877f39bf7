// QorChannelMap.h (qorVips)
// What the coloration, colour-sampling and channel-name operations share: an image's Photoshop
// colour mode and channel map, band descriptors over regions, and the output profile checksum.

#pragma once

#include "qorTypes.h"

#include <vips/vips.h>

// Photoshop colour mode of an interpretation: 7 multiband, 1 black-and-white, 9 Lab, 4 CMYK,
// 3 RGB; -1 for any other.
int qor_colour_mode(int interpretation);

// Colour channels an interpretation implies whatever its depth or coding (3 for every Lab and
// RGB kind, 1 for the grey ones, 4 for CMYK), 0 for any other.
int qor_colour_channels(int interpretation);

// The image's channel map: the first 128 bytes of its "photoshop-channel-map" item over zeros,
// else one built from its interpretation and bands (colour mask, no transparency, one spot bit
// per further band, at most 32). The mode is then the interpretation's, kept when it has none.
qorTypes::TChannelMap qor_channel_map(VipsImage* image);

// Most channels a band descriptor maps (the length of its plane map): images with more bands
// are refused by the operations that describe them.
constexpr int kQorBandChannels = 32;

// A band descriptor over the rectangle r of an 8-bit region: version 2, channels 0 .. bands - 1,
// interleaved samples, the identity plane map, no mask.
qorTypes::TImageRect qor_band_of(VipsRegion* region, const VipsRect& r);

// Sets "qor-icc-checksum" of out from a profile block: the checksum of the profile it loads,
// locked in qorCMM's cache; left as it is when the block is no profile; removed without a block.
void qor_set_profile_checksum(VipsImage* out, const void* data, unsigned long size);

// False, with "not available: <library> not built in" under domain, when a call is missing.
bool qor_layer_available(bool present, const char* domain, const char* library);
