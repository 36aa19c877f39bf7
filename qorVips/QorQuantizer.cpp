// QorQuantizer.cpp (qorVips)
// A palette of at most 32 colours that represents an RGB or Lab image, found with an octree.

#include "QorOperations.h"

#include "QorHeader.h"

#include <qorCMM.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

namespace
{

// Reduces an image to a small palette by sinking its pixels into an octree, whose leaves are
// merged while it grows, and averaging what each leaf collected. The tree works on 8-bit RGB, so
// Lab input is converted first and its palette converted back before it is written. Without an
// output buffer a call returns the colour count and the bytes needed; with one it writes the
// palette. Either way the whole image is read, and exceptions become an error text and -1.
const char* const kDomain = "qor_quantizer";
const int kMaxColors = 32;
// The tree keeps at least this many leaves even when fewer colours are wanted; _palette then
// merges them by groups, which gives finer control than reducing the tree, where one step can
// remove up to seven leaves.
const int kMinLeaves = 16;
// One level per bit of an 8-bit channel. It also sizes the reducible lists, so the depth given to
// an Octree must not exceed it.
const int kMaxDepth = 8;

template <class Body>
int guarded(int failure, Body body)         // no exception crosses the boundary
{
    // The body also runs inside a callback from libvips, which is C code and cannot pass a C++
    // exception on.
    try { return body(); }
    catch (const std::bad_alloc&) { vips_error(kDomain, "%s", "out of memory"); }
    catch (...) { vips_error(kDomain, "%s", "internal error"); }
    return failure;
}

int _fail(const char* text)
{
    vips_error(kDomain, "%s", text);
    return -1;
}

// A leaf holds the totals of its pixels; an inner node's totals stay zero until _reduce merges its
// children into it.
struct Node
{
    bool leaf = false;
    uint32_t count = 0;
    uint64_t sums[4] = {};                  // R, G, B, and 255 per pixel
    std::unique_ptr<Node> children[8];
    // Does not own the node: ownership runs through the children, down from the root.
    Node* next = nullptr;                   // next node of its level's reducible list
};

// The octree of one run; pixels are added in image order, so the palette never depends on
// how many threads computed them.
class Octree
{
public:
    Octree(int depth, int maxLeaves) : _depth(depth), _maxLeaves(maxLeaves) {}

    // Walks from the root to a leaf, creating missing nodes, and adds the pixel there. A branch
    // cut short by an earlier reduction ends at its merged leaf, so later pixels of similar colour
    // join it.
    void add(uint8_t r, uint8_t g, uint8_t b)
    {
        std::unique_ptr<Node>* slot = &_root;
        for (int level = 0;; ++level) {
            if (!*slot)
                *slot = _make(level);
            Node* node = slot->get();
            if (node->leaf) {
                ++node->count;
                node->sums[0] += r;
                node->sums[1] += g;
                node->sums[2] += b;
                node->sums[3] += 255;
                break;
            }
            const int mask = 0x80 >> level;
            // One bit of each channel, highest first, picks the child. For (200, 100, 50) level 0
            // tests 0x80 and gives 4; level 1 tests 0x40, set in 200 and 100, and gives 4 + 2 = 6.
            const int index = ((r & mask) ? 4 : 0) | ((g & mask) ? 2 : 0) | ((b & mask) ? 1 : 0);
            slot = &node->children[index];
        }
        // One reduction may not be enough: a node with a single child turns into a leaf without
        // lowering the count.
        while (_leaves > _maxLeaves && _reduce())
            ;
    }

    int leafCount() const { return _leaves; }

    // The leaves depth first, children in index order.
    std::vector<const Node*> leaves() const
    {
        std::vector<const Node*> out;
        _collect(_root.get(), out);
        return out;
    }

private:
    std::unique_ptr<Node> _make(int level)
    {
        auto node = std::make_unique<Node>();
        // The root is level 0, so with a depth of 0 it is itself the only leaf and the palette has
        // one colour.
        if (level >= _depth) {
            node->leaf = true;
            ++_leaves;
        }
        else {
            // Put at the head of the list, so the newest inner node of a level is the first to be
            // merged.
            node->next = _reducible[level];
            _reducible[level] = node.get();
        }
        return node;
    }

    // Merges the children of the first reducible node of the deepest level that has one.
    bool _reduce()
    {
        // Working from the deepest level up ensures that the children are leaves: an inner child
        // would still be in the list of the level below and be taken first. Their totals are
        // therefore complete. With depth 0 the level is -1 and nothing can be reduced.
        int level = _depth - 1;
        while (level > 0 && !_reducible[level])
            --level;
        Node* node = level >= 0 ? _reducible[level] : nullptr;
        if (!node)
            return false;
        _reducible[level] = node->next;
        int merged = 0;
        for (std::unique_ptr<Node>& child : node->children) {
            if (!child)
                continue;
            node->count += child->count;
            for (int i = 0; i < 4; ++i)
                node->sums[i] += child->sums[i];
            child.reset();
            ++merged;
        }
        node->leaf = true;
        // The merged children go and the node itself becomes a leaf: 17 leaves with three children
        // merged leave 15.
        _leaves -= merged - 1;
        return true;
    }

    static void _collect(const Node* node, std::vector<const Node*>& out)
    {
        if (!node)
            return;
        if (node->leaf) {
            out.push_back(node);
            return;
        }
        for (const std::unique_ptr<Node>& child : node->children)
            _collect(child.get(), out);
    }

    int _depth;
    int _maxLeaves;
    int _leaves = 0;
    std::unique_ptr<Node> _root;
    Node* _reducible[kMaxDepth] = {};
};

// Palette entry: B, G, R, A.
struct Entry
{
    uint8_t bgra[4];
};

// The mean colour of n leaves, weighted by their pixel counts and rounded down. No pixels give an
// all-zero entry instead of a division by zero.
Entry _average(const Node* const* nodes, size_t n)
{
    uint64_t count = 0, sums[4] = {};
    for (size_t i = 0; i < n; ++i) {
        count += nodes[i]->count;
        for (int c = 0; c < 4; ++c)
            sums[c] += nodes[i]->sums[c];
    }
    Entry e = {};
    if (count)
        e = {{uint8_t(sums[2] / count), uint8_t(sums[1] / count), uint8_t(sums[0] / count),
              uint8_t(sums[3] / count)}};
    return e;
}

std::vector<Entry> _palette(const Octree& tree, int wanted)
{
    const std::vector<const Node*> leaves = tree.leaves();
    // A zero or negative request ends in an empty palette.
    const int found = std::max(0, std::min(tree.leafCount(), wanted));
    std::vector<Entry> palette;
    const int h = int(leaves.size());
    if (wanted >= kMinLeaves || wanted >= h) {
        for (int i = 0; i < found; ++i)
            palette.push_back(_average(&leaves[size_t(i)], 1));
        return palette;
    }
    // Fewer wanted than leaves: neighbouring leaves in tree order merged by weight.
    for (int i = 0; i < wanted; ++i) {
        // The ranges cover the leaves without gap or overlap. With 16 leaves and 5 wanted they
        // start at 0, 3, 6, 9 and 12, the last one taking four leaves. Here wanted is below h, so
        // no range is empty.
        const int first = i * h / wanted, end = (i + 1) * h / wanted;
        palette.push_back(_average(&leaves[size_t(first)], size_t(end - first)));
    }
    return palette;
}

// Adds the rows of each area the ordered sink hands over, top to bottom.
template <class T>
void _addArea(Octree& tree, VipsRegion* region, const VipsRect& area)
{
    const int bands = region->im->Bands;
    // 16-bit samples keep only their high byte, as the tree tells colours apart by 8 bits.
    const int shift = sizeof(T) == 2 ? 8 : 0;
    for (int y = area.top; y < area.top + area.height; ++y) {
        const T* p = reinterpret_cast<const T*>(VIPS_REGION_ADDR(region, area.left, y));
        for (int x = 0; x < area.width; ++x, p += bands)
            tree.add(uint8_t(p[0] >> shift), uint8_t(p[1] >> shift), uint8_t(p[2] >> shift));
    }
}

// A result of -1 makes the sink stop and vips_sink_disc fail.
int _write(VipsRegion* region, VipsRect* area, void* a)
{
    auto* tree = static_cast<Octree*>(a);
    return guarded(-1, [&] {
        if (region->im->BandFmt == VIPS_FORMAT_USHORT)
            _addArea<uint16_t>(*tree, region, *area);
        else
            _addArea<uint8_t>(*tree, region, *area);
        return 0;
    });
}

bool _isLab(const VipsImage* in)
{
    return qor_is_lab(in->Type) || in->Coding == VIPS_CODING_LABQ;
}

bool _accepted(int type)
{
    return qor_is_lab(type) || qor_is_rgb(type);
}

struct ImageRef
{
    void operator()(VipsImage* image) const { g_object_unref(image); }
};
using OwnedImage = std::unique_ptr<VipsImage, ImageRef>;

// Lab converted to RGB by the image layer's profile conversion into the module's RGB space.
OwnedImage _labToRgb(VipsImage* in)
{
    OwnedImage rgb(vips_image_new());
    void* profiles[1] = {nullptr};
    int intents[1] = {0};
    int spaces[1] = {0};
    if (!rgb || qor_profilecmm(in, rgb.get(), profiles, intents, spaces, 1, 0, -1) ||
        rgb->Bands < 3 ||
        (rgb->BandFmt != VIPS_FORMAT_UCHAR && rgb->BandFmt != VIPS_FORMAT_USHORT))
        return nullptr;
    return rgb;
}

// Writes the palette in the input's own terms, one entry every `bands` samples.
int _output(const VipsImage* in, const std::vector<Entry>& palette, unsigned char* out)
{
    const size_t bands = size_t(in->Bands);
    if (_isLab(in)) {
        qorCMMTransform direct = qorCMM_CreateDirectColorTrans(nullptr);
        int result = 0;
        for (size_t i = 0; i < palette.size() && result == 0; ++i) {
            // Entries are stored B, G, R, so the order is turned round here.
            const uint8_t rgb[3] = {palette[i].bgra[2], palette[i].bgra[1], palette[i].bgra[0]};
            result = qorCMM_ConvertColors(direct, rgb, qorCMM_RGB8, out + i * bands,
                                          qorCMM_Lab8, 1, nullptr);
        }
        qorCMM_CloseTransform(&direct, nullptr);
        return result == 0 ? 0 : _fail("Error converting to Lab");
    }
    const bool sixteen = qor_bits(in) == 16;
    for (size_t i = 0; i < palette.size(); ++i) {
        const uint8_t rgb[3] = {palette[i].bgra[2], palette[i].bgra[1], palette[i].bgra[0]};
        if (sixteen) {
            auto* entry = reinterpret_cast<uint16_t*>(out) + i * bands;
            // Multiplying by 257 repeats the byte in both halves and spans the full range: 255
            // becomes 65535 and 128 becomes 32896. Bands after the third are left as they were in
            // the buffer.
            for (int c = 0; c < 3; ++c)
                entry[c] = uint16_t(rgb[c] * 257);
        }
        else {
            std::copy(rgb, rgb + 3, out + i * bands);
        }
    }
    return 0;
}

// On entry *numColors is the largest palette wanted, on return the number of entries found, which
// may be lower. The buffer must have room for the size reported by a call without one.
int _quantize(VipsImage* in, int* numColors, int numColorBits, unsigned char* outBuffer,
              int* outSizeBuffer)
{
    if (!in || !numColors)
        return _fail("no image or colour count");
    if (!_accepted(in->Type) && in->Coding != VIPS_CODING_LABQ)
        return _fail("CMYK & MULTICHANNEL are not supported");
    const int wanted = *numColors;
    if (wanted > kMaxColors)
        return _fail("Maximum color detection 32 colors");

    // Owns the converted image until the function returns, so that work stays valid through the
    // sink.
    OwnedImage converted;
    VipsImage* work = in;
    if (_isLab(in)) {
        if (!(converted = _labToRgb(in)))
            return _fail("Error converting to RGB");
        work = converted.get();
    }
    if (work->Coding != VIPS_CODING_NONE || work->Bands < 3 ||
        (work->BandFmt != VIPS_FORMAT_UCHAR && work->BandFmt != VIPS_FORMAT_USHORT))
        return _fail("format not supported");

    // The number of colour bits is the depth of the tree: with 3, colours that agree in the top
    // three bits of each channel share a leaf.
    const int depth = std::max(0, std::min(numColorBits, kMaxDepth));
    Octree tree(depth, std::max(wanted, kMinLeaves));
    if (vips_sink_disc(work, _write, &tree))
        return -1;

    const std::vector<Entry> palette = _palette(tree, wanted);
    *numColors = int(palette.size());
    if (!outBuffer) {
        // Counted in the layout of the input, not of the converted image: 5 colours of a 16-bit
        // image with 3 bands need 5 * 3 * 2 = 30 bytes.
        if (outSizeBuffer)
            *outSizeBuffer = int(palette.size()) * in->Bands * (qor_bits(in) == 16 ? 2 : 1);
        return 0;
    }
    return _output(in, palette, outBuffer);
}

} // namespace

// *numColors may already hold the new count when writing the palette fails and -1 is returned.
int qor_quantizer(VipsImage* input, int* numColors, int numColorBits, unsigned char* outBuffer,
                  int* outSizeBuffer)
{
    return guarded(-1, [&] {
        return _quantize(input, numColors, numColorBits, outBuffer, outSizeBuffer);
    });
}
