// SwatchCell.cpp (qormatch_app)

#include "SwatchCell.h"

#include "ChartJob.h"
#include "ChartPainter.h"

#include <QColor>

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

namespace {

// The folder of the bundle's pictures, where the chart finds its own.
std::string bundlePath(const std::string& image)
{
    const std::string icon = ChartJob::iconPath();
    // The part up to the last slash is kept: "a/b/icon.png" with "warn.png" gives "a/b/warn.png".
    // Without a slash the current directory serves.
    const size_t slash = icon.rfind('/');
    return (slash == std::string::npos ? std::string(".") : icon.substr(0, slash)) + "/" + image;
}

// QColor::fromRgbF expects components from 0 to 1, so 1.2 becomes 1 and -0.1 becomes 0. NaN and
// both infinities become 0, since clamp would let NaN through.
double channel(const Color& color, int index)
{
    const double value = color.component(index);
    return std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 0.0;
}

} // namespace

QImage SwatchCell::mark(const std::string& image, double width, double height)
{
    // Rounding comes before the size check: 15.6 gives 16 pixels, while 0.4 gives 0 and so a null
    // image.
    const int w = int(std::lround(width)), h = int(std::lround(height));
    if (image.empty() || w <= 0 || h <= 0)
        return QImage();
    // Table cells ask on every paint: each picture is read and scaled once.
    static std::map<std::tuple<std::string, int, int>, QImage> cache;
    const std::string path = bundlePath(image);
    const auto key = std::make_tuple(path, w, h);
    auto found = cache.find(key);
    if (found == cache.end()) {
        QImage picture = ChartPainter::bundlePicture(path);
        if (!picture.isNull())
            picture = picture.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        // A null picture is stored too, so a missing file is tried once per size and stays missing
        // until the program ends.
        found = cache.emplace(key, picture).first;
    }
    return found->second;
}

QVariant SwatchCell::data(const StyledString& styled, int role)
{
    switch (role) {
    case Qt::DisplayRole:
        return QString::fromStdString(styled.text);
    case Qt::BackgroundRole:
        // Qt asks for each role separately; the background is given even when the string has no
        // text or image.
        return QColor::fromRgbF(float(channel(styled.background, 0)),
                                float(channel(styled.background, 1)),
                                float(channel(styled.background, 2)));
    case Qt::DecorationRole: {
        const QImage picture = mark(styled.image, styled.imageWidth, styled.imageHeight);
        return picture.isNull() ? QVariant() : QVariant(picture);
    }
    default:
        return QVariant();
    }
}
