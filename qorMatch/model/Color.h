// Color.h (qormatch_model)
// A colour value: four components in one of the application's colour spaces. A Lab colour
// holds the normalised triple (L / 100, (a + 128) / 255, (b + 128) / 255) and alpha.

#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A colour space made from ICC bytes (an output profile's, or the standard CMYK one).
struct ColorSpace
{
    std::vector<uint8_t> icc;
    int model = 0;              // colour-space code of the profile: 0 RGB, 1 grey, 2 Lab, 4 CMYK
};

class Color
{
public:
    enum class Space { CIELab, sRGB, CMYK, GenericLab, Output };
    enum class Model { RGB, Gray, Lab, CMYK };

    Color() = default;
    Color(Space space, double c0, double c1, double c2, double c3,
          std::shared_ptr<const ColorSpace> output = nullptr);

    Space space() const { return mSpace; }
    Model model() const;
    const std::shared_ptr<const ColorSpace>& colorSpace() const { return mOutput; }
    double component(int index) const { return mComponents[index]; }
    const std::array<double, 4>& components() const { return mComponents; }
    double alpha() const { return mComponents[3]; }

    bool operator==(const Color& other) const;
    bool operator!=(const Color& other) const { return !(*this == other); }

private:
    Space mSpace = Space::sRGB;
    std::array<double, 4> mComponents{0, 0, 0, 1};
    std::shared_ptr<const ColorSpace> mOutput;
};
