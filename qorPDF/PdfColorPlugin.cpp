// PdfColorPlugin.cpp (qorPDF)

#include "PdfColorPlugin.h"

#include <cstdlib>
#include <cstring>

namespace qorpdf {

namespace {

// Maps the kind a callback answers to a colour model and its component count; -1 means the count
// is taken from the answer's channelCount.
struct AnswerKind { int kind; int model; int components; };
const AnswerKind kAnswerKinds[] = {
    {0, kModelGray, 1}, {1, kModelGray, 1}, {2, kModelRGB, 3},
    {3, kModelCMYK, 4}, {4, kModelLab, 3},  {5, kModelMC, -1},
};

struct ChannelName { const char* name; int subtractive; };
// What a code 101 request says about each source space: its kind number, channel count, and
// channel names with their subtractive flags.
struct SourceKind { int space; int kind; int count; ChannelName channels[4]; };
const SourceKind kSourceKinds[] = {
    {kSpaceGray, 1, 1, {{"Gray", 0}}},
    {kSpaceRGB, 2, 3, {{"Red", 0}, {"Green", 0}, {"Blue", 0}}},
    {kSpaceCMYK, 3, 4, {{"Cyan", 1}, {"Magenta", 1}, {"Yellow", 1}, {"Black", 1}}},
};

// The object type of every request: the kit's vector fill mode mapped.
const int32_t kObjectType = 2;

// Blocks are large: they live on the heap.
std::unique_ptr<qorPDF_CLR_SPACE> zeroedSpace()
{
    std::unique_ptr<qorPDF_CLR_SPACE> block(new qorPDF_CLR_SPACE);
    // Zeroing makes every field the callback leaves alone read as 0 or null, so freeing an unset
    // profile does nothing.
    std::memset(block.get(), 0, sizeof *block);
    return block;
}

}  // namespace

int PdfColorPlugin::DescribeOutput(qorPDF_ColorCallback fn, void* user, bool extraChannel,
                                   int32_t& model, int32_t& components)
{
    std::unique_ptr<qorPDF_CLR_SPACE> block = zeroedSpace();
    const int result = fn(100, block.get(), user);
    // An unlisted kind leaves model and components as the caller set them. Kind 3 with an extra
    // channel gives 5 components; kind 5 with 6 channels and no extra gives 6. A count outside 1
    // to 32 still sets the model but not the components.
    for (const AnswerKind& k : kAnswerKinds)
        if (k.kind == block->kind) {
            model = k.model;
            const int n = k.components > 0 ? k.components : block->channelCount;
            if (n >= 1 && n <= 32)
                components = n + (extraChannel ? 1 : 0);
        }
    // The callback's profile buffer is owned here once the call returns, and is released with free
    // whatever the result was.
    std::free(block->profile);
    return result;
}

std::unique_ptr<PdfColorPlugin> PdfColorPlugin::New(qorPDF_ColorCallback fn, void* user)
{
    if (!fn)
        return nullptr;
    std::unique_ptr<qorPDF_CLR_SPACE> block = zeroedSpace();
    const int result = fn(100, block.get(), user);
    std::free(block->profile);
    // The block is copied into mAnswer below, so the freed pointer is cleared first to keep it out
    // of the plug-in.
    block->profile = nullptr;
    if (result != 0 || block->channelCount > 32 || block->channelCount < 1)
        return nullptr;
    // From here on the destructor sends code 104; a callback refused above never receives it.
    std::unique_ptr<PdfColorPlugin> plugin(new PdfColorPlugin(fn, user));
    plugin->mAnswer = *block;
    // A refused gray request does not fail the plug-in, its outcome is only noted. When accepted,
    // a first Convert from 8-bit gray goes straight to code 102.
    plugin->mGrayHandled = plugin->_prepare(kSpaceGray, 8, std::string()) == 0;
    return plugin;
}

PdfColorPlugin::~PdfColorPlugin()
{
    mFn(104, nullptr, mUser);
}

int PdfColorPlugin::_prepare(int space, int bits, const std::string& profile)
{
    if (space == mPreparedSpace && bits == mPreparedBits)
        return 0;
    const SourceKind* source = nullptr;
    for (const SourceKind& s : kSourceKinds)
        if (s.space == space)
            source = &s;
    if (!source)
        return -1;
    std::unique_ptr<qorPDF_CLR_REQUEST> request(new qorPDF_CLR_REQUEST);
    std::memset(request.get(), 0, sizeof *request);
    request->objectType = kObjectType;
    request->space.kind = source->kind;
    request->space.channelCount = source->count;
    request->space.bitsPerComponent = bits;
    for (int c = 0; c < source->count; ++c) {
        request->space.channels[c].index = c;
        std::strcpy(request->space.channels[c].name, source->channels[c].name);
        request->space.channels[c].subtractive = source->channels[c].subtractive;
    }
    // The record lives on this stack frame and points into the caller's string, so both are only
    // good for the duration of the 101 call.
    qorPDF_CLR_PROFILE record;
    std::memset(&record, 0, sizeof record);
    if (!profile.empty()) {
        record.data = profile.data();
        record.length = int64_t(profile.size());
        request->space.profile = &record;
    }
    if (mFn(101, request.get(), mUser) != 0)
        return -1;
    // Remembered only after the callback accepts, so a refused space is asked for again on the
    // next Convert.
    mPreparedSpace = space;
    mPreparedBits = bits;
    return 0;
}

int PdfColorPlugin::Convert(int space, int bits, const std::string& profile,
                            const uint8_t* source, uint8_t* destination, int32_t count)
{
    // The 102 block names no source space or depth, so the callback has to have accepted them
    // through 101 first.
    if (_prepare(space, bits, profile) != 0)
        return -1;
    qorPDF_CLR_CONVERT block;
    block.count = count;
    block.source = source;
    block.destination = destination;
    return mFn(102, &block, mUser) == 0 ? 0 : -1;
}

// Asks for the spot at full tint first, and that answer decides the rest: a negative first value
// marks a spot that paints nothing, a clear tableFlag keeps the single row of values, and a set
// one leads to 256 further calls. On false the paint may be half filled, and Spots drops it.
bool PdfColorPlugin::_spot(const std::string& name, PdfSpotPaint& paint) const
{
    const int n = mAnswer.channelCount;
    // New accepts only 1 to 32 channels, so values[0] below always exists.
    std::vector<float> values(size_t(n), 0.f);
    qorPDF_CLR_SEPARATION block;
    std::memset(&block, 0, sizeof block);
    std::strncpy(block.name, name.c_str(), 512);
    block.alternateKind = 3;
    block.tint = 1.0f;
    block.output = values.data();
    if (mFn(103, &block, mUser) != 0)
        return false;
    paint.name = name;
    paint.channels = n;
    // Any count other than 1 or 3 is labelled CMYK here; Spots then keeps only 4 of those, unless
    // the spot is none.
    paint.space = n == 1 ? kSpaceGray : n == 3 ? kSpaceRGB : kSpaceCMYK;
    if (values[0] < 0) {
        paint.none = true;
        return true;
    }
    if (!block.tableFlag) {
        paint.table = values;
        return true;
    }
    paint.table.assign(256 * size_t(n), 0.f);
    for (int i = 0; i < 256; ++i) {
        block.tint = float(i) / 255.f;
        // The callback writes straight into row i of the table. With 4 channels, i = 128 asks for
        // tint 128/255, about 0.502, and fills floats 512 to 515.
        block.output = &paint.table[size_t(i) * size_t(n)];
        if (mFn(103, &block, mUser) != 0)
            return false;
    }
    return true;
}

std::vector<PdfSpotPaint> PdfColorPlugin::Spots(const std::vector<std::string>& names) const
{
    std::vector<PdfSpotPaint> paints;
    for (const std::string& name : names) {
        PdfSpotPaint paint;
        // A none spot is kept whatever its channel count, since it has no values to interpret.
        if (_spot(name, paint) && (paint.none || paint.channels == 1 || paint.channels == 3 ||
                                   paint.channels == 4))
            paints.push_back(paint);
    }
    return paints;
}

}  // namespace qorpdf
