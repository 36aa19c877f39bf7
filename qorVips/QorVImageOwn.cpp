// QorVImageOwn.cpp (qorVips)
// Typed fronts for the operations of the package "conversion": each fills one operation's
// argument vector in the operation's order, calls it by name and hands back its result.

#include "QorVImage.h"

#include "QorHeader.h"
#include "QorVargv.h"
#include "QorVTexture.h"

#include <cstring>
#include <vector>

namespace
{

// One value for one slot of an operation's argument vector.
struct OwnArg
{
    // The kind decides what _fill does with a slot: Image and Pointer replace the slot's pointer,
    // Int and Double write through it, IntVec fills a vector object and Storage swaps in a block
    // for the length of the call.
    enum Kind { Image, Int, Double, Pointer, IntVec, Storage };

    // Keeps only the bare image pointer and no reference, so the QorVImage it came from must stay
    // alive until the operation has been called.
    OwnArg(const QorVImage& image) : kind(Image), pointer(image.image()) {}
    // The constructors are implicit, which lets callers write plain braced lists where the C++
    // type picks the kind: 2 becomes Int and 2.0 becomes Double. An argument for a double slot
    // must therefore already be a double, because an int would be stored as an int.
    OwnArg(int value) : kind(Int), integer(value) {}
    OwnArg(double value) : kind(Double), real(value) {}
    // Const is cast away only to fit the slot type. Results also travel this way, as with the
    // address of the local int in qorCompare, so the operation may write through the pointer.
    OwnArg(const void* value) : kind(Pointer), pointer(const_cast<void*>(value)) {}

    // A count and a copy of that many integers.
    static OwnArg vec(const int* values, int n)
    {
        // Only the address and the count are noted here; the integers are copied later in _fill,
        // so the caller's array must last until then.
        OwnArg arg(nullptr);
        arg.kind = IntVec;
        arg.pointer = const_cast<int*>(values);
        arg.integer = n;
        return arg;
    }

    // Storage the operation fills in place of the slot's own block.
    static OwnArg storage(void* block)
    {
        OwnArg arg(block);
        arg.kind = Storage;
        return arg;
    }

    // Tells which of the following members counts. IntVec uses two of them, pointer for the values
    // and integer for their number.
    Kind kind;
    void* pointer = nullptr;
    int integer = 0;
    double real = 0.0;
};

// Blocks put into sized slots go back out before the vector frees its own.
class SlotSwap
{
public:
    // Declare a SlotSwap after its QorVargv. Locals are destroyed in reverse order, so the
    // original blocks are back in their slots before the vector is torn down, also when the call
    // throws.
    explicit SlotSwap(QorVargv& argv) : _argv(argv) {}
    ~SlotSwap()
    {
        for (const auto& [slot, block] : _saved)
            _argv.data(slot) = block;
    }
    void put(int slot, void* block)
    {
        // The original block has to be saved before the slot is overwritten, or its address would
        // be lost.
        _saved.emplace_back(slot, _argv.data(slot));
        _argv.data(slot) = block;
    }

private:
    QorVargv& _argv;
    // Slot number and original block of each swap. It stays empty when a call has no Storage
    // argument, and the destructor then does nothing.
    std::vector<std::pair<int, im_object>> _saved;
};

// Writes one value into one slot. The kind must fit the type the operation declares for that slot,
// because the casts from void* cannot detect a mismatch.
void _fill(QorVargv& argv, SlotSwap& swap, int slot, const OwnArg& arg)
{
    switch (arg.kind) {
    case OwnArg::Image:
    case OwnArg::Pointer:
        // Only the address goes in, so the operation works on the caller's own image or memory.
        argv.data(slot) = arg.pointer;
        break;
    // Scalar slots already point at a block for their value, so the number is written through the
    // pointer and the slot keeps its address.
    case OwnArg::Int:
        *static_cast<int*>(argv.data(slot)) = arg.integer;
        break;
    case OwnArg::Double:
        *static_cast<double*>(argv.data(slot)) = arg.real;
        break;
    case OwnArg::IntVec: {
        auto* vec = static_cast<im_intvec_object*>(argv.data(slot));
        // A null array means no entries whatever count came with it: null with a count of 16 gives
        // n = 0 and a null vec. With a real array of 16, the vector receives its own copy of 16
        // integers.
        const int n = arg.pointer ? arg.integer : 0;
        vec->n = n;
        vec->vec = n > 0 ? new int[size_t(n)] : nullptr;
        if (n > 0)
            std::memcpy(vec->vec, arg.pointer, sizeof(int) * size_t(n));
        break;
    }
    case OwnArg::Storage:
        // The swap remembers the slot's own block, so the caller's block is in place during the
        // call and still belongs to the caller afterwards.
        swap.put(slot, arg.pointer);
        break;
    }
}

// Runs the operation with the slots in order; VError on failure or an unknown name.
void _run(const char* name, std::initializer_list<OwnArg> args)
{
    // Callers list every slot themselves, result image included, which suits operations whose
    // result is not in slot 1 or that have no image result. No reference is recorded here, so a
    // method that returns an image does that after the call.
    QorVargv argv(name);
    SlotSwap swap(argv);
    int slot = 0;
    for (const OwnArg& arg : args)
        _fill(argv, swap, slot++, arg);
    argv.call();
}

// The common shape: this image, a new result, the further values; the result keeps this open.
QorVImage _pixels(const char* name, const QorVImage& self, std::initializer_list<OwnArg> rest,
                  bool record = true)
{
    QorVImage out;
    // This image takes slot 0 and the result slot 1, so the caller's values start at slot 2. For
    // qorExpand(2.0, 0.5) slot 2 holds 2.0 and slot 3 holds 0.5.
    std::vector<OwnArg> args = {OwnArg(self), OwnArg(out)};
    args.insert(args.end(), rest.begin(), rest.end());
    QorVargv argv(name);
    SlotSwap swap(argv);
    for (size_t i = 0; i < args.size(); ++i)
        _fill(argv, swap, int(i), args[i]);
    argv.call();
    // Reached only when the call succeeded, since a failure leaves by exception. With record false
    // no reference to the source is added to the result here.
    if (record)
        out.addref(self);
    return out;
}

// An image source: the result first, then the values; nothing recorded.
QorVImage _source(const char* name, std::initializer_list<OwnArg> rest)
{
    QorVImage out;
    // The result sits in slot 0 here, so the values start at slot 1, one earlier than in _pixels.
    std::vector<OwnArg> args = {OwnArg(out)};
    args.insert(args.end(), rest.begin(), rest.end());
    QorVargv argv(name);
    SlotSwap swap(argv);
    for (size_t i = 0; i < args.size(); ++i)
        _fill(argv, swap, int(i), args[i]);
    argv.call();
    return out;
}

// OwnArg has no constructor for unsigned long, and passing one would be ambiguous between int and
// double. The low 32 bits are kept as a bit pattern: 0x100000002 becomes 2, and 0xFFFFFFFF becomes
// -1.
int _low32(unsigned long value)
{
    return int(uint32_t(value));
}

} // namespace

// All ten values are ints and go to slots 2 to 11. Only their order tells them apart, so two
// swapped entries would still compile and run.
QorVImage QorVImage::qorRapport(int dir, int fHigh, int fLow, int repX, int repY, int offsetX,
                                int offsetY, int width, int height, int flags) const
{
    return _pixels("qor_rapport", *this,
                   {dir, fHigh, fLow, repX, repY, offsetX, offsetY, width, height, flags});
}

QorVImage QorVImage::qorExpand(double factorX, double factorY) const
{
    return _pixels("qor_expand", *this, {factorX, factorY});
}

QorVImage QorVImage::qorHalftone(htCfgCh** cfgs, bool bMinIsWhite) const
{
    // The table is passed by address and not copied. The flag is turned into an int because OwnArg
    // has no kind for bool.
    return _pixels("qor_halftone_m", *this, {static_cast<const void*>(cfgs), int(bMinIsWhite)});
}

QorVImage QorVImage::qorColorSampler(int specialColors, int index, char* coloname,
                                     char* idatname, void* cs_fn, void* cs_data) const
{
    // The two ints take slots 2 and 3, the strings 4 and 5, and the untyped pointers 6 and 7, all
    // of them by address.
    return _pixels("qor_colorsampler", *this,
                   {specialColors, index, static_cast<const void*>(coloname),
                    static_cast<const void*>(idatname), cs_fn, cs_data});
}

QorVImage QorVImage::qorColorSampler(void* colorSampler, void* profileData, int profileSize,
                                     int outType, void* cs_fn, void* cs_data) const
{
    // A pointer to a block of memory has no length of its own, so profileSize must directly follow
    // profileData in the list.
    return _pixels("qor_colorsamplerex", *this,
                   {colorSampler, profileData, profileSize, outType, cs_fn, cs_data});
}

QorVImage QorVImage::qorColoration(void* colorationFilter, void* colorationData,
                                   void* schemeData, void* profileData, int profileSize,
                                   int outType, int outDepth, int defEngine) const
{
    return _pixels("qor_colorationex", *this,
                   {colorationFilter, colorationData, schemeData, profileData, profileSize,
                    outType, outDepth, defEngine});
}

QorVImage QorVImage::qorColoration(char* colorationPath, int index, int flags, int outDepth,
                                   int defEngine) const
{
    return _pixels("qor_coloration", *this, {static_cast<const void*>(colorationPath), index,
                                             flags, outDepth, defEngine});
}

QorVImage QorVImage::qorColorSpecial(QorVImage original, int index, char* coloname,
                                     char* idatname, bool backgroundIsChannel, void* cs_fn,
                                     void* cs_data) const
{
    QorVImage out;
    // The second image stands in slot 1 and pushes the result to slot 2, which is why this goes
    // through _run and not _pixels.
    _run("qor_colorspecial", {*this, original, out, index, static_cast<const void*>(coloname),
                              static_cast<const void*>(idatname), int(backgroundIsChannel),
                              cs_fn, cs_data});
    out.addref(*this);
    return out;
}

QorVImage QorVImage::qorColorSpecial(int index, char* coloname, char* idatname,
                                     bool backgroundIsChannel, void* cs_fn, void* cs_data) const
{
    // Without a second input the result is back in slot 1, so the common shape fits.
    return _pixels("qor_colorspecial2", *this,
                   {index, static_cast<const void*>(coloname), static_cast<const void*>(idatname),
                    int(backgroundIsChannel), cs_fn, cs_data});
}

QorVImage QorVImage::qorColorSpecial(char* sourcename, int index, char* coloname,
                                     char* idatname, bool backgroundIsChannel, void* cs_fn,
                                     void* cs_data) const
{
    QorVImage out;
    // A name takes the place of the second image in slot 1; the result stays in slot 2 and the
    // remaining values keep the same order as in the overload with an image.
    _run("qor_colorspecial3", {*this, static_cast<const void*>(sourcename), out, index,
                               static_cast<const void*>(coloname),
                               static_cast<const void*>(idatname), int(backgroundIsChannel),
                               cs_fn, cs_data});
    out.addref(*this);
    return out;
}

QorVImage QorVImage::qorColorSpecial(QorVImage original, void* pColorSpecial, void* cs_fn,
                                     void* cs_data) const
{
    QorVImage out;
    // This operation has a slot for an image and another for a name ahead of the result, which
    // therefore lands in slot 3. This overload supplies the image.
    _run("qor_colorspecialex", {*this, original, static_cast<const void*>(""), out,
                                pColorSpecial, cs_fn, cs_data});
    out.addref(*this);
    return out;
}

QorVImage QorVImage::qorColorSpecial(char* originalName, void* pColorSpecial, void* cs_fn,
                                     void* cs_data) const
{
    QorVImage out;
    // Calls the same operation as the overload with an image, but leaves the image slot null and
    // supplies the name in slot 2.
    _run("qor_colorspecialex", {*this, static_cast<const void*>(nullptr),
                                static_cast<const void*>(originalName), out, pColorSpecial,
                                cs_fn, cs_data});
    out.addref(*this);
    return out;
}

QorVImage QorVImage::qorColorSpecial(void* pColorSpecial, void* cs_fn, void* cs_data) const
{
    // Forwards to the overload that takes a name, so the image slot is null here too. The cast is
    // needed because a string literal is const and the parameter is a plain char*.
    return qorColorSpecial(const_cast<char*>(""), pColorSpecial, cs_fn, cs_data);
}

QorVImage QorVImage::qorColorLayout(int specialColors, double resolution, double factor,
                                    int headerExport, int bodyDirHorizontal, int bodyCompact,
                                    int bodyHideBackground, char* sysFilePath, char* srcFileName,
                                    int index, char* coloFileName, char* IDatFileName,
                                    char* lytFileName, void* cs_fn, void* cs_data) const
{
    // Fifteen values fill slots 2 to 16. Resolution and factor are the only doubles, in slots 3
    // and 4, and the closing false means no reference to this image is added to the result.
    return _pixels("qor_colorlayout", *this,
                   {specialColors, resolution, factor, headerExport, bodyDirHorizontal,
                    bodyCompact, bodyHideBackground, static_cast<const void*>(sysFilePath),
                    static_cast<const void*>(srcFileName), index,
                    static_cast<const void*>(coloFileName),
                    static_cast<const void*>(IDatFileName),
                    static_cast<const void*>(lytFileName), cs_fn, cs_data},
                   false);
}

QorVImage QorVImage::qorColorLayout(void* layoutFilter, void* profileData, int profileSize,
                                    int outType, int outWidth, int outHeight, double resolution,
                                    void* cs_fn, void* cs_data) const
{
    // Shares the unrecorded result with the other layout methods. The only double is resolution,
    // in slot 8, after the six values that describe filter, profile and output.
    return _pixels("qor_colorlayoutex", *this,
                   {layoutFilter, profileData, profileSize, outType, outWidth, outHeight,
                    resolution, cs_fn, cs_data},
                   false);
}

QorVImage QorVImage::qorMaskLayout(double resolution, double factor, int headerExport,
                                   int bodyDirHorizontal, int bodyCompact,
                                   int bodyHideBackground, char* sysFilePath, char* srcFileName,
                                   int index, char* coloFileName, char* IDatFileName,
                                   char* lytFileName) const
{
    // The list matches the path-based qorColorLayout without its first value and its last two
    // pointers, so everything moves down one slot and resolution starts at slot 2.
    return _pixels("qor_masklayout", *this,
                   {resolution, factor, headerExport, bodyDirHorizontal, bodyCompact,
                    bodyHideBackground, static_cast<const void*>(sysFilePath),
                    static_cast<const void*>(srcFileName), index,
                    static_cast<const void*>(coloFileName),
                    static_cast<const void*>(IDatFileName),
                    static_cast<const void*>(lytFileName)},
                   false);
}

QorVImage QorVImage::qorChannelNames(char** inknames, int nNames, char* inkcolors,
                                     int nColors) const
{
    // Each array is followed by its own count, and both arrays are passed by address.
    return _pixels("qor_channelnames", *this, {static_cast<const void*>(inknames), nNames,
                                               static_cast<const void*>(inkcolors), nColors});
}

// The image vector holds each texture's image or null; the operation reads a copy of the
// records, freed when the call returns, and copies what it keeps.
QorVImage QorVImage::qorVirtualVision(std::vector<QorVTexture> textures, char* modelpath,
                                      double originalRes, int originalXSize, int originalYSize,
                                      double factor, double offsetX, double offsetY,
                                      int flags) const
{
    // The operation wants all records in one contiguous array, while each texture keeps its record
    // beside its image. They are pulled apart here, and index i must mean the same texture in both
    // arrays.
    std::vector<vvTxtrPrms> params;
    params.reserve(textures.size());
    for (const QorVTexture& t : textures)
        params.push_back(t.params);

    QorVImage out;
    {
        // The inner block ends the swap and the argument vector before any references are
        // recorded; params is declared outside it and outlives the call.
        QorVargv argv("qor_virtualvision");
        SlotSwap swap(argv);
        _fill(argv, swap, 0, *this);
        _fill(argv, swap, 1, out);
        // OwnArg has no kind for an image vector, so slot 2 is filled by hand and the loop below
        // resumes at slot 3.
        auto* vec = static_cast<im_imagevec_object*>(argv.data(2));
        vec->n = int(textures.size());
        // The empty parentheses set all entries to null. A texture without an image keeps its
        // place: three textures with none on the second give {a, null, c}, still in step with the
        // three records.
        vec->vec = new VipsImage*[textures.size()]();
        for (size_t i = 0; i < textures.size(); ++i)
            vec->vec[i] = textures[i].image ? textures[i].image->image() : nullptr;
        // The nine values go to slots 3 to 11. The C++ types again pick the kinds, so the doubles
        // and ints must keep the types of the parameters.
        const OwnArg rest[] = {static_cast<const void*>(params.data()),
                               static_cast<const void*>(modelpath), originalRes, originalXSize,
                               originalYSize, factor, offsetX, offsetY, flags};
        int slot = 3;
        for (const OwnArg& arg : rest)
            _fill(argv, swap, slot++, arg);
        argv.call();
    }
    // The textures vector is this call's own copy and disappears on return, so the result has to
    // hold the texture images itself. Textures without an image are skipped.
    out.addref(*this);
    for (const QorVTexture& t : textures)
        if (t.image)
            out.addref(*t.image);
    return out;
}

QorVImage QorVImage::qorProfileCMM(char** arrPerfils, int* arrRender, int* arrSpaces,
                                   int nPerfils, unsigned long dwFlags, int defMotor) const
{
    // None of the three arrays carries a length, so nPerfils is the only count the operation
    // receives for them.
    return _pixels("qor_profilecmm", *this,
                   {static_cast<const void*>(arrPerfils), static_cast<const void*>(arrRender),
                    static_cast<const void*>(arrSpaces), nPerfils, _low32(dwFlags), defMotor});
}

QorVImage QorVImage::qorProfilesCMM(char** arrPerfils, unsigned long* arrSizes, int* arrRender,
                                    int* arrSpaces, int nPerfils, unsigned long dwFlags,
                                    int defMotor) const
{
    // The sizes go in slot 3, right after the profiles, and move the remaining values one slot
    // further than in qorProfileCMM. The sizes stay unsigned long in the caller's array; only
    // dwFlags is narrowed.
    return _pixels("qor_profilescmm", *this,
                   {static_cast<const void*>(arrPerfils), static_cast<const void*>(arrSizes),
                    static_cast<const void*>(arrRender), static_cast<const void*>(arrSpaces),
                    nPerfils, _low32(dwFlags), defMotor});
}

QorVImage QorVImage::qorAssignCMM(char* perfil, unsigned long size) const
{
    return _pixels("qor_assigncmm", *this, {static_cast<const void*>(perfil), _low32(size)});
}

QorVImage QorVImage::qorImageCMM(QorVImage perfil, int render, unsigned long dwFlags,
                                 int defMotor) const
{
    // The profile is taken from another image, whose pointer goes into slot 2 as a second input
    // after the result.
    return _pixels("qor_imagecmm", *this, {perfil, render, _low32(dwFlags), defMotor});
}

QorVImage QorVImage::qorRipEngineCMM(const char* filename, unsigned long flags,
                                     void* pInitSt) const
{
    return _pixels("qor_nscmm", *this,
                   {static_cast<const void*>(filename), _low32(flags), pInitSt});
}

QorVImage QorVImage::qorVantel(char* basename, char* extraparams) const
{
    return _pixels("qor_vantel", *this, {static_cast<const void*>(basename),
                                         static_cast<const void*>(extraparams)});
}

QorVImage QorVImage::qorLibVantelCMM(char* xmlsettings, char* xmlvariables) const
{
    return _pixels("qor_libvantelcmm", *this, {static_cast<const void*>(xmlsettings),
                                               static_cast<const void*>(xmlvariables)});
}

// The conversions from here to qorLabS2LabQ take no values, so the empty list leaves just slots 0
// and 1. The operation is looked up by its string at run time, so a misspelt name compiles and
// only shows as a VError when called.
QorVImage QorVImage::qorLabPS2LabQ() const { return _pixels("qor_LabPS2LabQ", *this, {}); }
QorVImage QorVImage::qorLabQ2LabPS() const { return _pixels("qor_LabQ2LabPS", *this, {}); }
QorVImage QorVImage::qorLabPS2LabS() const { return _pixels("qor_LabPS2LabS", *this, {}); }
QorVImage QorVImage::qorLabS2LabPS() const { return _pixels("qor_LabS2LabPS", *this, {}); }
QorVImage QorVImage::qorLab2LabQ() const { return _pixels("qor_Lab2LabQ", *this, {}); }
QorVImage QorVImage::qorLab2LabS() const { return _pixels("qor_Lab2LabS", *this, {}); }
QorVImage QorVImage::qorLabQ2LabS() const { return _pixels("qor_LabQ2LabS", *this, {}); }
QorVImage QorVImage::qorLabS2Lab() const { return _pixels("qor_LabS2Lab", *this, {}); }
QorVImage QorVImage::qorLabS2LabQ() const { return _pixels("qor_LabS2LabQ", *this, {}); }

// qorCoverage relies on this method with depth 8 to bring other images down to 8 bits.
QorVImage QorVImage::qorBpc(int depth) const
{
    return _pixels("qor_bpc", *this, {depth});
}

QorVImage QorVImage::qorEncoder(int levels, int depth, int* map) const
{
    // The number of levels is used twice: 4 levels put 4 in slot 2 and a vector of 4 copied
    // integers in slot 4. A map that is not null must hold at least that many entries.
    return _pixels("qor_encoder", *this, {levels, depth, OwnArg::vec(map, levels)});
}

// The records go in as the call's own copy; the operation copies what it keeps.
QorVImage QorVImage::qorHSL(std::vector<hslTrnsParams> params) const
{
    // The count comes before the records. An empty vector gives a count of 0, and its data pointer
    // may then be null.
    return _pixels("qor_hsl", *this,
                   {int(params.size()), static_cast<const void*>(params.data())});
}

QorVImage QorVImage::qorReplaceColor(std::vector<replaceTrnsParams> params) const
{
    // Has the same layout as qorHSL, with the count in slot 2 and the address of the records in
    // slot 3; the by-value vector lives until the call has returned.
    return _pixels("qor_replacecolor", *this,
                   {int(params.size()), static_cast<const void*>(params.data())});
}

QorVImage QorVImage::qorPosterize(double levels) const
{
    return _pixels("qor_posterize", *this, {levels});
}

QorVImage QorVImage::qorCache(int width, int height, int tiles) const
{
    return _pixels("qor_cache", *this, {width, height, tiles});
}

QorVImage QorVImage::qorInkLimit(int inklimit, int lockedchannel) const
{
    return _pixels("qor_inklimit", *this, {inklimit, lockedchannel});
}

QorVImage QorVImage::qorProfileConvert(char* profile, int interpretation) const
{
    return _pixels("qor_profileconvert", *this,
                   {static_cast<const void*>(profile), interpretation});
}

// Nothing is read from this object; the pixels come from the arguments alone. After the result in
// slot 0, the size takes slots 1 and 2, the bands 3, the resolutions 4 and 5 and the depth 6.
QorVImage QorVImage::qorWhite(int x, int y, int bands, double resX, double resY, int depth) const
{
    return _source("qor_white", {x, y, bands, resX, resY, depth});
}

QorVImage QorVImage::qorWhiteRgb(int x, int y, int bands, double resX, double resY,
                                 int depth) const
{
    return _source("qor_whiteRgb", {x, y, bands, resX, resY, depth});
}

QorVImage QorVImage::qorWhiteLab(int x, int y, double resX, double resY, int coding,
                                 int depth) const
{
    // There is no band count here, so the resolutions move up to slots 3 and 4, and coding stands
    // before depth.
    return _source("qor_whiteLab", {x, y, resX, resY, coding, depth});
}

QorVImage QorVImage::qorWhiteCmyk(int x, int y, int bands, double resX, double resY,
                                  int depth) const
{
    return _source("qor_whiteCmyk", {x, y, bands, resX, resY, depth});
}

QorVImage QorVImage::qorWhiteBW(int x, int y, int bands, double resX, double resY,
                                int depth) const
{
    return _source("qor_whiteBW", {x, y, bands, resX, resY, depth});
}

QorVImage QorVImage::qorPsd2Vips(char* in) const
{
    QorVImage out;
    // The input name comes first and the result second, the reverse of _source, so the slots are
    // listed in full through _run.
    _run("qor_psd2vips", {static_cast<const void*>(in), out});
    return out;
}

QorVImage QorVImage::qorJpeg2vips(char* in) const
{
    QorVImage out;
    _run("qor_jpeg2vips", {static_cast<const void*>(in), out});
    return out;
}

QorVImage QorVImage::qorText(char* text, char* font, int width, int alignment, double dpiX,
                             double dpiY, void* fMap)
{
    // The result is in slot 0, the strings in 1 and 2, the ints in 3 and 4, the two dpi doubles in
    // 5 and 6 and the pointer fMap in 7.
    return _source("qor_text", {static_cast<const void*>(text), static_cast<const void*>(font),
                                width, alignment, dpiX, dpiY, fMap});
}

QorVImage QorVImage::qorQR(char* text, int frame, int size)
{
    return _source("qor_qrencode", {static_cast<const void*>(text), frame, size});
}

void QorVImage::qorVips2tiff(char* out) const
{
    // There is no result image and no return value, so a failure reaches the caller only as the
    // VError thrown by _run. The same holds for the three writers after this one.
    _run("qor_vips2tiff", {*this, static_cast<const void*>(out)});
}

void QorVImage::qorVips2psd(char* out) const
{
    _run("qor_vips2psd", {*this, static_cast<const void*>(out)});
}

void QorVImage::qorVips2jpeg(char* out) const
{
    _run("qor_vips2jpeg", {*this, static_cast<const void*>(out)});
}

void QorVImage::qorVips2png(char* out) const
{
    _run("qor_vips2png", {*this, static_cast<const void*>(out)});
}

void QorVImage::qorCoverage(double* amount, double* coverage, unsigned int** histogram) const
{
    // An image that already has 8 bits is used as it is; everything else is first converted by
    // qorBpc. The tables below have 256 entries, one for each 8-bit value.
    QorVImage eight = qor_bits(image()) == 8 ? *this : qorBpc(8);
    // 16-bit Lab comes down to 8 bits LabQ-coded; its first three bytes per pixel (L, a, b)
    // are measured as plain bands.
    if (image()->Type == VIPS_INTERPRETATION_LABS && image()->Coding == VIPS_CODING_NONE &&
        eight.image()->Coding == VIPS_CODING_LABQ)
        eight = eight.copy_morph(4, VIPS_FORMAT_UCHAR, VIPS_CODING_NONE).extract_bands(0, 3);
    // Counted after the conversion, so the sizes follow the image that is really measured; 16-bit
    // Lab unpacked from LabQ gives 3. The caller's amount and coverage need room for that many
    // doubles.
    const size_t n = size_t(eight.Bands());
    // The operation writes into these local buffers, so the caller's arrays stay untouched if it
    // throws.
    std::vector<double> amounts(n), coverages(n);
    std::vector<std::vector<unsigned int>> tables(n, std::vector<unsigned int>(256, 0));
    // The operation takes an array of table pointers. They point into the inner vectors, which
    // must not be resized before the results are copied out.
    std::vector<unsigned int*> pointers(n);
    for (size_t i = 0; i < n; ++i)
        pointers[i] = tables[i].data();
    // These three slots come with blocks of their own, so Storage swaps the local buffers in and
    // _run puts the original blocks back before it returns.
    _run("qor_coverage", {eight, OwnArg::storage(amounts.data()),
                          OwnArg::storage(coverages.data()), OwnArg::storage(pointers.data())});
    // For a 3-band image this fills amount[0] to amount[2] and coverage likewise. The histogram
    // may be null; otherwise it must hold one pointer per band, each to 256 entries.
    for (size_t i = 0; i < n; ++i) {
        amount[i] = amounts[i];
        coverage[i] = coverages[i];
        if (histogram)
            std::memcpy(histogram[i], tables[i].data(), 256 * sizeof(unsigned int));
    }
}

int QorVImage::qorCompare(QorVImage other) const
{
    int result = 0;
    // The operation reports through the address in slot 2, and the value is read once the call has
    // returned. A failure to run throws, so it cannot be mistaken for a comparison result.
    _run("qor_compare", {*this, other, static_cast<const void*>(&result)});
    return result;
}

int QorVImage::qorCompareEx(QorVImage other, char* output) const
{
    int result = 0;
    // The output string comes ahead of the result address, which moves to slot 3.
    _run("qor_compareex", {*this, other, static_cast<const void*>(output),
                           static_cast<const void*>(&result)});
    return result;
}

int QorVImage::qorQuantizer(int* numColors, int numColorBits, unsigned char* outBuffer,
                            int* outSizeBuffer) const
{
    _run("qor_quantizer", {*this, static_cast<const void*>(numColors), numColorBits,
                           static_cast<const void*>(outBuffer),
                           static_cast<const void*>(outSizeBuffer)});
    // Always 0, because failures leave as a VError; the real results are in the caller's three
    // buffers.
    return 0;
}

QorVImage QorVImage::qorDemandStyle(QorVipsDemandStyle style) const
{
    QorVImage result = *this;
    const int value = int(style);
    // Values 0 to 3 are passed on as the libvips style with the same number. Anything else, such
    // as -1 or 4, falls back to small tiles.
    result.setDemandHint(value >= 0 && value < 4 ? VipsDemandStyle(value)
                                                 : VIPS_DEMAND_STYLE_SMALLTILE);
    return result;
}
