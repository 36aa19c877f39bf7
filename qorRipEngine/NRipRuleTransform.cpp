// NRipRuleTransform.cpp (qorRipEngine)

#include "NRipRuleTransform.h"

#include "NRipMarkLabel.h"
#include "NRipTransformKind.h"
#include "NRipTransformable.h"

#include "NRipFonts.h"
#include "NRipJob.h"
#include "NStringTokenizer.h"
#include "NUnitConvert.h"
#include "QorVImage.h"
#include "QorVTransform.h"

// Draws a comma-separated value as a row of labels in equal cells and inserts that row into the
// input. _link reads its settings through the _params inherited from the text transform, converts
// points to pixels at the owner's resolution and lets _band render and join the labels. The
// finished band is then fitted to the input, resampled by the owner's matrices and inserted at the
// scaled position.
QOR_IMPLEMENT_CREATABLE_CLASS(NRipRuleTransform, NRipTextTransform)
QOR_IMPLEMENT_TRANSFORM_EXCEPTION(NRipRuleTransformException, "Rule transformation error")

NRipRuleTransform::NRipRuleTransform() : NRipTextTransform("Rule", nullptr) {}

NRipRuleTransform::NRipRuleTransform(const std::string& elementName, NBaseObject* parent)
    : NRipTextTransform(elementName, parent)
{
}

NRipRuleTransform::~NRipRuleTransform() = default;

NRipRuleTransform& NRipRuleTransform::operator=(NRipRuleTransform& source)
{
    if (&source != this)
        Clone(source);
    return *this;
}

// Renders the labels one by one and joins them from left to right. The list must hold at least one
// label, otherwise the band comes back as it was constructed.
QorVImage NRipRuleTransform::_band(const std::vector<std::string>& labels,
                                   const std::string& font, double cell, int alignment,
                                   double rx, double ry, void* fontMap)
{
    const int box = NRipMarkLabel::Round(cell);
    std::string description = font;
    QorVImage band;
    // Each offset is rounded from the exact product, so errors do not add up: three cells in 100
    // pixels start from 0, 33.33 and 66.67, not from multiples of a rounded width.
    for (size_t i = 0; i < labels.size(); ++i) {
        std::string text = labels[i];
        QorVImage label = QorVImage::qorText(&text[0], &description[0], box, alignment, rx, ry,
                                             fontMap);
        // The first label becomes the base of the band and carries its resolution in pixels per
        // millimetre: 300 dpi is stored as about 11.81.
        if (i == 0)
            band = label.copy_set(label.Type(), float(rx / 25.4), float(ry / 25.4), 0, 0);
        else
            band = band.insert(label, NRipMarkLabel::Round(double(i) * cell), 0);
    }
    return band;
}

QorVImage NRipRuleTransform::_link(const QorVImage& in)
{
    _preLink(in);
    QorVImage result;
    NRipTransformKind::GuardLink(NRipTransformKind::kDropOthers, [&] {
        TRipTextParams p;
        if (_params(&p) != 0)
            throw -1;
        NRipBaseObject* owner = _owner();
        if (!owner || !owner->IsKindOf(NRipTransformable::GetThisClass()))
            throw -1;
        auto* transformable = static_cast<NRipTransformable*>(owner);
        // A zero resolution falls back to 72 dpi, where one point is one pixel.
        const double rx = owner->OutputResolutionX() != 0 ? owner->OutputResolutionX() : 72.0;
        const double ry = owner->OutputResolutionY() != 0 ? owner->OutputResolutionY() : 72.0;
        NRipFonts* fonts = owner->FontsCenter();
        void* fontMap = fonts ? fonts->FontMap() : nullptr;
        if (!fontMap)
            throw -1;
        const int top =
            NRipMarkLabel::Round(NUnitConvert::unit2unit(p.top, ry, kUnitPoint, kUnitPixel));
        const int left =
            NRipMarkLabel::Round(NUnitConvert::unit2unit(p.left, rx, kUnitPoint, kUnitPixel));
        const int width = NRipMarkLabel::Round(
            NUnitConvert::unit2unit(p.maxWidth, rx, kUnitPoint, kUnitPixel));
        const int size = NRipMarkLabel::Truncate(p.fontSize);
        // An empty value hands the input through. The return leaves just the lambda, so _postLink
        // still runs.
        if (p.value.Data(4).empty()) {
            result = in;
            return;
        }
        const std::string font =
            p.fontName.Data(4) + " " + p.fontFace.Data(4) + " " + std::to_string(size);
        NStringTokenizer pieces(p.value.Data(4), ",");
        std::vector<std::string> labels(pieces.Begin(), pieces.End());
        // One empty label keeps the division below from dividing by zero and gives _band something
        // to build on.
        if (labels.empty())
            labels.emplace_back();
        // Kept as a fraction for _band: a width of 600 with four labels gives cells of 150.
        const double cell = double(width) / double(labels.size());
        QorVImage band = _band(labels, font, cell, p.alignment, rx, ry, fontMap);
        // The labels are rendered bright on dark, so it is the plain setting that needs inverting,
        // while "invert" keeps them as rendered.
        if (!p.invert)
            band = band.qorInvert(0, band.Bands());

        QorVTransform matrix;
        matrix = transformable->GetLocalMatrix().mul(transformable->GetGlobalMatrix());
        NRipJob* job = NRipMarkLabel::JobOf(owner);
        if (!job)
            throw -1;
        // An input that is not valid has no space or depth to follow: the band fails there.
        if (!in.isValid())
            throw -1;
        band = NRipMarkLabel::IntoInput(band, in, *job);
        int x = left, y = top;
        // An identity matrix spares the band a resampling. Otherwise the position follows the
        // scale factors alone: left 100 at a factor of 0.5 becomes 50.
        if (!matrix.qorIsIdentity()) {
            band = band.qorAffine(matrix, 0);
            double sx = 1, sy = 1;
            matrix.qorIsScaled(&sx, &sy);
            x = NRipMarkLabel::Truncate(left * sx);
            y = NRipMarkLabel::Truncate(top * sy);
        }
        result = in.qorInsert(band, x, y);
    });
    _postLink(result);
    return result;
}

int NRipRuleTransform::Link(const QorVImage& in, QorVImage& out)
{
    out = _link(in);
    return out.isValid() ? 0 : 1;
}
