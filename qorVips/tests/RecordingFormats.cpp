// RecordingFormats.cpp (qorVips tests)

#include "RecordingFormats.h"

#include <vips/vips.h>

#include <mutex>
#include <vector>

namespace
{

// The values also index the counts array in _classInit, so a new kind needs a larger array there,
// a slot array in Recording and a case in the switch.
enum Kind { kInt, kBool, kDouble, kString };

struct Argument
{
    const char* name;
    Kind kind;
};

// Describes one class to register. The fields isA, bands and type serve the loaders; savers leave
// isA null and bands 0.
struct Spec
{
    const char* typeName;
    const char* nickname;
    bool save;
    std::vector<const char*> suffixes;
    std::vector<Argument> arguments;
    gboolean (*isA)(const char*);
    int bands;
    VipsInterpretation type;
};

// Instance storage: a slot per argument of each kind.
struct Recording
{
    // GObject needs the parent instance at offset 0. The union makes room for either parent, so
    // loaders and savers can share one layout for the slots that follow.
    union
    {
        VipsForeignLoad load;
        VipsForeignSave save;
    } parent;
    char* filename;
    // Each array holds 16 slots, and _classInit does not check the limit, so a Spec may list at
    // most 16 arguments of one kind.
    int ints[16];
    gboolean bools[16];
    double doubles[16];
    char* strings[16];
};

// Guards g_last, since libvips may run operations on several threads.
std::mutex g_mutex;
RecordedCall g_last;

bool _suffix(const char* filename, const char* suffix)
{
    return vips_iscasepostfix(filename, suffix);
}

gboolean _isTiff(const char* f) { return _suffix(f, ".tif") || _suffix(f, ".tiff"); }
gboolean _isJpeg(const char* f) { return _suffix(f, ".jpg") || _suffix(f, ".jpeg"); }
gboolean _isPsd(const char* f) { return _suffix(f, ".psd") || _suffix(f, ".psb"); }
gboolean _isPdf(const char* f) { return _suffix(f, ".pdf"); }

// GLib keeps pointers to these entries as class data, so the table must live as long as the
// process.
const Spec kSpecs[] = {
    {"QorTestLoadTiff", "qortiffload", false, {".tif", ".tiff"}, {{"page", kInt}}, _isTiff, 1,
     VIPS_INTERPRETATION_B_W},
    {"QorTestLoadJpeg", "qorjpegload", false, {".jpg", ".jpeg"},
     {{"shrink", kInt}, {"fail", kBool}}, _isJpeg, 3, VIPS_INTERPRETATION_sRGB},
    {"QorTestLoadPsd", "psdload", false, {".psd", ".psb"}, {}, _isPsd, 3,
     VIPS_INTERPRETATION_sRGB},
    {"QorTestLoadPdf", "qorpdfload", false, {".pdf"},
     {{"page", kInt}, {"xmlSettings", kString}}, _isPdf, 5, VIPS_INTERPRETATION_CMYK},
    {"QorTestSaveTiff", "qortiffsave", true, {".tif", ".tiff"},
     {{"compression", kInt}, {"Q", kInt}, {"predictor", kInt}, {"tile", kBool},
      {"tile_width", kInt}, {"tile_height", kInt}, {"pyramid", kBool}, {"bpc", kInt},
      {"resunit", kInt}, {"xres", kDouble}, {"yres", kDouble}, {"bigtiff", kBool},
      {"split", kBool}, {"desc", kString}, {"photometric", kInt}}, nullptr, 0,
     VIPS_INTERPRETATION_MULTIBAND},
    {"QorTestSavePsd", "qorpsdsave", true, {".psd", ".psb"},
     {{"xres", kDouble}, {"yres", kDouble}}, nullptr, 0, VIPS_INTERPRETATION_MULTIBAND},
};

// Finds the entry by the runtime type name. Callers use the result unchecked, which holds because
// the hooks are installed just on classes registered from kSpecs.
const Spec* _spec(const void* object)
{
    const char* name = G_OBJECT_TYPE_NAME(object);
    for (const Spec& s : kSpecs)
        if (g_str_equal(name, s.typeName))
            return &s;
    return nullptr;
}

// Reads the arguments back through their GObject properties, so those the caller left out are
// recorded too, with their defaults. "filename" is added by hand because _classInit installs it
// outside the argument lists.
void _record(VipsObject* object)
{
    const Spec* spec = _spec(object);
    RecordedCall call;
    call.nickname = spec->nickname;
    std::vector<const char*> names = {"filename"};
    for (const Argument& a : spec->arguments)
        names.push_back(a.name);
    for (const char* name : names) {
        GValue value = G_VALUE_INIT;
        GParamSpec* pspec = g_object_class_find_property(G_OBJECT_GET_CLASS(object), name);
        g_value_init(&value, G_PARAM_SPEC_VALUE_TYPE(pspec));
        g_object_get_property(G_OBJECT(object), name, &value);
        // Strings are copied directly because g_strdup_value_contents would put quotes around
        // them. A null string is recorded as "(null)".
        gchar* text = G_VALUE_HOLDS_STRING(&value)
            ? g_strdup(g_value_get_string(&value) ? g_value_get_string(&value) : "(null)")
            : g_strdup_value_contents(&value);
        call.arguments[name] = text;
        g_free(text);
        g_value_unset(&value);
    }
    // The record is built before the lock is taken, so the mutex is held for the assignment alone.
    std::lock_guard<std::mutex> lock(g_mutex);
    g_last = call;
}

// Starts from the object's own class, so it gives the libvips parent as long as nothing derives
// from the recording classes. In a subclass it would return the recording class, and _saveBuild
// would call itself.
GObjectClass* _parentOf(VipsObject* object)
{
    return G_OBJECT_CLASS(g_type_class_peek_parent(G_OBJECT_GET_CLASS(object)));
}

// The parent build runs first, since it checks and sets up the arguments; a call it rejects is not
// recorded. No pixels are encoded and no file is written.
int _saveBuild(VipsObject* object)
{
    if (VIPS_OBJECT_CLASS(_parentOf(object))->build(object))
        return -1;
    _record(object);
    return 0;
}

// Recording happens here and not in _load, because libvips reads the header on opening but fetches
// pixels when they are needed. A call whose pixels are not used is recorded as well.
int _header(VipsForeignLoad* load)
{
    const Spec* spec = _spec(load);
    vips_image_init_fields(load->out, 2, 2, spec->bands, VIPS_FORMAT_UCHAR, VIPS_CODING_NONE,
                           spec->type, 1, 1);
    _record(VIPS_OBJECT(load));
    return 0;
}

// The band count must agree with what _header announced. The local reference to the black image is
// dropped whether the write succeeds or fails.
int _load(VipsForeignLoad* load)
{
    VipsImage* black = nullptr;
    if (vips_black(&black, 2, 2, "bands", _spec(load)->bands, nullptr))
        return -1;
    const int result = vips_image_write(black, load->real);
    g_object_unref(black);
    return result;
}

// Maps each band format to itself, in the order of VipsBandFormat, so that a saver receives its
// input without a cast.
VipsBandFormat kSameFormat[VIPS_FORMAT_LAST] = {
    VIPS_FORMAT_UCHAR, VIPS_FORMAT_CHAR, VIPS_FORMAT_USHORT, VIPS_FORMAT_SHORT,
    VIPS_FORMAT_UINT, VIPS_FORMAT_INT, VIPS_FORMAT_FLOAT, VIPS_FORMAT_COMPLEX,
    VIPS_FORMAT_DOUBLE, VIPS_FORMAT_DPCOMPLEX};

// GLib runs this once per class, when the class is first needed, and passes the Spec given at
// registration.
void _classInit(gpointer klass, gpointer data)
{
    const Spec* spec = static_cast<const Spec*>(data);
    auto* gobject = G_OBJECT_CLASS(klass);
    auto* object = VIPS_OBJECT_CLASS(klass);
    auto* foreign = reinterpret_cast<VipsForeignClass*>(klass);
    // The accessors must be in place before the arguments are installed, because GObject refuses a
    // property whose class has no setter or getter.
    gobject->set_property = vips_object_set_property;
    gobject->get_property = vips_object_get_property;
    object->nickname = spec->nickname;
    object->description = "recording stand-in";
    foreign->priority = 1000;
    // libvips keeps the pointer to the null-terminated suffix array, so the lists are static. When
    // the outer vector grows, the inner vectors are moved and keep their buffers, so earlier
    // pointers stay valid.
    static std::vector<std::vector<const char*>> suffixLists;
    std::vector<const char*> suffixes = spec->suffixes;
    suffixes.push_back(nullptr);
    suffixLists.push_back(suffixes);
    foreign->suffs = suffixLists.back().data();

    VIPS_ARG_STRING(klass, "filename", 1, "Filename", "File", VIPS_ARGUMENT_REQUIRED_INPUT,
                    G_STRUCT_OFFSET(Recording, filename), nullptr);
    int counts[4] = {0, 0, 0, 0};
    int priority = 10;
    for (const Argument& a : spec->arguments) {
        // Slots are counted per kind, while the priority counts across kinds. For "tile_width" of
        // the TIFF saver, three ints came before, so it uses ints[3]; it is the fifth argument, so
        // its priority is 14.
        const int i = counts[a.kind]++;
        switch (a.kind) {
        case kInt:
            VIPS_ARG_INT(klass, a.name, priority++, a.name, a.name, VIPS_ARGUMENT_OPTIONAL_INPUT,
                         G_STRUCT_OFFSET(Recording, ints) + i * sizeof(int), -1000000, 1000000,
                         0);
            break;
        case kBool:
            VIPS_ARG_BOOL(klass, a.name, priority++, a.name, a.name,
                          VIPS_ARGUMENT_OPTIONAL_INPUT,
                          G_STRUCT_OFFSET(Recording, bools) + i * sizeof(gboolean), FALSE);
            break;
        case kDouble:
            VIPS_ARG_DOUBLE(klass, a.name, priority++, a.name, a.name,
                            VIPS_ARGUMENT_OPTIONAL_INPUT,
                            G_STRUCT_OFFSET(Recording, doubles) + i * sizeof(double), -1e9, 1e9,
                            0);
            break;
        case kString:
            VIPS_ARG_STRING(klass, a.name, priority++, a.name, a.name,
                            VIPS_ARGUMENT_OPTIONAL_INPUT,
                            G_STRUCT_OFFSET(Recording, strings) + i * sizeof(char*), nullptr);
            break;
        }
    }
    // Savers leave here: the load fields below belong to a different class structure and would
    // overwrite part of the save class.
    if (spec->save) {
        auto* save = reinterpret_cast<VipsForeignSaveClass*>(klass);
        object->build = _saveBuild;
        save->saveable = VIPS_SAVEABLE_ANY;
        save->format_table = kSameFormat;
        return;
    }
    auto* load = reinterpret_cast<VipsForeignLoadClass*>(klass);
    load->is_a = spec->isA;
    load->header = _header;
    load->load = _load;
}

} // namespace

// A type name can be registered once per process, so repeated calls from different tests must do
// nothing.
void registerRecordingFormats()
{
    static std::once_flag once;
    std::call_once(once, [] {
        for (const Spec& spec : kSpecs) {
            GTypeInfo info = {};
            const GType parent = spec.save ? vips_foreign_save_get_type()
                                           : vips_foreign_load_get_type();
            GTypeQuery query;
            // The classes add no class members, so the class size is taken from the parent. The
            // instance size is that of Recording, whose union covers both parents.
            g_type_query(parent, &query);
            info.class_size = guint16(query.class_size);
            info.class_init = _classInit;
            info.class_data = &spec;
            info.instance_size = guint16(sizeof(Recording));
            g_type_register_static(parent, spec.typeName, &info, GTypeFlags(0));
        }
    });
}

// Reading and clearing happen under one lock, so a call cannot be lost between them. An empty
// nickname means that nothing was recorded since the last take.
RecordedCall takeRecordedCall()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    RecordedCall call = g_last;
    g_last = RecordedCall();
    return call;
}
