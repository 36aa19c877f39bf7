// CCMMWorld.cpp (qorOlderLayer)

#include "CCMMWorld.h"

#include "CStProfileList.h"
#include "UCopyBits.h"

#include "NChecksum.h"
#include "NString.h"

#include "qorCMM.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

// Converts single colours and image bands through chains of one or two module transforms made from
// ICC profiles. The constructor opens the profiles and fixes flags, engine and key; the transforms
// are made at the first conversion, when _buildChain turns the stage list from chainFor into
// module handles. Each conversion then takes the lock, brings the data into the module's form,
// passes it through the stages in order and brings the result back. CMYK is inverted on the way in
// and out. Two numberings of colour spaces meet here, layer codes and module codes, and kSpaces
// links them. This static engine number is read by each new world once, at construction.
std::atomic<int> CCMMWorld::sEngine{0};

namespace {

void* createTransform(const void* const* profiles, const int* intents, int count,
                      unsigned long flags, int engine, void* cache)
{
    return qorCMM_CreateProfileColorTrans(profiles, intents, count, flags, engine, cache);
}

struct SpaceRow
{
    // The row index is the module code. The three formats are the module's pixel formats at 8
    // bits, 16 bits and float. Row 3 repeats row 0, so another three-channel space is handled as
    // RGB and reports layer space 0.
    int channels, layerSpace, format8, format16, formatFloat;
};

// Module colour-space codes 0 RGB, 1 grey, 2 Lab, 3 other three-channel, 4 CMYK.
const SpaceRow kSpaces[] = {
    {3, 0, 8, 9, 7}, {1, 4, 2, 3, 1}, {3, 3, 26, 27, 25}, {3, 0, 8, 9, 7}, {4, 2, 11, 12, 10}};

const SpaceRow* spaceRow(int space)
{
    // The range check also catches -1, the code of a profile that was not opened or not
    // recognised.
    return space >= 0 && space <= 4 ? &kSpaces[space] : nullptr;
}

// Indexed by an intent from 0 to 3 and used only in the key text, so changing a word changes the
// keys.
const char* const kIntentWords[] = {"Perceptual", "Saturation", "Relative colorimetric",
                                    "Absolute colorimetric"};

// Lies above the world's own flag bits 1, 2 and 4, so adding it equals setting it: flags 3 become
// 0x103.
const int kGamutFlag = 0x100;

// A name in UTF-8; texts of plain ASCII are the same in every encoding of the layer.
std::string utf8(const char* text)
{
    if (text == nullptr)
        return std::string();
    // The cast matters where char is signed: a byte such as 0xE9 would otherwise be negative and
    // pass as ASCII.
    for (const char* c = text; *c != 0; ++c)
        if (static_cast<unsigned char>(*c) >= 0x80)
            return NString(text).Data(4);
    return text;
}

// Which profile of the world a chain entry stands for.
enum Who { kS, kP, kD, kL };

// One requested transform. There is one intent for each step between neighbouring profiles, so
// intents is always one shorter than profiles; code that adds a profile must add an intent too.
struct StageSpec
{
    std::vector<Who> profiles;
    std::vector<int> intents;
    long flags;
    int engine;
};

// A missing or unknown name leaves the handle null and the space as it was, -1 for a new world.
// Nothing is reported here; _buildChain refuses the conversion later.
void openProfile(const char* name, void*& handle, int32_t& space, char* description)
{
    TProfileDesc desc;
    if (name == nullptr || name[0] == 0
        || !CStProfileList::GetProfileItemByName(name, &desc, true, -1))
        return;
    handle = desc.inMemory ? qorCMM_LoadProfileFromBuffer(desc.data, static_cast<long>(desc.size))
                           : qorCMM_LoadProfileFromFile(desc.path);
    if (handle == nullptr)
        return;
    int32_t code = -1;
    // Only codes with a row in kSpaces are kept. For others the handle stays open, to be closed by
    // the destructor, while -1 blocks the chain.
    space = qorCMM_GetProfileInformation(handle, 1, &code, sizeof code) == 0
                    && CCMMWorld::CMMSpaceChannels(code) > 0
                ? code
                : -1;
    if (qorCMM_GetProfileInformation(handle, 8, description, 256) != 0)
        description[0] = 0;
    // Ends the text even if the module filled all 256 bytes, the size of the name members passed
    // in.
    description[255] = 0;
}

// Buffers only grow: with 3000 bytes held, a need of 1200 reuses them. Growing discards the old
// contents, which is fine because each band refills the buffer. After a failed allocation pointer
// and size are both reset, so the next call starts afresh.
bool ensure(uint8_t*& buffer, int64_t& size, int64_t needed)
{
    if (buffer != nullptr && size >= needed)
        return true;
    std::free(buffer);
    buffer = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(needed)));
    size = buffer != nullptr ? needed : 0;
    return buffer != nullptr;
}

// Describes tightly packed pixels of n bytes over data it does not own. For n = 4 and a width of
// 100, a column step is 4 bytes and a row step 400.
qorTypes::TImageRect interleaved(const qorTypes::TImageRect& band, uint8_t* data, int n,
                                 int64_t width)
{
    qorTypes::TImageRect rect{};
    rect.version = 2;
    rect.bounds = band.bounds;
    rect.firstChannel = 0;
    rect.lastChannel = static_cast<int16_t>(n - 1);
    rect.stepCols = n;
    rect.stepRows = width * n;
    rect.stepPlanes = 1;
    std::memcpy(rect.planeMap, qorTypes::kNormalPlaneMap, sizeof rect.planeMap);
    rect.data = data;
    return rect;
}

} // namespace

// _buildChain creates its transforms through this pointer, so a replacement must be set before a
// world's first conversion.
CCMMWorld::CreateTransformFn CCMMWorld::sCreateTransform = &createTransform;

CCMMWorld::CCMMWorld(char* src, char* dst, char* proof, short intent, bool bpc, bool whitePaper,
                     bool blackInk, bool softProof, bool gamutCheck, unsigned char* gamutColor,
                     void* cache)
    : mCache(cache)
{
    openProfile(src, mSource, mSourceSpace, mSourceName);
    openProfile(dst, mDestination, mDestinationSpace, mDestinationName);
    // Proof and Lab profiles appear only in soft-proof chains, so without soft proofing they stay
    // null and are not required.
    if (softProof) {
        openProfile(proof, mProof, mProofSpace, mProofName);
        char lab[] = "Generic Lab Profile";
        openProfile(lab, mLab, mLabSpace, mLabName);
    }
    // An intent outside 0 to 3 converts as 2.
    mIntent = intent >= 0 && intent <= 3 ? intent : 2;
    // Bit 1 is black-point compensation, 2 white paper, 4 black ink. The last two count only with
    // soft proofing: compensation plus white paper gives 3 there and 1 otherwise.
    mFlags = bpc ? 1 : 0;
    if (softProof)
        mFlags += (whitePaper ? 2 : 0) + (blackInk ? 4 : 0);
    mSoftProof = softProof;
    mGamutCheck = gamutCheck;
    if (gamutColor != nullptr)
        std::memcpy(mGamutColor, gamutColor, 4);
    // Fixed for the life of the world. A later change of engine leaves this world as it is and
    // leads the converter to another key, hence another world.
    mEngine = sEngine.load(std::memory_order_relaxed);
    // Takes the intent as passed, not the corrected mIntent, because the converter computes its
    // lookup key from the same uncorrected value.
    mKey = CreateCRC32(src, dst, proof, intent, bpc, whitePaper, blackInk, softProof, gamutCheck,
                       gamutColor, mEngine);
}

CCMMWorld::~CCMMWorld()
{
    for (void** profile : {&mSource, &mProof, &mDestination, &mLab})
        if (*profile != nullptr)
            qorCMM_CloseProfile(profile);
    // Needs the cache still alive, so the cache's owner must outlive its worlds. Stage buffers are
    // freed separately below, since releasing the stages keeps them for reuse.
    _releaseStages();
    for (Stage& stage : mStages)
        std::free(stage.buffer);
    std::free(mInput);
}

void* CCMMWorld::GetSourceProfile()
{
    return mSource;
}

void* CCMMWorld::GetProofProfile()
{
    return mProof;
}

void* CCMMWorld::GetDestinationProfile()
{
    return mDestination;
}

long CCMMWorld::GetRenderingIntent()
{
    return mIntent;
}

long CCMMWorld::GetFlags()
{
    return mFlags;
}

long CCMMWorld::GetCRC32()
{
    return mKey;
}

int CCMMWorld::GetCurrentEngine()
{
    return sEngine.load(std::memory_order_relaxed);
}

void CCMMWorld::SetCurrentEngine(int engine)
{
    sEngine.store(engine, std::memory_order_relaxed);
}

// Joins the settings into one text and checksums it. Names A and B, intent 0, compensation on, the
// other switches off, colour 255,0,0 and engine 0 give
// "A-B-Perceptual-black_point_compensation-no-Nothing-no-no-no-255,0,0-0". Any change to this text
// changes the keys, so lookup and constructor must both use this function.
long CCMMWorld::CreateCRC32(char* src, char* dst, char* proof, short intent, bool bpc,
                            bool whitePaper, bool blackInk, bool softProof, bool gamutCheck,
                            unsigned char* gamutColor, int engine)
{
    std::string text = utf8(src);
    text += '-';
    text += utf8(dst);
    text += '-';
    if (intent >= 0 && intent <= 3)
        text += kIntentWords[intent];
    text += bpc ? "-black_point_compensation-" : "-no-";
    text += softProof ? "softproof_active-" : "no-";
    text += softProof ? (proof != nullptr ? proof : "") : "Nothing";
    text += whitePaper ? "-white_paper-" : "-no-";
    text += blackInk ? "black_ink-" : "no-";
    text += gamutCheck ? "yes-" : "no-";
    for (int i = 0; i < 3; ++i) {
        if (i > 0)
            text += ',';
        text += std::to_string(gamutColor != nullptr ? gamutColor[i] : 0);
    }
    text += '-';
    text += std::to_string(engine);
    NChecksum crc(1);
    crc.Update(text);
    // Narrowed to 32 bits with sign, then widened to long: a checksum of 0xFFFFFFFF becomes the
    // key -1, whatever the width of long.
    return static_cast<int32_t>(crc.Checksum());
}

int CCMMWorld::CMMSpaceChannels(int space)
{
    const SpaceRow* row = spaceRow(space);
    // The 0 for an unknown code doubles as a validity test in openProfile.
    return row != nullptr ? row->channels : 0;
}

int CCMMWorld::CMM2PSColorSpace(int space)
{
    const SpaceRow* row = spaceRow(space);
    return row != nullptr ? row->layerSpace : -1;
}

int CCMMWorld::CMMSpace2Format(int space, int bits)
{
    const SpaceRow* row = spaceRow(space);
    if (row == nullptr)
        return 0;
    // Every depth other than 8 and 16 selects the float format; _run passes 32.
    return bits == 8 ? row->format8 : bits == 16 ? row->format16 : row->formatFloat;
}

// Reverses CMM2PSColorSpace for the four layer spaces listed: 2 becomes 4, and 4 turns back into
// 2. The -1 for other spaces makes the converter fall back on the base formulas.
int CCMMWorld::PS2CMMColorSpace(int space)
{
    switch (space) {
    case 0: return 0;
    case 2: return 4;
    case 3: return 2;
    case 4: return 1;
    default: return -1;
    }
}

int CCMMWorld::CMMStandardName2Index(const char* name)
{
    static const struct { const char* name; int index; } kNames[] = {
        {"@sRGB", 2}, {"@CIELAB", 0}, {"@ProPhotoRGB", 4}};
    if (name != nullptr)
        for (const auto& entry : kNames)
            if (std::strcmp(name, entry.name) == 0)
                return entry.index;
    return -1;
}

// Closes the transforms but keeps the work buffers. Clearing mReady makes the next conversion
// build the chain again.
void CCMMWorld::_releaseStages()
{
    for (Stage& stage : mStages) {
        if (stage.transform != nullptr)
            qorCMM_CloseTransform(&stage.transform, mCache);
        stage.inputSpace = stage.outputSpace = -1;
    }
    mReady = false;
}

namespace {

// The stages of the chain for the world's switches, intent, flags and engine.
std::vector<StageSpec> chainFor(bool softProof, bool gamutCheck, int I, long F, int E,
                                bool labAfterSource, bool labBeforeDestination)
{
    // White paper and black ink, read back from the flag bits the constructor set. Where both are
    // on, white paper decides the intent.
    const bool W = (F & 2) != 0, K = (F & 4) != 0;
    // Returning here first means the gamut check has an effect only together with soft proofing.
    if (!softProof)
        return {{{kS, kD}, {I}, F, E}};
    if (!gamutCheck) {
        if (E != 0) {
            if (W)
                return {{{kS, kL, kP, kL, kD}, {I, I, 3, 2}, F, E}};
            // With black ink alone the flags are 0, so black-point compensation is dropped from
            // this chain too.
            if (K)
                return {{{kS, kL, kP, kL, kD}, {I, I, 1, 2}, 0, E}};
            return {{{kS, kL, kP, kD}, {I, I, 2}, F, E}};
        }
        if (W || K)
            return {{{kS, kP, kD}, {W ? 3 : 2, I}, F, 0}};
        return {{{kS, kP}, {3}, F, 0}, {{kP, kD}, {I}, F, E}};
    }
    // The gamut check splits the chain so that its flag applies to the step from source to proof;
    // the second stage carries the proof colours on to the destination without it.
    if (E == 0)
        return {{{kS, kP}, {W ? 3 : K ? 2 : 3}, F + kGamutFlag, 0}, {{kP, kD}, {I}, F, E}};
    // Black ink alone passes just the gamut flag: flags 5 become 0x100. Otherwise the world's
    // flags are kept, so 3 becomes 0x103.
    StageSpec first{{kS}, {I}, (K && !W) ? kGamutFlag : F + kGamutFlag, E};
    // The Lab profile is put between only when the source is not already in its space. The intent
    // is added with it to keep one per step.
    if (labAfterSource) {
        first.profiles.push_back(kL);
        first.intents.push_back(I);
    }
    first.profiles.push_back(kP);
    if (!W && !K)
        return {first, {{kP, kD}, {2}, F, E}};
    StageSpec second{{kP}, {W ? 3 : 1}, W ? F : 0, E};
    if (labBeforeDestination) {
        second.profiles.push_back(kL);
        second.intents.push_back(2);
    }
    second.profiles.push_back(kD);
    return {first, second};
}

} // namespace

bool CCMMWorld::_buildChain()
{
    if (mSource == nullptr || mDestination == nullptr || mSourceSpace < 0
        || mDestinationSpace < 0)
        return false;
    // Lab is demanded for every soft proof, including the engine 0 chains that do not pass through
    // it.
    if (mSoftProof && (mProof == nullptr || mProofSpace < 0 || mLab == nullptr || mLabSpace <= 0))
        return false;
    // Clears what an earlier failed build may have left, such as a first stage whose second could
    // not be made.
    _releaseStages();
    const std::vector<StageSpec> specs =
        chainFor(mSoftProof, mGamutCheck, static_cast<int>(mIntent), static_cast<long>(mFlags),
                 mEngine, mSourceSpace != mLabSpace, mDestinationSpace != mLabSpace);
    // The order must follow the enum Who, whose values index this array.
    void* const handles[] = {mSource, mProof, mDestination, mLab};
    for (size_t i = 0; i < specs.size(); ++i) {
        std::vector<const void*> profiles;
        for (Who who : specs[i].profiles)
            profiles.push_back(handles[who]);
        // chainFor returns at most two stages, the size of mStages.
        Stage& stage = mStages[i];
        stage.transform = sCreateTransform(profiles.data(), specs[i].intents.data(),
                                           static_cast<int>(profiles.size()),
                                           static_cast<unsigned long>(specs[i].flags),
                                           specs[i].engine, mCache);
        // mReady stays false, so the next conversion tries again; a stage already made is closed
        // then or by the destructor.
        if (stage.transform == nullptr)
            return false;
        const bool oneStage = specs.size() == 1;
        // One stage runs from source to destination; two meet in the proof space, where the output
        // format of the first must equal the input format of the second.
        stage.inputSpace = i == 0 ? mSourceSpace : mProofSpace;
        stage.outputSpace = oneStage || i == 1 ? mDestinationSpace : mProofSpace;
    }
    mReady = true;
    return true;
}

// Sends one colour through the stages, using two small buffers in turn. The input is copied first
// and the output written last, so both may be the same memory, as they are in MatchFilterColors.
// Input and output must each hold four components, whatever the space.
short CCMMWorld::_run(const void* input, bool floats, void* output)
{
    float fa[4], fb[4];
    uint8_t ba[4], bb[4];
    void* from = floats ? static_cast<void*>(fa) : static_cast<void*>(ba);
    void* to = floats ? static_cast<void*>(fb) : static_cast<void*>(bb);
    std::memcpy(from, input, floats ? sizeof fa : sizeof ba);
    const int bits = floats ? 32 : 8;
    for (Stage& stage : mStages) {
        if (stage.transform == nullptr)
            continue;
        // A space with fewer than four channels leaves the rest at 0 instead of stale values.
        std::memset(to, 0, floats ? sizeof fb : sizeof bb);
        if (qorCMM_ConvertColors(stage.transform, from, CMMSpace2Format(stage.inputSpace, bits), to,
                                 CMMSpace2Format(stage.outputSpace, bits), 1, mGamutColor)
            != 0)
            return 6;
        // The result becomes the next stage's input, and after the last stage from points at the
        // final colour.
        std::swap(from, to);
    }
    std::memcpy(output, from, floats ? sizeof fa : sizeof ba);
    return 0;
}

short CCMMWorld::MatchFilterColors(float* color, long* space)
{
    std::lock_guard<std::mutex> hold(mLock);
    float c[4];
    // The layer's CMYK runs opposite to the module's, so 0.25 goes in as 0.75. The test uses the
    // layer code 2, while the one after the conversion uses the module code 4; both mean CMYK.
    for (int i = 0; i < 4; ++i)
        c[i] = *space == 2 ? 1 - color[i] : color[i];
    if (!mReady && !_buildChain())
        return 6;
    if (_run(c, true, c) != 0)
        return 6;
    *space = CMM2PSColorSpace(mDestinationSpace);
    // The caller's colour is written only here, so a failure leaves both colour and space
    // unchanged.
    for (int i = 0; i < 4; ++i)
        color[i] = mDestinationSpace == 4 ? 1 - c[i] : c[i];
    return 0;
}

short CCMMWorld::MatchFilterColors(unsigned char* color, long* space)
{
    std::lock_guard<std::mutex> hold(mLock);
    uint8_t c[4];
    // The same inversion in bytes: 51 goes in as 204.
    for (int i = 0; i < 4; ++i)
        c[i] = static_cast<uint8_t>(*space == 2 ? 255 - color[i] : color[i]);
    if (!mReady && !_buildChain())
        return 6;
    if (_run(c, false, c) != 0)
        return 6;
    *space = CMM2PSColorSpace(mDestinationSpace);
    for (int i = 0; i < 4; ++i)
        color[i] = static_cast<unsigned char>(mDestinationSpace == 4 ? 255 - c[i] : c[i]);
    return 0;
}

short CCMMWorld::MatchTImageRect(qorTypes::TImageRect* band)
{
    std::lock_guard<std::mutex> hold(mLock);
    // Subtracted in 64 bits, because extreme 32-bit bounds would overflow before the range check
    // below.
    const int64_t width = static_cast<int64_t>(band->bounds.right) - band->bounds.left;
    const int64_t height = static_cast<int64_t>(band->bounds.bottom) - band->bounds.top;
    if (width < 0 || height < 0 || width > INT32_MAX || height > INT32_MAX)
        return 6;
    if (!mReady && !_buildChain())
        return 6;
    const int64_t count = width * height;
    // An empty band succeeds, but only after the chain could be built.
    if (count == 0)
        return 0;
    // No space has more than four channels, so this bound keeps the byte counts n * count and m *
    // count from overflowing.
    if (count > std::numeric_limits<int64_t>::max() / 4)
        return 6;
    const int n = CMMSpaceChannels(mSourceSpace);
    if (!ensure(mInput, mInputSize, n * count))
        return 6;
    const qorTypes::VRect whole = {0, 0, static_cast<int32_t>(height),
                                   static_cast<int32_t>(width)};
    // Reading and writing both start at the band's first channel, though the counts may differ:
    // with first 0, CMYK to RGB reads channels 0 to 3 and writes 0 to 2.
    const int16_t first = band->firstChannel;
    qorTypes::TImageRect input = interleaved(*band, mInput, n, width);
    // CMYK is inverted while being gathered into the packed input, matching the single-colour
    // path.
    const int16_t read = mSourceSpace == 4
        ? UCopyBits::Invert(band, &input, &whole, &whole, first,
                            static_cast<int16_t>(first + n - 1), 0, static_cast<int16_t>(n - 1))
        : UCopyBits::Copy(band, &input, &whole, &whole, first,
                          static_cast<int16_t>(first + n - 1), 0, static_cast<int16_t>(n - 1));
    if (read != 0)
        return 6;
    const uint8_t* from = mInput;
    int m = 0;
    for (Stage& stage : mStages) {
        if (stage.transform == nullptr)
            continue;
        m = CMMSpaceChannels(stage.outputSpace);
        // Each stage writes to a buffer of its own, sized for its output space, because the
        // previous one is still being read as input.
        if (!ensure(stage.buffer, stage.bufferSize, m * count))
            return 6;
        if (qorCMM_ConvertColors(stage.transform, from, CMMSpace2Format(stage.inputSpace, 8),
                                 stage.buffer, CMMSpace2Format(stage.outputSpace, 8), count,
                                 mGamutColor)
            != 0)
            return 6;
        from = stage.buffer;
    }
    // Still 0 when no stage ran, so there is no result to write back.
    if (m == 0)
        return 6;
    qorTypes::TImageRect output = interleaved(*band, const_cast<uint8_t*>(from), m, width);
    // The band is first written here, so a failure in an earlier step leaves its pixels as they
    // were.
    const int16_t written = mDestinationSpace == 4
        ? UCopyBits::Invert(&output, band, &whole, &whole, 0, static_cast<int16_t>(m - 1), first,
                            static_cast<int16_t>(first + m - 1))
        : UCopyBits::Copy(&output, band, &whole, &whole, 0, static_cast<int16_t>(m - 1), first,
                          static_cast<int16_t>(first + m - 1));
    return written == 0 ? 0 : 6;
}
