// QorDispatch.cpp (qorVips)
// The package "conversion": one descriptor per operation with its argument table, and the
// dispatchers that unpack an argument vector into a call of the operation's function.

#include "QorPackage.h"

#include "QorOperations.h"

#include <string>

namespace
{

// A vector slot points to an object with a count and an array, and this returns the array alone.
// An empty slot gives null, so a dispatcher can pass on an optional list; the count has to be
// fetched separately with _vecLength.
int* _intVec(im_object slot)
{
    return slot ? static_cast<im_intvec_object*>(slot)->vec : nullptr;
}

// Same unwrapping as _intVec, for a list of images. The array still belongs to the vector object,
// so the pointer is good only as long as that object is.
VipsImage** _imageVec(im_object slot)
{
    return slot ? static_cast<im_imagevec_object*>(slot)->vec : nullptr;
}

// Image slots hold the image pointer itself, so a cast is enough and nothing is dereferenced. An
// empty slot reaches the operation as null.
VipsImage* _image(im_object slot)
{
    return static_cast<VipsImage*>(slot);
}

// String slots also hold their pointer directly, unlike number slots, which point to the value.
// That is why tables below can use the string type to carry pointers to structures, arrays or
// callbacks.
const char* _str(im_object slot)
{
    return static_cast<const char*>(slot);
}

// "file:settings,page"; the page from a set slot holding 0 or more, else 0.
std::string _pdfName(im_object* argv)
{
    const char* file = _str(argv[0]);
    const char* settings = _str(argv[1]);
    const int* page = static_cast<const int*>(argv[2]);
    // A null pointer must not reach std::string, so a missing file or settings text becomes an
    // empty part while the separators stay in place. File "a.pdf" with no settings and page -1
    // gives "a.pdf:,0".
    std::string name = file ? file : "";
    name += ":";
    name += settings ? settings : "";
    name += ",";
    // The pointer is tested before the value, so an empty page slot and a negative page both
    // select page 0.
    name += std::to_string(page && *page >= 0 ? *page : 0);
    return name;
}

// Number slots point to their value, so the slot must be set. The table must declare the same
// position as an int, or the four bytes read here are not the argument.
int _int(im_object slot)
{
    return *static_cast<int*>(slot);
}

// Unsigned long values travel as their low 32 bits.
unsigned long _ulong(im_object slot)
{
    // Read as unsigned so that the value is widened with zeros: a slot holding -1 gives
    // 4294967295. Reading it as int would fill the upper half with ones where unsigned long has 64
    // bits.
    return *static_cast<unsigned int*>(slot);
}

// The slot must be set and declared as a double in the argument table; reading an int slot this
// way would go beyond the int's own bytes.
double _double(im_object slot)
{
    return *static_cast<double*>(slot);
}

// The libvips descriptor structures take char* where the tables here supply literals. The cast
// only satisfies that type: the text stays read-only and must not be written through the result.
char* _text(const char* text)
{
    return const_cast<char*>(text);
}

// Dispatchers shared by the operations of one signature; the operation is the parameter.
template <int (*op)(VipsImage*, int, int, int, double, double, int)>
int blank_vec(im_object* argv)
{
    // The output image comes first because these operations have no input. Slots 1 to 3 are ints,
    // 4 and 5 the two resolutions as doubles, and 6 the depth, so each table that uses this
    // dispatcher needs exactly that order.
    return op(_image(argv[0]), _int(argv[1]), _int(argv[2]), _int(argv[3]), _double(argv[4]),
        _double(argv[5]), _int(argv[6]));
}

// The operation is a template argument, not a runtime one, so each instantiation is a plain
// function taking only the argument vector. That is the form a descriptor can store.
template <int (*op)(VipsImage*, VipsImage*)>
int convert_vec(im_object* argv)
{
    return op(_image(argv[0]), _image(argv[1]));
}

// For writers to a file: slot 0 is the image and slot 1 the file name. The name is an input of the
// call although it says where the result goes.
template <int (*op)(VipsImage*, const char*)>
int save_vec(im_object* argv)
{
    return op(_image(argv[0]), _str(argv[1]));
}

// The mirror image of save_vec: the file name is in slot 0 and the image to fill in slot 1.
template <int (*op)(const char*, VipsImage*)>
int load_vec(im_object* argv)
{
    return op(_str(argv[0]), _image(argv[1]));
}

// Two images followed by two strings. Either string may be null here, since _str passes the
// pointer on without looking at it.
template <int (*op)(VipsImage*, VipsImage*, const char*, const char*)>
int settings_vec(im_object* argv)
{
    return op(_image(argv[0]), _image(argv[1]), _str(argv[2]), _str(argv[3]));
}

// The output is the third image, after both inputs, and the position follows in slots 3 and 4. The
// expanding and the non-expanding insert share this order and differ only in the operation they
// name.
template <int (*op)(VipsImage*, VipsImage*, VipsImage*, int, int)>
int insert_vec(im_object* argv)
{
    return op(_image(argv[0]), _image(argv[1]), _image(argv[2]), _int(argv[3]), _int(argv[4]));
}

// Two inputs and the output come first, then four ints that are passed on in slot order. A table
// that uses this dispatcher must therefore have seven rows.
template <int (*op)(VipsImage*, VipsImage*, VipsImage*, int, int, int, int)>
int calculate_vec(im_object* argv)
{
    return op(_image(argv[0]), _image(argv[1]), _image(argv[2]), _int(argv[3]), _int(argv[4]),
        _int(argv[5]), _int(argv[6]));
}

// Slot 2 is handed over as the raw pointer it holds, so the settings can be something other than
// text.
int halftone_m_vec(im_object* argv)
{
    return qor_halftone_m(_image(argv[0]), _image(argv[1]), argv[2], _int(argv[3]));
}

int rapport_vec(im_object* argv)
{
    // Slots 3 and 4 are declared as ints in rapport_args but the operation takes doubles, so they
    // are read as ints first and then converted. Reading them with _double would misread the
    // four-byte values.
    return qor_rapport(_image(argv[0]), _image(argv[1]), _int(argv[2]), double(_int(argv[3])),
        double(_int(argv[4])), _int(argv[5]), _int(argv[6]), _int(argv[7]), _int(argv[8]),
        _int(argv[9]), _int(argv[10]), _int(argv[11]));
}

// Both factors are real numbers, so their slots must be declared as doubles.
int expand_vec(im_object* argv)
{
    return qor_expand(_image(argv[0]), _image(argv[1]), _double(argv[2]), _double(argv[3]));
}

// The last two slots go through untouched: the callback and its data are pointers that mean
// something only to the operation and its caller.
int colorsampler_vec(im_object* argv)
{
    return qor_colorsampler(_image(argv[0]), _image(argv[1]), _int(argv[2]), _int(argv[3]),
        _str(argv[4]), _str(argv[5]), argv[6], argv[7]);
}

// qor_colorspecial has one parameter for an original image and one for a source name. This variant
// supplies the image from slot 1 and null for the name.
int colorspecial_vec(im_object* argv)
{
    return qor_colorspecial(_image(argv[0]), _image(argv[1]), nullptr, _image(argv[2]),
        _int(argv[3]), _str(argv[4]), _str(argv[5]), _int(argv[6]), argv[7], argv[8]);
}

// The variant with neither original image nor source name: both parameters are null. The output
// therefore moves up to slot 1, and each later argument sits one slot lower than in
// colorspecial_vec.
int colorspecial2_vec(im_object* argv)
{
    return qor_colorspecial(_image(argv[0]), nullptr, nullptr, _image(argv[1]), _int(argv[2]),
        _str(argv[3]), _str(argv[4]), _int(argv[5]), argv[6], argv[7]);
}

int colorspecial3_vec(im_object* argv)
{
    return qor_colorspecial(_image(argv[0]), nullptr, _str(argv[1]), _image(argv[2]), _int(argv[3]),
        _str(argv[4]), _str(argv[5]), _int(argv[6]), argv[7], argv[8]);
}

// Slots 2 and 3 go on as raw pointers. The profile's size follows in slot 4, because binary data
// carries no end mark that could give its length.
int colorsamplerex_vec(im_object* argv)
{
    return qor_colorsamplerex(_image(argv[0]), _image(argv[1]), argv[2], argv[3], _ulong(argv[4]),
        _int(argv[5]), argv[6], argv[7]);
}

// Takes an original image and its name together, so the output is in slot 3. Slots 4 to 6 are raw
// pointers: the colour description, the callback and its data.
int colorspecialex_vec(im_object* argv)
{
    return qor_colorspecialex(_image(argv[0]), _image(argv[1]), _str(argv[2]),
        _image(argv[3]), argv[4], argv[5], argv[6]);
}

// The longest argument list here, slots 0 to 16. Moving one row of colorlayout_args shifts the
// ones after it, and neighbouring rows of the same type would then be swapped without any error
// from the compiler.
int colorlayout_vec(im_object* argv)
{
    return qor_colorlayout(_image(argv[0]), _image(argv[1]), _int(argv[2]), _double(argv[3]),
        _double(argv[4]), _int(argv[5]), _int(argv[6]), _int(argv[7]), _int(argv[8]),
        _str(argv[9]), _str(argv[10]), _int(argv[11]),
        _str(argv[12]), _str(argv[13]),
        _str(argv[14]), argv[15], argv[16]);
}

// Works from data in memory where colorlayout_vec works from file names: slots 2 and 3 are raw
// pointers and slot 4 is the profile size. The output's type, width and height follow as ints
// before the resolution.
int colorlayoutex_vec(im_object* argv)
{
    return qor_colorlayoutex(_image(argv[0]), _image(argv[1]), argv[2], argv[3], _ulong(argv[4]),
        _int(argv[5]), _int(argv[6]), _int(argv[7]), _double(argv[8]), argv[9], argv[10]);
}

// Follows colorlayout_vec without its special-colour count and its callback pair. From the
// resolution on, each slot is thus one lower: the index is in slot 10 here and in slot 11 there.
int masklayout_vec(im_object* argv)
{
    return qor_masklayout(_image(argv[0]), _image(argv[1]), _double(argv[2]), _double(argv[3]),
        _int(argv[4]), _int(argv[5]), _int(argv[6]), _int(argv[7]),
        _str(argv[8]), _str(argv[9]), _int(argv[10]),
        _str(argv[11]), _str(argv[12]),
        _str(argv[13]));
}

// Has its own dispatcher because it takes no band count. The resolutions are in slots 3 and 4, one
// earlier than in blank_vec, and slot 5 holds a coding.
int whiteLab_vec(im_object* argv)
{
    return qor_whiteLab(_image(argv[0]), _int(argv[1]), _int(argv[2]), _double(argv[3]),
        _double(argv[4]), _int(argv[5]), _int(argv[6]));
}

// Slots 2 to 4 are three parallel arrays passed as raw pointers, and the int in slot 5 gives their
// number of entries. The flags go through _ulong, so a set top bit does not spread into the upper
// half.
int profilecmm_vec(im_object* argv)
{
    return qor_profilecmm(_image(argv[0]), _image(argv[1]), argv[2], argv[3], argv[4],
        _int(argv[5]), _ulong(argv[6]), _int(argv[7]));
}

// Like profilecmm_vec with one more array, the sizes, in slot 3. The render and space arrays, the
// count, the flags and the last int therefore each sit one slot later.
int profilescmm_vec(im_object* argv)
{
    return qor_profilescmm(_image(argv[0]), _image(argv[1]), argv[2], argv[3], argv[4], argv[5],
        _int(argv[6]), _ulong(argv[7]), _int(argv[8]));
}

// Slot 2 is a raw pointer to the profile and slot 3 its size, read through _ulong.
int assigncmm_vec(im_object* argv)
{
    return qor_assigncmm(_image(argv[0]), _image(argv[1]), argv[2], _ulong(argv[3]));
}

// Here slot 2 is an image, not a pointer to profile data, and no size argument is needed for it.
int imagecmm_vec(im_object* argv)
{
    return qor_imagecmm(_image(argv[0]), _image(argv[1]), _image(argv[2]), _int(argv[3]),
        _ulong(argv[4]), _int(argv[5]));
}

// Two arrays, each followed by its own count: names in slot 2 with the count in slot 3, colours in
// slot 4 with the count in slot 5. The counts are separate, so the two lists need not be equally
// long.
int channelnames_vec(im_object* argv)
{
    return qor_channelnames(_image(argv[0]), _image(argv[1]), argv[2], _int(argv[3]), argv[4],
        _int(argv[5]));
}

int coverage_vec(im_object* argv)
{
    return qor_coverage(_image(argv[0]), static_cast<double*>(argv[1]),
        static_cast<double*>(argv[2]), static_cast<unsigned int**>(argv[3]));
}

// The map in slot 4 is optional at this level: _intVec turns an empty slot into null. Its length
// is not passed on, so the operation has to know from the levels and depth how many entries to
// expect.
int encoder_vec(im_object* argv)
{
    return qor_encoder(_image(argv[0]), _image(argv[1]), _int(argv[2]), _int(argv[3]),
        _intVec(argv[4]));
}

// Slot 2 is passed as a pointer to int instead of being read, so that the operation can store its
// result in memory supplied by the caller.
int compare_vec(im_object* argv)
{
    return qor_compare(_image(argv[0]), _image(argv[1]), static_cast<int*>(argv[2]));
}

int compareex_vec(im_object* argv)
{
    return qor_compareex(_image(argv[0]), _image(argv[1]), _str(argv[2]),
        static_cast<int*>(argv[3]));
}

// The four slots become two parameters, because the loader takes file, settings and page in a
// single name. The joined string is a temporary that lives until the call returns, so the
// operation must not keep the pointer.
int pdf2vips_vec(im_object* argv)
{
    return qor_pdf2vips(_pdfName(argv).c_str(), _image(argv[3]));
}

// Counts an empty slot as zero entries, which lets insert_many_vec compare lengths without testing
// for null first.
int _vecLength(im_object slot)
{
    // im_imagevec_object and im_intvec_object both begin with their count.
    return slot ? static_cast<im_intvec_object*>(slot)->n : 0;
}

int insert_many_vec(im_object* argv)
{
    // n comes with the call; the three lists must hold that many entries.
    const int n = _int(argv[5]);
    // n is checked against each list on its own, as the operation receives bare arrays without
    // their lengths. Three images with three x values and two y values are refused for n = 3;
    // lists longer than n pass, and the surplus is ignored here.
    if (n > _vecLength(argv[1]) || n > _vecLength(argv[3]) || n > _vecLength(argv[4])) {
        vips_error("qor_insert_many", "bad number of images");
        return -1;
    }
    // The output sits in slot 2 between the lists, so the slot order is input, images, output, x,
    // y, n.
    return qor_insert_many(_image(argv[0]), _imageVec(argv[1]), _image(argv[2]), _intVec(argv[3]),
        _intVec(argv[4]), n);
}

// The range of bands is a start in slot 2 and a count in slot 3, not a first and a last band.
int invert_vec(im_object* argv)
{
    return qor_invert(_image(argv[0]), _image(argv[1]), _int(argv[2]), _int(argv[3]));
}

// The order is an array of ints reached through slot 2. The caller must supply that array itself;
// a text listing the numbers would have its characters read as ints.
int bandorder_vec(im_object* argv)
{
    return qor_bandorder(_image(argv[0]), _image(argv[1]), static_cast<int*>(argv[2]),
        _int(argv[3]));
}

int virtualvision_vec(im_object* argv)
{
    // Slot 2 has to hold an image vector, since both its count and its array are read here. The
    // operation receives them as two separate arguments, count first.
    const auto* textures = static_cast<im_imagevec_object*>(argv[2]);
    return qor_virtualvision(_image(argv[0]), _image(argv[1]), textures->n, textures->vec, argv[3],
        _str(argv[4]), _double(argv[5]), _int(argv[6]), _int(argv[7]),
        _double(argv[8]), _double(argv[9]), _double(argv[10]), _int(argv[11]));
}

// The coloration is named by a path in slot 2, and the four ints after it are passed on in slot
// order.
int coloration_vec(im_object* argv)
{
    return qor_coloration(_image(argv[0]), _image(argv[1]), _str(argv[2]),
        _int(argv[3]), _int(argv[4]), _int(argv[5]), _int(argv[6]));
}

// The counterpart of coloration_vec for data held in memory: slots 2 to 5 are raw pointers, the
// last being profile data whose size is in slot 6.
int colorationex_vec(im_object* argv)
{
    return qor_colorationex(_image(argv[0]), _image(argv[1]), argv[2], argv[3], argv[4], argv[5],
        _ulong(argv[6]), _int(argv[7]), _int(argv[8]), _int(argv[9]));
}

// Slot 4 goes on as a raw pointer to an initial state, so it must not be treated as text although
// the table declares a string.
int nscmm_vec(im_object* argv)
{
    return qor_nscmm(_image(argv[0]), _image(argv[1]), _str(argv[2]),
        _int(argv[3]), argv[4]);
}

// Creates its image, so the output is in slot 0. The two resolutions in slots 5 and 6 are doubles,
// while width and alignment before them are ints.
int text_vec(im_object* argv)
{
    return qor_text(_image(argv[0]), _str(argv[1]),
        _str(argv[2]), _int(argv[3]), _int(argv[4]), _double(argv[5]),
        _double(argv[6]), argv[7]);
}

// Leads to qor_bpc, which decides from the requested depth in slot 2 and the input's own depth and
// interpretation which conversion to run.
int bpc_vec(im_object* argv)
{
    return qor_bpc(_image(argv[0]), _image(argv[1]), _int(argv[2]));
}

// Slot 3 points to hslTrnsParams records and slot 2 says how many there are. The cast is
// unchecked, so the caller must have built the array with the same structure layout.
int hsl_vec(im_object* argv)
{
    return qor_hsl(_image(argv[0]), _image(argv[1]), _int(argv[2]),
        static_cast<hslTrnsParams*>(argv[3]));
}

// Same shape as hsl_vec with a different record type, so the two parameter arrays cannot be
// exchanged.
int replacecolor_vec(im_object* argv)
{
    return qor_replacecolor(_image(argv[0]), _image(argv[1]), _int(argv[2]),
        static_cast<replaceTrnsParams*>(argv[3]));
}

// Leads to qor_shrink, where a factor below 1 is refused and one larger than the image is reduced
// to the image size.
int shrink_vec(im_object* argv)
{
    return qor_shrink(_image(argv[0]), _image(argv[1]), _double(argv[2]), _double(argv[3]));
}

// The number of levels is a double, so its slot cannot be read with _int.
int posterize_vec(im_object* argv)
{
    return qor_posterize(_image(argv[0]), _image(argv[1]), _double(argv[2]));
}

// Slots 2 to 4 are the tile width, the tile height and the number of tiles, all ints, so
// exchanging two of them would go unnoticed by the compiler.
int cache_vec(im_object* argv)
{
    return qor_cache(_image(argv[0]), _image(argv[1]), _int(argv[2]), _int(argv[3]), _int(argv[4]));
}

// The image is created by the operation, so it comes first and the text second.
int qrencode_vec(im_object* argv)
{
    return qor_qrencode(_image(argv[0]), _str(argv[1]), _int(argv[2]),
        _int(argv[3]));
}

// Produces no image. Slots 1, 3 and 4 are pointers to memory of the caller: the number of colours,
// the output buffer and the buffer for its size. Slot 2 is read as a plain int.
int quantizer_vec(im_object* argv)
{
    return qor_quantizer(_image(argv[0]), static_cast<int*>(argv[1]), _int(argv[2]),
        static_cast<unsigned char*>(argv[3]), static_cast<int*>(argv[4]));
}

// Both numbers are ints, the limit in slot 2 before the locked channel in slot 3.
int inklimit_vec(im_object* argv)
{
    return qor_inklimit(_image(argv[0]), _image(argv[1]), _int(argv[2]), _int(argv[3]));
}

// Slot 2 is the profile as text and slot 3 an interpretation number; both are passed on, and the
// choice between them is left to the operation.
int profileconvert_vec(im_object* argv)
{
    return qor_profileconvert(_image(argv[0]), _image(argv[1]), _str(argv[2]),
        _int(argv[3]));
}

// A row's position is the slot index that the dispatcher reads, and its type decides how that slot
// is stored. Names play no part in the lookup, so rows and dispatcher must be changed together.
im_arg_desc halftone_m_args[] = {
    {_text("input"), &im__input_image, nullptr},
    {_text("output"), &im__output_image, nullptr},
    {_text("cfgs"), &im__input_string, nullptr},
    {_text("bMinIsWhite"), &im__input_int, nullptr},
};

// Binds the public name to dispatcher and argument table. The argument count is computed from the
// table, so a new row is counted by itself, but the dispatcher still has to be taught to read it.
im_function halftone_m_desc = {
    _text("qor_halftone_m"), _text("document halftone with multiple settings"),
    im_fn_flags(3), halftone_m_vec,
    int(sizeof(halftone_m_args) / sizeof(halftone_m_args[0])), halftone_m_args
};

// Twelve rows, slots 0 to 11. fHigh and fLow are ints here and become doubles only in rapport_vec;
// declaring them as doubles would require changing the reads there too.
im_arg_desc rapport_args[] = {
    {_text("input"), &im__input_image, nullptr},
    {_text("output"), &im__output_image, nullptr},
    {_text("dir"), &im__input_int, nullptr},
    {_text("fHigh"), &im__input_int, nullptr},
    {_text("fLow"), &im__input_int, nullptr},
    {_text("repX"), &im__input_int, nullptr},
    {_text("repY"), &im__input_int, nullptr},
    {_text("offsetX"), &im__input_int, nullptr},
    {_text("offsetY"), &im__input_int, nullptr},
    {_text("width"), &im__input_int, nullptr},
    {_text("height"), &im__input_int, nullptr},
    {_text("flags"), &im__input_int, nullptr},
};

im_function rapport_desc = {
    _text("qor_rapport"), _text("document rapport"),
    im_fn_flags(3), rapport_vec,
    int(sizeof(rapport_args) / sizeof(rapport_args[0])), rapport_args
};

// Both factors are declared as doubles, the type that expand_vec reads from slots 2 and 3.
im_arg_desc expand_args[] = {
    {_text("input"), &im__input_image, nullptr},
    {_text("output"), &im__output_image, nullptr},
    {_text("factorX"), &im__input_double, nullptr},
    {_text("factorY"), &im__input_double, nullptr},
};

im_function expand_desc = {
    _text("qor_expand"), _text("document expansion"),
    im_fn_flags(3), expand_vec,
    int(sizeof(expand_args) / sizeof(expand_args[0])), expand_args
};

// Must keep the layout that blank_vec expects. whiteRgb_args, whiteCmyk_args and whiteBW_args
// repeat it row for row because they share that dispatcher.
im_arg_desc white_args[] = {
    {_text("output"), &im__output_image, nullptr},
    {_text("x"), &im__input_int, nullptr},
    {_text("y"), &im__input_int, nullptr},
    {_text("bands"), &im__input_int, nullptr},
    {_text("resX"), &im__input_double, nullptr},
    {_text("resY"), &im__input_double, nullptr},
    {_text("depth"), &im__input_int, nullptr},
};

// Names qor_white as the template argument, which is all that separates this entry's dispatcher
// from those of the RGB, CMYK and BW variants.
im_function white_desc = {
    _text("qor_white"), _text("blank document"),
    im_fn_flags(3), blank_vec<qor_white>,
    int(sizeof(white_args) / sizeof(white_args[0])), white_args
};

// The name of the file is an ordinary input string and the image is the output, matching slots 0
// and 1 of load_vec.
im_arg_desc psd2vips_args[] = {
    {_text("in"), &im__input_string, nullptr},
    {_text("out"), &im__output_image, nullptr},
};

im_function psd2vips_desc = {
    _text("qor_psd2vips"), _text("convert PSD file to VIPS image"),
    im_fn_flags(0), load_vec<qor_psd2vips>,
    int(sizeof(psd2vips_args) / sizeof(psd2vips_args[0])), psd2vips_args
};

// cs_fn and cs_data are declared as strings only to carry pointers. A caller must put the
// callback's address and its data pointer there, not text.
im_arg_desc colorsampler_args[] = {
    {_text("input"), &im__input_image, nullptr},
    {_text("output"), &im__output_image, nullptr},
    {_text("specialColors"), &im__input_int, nullptr},
    {_text("index"), &im__input_int, nullptr},
    {_text("coloname"), &im__input_string, nullptr},
    {_text("idatname"), &im__input_string, nullptr},
    {_text("cs_fn"), &im__input_string, nullptr},
    {_text("cs_data"), &im__input_string, nullptr},
};

im_function colorsampler_desc = {
    _text("qor_colorsampler"), _text("document colorsampler"),
    im_fn_flags(3), colorsampler_vec,
    int(sizeof(colorsampler_args) / sizeof(colorsampler_args[0])), colorsampler_args
};

// The original is a second input image in slot 1, which pushes the output to slot 2 and the index
// to slot 3.
im_arg_desc colorspecial_args[] = {
    {_text("input"), &im__input_image, nullptr},
    {_text("original"), &im__input_image, nullptr},
    {_text("output"), &im__output_image, nullptr},
    {_text("index"), &im__input_int, nullptr},
    {_text("coloname"), &im__input_string, nullptr},
    {_text("idatname"), &im__input_string, nullptr},
    {_text("backgroundIsChannel"), &im__input_int, nullptr},
    {_text("cs_fn"), &im__input_string, nullptr},
    {_text("cs_data"), &im__input_string, nullptr},
};

im_function colorspecial_desc = {
    _text("qor_colorspecial"), _text("document colorspecial"),
    im_fn_flags(3), colorspecial_vec,
    int(sizeof(colorspecial_args) / sizeof(colorspecial_args[0])), colorspecial_args
};

// One row shorter than colorspecial_args, as there is no original. The numbering of
// colorspecial2_vec depends on that.
im_arg_desc colorspecial2_args[] = {
    {_text("input"), &im__input_image, nullptr},
    {_text("output"), &im__output_image, nullptr},
    {_text("index"), &im__input_int, nullptr},
    {_text("coloname"), &im__input_string, nullptr},
    {_text("idatname"), &im__input_string, nullptr},
    {_text("backgroundIsChannel"), &im__input_int, nullptr},
    {_text("cs_fn"), &im__input_string, nullptr},
    {_text("cs_data"), &im__input_string, nullptr},
};

im_function colorspecial2_desc = {
    _text("qor_colorspecial2"), _text("document colorspecial2"),
    im_fn_flags(3), colorspecial2_vec,
    int(sizeof(colorspecial2_args) / sizeof(colorspecial2_args[0])), colorspecial2_args
};

im_arg_desc colorspecial3_args[] = {
    {_text("input"), &im__input_image, nullptr},
    {_text("sourcename"), &im__input_image, nullptr},
    {_text("output"), &im__output_image, nullptr},
    {_text("index"), &im__input_int, nullptr},
    {_text("coloname"), &im__input_string, nullptr},
    {_text("idatname"), &im__input_string, nullptr},
    {_text("backgroundIsChannel"), &im__input_int, nullptr},
    {_text("cs_fn"), &im__input_string, nullptr},
    {_text("cs_data"), &im__input_string, nullptr},
};

im_function colorspecial3_desc = {
    _text("qor_colorspecial3"), _text("document colorspecial3"),
    im_fn_flags(3), colorspecial3_vec,
    int(sizeof(colorspecial3_args) / sizeof(colorspecial3_args[0])), colorspecial3_args
};

// profileData and profileSize belong together. The size is declared as an int and widened by
// _ulong, so it is limited to 32 bits.
im_arg_desc colorsamplerex_args[] = {
    {_text("input"), &im__input_image, nullptr},
    {_text("output"), &im__output_image, nullptr},
    {_text("colorSampler"), &im__input_string, nullptr},
    {_text("profileData"), &im__input_string, nullptr},
    {_text("profileSize"), &im__input_int, nullptr},
    {_text("outType"), &im__input_int, nullptr},
    {_text("cs_fn"), &im__input_string, nullptr},
    {_text("cs_data"), &im__input_string, nullptr},
};

im_function colorsamplerex_desc = {
    _text("qor_colorsamplerex"), _text("document colorsampler extended"),
    im_fn_flags(3), colorsamplerex_vec,
    int(sizeof(colorsamplerex_args) / sizeof(colorsamplerex_args[0])), colorsamplerex_args
};

// The output stands in slot 3, after the original and its name. pColorSpecial is a pointer carried
// in a string slot.
im_arg_desc colorspecialex_args[] = {
    {_text("input"), &im__input_image, nullptr},
    {_text("original"), &im__input_image, nullptr},
    {_text("originalName"), &im__input_string, nullptr},
    {_text("output"), &im__output_image, nullptr},
    {_text("pColorSpecial"), &im__input_string, nullptr},
    {_text("cs_fn"), &im__input_string, nullptr},
    {_text("cs_data"), &im__input_string, nullptr},
};

im_function colorspecialex_desc = {
    _text("qor_colorspecialex"), _text("document colorspecial"),
    im_fn_flags(3), colorspecialex_vec,
    int(sizeof(colorspecialex_args) / sizeof(colorspecialex_args[0])), colorspecialex_args
};

// Ints, doubles and strings alternate in groups, so a row inserted in the middle makes later reads
// hit slots of another type. New rows are simplest to add at the end, with a matching read in
// colorlayout_vec.
im_arg_desc colorlayout_args[] = {
    {_text("input"), &im__input_image, nullptr},
    {_text("out"), &im__output_image, nullptr},
    {_text("specialColors"), &im__input_int, nullptr},
    {_text("resolution"), &im__input_double, nullptr},
    {_text("factor"), &im__input_double, nullptr},
    {_text("headerExport"), &im__input_int, nullptr},
    {_text("bodyDirHorizontal"), &im__input_int, nullptr},
    {_text("bodyCompact"), &im__input_int, nullptr},
    {_text("bodyHideBackground"), &im__input_int, nullptr},
    {_text("sysFilePath"), &im__input_string, nullptr},
    {_text("srcFileName"), &im__input_string, nullptr},
    {_text("index"), &im__input_int, nullptr},
    {_text("coloFileName"), &im__input_string, nullptr},
    {_text("IDatFileName"), &im__input_string, nullptr},
    {_text("lytFileName"), &im__input_string, nullptr},
    {_text("cs_fn"), &im__input_string, nullptr},
    {_text("cs_data"), &im__input_string, nullptr},
};

im_function colorlayout_desc = {
    _text("qor_colorlayout"), _text("colorlayout"),
    im_fn_flags(3), colorlayout_vec,
    int(sizeof(colorlayout_args) / sizeof(colorlayout_args[0])), colorlayout_args
};

// layoutFilter and profileData are pointers carried as strings. resolution is the only double, in
// slot 8, between the ints and the callback pair.
im_arg_desc colorlayoutex_args[] = {
    {_text("input"), &im__input_image, nullptr},
    {_text("out"), &im__output_image, nullptr},
    {_text("layoutFilter"), &im__input_string, nullptr},
    {_text("profileData"), &im__input_string, nullptr},
    {_text("profileSize"), &im__input_int, nullptr},
    {_text("outType"), &im__input_int, nullptr},
    {_text("outWidth"), &im__input_int, nullptr},
    {_text("outHeight"), &im__input_int, nullptr},
    {_text("resolution"), &im__input_double, nullptr},
    {_text("cs_fn"), &im__input_string, nullptr},
    {_text("cs_data"), &im__input_string, nullptr},
};

im_function colorlayoutex_desc = {
    _text("qor_colorlayoutex"), _text("colorlayout"),
    im_fn_flags(3), colorlayoutex_vec,
    int(sizeof(colorlayoutex_args) / sizeof(colorlayoutex_args[0])), colorlayoutex_args
};

// Ends with the layout file name in slot 13; there are no callback rows as in colorlayout_args.
im_arg_desc masklayout_args[] = {
    {_text("input"), &im__input_image, nullptr},
    {_text("out"), &im__output_image, nullptr},
    {_text("resolution"), &im__input_double, nullptr},
    {_text("factor"), &im__input_double, nullptr},
    {_text("headerExport"), &im__input_int, nullptr},
    {_text("bodyDirHorizontal"), &im__input_int, nullptr},
    {_text("bodyCompact"), &im__input_int, nullptr},
    {_text("bodyHideBackground"), &im__input_int, nullptr},
    {_text("sysFilePath"), &im__input_string, nullptr},
    {_text("srcFileName"), &im__input_string, nullptr},
    {_text("index"), &im__input_int, nullptr},
    {_text("coloFileName"), &im__input_string, nullptr},
    {_text("IDatFileName"), &im__input_string, nullptr},
    {_text("lytFileName"), &im__input_string, nullptr},
};

im_function masklayout_desc = {
    _text("qor_masklayout"), _text("masklayout"),
    im_fn_flags(3), masklayout_vec,
    int(sizeof(masklayout_args) / sizeof(masklayout_args[0])), masklayout_args
};

im_arg_desc whiteRgb_args[] = {
    {_text("output"), &im__output_image, nullptr},
    {_text("x"), &im__input_int, nullptr},
    {_text("y"), &im__input_int, nullptr},
    {_text("bands"), &im__input_int, nullptr},
    {_text("resX"), &im__input_double, nullptr},
    {_text("resY"), &im__input_double, nullptr},
    {_text("depth"), &im__input_int, nullptr},
};

im_function whiteRgb_desc = {
    _text("qor_whiteRgb"), _text("blank document RGB"),
    im_fn_flags(3), blank_vec<qor_whiteRgb>,
    int(sizeof(whiteRgb_args) / sizeof(whiteRgb_args[0])), whiteRgb_args
};

// Has no bands row, so it cannot be used with blank_vec: slot 3 would be read as an int although
// it holds a double.
im_arg_desc whiteLab_args[] = {
    {_text("output"), &im__output_image, nullptr},
    {_text("x"), &im__input_int, nullptr},
    {_text("y"), &im__input_int, nullptr},
    {_text("resX"), &im__input_double, nullptr},
    {_text("resY"), &im__input_double, nullptr},
    {_text("coding"), &im__input_int, nullptr},
    {_text("depth"), &im__input_int, nullptr},
};

im_function whiteLab_desc = {
    _text("qor_whiteLab"), _text("blank document Lab"),
    im_fn_flags(3), whiteLab_vec,
    int(sizeof(whiteLab_args) / sizeof(whiteLab_args[0])), whiteLab_args
};

im_arg_desc whiteCmyk_args[] = {
    {_text("output"), &im__output_image, nullptr},
    {_text("x"), &im__input_int, nullptr},
    {_text("y"), &im__input_int, nullptr},
    {_text("bands"), &im__input_int, nullptr},
    {_text("resX"), &im__input_double, nullptr},
    {_text("resY"), &im__input_double, nullptr},
    {_text("depth"), &im__input_int, nullptr},
};

im_function whiteCmyk_desc = {
    _text("qor_whiteCmyk"), _text("blank document Cmyk"),
    im_fn_flags(3), blank_vec<qor_whiteCmyk>,
    int(sizeof(whiteCmyk_args) / sizeof(whiteCmyk_args[0])), whiteCmyk_args
};

im_arg_desc whiteBW_args[] = {
    {_text("output"), &im__output_image, nullptr},
    {_text("x"), &im__input_int, nullptr},
    {_text("y"), &im__input_int, nullptr},
    {_text("bands"), &im__input_int, nullptr},
    {_text("resX"), &im__input_double, nullptr},
    {_text("resY"), &im__input_double, nullptr},
    {_text("depth"), &im__input_int, nullptr},
};

im_function whiteBW_desc = {
    _text("qor_whiteBW"), _text("blank document BW"),
    im_fn_flags(3), blank_vec<qor_whiteBW>,
    int(sizeof(whiteBW_args) / sizeof(whiteBW_args[0])), whiteBW_args
};

// The three arrays are declared as strings because a string slot passes a pointer unchanged.
// nPerfils is the only statement of their length, so it must not exceed the shortest of them.
im_arg_desc profilecmm_args[] = {
    {_text("input"), &im__input_image, nullptr},
    {_text("output"), &im__output_image, nullptr},
    {_text("arrPerfils"), &im__input_string, nullptr},
    {_text("arrRender"), &im__input_string, nullptr},
    {_text("arrSpaces"), &im__input_string, nullptr},
    {_text("nPerfils"), &im__input_int, nullptr},
    {_text("dwFlags"), &im__input_int, nullptr},
    {_text("defMotor"), &im__input_int, nullptr},
};

im_function profilecmm_desc = {
    _text("qor_profilecmm"), _text("document profilecmm"),
    im_fn_flags(3), profilecmm_vec,
    int(sizeof(profilecmm_args) / sizeof(profilecmm_args[0])), profilecmm_args
};

// arrSizes goes with arrPerfils entry by entry, which profiles given as memory blocks need.
// nPerfils in slot 6 covers all four arrays.
im_arg_desc profilescmm_args[] = {
    {_text("input"), &im__input_image, nullptr},
    {_text("output"), &im__output_image, nullptr},
    {_text("arrPerfils"), &im__input_string, nullptr},
    {_text("arrSizes"), &im__input_string, nullptr},
    {_text("arrRender"), &im__input_string, nullptr},
    {_text("arrSpaces"), &im__input_string, nullptr},
    {_text("nPerfils"), &im__input_int, nullptr},
    {_text("dwFlags"), &im__input_int, nullptr},
    {_text("defMotor"), &im__input_int, nullptr},
};

im_function profilescmm_desc = {
    _text("qor_profilescmm"), _text("document profilescmm"),
    im_fn_flags(3), profilescmm_vec,
    int(sizeof(profilescmm_args) / sizeof(profilescmm_args[0])), profilescmm_args
};

// The profile is a block of memory of the size given in slot 3, not a file name.
im_arg_desc assigncmm_args[] = {
    {_text("input"), &im__input_image, nullptr},
    {_text("output"), &im__output_image, nullptr},
    {_text("perfil"), &im__input_string, nullptr},
    {_text("size"), &im__input_int, nullptr},
};

im_function assigncmm_desc = {
    _text("qor_assigncmm"), _text("document assigncmm"),
    im_fn_flags(3), assigncmm_vec,
    int(sizeof(assigncmm_args) / sizeof(assigncmm_args[0])), assigncmm_args
};

// The profile is supplied by an image, so its row has the input image type and _image reads it.
im_arg_desc imagecmm_args[] = {
    {_text("input"), &im__input_image, nullptr},
    {_text("output"), &im__output_image, nullptr},
    {_text("perfil"), &im__input_image, nullptr},
    {_text("render"), &im__input_int, nullptr},
    {_text("dwFlags"), &im__input_int, nullptr},
    {_text("defMotor"), &im__input_int, nullptr},
};

im_function imagecmm_desc = {
    _text("qor_imagecmm"), _text("document imagecmm"),
    im_fn_flags(3), imagecmm_vec,
    int(sizeof(imagecmm_args) / sizeof(imagecmm_args[0])), imagecmm_args
};

// The two strings are handed on in this order by settings_vec, which libvantelcmm_args uses as
// well with strings of another meaning.
im_arg_desc vantel_args[] = {
    {_text("input"), &im__input_image, nullptr},
    {_text("output"), &im__output_image, nullptr},
    {_text("basename"), &im__input_string, nullptr},
    {_text("extraparams"), &im__input_string, nullptr},
};

im_function vantel_desc = {
    _text("qor_vantel"), _text("vantel filter"),
    im_fn_flags(3), settings_vec<qor_vantel>,
    int(sizeof(vantel_args) / sizeof(vantel_args[0])), vantel_args
};

// out is an input string because it names a file. Declared as an output image, the slot would hold
// an image pointer that save_vec then reads as text. The JPEG, PSD and PNG tables follow the same
// pattern.
im_arg_desc vips2tiff_args[] = {
    {_text("in"), &im__input_image, nullptr},
    {_text("out"), &im__input_string, nullptr},
};

im_function vips2tiff_desc = {
    _text("qor_vips2tiff"), _text("convert VIPS image to TIFF file"),
    im_fn_flags(0), save_vec<qor_vips2tiff>,
    int(sizeof(vips2tiff_args) / sizeof(vips2tiff_args[0])), vips2tiff_args
};

im_arg_desc vips2jpeg_args[] = {
    {_text("in"), &im__input_image, nullptr},
    {_text("out"), &im__input_string, nullptr},
};

im_function vips2jpeg_desc = {
    _text("qor_vips2jpeg"), _text("convert VIPS image to JPEG file"),
    im_fn_flags(0), save_vec<qor_vips2jpeg>,
    int(sizeof(vips2jpeg_args) / sizeof(vips2jpeg_args[0])), vips2jpeg_args
};

im_arg_desc vips2psd_args[] = {
    {_text("in"), &im__input_image, nullptr},
    {_text("out"), &im__input_string, nullptr},
};

im_function vips2psd_desc = {
    _text("qor_vips2psd"), _text("convert VIPS image to PSD file"),
    im_fn_flags(0), save_vec<qor_vips2psd>,
    int(sizeof(vips2psd_args) / sizeof(vips2psd_args[0])), vips2psd_args
};

im_arg_desc vips2png_args[] = {
    {_text("in"), &im__input_image, nullptr},
    {_text("out"), &im__input_string, nullptr},
};

im_function vips2png_desc = {
    _text("qor_vips2png"), _text("convert VIPS image to PNG file"),
    im_fn_flags(0), save_vec<qor_vips2png>,
    int(sizeof(vips2png_args) / sizeof(vips2png_args[0])), vips2png_args
};

// Each array is followed by its count. The arrays travel as raw pointers in string slots, so the
// counts are the only bound the operation receives.
im_arg_desc channelnames_args[] = {
    {_text("in"), &im__input_image, nullptr},
    {_text("out"), &im__output_image, nullptr},
    {_text("inknames"), &im__input_string, nullptr},
    {_text("nNames"), &im__input_int, nullptr},
    {_text("inkcolors"), &im__input_string, nullptr},
    {_text("nColors"), &im__input_int, nullptr},
};

im_function channelnames_desc = {
    _text("qor_channelnames"), _text("write channel names"),
    im_fn_flags(0), channelnames_vec,
    int(sizeof(channelnames_args) / sizeof(channelnames_args[0])), channelnames_args
};

// One input and one output image, the shape that convert_vec reads. The other Lab conversion
// tables below have the same two rows, so a further conversion needs just its own table,
// descriptor and list entry.
im_arg_desc LabPS2LabQ_args[] = {
    {_text("in"), &im__input_image, nullptr},
    {_text("out"), &im__output_image, nullptr},
};

im_function LabPS2LabQ_desc = {
    _text("qor_LabPS2LabQ"), _text("write channel names"),
    im_fn_flags(1), convert_vec<qor_LabPS2LabQ>,
    int(sizeof(LabPS2LabQ_args) / sizeof(LabPS2LabQ_args[0])), LabPS2LabQ_args
};

im_arg_desc LabQ2LabPS_args[] = {
    {_text("in"), &im__input_image, nullptr},
    {_text("out"), &im__output_image, nullptr},
};

im_function LabQ2LabPS_desc = {
    _text("qor_LabQ2LabPS"), _text("write channel names"),
    im_fn_flags(1), convert_vec<qor_LabQ2LabPS>,
    int(sizeof(LabQ2LabPS_args) / sizeof(LabQ2LabPS_args[0])), LabQ2LabPS_args
};

im_arg_desc LabPS2LabS_args[] = {
    {_text("in"), &im__input_image, nullptr},
    {_text("out"), &im__output_image, nullptr},
};

im_function LabPS2LabS_desc = {
    _text("qor_LabPS2LabS"), _text("write channel names"),
    im_fn_flags(1), convert_vec<qor_LabPS2LabS>,
    int(sizeof(LabPS2LabS_args) / sizeof(LabPS2LabS_args[0])), LabPS2LabS_args
};

im_arg_desc LabS2LabPS_args[] = {
    {_text("in"), &im__input_image, nullptr},
    {_text("out"), &im__output_image, nullptr},
};

im_function LabS2LabPS_desc = {
    _text("qor_LabS2LabPS"), _text("write channel names"),
    im_fn_flags(1), convert_vec<qor_LabS2LabPS>,
    int(sizeof(LabS2LabPS_args) / sizeof(LabS2LabPS_args[0])), LabS2LabPS_args
};

im_arg_desc Lab2LabQ_args[] = {
    {_text("in"), &im__input_image, nullptr},
    {_text("out"), &im__output_image, nullptr},
};

im_function Lab2LabQ_desc = {
    _text("qor_Lab2LabQ"), _text("write channel names"),
    im_fn_flags(1), convert_vec<qor_Lab2LabQ>,
    int(sizeof(Lab2LabQ_args) / sizeof(Lab2LabQ_args[0])), Lab2LabQ_args
};

im_arg_desc Lab2LabS_args[] = {
    {_text("in"), &im__input_image, nullptr},
    {_text("out"), &im__output_image, nullptr},
};

im_function Lab2LabS_desc = {
    _text("qor_Lab2LabS"), _text("write channel names"),
    im_fn_flags(1), convert_vec<qor_Lab2LabS>,
    int(sizeof(Lab2LabS_args) / sizeof(Lab2LabS_args[0])), Lab2LabS_args
};

im_arg_desc LabQ2LabS_args[] = {
    {_text("in"), &im__input_image, nullptr},
    {_text("out"), &im__output_image, nullptr},
};

im_function LabQ2LabS_desc = {
    _text("qor_LabQ2LabS"), _text("write channel names"),
    im_fn_flags(1), convert_vec<qor_LabQ2LabS>,
    int(sizeof(LabQ2LabS_args) / sizeof(LabQ2LabS_args[0])), LabQ2LabS_args
};

im_arg_desc LabS2Lab_args[] = {
    {_text("in"), &im__input_image, nullptr},
    {_text("out"), &im__output_image, nullptr},
};

im_function LabS2Lab_desc = {
    _text("qor_LabS2Lab"), _text("write channel names"),
    im_fn_flags(1), convert_vec<qor_LabS2Lab>,
    int(sizeof(LabS2Lab_args) / sizeof(LabS2Lab_args[0])), LabS2Lab_args
};

im_arg_desc LabS2LabQ_args[] = {
    {_text("in"), &im__input_image, nullptr},
    {_text("out"), &im__output_image, nullptr},
};

im_function LabS2LabQ_desc = {
    _text("qor_LabS2LabQ"), _text("write channel names"),
    im_fn_flags(1), convert_vec<qor_LabS2LabQ>,
    int(sizeof(LabS2LabQ_args) / sizeof(LabS2LabQ_args[0])), LabS2LabQ_args
};

im_arg_desc coverage_args[] = {
    {_text("in"), &im__input_image, nullptr},
    {_text("amount"), &im__output_double, nullptr},
    {_text("coverage"), &im__output_double, nullptr},
    {_text("histogram"), &im__output_int, nullptr},
};

im_function coverage_desc = {
    _text("qor_coverage"), _text("compute image coverage"),
    im_fn_flags(1), coverage_vec,
    int(sizeof(coverage_args) / sizeof(coverage_args[0])), coverage_args
};

// map uses the integer vector type, so its slot holds a counted object and has to be unwrapped by
// _intVec.
im_arg_desc encoder_args[] = {
    {_text("input"), &im__input_image, nullptr},
    {_text("output"), &im__output_image, nullptr},
    {_text("levels"), &im__input_int, nullptr},
    {_text("depth"), &im__input_int, nullptr},
    {_text("map"), &im__input_intvec, nullptr},
};

im_function encoder_desc = {
    _text("qor_encoder"), _text("encoding filter"),
    im_fn_flags(3), encoder_vec,
    int(sizeof(encoder_args) / sizeof(encoder_args[0])), encoder_args
};

// res is declared as an input because the caller provides the memory; compare_vec passes it as an
// int pointer to be filled.
im_arg_desc compare_args[] = {
    {_text("input 1"), &im__input_image, nullptr},
    {_text("input 2"), &im__input_image, nullptr},
    {_text("res"), &im__input_string, nullptr},
};

im_function compare_desc = {
    _text("qor_compare"), _text("compare 2 images"),
    im_fn_flags(1), compare_vec,
    int(sizeof(compare_args) / sizeof(compare_args[0])), compare_args
};

im_arg_desc compareex_args[] = {
    {_text("input 1"), &im__input_image, nullptr},
    {_text("input 2"), &im__input_image, nullptr},
    {_text("output"), &im__input_image, nullptr},
    {_text("res"), &im__input_string, nullptr},
};

im_function compareex_desc = {
    _text("qor_compareex"), _text("compare 2 images"),
    im_fn_flags(1), compareex_vec,
    int(sizeof(compareex_args) / sizeof(compareex_args[0])), compareex_args
};

// The output is last, in slot 3, because _pdfName reads file, settings and page from slots 0 to 2
// of the same vector.
im_arg_desc pdf2vips_args[] = {
    {_text("pdffile"), &im__input_string, nullptr},
    {_text("xmlSettings"), &im__input_string, nullptr},
    {_text("pageIndex"), &im__input_int, nullptr},
    {_text("out"), &im__output_image, nullptr},
};

im_function pdf2vips_desc = {
    _text("qor_pdf2vips"), _text("convert PDF file to VIPS image"),
    im_fn_flags(0), pdf2vips_vec,
    int(sizeof(pdf2vips_args) / sizeof(pdf2vips_args[0])), pdf2vips_args
};

// Settings and variables are two separate strings in slots 2 and 3, passed on unchanged by
// settings_vec.
im_arg_desc libvantelcmm_args[] = {
    {_text("input"), &im__input_image, nullptr},
    {_text("output"), &im__output_image, nullptr},
    {_text("xmlsettings"), &im__input_string, nullptr},
    {_text("xmlvariables"), &im__input_string, nullptr},
};

im_function libvantelcmm_desc = {
    _text("qor_libvantelcmm"), _text("libvantelcmm filter"),
    im_fn_flags(3), settings_vec<qor_libvantelcmm>,
    int(sizeof(libvantelcmm_args) / sizeof(libvantelcmm_args[0])), libvantelcmm_args
};

// x and y are single ints here. insert_many_args uses vectors in their place, which is why that
// operation needs a dispatcher of its own.
im_arg_desc insert_args[] = {
    {_text("input"), &im__input_image, nullptr},
    {_text("image"), &im__input_image, nullptr},
    {_text("output"), &im__output_image, nullptr},
    {_text("x"), &im__input_int, nullptr},
    {_text("y"), &im__input_int, nullptr},
};

im_function insert_desc = {
    _text("qor_insert"), _text("insert a image"),
    im_fn_flags(1), insert_vec<qor_insert>,
    int(sizeof(insert_args) / sizeof(insert_args[0])), insert_args
};

// image, x and y are counted vectors, and n says how many of their entries to use. insert_many_vec
// relies on the vector types for its length check, so plain pointers would not do here.
im_arg_desc insert_many_args[] = {
    {_text("input"), &im__input_image, nullptr},
    {_text("image"), &im__input_imagevec, nullptr},
    {_text("output"), &im__output_image, nullptr},
    {_text("x"), &im__input_intvec, nullptr},
    {_text("y"), &im__input_intvec, nullptr},
    {_text("n"), &im__input_int, nullptr},
};

im_function insert_many_desc = {
    _text("qor_insert_many"), _text("insert some images"),
    im_fn_flags(1), insert_many_vec,
    int(sizeof(insert_many_args) / sizeof(insert_many_args[0])), insert_many_args
};

// Identical in layout to insert_args, so both entries can use insert_vec with a different
// operation.
im_arg_desc insert_noexpand_args[] = {
    {_text("input"), &im__input_image, nullptr},
    {_text("image"), &im__input_image, nullptr},
    {_text("output"), &im__output_image, nullptr},
    {_text("x"), &im__input_int, nullptr},
    {_text("y"), &im__input_int, nullptr},
};

im_function insert_noexpand_desc = {
    _text("qor_insert_noexpand"), _text("insert a image with noexpand"),
    im_fn_flags(1), insert_vec<qor_insert_noexpand>,
    int(sizeof(insert_noexpand_args) / sizeof(insert_noexpand_args[0])), insert_noexpand_args
};

im_arg_desc jpeg2vips_args[] = {
    {_text("in"), &im__input_string, nullptr},
    {_text("out"), &im__output_image, nullptr},
};

im_function jpeg2vips_desc = {
    _text("qor_jpeg2vips"), _text("convert JPEG file to VIPS image"),
    im_fn_flags(0), load_vec<qor_jpeg2vips>,
    int(sizeof(jpeg2vips_args) / sizeof(jpeg2vips_args[0])), jpeg2vips_args
};

// startBand and nBands form a start and a length, read in that order from slots 2 and 3.
im_arg_desc invert_args[] = {
    {_text("input"), &im__input_image, nullptr},
    {_text("output"), &im__output_image, nullptr},
    {_text("startBand"), &im__input_int, nullptr},
    {_text("nBands"), &im__input_int, nullptr},
};

im_function invert_desc = {
    _text("qor_invert"), _text("invert some image bands"),
    im_fn_flags(1), invert_vec,
    int(sizeof(invert_args) / sizeof(invert_args[0])), invert_args
};

// order is a pointer to ints in a string slot, and bands follows as an ordinary int.
im_arg_desc bandorder_args[] = {
    {_text("input"), &im__input_image, nullptr},
    {_text("output"), &im__output_image, nullptr},
    {_text("order"), &im__input_string, nullptr},
    {_text("bands"), &im__input_int, nullptr},
};

im_function bandorder_desc = {
    _text("qor_bandorder"), _text("sort some image bands"),
    im_fn_flags(1), bandorder_vec,
    int(sizeof(bandorder_args) / sizeof(bandorder_args[0])), bandorder_args
};

im_arg_desc calculatechannel_args[] = {
    {_text("input1"), &im__input_image, nullptr},
    {_text("input2"), &im__input_image, nullptr},
    {_text("output"), &im__output_image, nullptr},
    {_text("channel1"), &im__input_int, nullptr},
    {_text("channel1"), &im__input_int, nullptr},
    {_text("channelout"), &im__input_int, nullptr},
    {_text("method"), &im__input_int, nullptr},
};

im_function calculatechannel_desc = {
    _text("qor_calculatechannel"), _text("calculate two image bands"),
    im_fn_flags(1), calculate_vec<qor_calculatechannel>,
    int(sizeof(calculatechannel_args) / sizeof(calculatechannel_args[0])), calculatechannel_args
};

im_arg_desc calculateall_args[] = {
    {_text("input1"), &im__input_image, nullptr},
    {_text("input2"), &im__input_image, nullptr},
    {_text("output"), &im__output_image, nullptr},
    {_text("channel1"), &im__input_int, nullptr},
    {_text("channel1"), &im__input_int, nullptr},
    {_text("channelout"), &im__input_int, nullptr},
    {_text("method"), &im__input_int, nullptr},
};

im_function calculateall_desc = {
    _text("qor_calculateall"), _text("calculate two image bands"),
    im_fn_flags(1), calculate_vec<qor_calculateall>,
    int(sizeof(calculateall_args) / sizeof(calculateall_args[0])), calculateall_args
};

// texturevec brings its own count, so there is no separate row for it. paramsvec is a raw pointer,
// while modelpath next to it is real text although both have the same declared type.
im_arg_desc virtualvision_args[] = {
    {_text("input"), &im__input_image, nullptr},
    {_text("output"), &im__output_image, nullptr},
    {_text("texturevec"), &im__input_imagevec, nullptr},
    {_text("paramsvec"), &im__input_string, nullptr},
    {_text("modelpath"), &im__input_string, nullptr},
    {_text("originalRes"), &im__input_double, nullptr},
    {_text("originalXSize"), &im__input_int, nullptr},
    {_text("originalYSize"), &im__input_int, nullptr},
    {_text("factor"), &im__input_double, nullptr},
    {_text("offsetX"), &im__input_double, nullptr},
    {_text("offsetY"), &im__input_double, nullptr},
    {_text("flags"), &im__input_int, nullptr},
};

im_function virtualvision_desc = {
    _text("qor_virtualvision"), _text("virtualvision simulation"),
    im_fn_flags(3), virtualvision_vec,
    int(sizeof(virtualvision_args) / sizeof(virtualvision_args[0])), virtualvision_args
};

// colorationPath is text, and the ints for index, flags, depth and engine occupy slots 3 to 6.
im_arg_desc coloration_args[] = {
    {_text("input"), &im__input_image, nullptr},
    {_text("output"), &im__output_image, nullptr},
    {_text("colorationPath"), &im__input_string, nullptr},
    {_text("index"), &im__input_int, nullptr},
    {_text("flags"), &im__input_int, nullptr},
    {_text("outDepth"), &im__input_int, nullptr},
    {_text("defEngine"), &im__input_int, nullptr},
};

im_function coloration_desc = {
    _text("qor_coloration"), _text("document coloration extended"),
    im_fn_flags(3), coloration_vec,
    int(sizeof(coloration_args) / sizeof(coloration_args[0])), coloration_args
};

// Four pointers in slots 2 to 5, then the size that belongs to the last of them. Only the profile
// has a size row, so the length of the other blocks must follow from their own content.
im_arg_desc colorationex_args[] = {
    {_text("input"), &im__input_image, nullptr},
    {_text("output"), &im__output_image, nullptr},
    {_text("colorationFilter"), &im__input_string, nullptr},
    {_text("colorationData"), &im__input_string, nullptr},
    {_text("schemeData"), &im__input_string, nullptr},
    {_text("profileData"), &im__input_string, nullptr},
    {_text("profileSize"), &im__input_int, nullptr},
    {_text("outType"), &im__input_int, nullptr},
    {_text("outDepth"), &im__input_int, nullptr},
    {_text("defEngine"), &im__input_int, nullptr},
};

im_function colorationex_desc = {
    _text("qor_colorationex"), _text("document coloration extended"),
    im_fn_flags(3), colorationex_vec,
    int(sizeof(colorationex_args) / sizeof(colorationex_args[0])), colorationex_args
};

// filename is text, whereas pInitSt is a pointer in a slot of the same declared type; only
// nscmm_vec shows the difference.
im_arg_desc nscmm_args[] = {
    {_text("input"), &im__input_image, nullptr},
    {_text("output"), &im__output_image, nullptr},
    {_text("filename"), &im__input_string, nullptr},
    {_text("flags"), &im__input_int, nullptr},
    {_text("pInitSt"), &im__input_string, nullptr},
};

im_function nscmm_desc = {
    _text("qor_nscmm"), _text("Rip CMM engine"),
    im_fn_flags(3), nscmm_vec,
    int(sizeof(nscmm_args) / sizeof(nscmm_args[0])), nscmm_args
};

// The output is in slot 0. fMap, the last row, is passed on as a raw pointer.
im_arg_desc text_args[] = {
    {_text("out"), &im__output_image, nullptr},
    {_text("text"), &im__input_string, nullptr},
    {_text("font"), &im__input_string, nullptr},
    {_text("width"), &im__input_int, nullptr},
    {_text("alignment"), &im__input_int, nullptr},
    {_text("dpiX"), &im__input_double, nullptr},
    {_text("dpiY"), &im__input_double, nullptr},
    {_text("fMap"), &im__input_string, nullptr},
};

im_function text_desc = {
    _text("qor_text"), _text("generate text image"),
    im_fn_flags(1), text_vec,
    int(sizeof(text_args) / sizeof(text_args[0])), text_args
};

// The requested depth is in bits per sample. qor_bpc refuses values it has no branch for, so the
// table needs no range of its own.
im_arg_desc bpc_args[] = {
    {_text("input"), &im__input_image, nullptr},
    {_text("output"), &im__output_image, nullptr},
    {_text("depth"), &im__input_int, nullptr},
};

im_function bpc_desc = {
    _text("qor_bpc"), _text("change image bpc"),
    im_fn_flags(1), bpc_vec,
    int(sizeof(bpc_args) / sizeof(bpc_args[0])), bpc_args
};

// paramsnum comes before the array it counts. The array is a block of hslTrnsParams records
// carried in a string slot.
im_arg_desc hsl_args[] = {
    {_text("input"), &im__input_image, nullptr},
    {_text("output"), &im__output_image, nullptr},
    {_text("paramsnum"), &im__input_int, nullptr},
    {_text("paramsvec"), &im__input_string, nullptr},
};

im_function hsl_desc = {
    _text("qor_hsl"), _text("change image hsl"),
    im_fn_flags(1), hsl_vec,
    int(sizeof(hsl_args) / sizeof(hsl_args[0])), hsl_args
};

im_arg_desc replacecolor_args[] = {
    {_text("input"), &im__input_image, nullptr},
    {_text("output"), &im__output_image, nullptr},
    {_text("paramsnum"), &im__input_int, nullptr},
    {_text("paramsvec"), &im__input_string, nullptr},
};

im_function replacecolor_desc = {
    _text("qor_replacecolor"), _text("change image replacecolor"),
    im_fn_flags(1), replacecolor_vec,
    int(sizeof(replacecolor_args) / sizeof(replacecolor_args[0])), replacecolor_args
};

// The factors are reductions: 2.0 halves the size. They may differ per axis and need not be whole
// numbers.
im_arg_desc shrink_args[] = {
    {_text("input"), &im__input_image, nullptr},
    {_text("output"), &im__output_image, nullptr},
    {_text("factorX"), &im__input_double, nullptr},
    {_text("factorY"), &im__input_double, nullptr},
};

im_function shrink_desc = {
    _text("qor_shrink"), _text("document expansion"),
    im_fn_flags(3), shrink_vec,
    int(sizeof(shrink_args) / sizeof(shrink_args[0])), shrink_args
};

im_arg_desc posterize_args[] = {
    {_text("input"), &im__input_image, nullptr},
    {_text("output"), &im__output_image, nullptr},
    {_text("levels"), &im__input_double, nullptr},
};

im_function posterize_desc = {
    _text("qor_posterize"), _text("change image posterize"),
    im_fn_flags(1), posterize_vec,
    int(sizeof(posterize_args) / sizeof(posterize_args[0])), posterize_args
};

// All three numbers are ints and are read by cache_vec in this order.
im_arg_desc cache_args[] = {
    {_text("input"), &im__input_image, nullptr},
    {_text("output"), &im__output_image, nullptr},
    {_text("width"), &im__input_int, nullptr},
    {_text("height"), &im__input_int, nullptr},
    {_text("tiles"), &im__input_int, nullptr},
};

im_function cache_desc = {
    _text("qor_cache"), _text("intermediate cache"),
    im_fn_flags(1), cache_vec,
    int(sizeof(cache_args) / sizeof(cache_args[0])), cache_args
};

// The created image is in slot 0 and the text in slot 1; frame and size follow as ints.
im_arg_desc qrencode_args[] = {
    {_text("out"), &im__output_image, nullptr},
    {_text("text"), &im__input_string, nullptr},
    {_text("frame"), &im__input_int, nullptr},
    {_text("size"), &im__input_int, nullptr},
};

im_function qrencode_desc = {
    _text("qor_qrencode"), _text("QR code"),
    im_fn_flags(3), qrencode_vec,
    int(sizeof(qrencode_args) / sizeof(qrencode_args[0])), qrencode_args
};

// Has no output image. The results go through the pointers declared as strings, whose memory the
// caller must provide before the call.
im_arg_desc quantizer_args[] = {
    {_text("input"), &im__input_image, nullptr},
    {_text("numColors"), &im__input_string, nullptr},
    {_text("numColorBits"), &im__input_int, nullptr},
    {_text("outBuffer"), &im__input_string, nullptr},
    {_text("outSizeBuffer"), &im__input_string, nullptr},
};

im_function quantizer_desc = {
    _text("qor_quantizer"), _text("color quantification"),
    im_fn_flags(3), quantizer_vec,
    int(sizeof(quantizer_args) / sizeof(quantizer_args[0])), quantizer_args
};

// Both settings are ints, so a fractional limit cannot be passed.
im_arg_desc inklimit_args[] = {
    {_text("input"), &im__input_image, nullptr},
    {_text("output"), &im__output_image, nullptr},
    {_text("inklimit"), &im__input_int, nullptr},
    {_text("lockedchannel"), &im__input_int, nullptr},
};

im_function inklimit_desc = {
    _text("qor_inklimit"), _text("Ink limit"),
    im_fn_flags(3), inklimit_vec,
    int(sizeof(inklimit_args) / sizeof(inklimit_args[0])), inklimit_args
};

// profile is real text here, unlike the profile blocks of other tables, and interpretation is a
// number.
im_arg_desc profileconvert_args[] = {
    {_text("input"), &im__input_image, nullptr},
    {_text("output"), &im__output_image, nullptr},
    {_text("profile"), &im__input_string, nullptr},
    {_text("interpretation"), &im__input_int, nullptr},
};

im_function profileconvert_desc = {
    _text("qor_profileconvert"), _text("convert to a profile or an interpretation"),
    im_fn_flags(3), profileconvert_vec,
    int(sizeof(profileconvert_args) / sizeof(profileconvert_args[0])), profileconvert_args
};

// The list the package publishes. An operation with a descriptor but no entry here cannot be found
// through the package, so adding one takes a dispatcher, an argument table, a descriptor and a
// line in this list.
im_function* g_conversionTable[] = {
    &halftone_m_desc,
    &rapport_desc,
    &expand_desc,
    &white_desc,
    &psd2vips_desc,
    &colorsampler_desc,
    &colorspecial_desc,
    &colorspecial2_desc,
    &colorspecial3_desc,
    &colorsamplerex_desc,
    &colorspecialex_desc,
    &colorlayout_desc,
    &colorlayoutex_desc,
    &masklayout_desc,
    &whiteRgb_desc,
    &whiteLab_desc,
    &whiteCmyk_desc,
    &whiteBW_desc,
    &profilecmm_desc,
    &profilescmm_desc,
    &assigncmm_desc,
    &imagecmm_desc,
    &vantel_desc,
    &vips2tiff_desc,
    &vips2jpeg_desc,
    &vips2psd_desc,
    &vips2png_desc,
    &channelnames_desc,
    &LabPS2LabQ_desc,
    &LabQ2LabPS_desc,
    &LabPS2LabS_desc,
    &LabS2LabPS_desc,
    &Lab2LabQ_desc,
    &Lab2LabS_desc,
    &LabQ2LabS_desc,
    &LabS2Lab_desc,
    &LabS2LabQ_desc,
    &coverage_desc,
    &encoder_desc,
    &compare_desc,
    &compareex_desc,
    &pdf2vips_desc,
    &libvantelcmm_desc,
    &insert_desc,
    &insert_many_desc,
    &insert_noexpand_desc,
    &jpeg2vips_desc,
    &invert_desc,
    &bandorder_desc,
    &calculatechannel_desc,
    &calculateall_desc,
    &virtualvision_desc,
    &coloration_desc,
    &colorationex_desc,
    &nscmm_desc,
    &text_desc,
    &bpc_desc,
    &hsl_desc,
    &replacecolor_desc,
    &shrink_desc,
    &posterize_desc,
    &cache_desc,
    &qrencode_desc,
    &quantizer_desc,
    &inklimit_desc,
    &profileconvert_desc,
};

} // namespace

// Stands outside the unnamed namespace so that other files can refer to it; everything it points
// to stays private to this one. _text is not constexpr, so the tables may be filled during dynamic
// initialization, and static initializers elsewhere should not rely on their contents.
im_package qor_conversion_package = {
    _text("conversion"),
    int(sizeof(g_conversionTable) / sizeof(g_conversionTable[0])),
    g_conversionTable
};
