// NRipHSLTransform.h (qorRipEngine)
// The "HueSaturation" transform: shifts hue, saturation and lightness, for all colours or
// within hue ranges, in an HSL working space, and converts back to the image's own profile.

#pragma once

#include "NRipTransform.h"

#include "QorColorParams.h"

#include <functional>
#include <vector>

QOR_DECLARE_TRANSFORM_EXCEPTION(NRipHSLTransformException)

// The colour description of an image: its embedded profile when the colour-management
// module's cache holds the one its "qor-icc-checksum" names (bytes valid while this lives),
// else no profile and the space of its interpretation.
class TRipSourceColor
{
public:
    explicit TRipSourceColor(const QorVImage& image);
    TRipSourceColor(const TRipSourceColor&) = delete;
    TRipSourceColor& operator=(const TRipSourceColor&) = delete;
    ~TRipSourceColor();

    void* data = nullptr;
    unsigned long size = 0;
    int space = -1;

private:
    void* profile = nullptr;
};

class NRipHSLTransform : public NRipTransform
{
    QOR_DECLARE_CREATABLE_CLASS(NRipHSLTransform)
public:
    NRipHSLTransform();
    NRipHSLTransform(const std::string& elementName, NBaseObject* parent);
    ~NRipHSLTransform() override;

    using NRipTransform::Clone;
    using NRipTransform::operator=;
    virtual NRipHSLTransform& operator=(NRipHSLTransform& source);
    int Link(const QorVImage& in, QorVImage& out) override;

    // `in` converted into the working space `space` (32-bit real samples), passed through
    // `operation`, and converted back to its own profile or space with 16-bit samples, all
    // with the colour engine `engine`.
    static QorVImage _throughWorkingSpace(const QorVImage& in, int space, int engine,
        const std::function<QorVImage(const QorVImage&)>& operation);

protected:
    QorVImage _link(const QorVImage& in);
    // `record` is a std::vector<hslTrnsParams>.
    int _params(void* record);
};
