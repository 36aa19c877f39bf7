// Color.cpp (qormatch_model)

#include "Color.h"

// Holds a colour's space and components, and derives its model from the space or, for Output, from
// the attached profile's code.
Color::Color(Space space, double c0, double c1, double c2, double c3,
             std::shared_ptr<const ColorSpace> output)
    : mSpace(space), mComponents{c0, c1, c2, c3}, mOutput(std::move(output))
{
}

Color::Model Color::model() const
{
    switch (mSpace) {
    case Space::CIELab:
    case Space::GenericLab:
        return Model::Lab;
    case Space::CMYK:
        return Model::CMYK;
    case Space::sRGB:
        return Model::RGB;
    case Space::Output:
        break;
    }
    const int code = mOutput ? mOutput->model : 0;
    // A missing output space counts as code 0, and any code other than 1, 2 or 4 gives RGB.
    return code == 2 ? Model::Lab : code == 4 ? Model::CMYK : code == 1 ? Model::Gray : Model::RGB;
}

bool Color::operator==(const Color& other) const
{
    // Output spaces compare by pointer, so equal ICC bytes held in two separate objects make the
    // colours unequal.
    return mSpace == other.mSpace && mComponents == other.mComponents && mOutput == other.mOutput;
}
