// NColorConversion.h (qorRipEngine)
// One step of a profile conversion: target profile or space, intent, engine and switches.

#pragma once

#include "NBaseObject.h"
#include "NPath.h"
#include "QorVImage.h"

#include <functional>

class NColorConversion : public NBaseObject
{
    QOR_DECLARE_RUNTIME_CLASS(NColorConversion)
public:
    NColorConversion();
    ~NColorConversion() override;

    int engine = -1;
    NPath profile;
    int space = -1;
    int intent = 2;
    bool blackPoint = true;
    bool whiteProof = false;
    bool blackProof = false;
    bool hiResPreCalc = false;
    bool loResPreCalc = false;
    int quality = 1;
};

// A colour conversion of an image whose channel map names a transparency band: `convert` gets
// the colour bands alone and the band is joined back after them, at the depth of the result, so
// that the page composes through it; a result in coded 8-bit Lab comes back as 16-bit Lab. Images
// without one are converted whole.
QorVImage ConvertKeepingTransparency(const QorVImage& in,
                                     const std::function<QorVImage(const QorVImage&)>& convert);

// The value of a transparency band that stands for opaque: the most of its format, 32767 for
// the signed shorts of 16-bit Lab objects, 65535 for 16 bits and wider.
double TransparencyMost(const QorVImage& band);

// The index of an image's transparency band, -1 without one. Multichannel images have no fixed
// colour bands: theirs are the ones their channel map names, the transparency band after them.
int TransparencyBand(const QorVImage& image);

// A resampling of an image with a transparency band (scale, turn, repeat): the colour is
// flattened on white by its transparency before `resample` and taken back out after, so that
// transparent pixels' colour does not bleed into their neighbours and the result over white
// is the flatten resampled, overshoot included. Images without one are resampled whole.
QorVImage ResampleKeepingTransparency(const QorVImage& in,
                                      const std::function<QorVImage(const QorVImage&)>& resample);

// Names the first `colours` bands of an image colour and the next its transparency.
void SetTransparencyAfter(QorVImage& image, int colours);
