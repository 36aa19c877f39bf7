// RecordingFormats.h (qorVips tests)
// Loaders and savers under the codecs' nicknames ("qortiffload", "qortiffsave", "qorjpegload",
// "psdload", "qorpdfload", "qorpsdsave") that record the arguments each call received. The
// loaders claim files by suffix and give a 2 × 2 image of zeros (the PDF one: CMYK with alpha).

#pragma once

#include <map>
#include <string>

struct RecordedCall
{
    std::string nickname;
    std::map<std::string, std::string> arguments;   // every argument, as text
};

// Registers the classes once, above every loader and saver of libvips.
void registerRecordingFormats();

// The last call of any recording class; cleared by takeRecordedCall.
RecordedCall takeRecordedCall();
