// Profile.h (qormatch_model)
// One ICC profile: its class, colour space, description and path, the colour worlds (chains of
// profiles with rendering intents) made from it, and single colours, bitmaps and images
// converted through them, including the soft-proof lookup cubes.

#pragma once

#include "Color.h"
#include "RGBAImage.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class Profile;
using ProfileRef = std::shared_ptr<Profile>;

// A chain of profiles matched in 16 bits a sample; null when it could not be built.
class ColorWorld
{
public:
    ColorWorld() = default;
    bool isNull() const { return !mTransform; }
    int inputChannels() const { return mInputChannels; }
    int outputChannels() const { return mOutputChannels; }
    // Matches pixels of 16-bit samples (the world's channel counts) from in to out.
    void match(const uint16_t* in, uint16_t* out, size_t pixels) const;

private:
    friend class Profile;
    std::shared_ptr<void> mTransform;
    int mInputChannels = 0;
    int mOutputChannels = 0;
};

inline constexpr uint32_t fourCharCode(const char (&code)[5])
{
    return uint32_t(uint8_t(code[0])) << 24 | uint32_t(uint8_t(code[1])) << 16
           | uint32_t(uint8_t(code[2])) << 8 | uint32_t(uint8_t(code[3]));
}

class Profile
{
public:
    enum LocationType { kNoLocation = 0, kPathLocation = 5, kBufferLocation = 6 };
    struct Location
    {
        int type = kNoLocation;
        std::string path;
        std::shared_ptr<const std::vector<uint8_t>> buffer;
    };
    // What the folder iteration reports of one profile.
    struct IterateData
    {
        Location location;
        uint32_t classType = 0;
        uint32_t spaceType = 0;
        std::string name;       // the profile's description, possibly empty
    };

    // ---- Class operations ----
    // Every profile of the profile folders: $XDG_DATA_HOME/icc (~/.local/share/icc),
    // ~/.color/icc, then <each of $XDG_DATA_DIRS>/color/icc; each folder walked recursively,
    // in name order.
    static std::vector<ProfileRef> arrayOfAllProfiles();
    // Those of the space that have a description and are output or display profiles.
    static std::vector<ProfileRef> arrayOfAllProfilesWithSpace(uint32_t space);
    static ProfileRef profileDefaultRGB();
    static ProfileRef profileDefaultGray();
    static ProfileRef profileDefaultCMYK();
    static ProfileRef profileWithGenericRGB();
    static ProfileRef profileWithLinearRGB();
    static ProfileRef profileWithGenericLab();
    static ProfileRef profileWithGenericCMYK();
    static ProfileRef profileWithIterateData(const IterateData& data);
    // A null path gives an empty object; an unreadable profile gives null.
    static ProfileRef profileWithPath(const std::optional<std::string>& path);
    // The built-in linear RGB display profile.
    static const std::vector<uint8_t>& linearRGBProfileBytes();

    Profile() = default;
    ~Profile();
    Profile(const Profile&) = delete;
    Profile& operator=(const Profile&) = delete;

    // ---- Initialisers: false when the object is to be dropped ----
    bool initWithGenericRGB();
    bool initWithGenericLab();
    bool initWithGenericCMYK();
    bool initWithLinearRGB();
    void initWithIterateData(const IterateData& data);
    bool initWithPath(const std::optional<std::string>& path);

    // ---- Accessors ----
    // The open profile (an lcms profile handle), opened from the location at first use.
    void* ref();
    const Location& location() const { return mLocation; }
    uint32_t classType() const { return mClass; }
    uint32_t spaceType() const { return mSpace; }
    std::optional<std::string> description();
    std::optional<std::string> path();
    bool isEqual(Profile& other);
    std::shared_ptr<const ColorSpace> colorspace();
    ProfileRef copy() const { return std::make_shared<Profile>(); }

    // ---- Worlds ----
    // The cached worlds, made at first use.
    const ColorWorld& worldRef();
    const ColorWorld& worldWorkingRef();
    const ColorWorld& worldLabRef();
    ColorWorld worldLabAbsoluteRef();
    ColorWorld worldLabProofedRef();
    ColorWorld worldRGBToLabRef();
    ColorWorld worldRGBToLabAbsoluteRef();
    ColorWorld colorWorldForSoftproofTextureWithGridSize(int n);
    ColorWorld colorWorldForWorkingTextureWithGridSize(int n);
    ColorWorld colorWorldForSelfSoftproofWithGridSize(int n);
    ColorWorld colorWorldForLabTextureWithGridSize(int n);
    ColorWorld colorWorldForLabAbsoluteTextureWithGridSize(int n);
    ColorWorld colorWorldForLabProofedTextureWithGridSize(int n);
    ColorWorld colorWorldForRGBToLabWithGridSize(int n);
    ColorWorld colorWorldForRGBToLabAbsoluteWithGridSize(int n);

    // ---- Lookup cubes: n³ entries of four floats (red fastest); absent when too large ----
    std::optional<std::vector<float>> dataForCISoftproofTextureWithGridSize(int n);
    std::optional<std::vector<float>> dataForCIWorkingTextureWithGridSize(int n);
    std::optional<std::vector<float>> dataForCISelfSoftproofithGridSize(int n);

    // ---- Conversions ----
    RGBAImage proofedImage(const RGBAImage& image);
    Color proofedColor(const Color& rgb);
    // Matched in place when it is 8-bit RGB without alpha; otherwise left as it was.
    RGBAImage& proofedBitMap(RGBAImage& bitmap);
    Color proofedColorOld(const Color& rgb);
    static RGBAImage convertCIImagetoBitmap(const RGBAImage& image);
    Color labToRGB(const Color& lab);
    Color labToRGBAbsolute(const Color& lab);
    Color labToRGBAbsoluteCalibrated(const Color& lab);
    Color RGBToLab(const Color& rgb);
    Color RGBToLabAbsolute(const Color& rgb);

    // The lookup cube applied to an image with trilinear interpolation; alpha is kept.
    static RGBAImage applyColorCube(const RGBAImage& image, const std::vector<float>& cube, int n);

private:
    struct Step
    {
        Profile* profile;
        int intent;
    };
    bool _initBuiltIn(std::vector<uint8_t> bytes, uint32_t classType, uint32_t spaceType);
    ColorWorld _world(const std::vector<Step>& steps);
    ColorWorld _threeProfileWorld(int firstIntent, Profile* last);
    ColorWorld _twoProfileWorld(const std::vector<Step>& steps);
    Color _matchColor(const ColorWorld& world, const Color& color);
    std::optional<std::vector<float>> _cube(const ColorWorld& world, int n);

    void* mRef = nullptr;
    std::shared_ptr<const ColorSpace> mColorspace;
    Location mLocation;
    uint32_t mClass = 0;
    uint32_t mSpace = 0;
    std::optional<std::string> mName;
    std::optional<std::string> mPath;
    ColorWorld mWorldRef;
    ColorWorld mWorldWorkingRef;
    ColorWorld mWorldLabRef;
};

// The display's colour space (sRGB unless the colour module names another), made once.
std::shared_ptr<const ColorSpace> CGColorSpaceGetMainDisplay();
// A copy of a device-RGB image in the space of the default RGB profile when there is one;
// otherwise the image itself. Null gives null.
std::shared_ptr<const RGBAImage> CGImageCreateCopyWithDefaultSpace(
    const std::shared_ptr<const RGBAImage>& image);
