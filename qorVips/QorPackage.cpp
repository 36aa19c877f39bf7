// QorPackage.cpp (qorVips)

#include "QorPackage.h"

#include <cstring>

// Keeps a linked list of operation packages and runs one operation by name from an array of
// strings. Registration puts a package at the head of the list, and the lookups by function or
// package name walk it from there until a callback returns something non-null. A run finds the
// function, allocates its argument slots, fills them from the strings, calls the dispatch
// function, then prints and records history before destroying the arguments and freeing the slots.
// The version, region, blob and drawing functions at the end are thin calls into libvips.
GSList* qor_plugin_list = nullptr;

namespace
{

constexpr unsigned int g_maxOperations = 10000;

// The runner's one argument array: qor_run_command must not run on two threads at once.
im_object g_runArguments[IM_MAX_ARGS];

void _notFound(const char* domain, const char* name)
{
    vips_error(domain, "\"%s\" not found", name);
}

bool _isOutput(const im_arg_desc& arg)
{
    return arg.desc->flags & IM_TYPE_OUTPUT;
}

bool _isImage(const im_arg_desc& arg)
{
    return std::strcmp(arg.desc->type, IM_TYPE_IMAGE) == 0;
}

int _freeRegion(void* region, void*)
{
    return qor_region_free(static_cast<VipsRegion*>(region));
}

// Used when a run fails part-way: slots that are still null were never filled and are skipped, and
// results of the destroy calls are ignored because the run already returns -1.
void _destroyArguments(im_function* fn, im_object* vargv)
{
    for (int i = 0; i < fn->argc; ++i)
        if (vargv[i] && fn->argv[i].desc->dest)
            fn->argv[i].desc->dest(vargv[i]);
}

// Step by step as libvips' own runner: build, keep inputs open, call, print, history.
int _buildArguments(im_function* fn, im_object* vargv, char** argv)
{
    // next counts strings and i counts arguments; they drift apart because types without
    // IM_TYPE_ARG take no string. With an input image, an output double and a constant, argv
    // supplies two strings for three arguments.
    int next = 0;
    for (int i = 0; i < fn->argc; ++i) {
        im_type_desc* type = fn->argv[i].desc;
        if (type->flags & IM_TYPE_ARG) {
            // argv must end with a null pointer: that terminator is how both a missing and a
            // surplus string are detected, since argc is not passed in.
            if (!argv[next]) {
                vips_error("im_run_command", "%s", "too few arguments");
                return -1;
            }
            if (type->init && type->init(&vargv[i], argv[next]))
                return -1;
            ++next;
        }
        else if (type->init && type->init(&vargv[i], const_cast<char*>("no arg"))) {
            return -1;
        }
    }
    if (argv[next]) {
        vips_error("im_run_command", "%s", "too many arguments");
        return -1;
    }
    return 0;
}

int _holdInputs(im_function* fn, im_object* vargv)
{
    // Only functions flagged IM_FN_PIO compute pixels on demand after the call returns, so only
    // they need their inputs kept.
    if (!(fn->flags & IM_FN_PIO))
        return 0;
    for (int i = 0; i < fn->argc; ++i) {
        if (!_isOutput(fn->argv[i]) || !_isImage(fn->argv[i]))
            continue;
        auto* out = static_cast<VipsImage*>(vargv[i]);
        for (int j = 0; j < fn->argc; ++j) {
            if (_isOutput(fn->argv[j]) || !_isImage(fn->argv[j]))
                continue;
            // A region holds a reference on its image, so each input stays alive until the output
            // closes and the callback frees the region. Two input images and one output image give
            // two regions.
            VipsRegion* region = qor_region_create(static_cast<VipsImage*>(vargv[j]));
            if (!region)
                return -1;
            if (im_add_close_callback(out, _freeRegion, region, nullptr)) {
                // The callback was not installed, so nothing else would free this region.
                qor_region_free(region);
                return -1;
            }
        }
    }
    return 0;
}

int _finishArguments(im_function* fn, im_object* vargv, const char* name, int argc, char** argv)
{
    // Printing comes before the history, and the first failure in either loop ends the run with
    // -1.
    for (int i = 0; i < fn->argc; ++i)
        if (vargv[i] && fn->argv[i].print && fn->argv[i].print(vargv[i]))
            return -1;
    for (int i = 0; i < fn->argc; ++i)
        if (_isOutput(fn->argv[i]) && _isImage(fn->argv[i]) &&
            vips_image_history_args(static_cast<VipsImage*>(vargv[i]), name, argc, argv))
            return -1;
    return 0;
}

} // namespace

im_package* qor_register_package(const char* name, im_package* package)
{
    // The entry must come from vips_malloc and its name from vips_strdup, because
    // qor_close_plugins releases both with vips_free.
    auto* plugin = static_cast<qor_plugin*>(vips_malloc(nullptr, sizeof(qor_plugin)));
    if (!plugin)
        return nullptr;
    plugin->module = nullptr;
    plugin->name = nullptr;
    plugin->pack = package;
    qor_plugin_list = g_slist_prepend(qor_plugin_list, plugin);
    if (!(plugin->name = vips_strdup(nullptr, name ? name : "")))
        return nullptr;
    // The cast to unsigned makes one comparison cover both ends: a count of -1 becomes 4294967295
    // and is refused like 10001.
    if (!package->name || static_cast<unsigned int>(package->nfuncs) > g_maxOperations) {
        vips_error("plugin", "corrupted package table in plugin \"%s\"", plugin->name);
        return nullptr;
    }
    return package;
}

im_package* qor_load_plugin(const char* name)
{
    return qor_register_package(name, &qor_conversion_package);
}

int qor_load_plugins(const char* fmt, ...)
{
    return -1;
}

int qor_close_plugins(void)
{
    // The head is read afresh on each pass because the entry is unlinked before it is freed. An
    // entry with a module stops the loop and stays on the list with those behind it.
    while (qor_plugin_list) {
        auto* plugin = static_cast<qor_plugin*>(qor_plugin_list->data);
        if (plugin->module) {
            vips_error("plugin", "unable to close plugin \"%s\"",
                       plugin->name ? plugin->name : "<unknown>");
            return -1;
        }
        vips_free(plugin->name);
        plugin->name = nullptr;
        plugin->pack = nullptr;
        qor_plugin_list = g_slist_remove(qor_plugin_list, plugin);
        vips_free(plugin);
    }
    return 0;
}

void* qor_map_packages(qor_package_map_fn fn, void* user)
{
    // The first non-null result ends the walk, so when two packages share a name the one
    // registered last is found.
    for (GSList* p = qor_plugin_list; p; p = p->next)
        if (void* result = fn(static_cast<qor_plugin*>(p->data)->pack, user))
            return result;
    return nullptr;
}

im_function* qor_search_package(im_package* package, const char* name)
{
    for (int i = 0; package && i < package->nfuncs; ++i)
        if (std::strcmp(package->table[i]->name, name) == 0)
            return package->table[i];
    return nullptr;
}

im_function* qor_find_function(const char* name)
{
    // A lambda without captures converts to the plain function pointer the walk expects; the name
    // travels through the void* argument.
    auto search = [](im_package* package, void* name) -> void* {
        return qor_search_package(package, static_cast<const char*>(name));
    };
    auto* fn = static_cast<im_function*>(qor_map_packages(search, const_cast<char*>(name)));
    if (!fn)
        _notFound("im_find_function", name);
    return fn;
}

im_package* qor_find_package(const char* name)
{
    auto match = [](im_package* package, void* name) -> void* {
        return std::strcmp(package->name, static_cast<const char*>(name)) == 0 ? package
                                                                              : nullptr;
    };
    auto* package = static_cast<im_package*>(qor_map_packages(match, const_cast<char*>(name)));
    if (!package)
        _notFound("im_find_package", name);
    return package;
}

im_package* qor_package_of_function(const char* name)
{
    // The walk here goes through im_map_packages, not qor_plugin_list. The unary plus turns the
    // lambda into a function pointer, which can then be cast to the libvips callback type.
    auto holds = [](void* package, void* name, void*) -> void* {
        auto* pack = static_cast<im_package*>(package);
        for (int i = 0; i < pack->nfuncs; ++i)
            if (std::strcmp(pack->table[i]->name, static_cast<const char*>(name)) == 0)
                return pack;
        return nullptr;
    };
    auto* package = static_cast<im_package*>(
        im_map_packages(VipsSListMap2Fn(+holds), const_cast<char*>(name)));
    if (!package)
        _notFound("im_package_of_function", name);
    return package;
}

int qor_allocate_vargv(im_function* fn, im_object* vargv)
{
    // Every slot is nulled before the first allocation, so that qor_free_vargv can run after a
    // failure half-way without reading leftovers of an earlier run.
    for (int i = 0; i < fn->argc; ++i)
        vargv[i] = nullptr;
    for (int i = 0; i < fn->argc; ++i) {
        const int size = fn->argv[i].desc->size;
        if (size == 0)
            continue;
        if (!(vargv[i] = vips_malloc(nullptr, size_t(size)))) {
            qor_free_vargv(fn, vargv);
            return -1;
        }
        // Zeroed storage lets a type's init and destroy functions tell an unset member from a
        // filled one.
        std::memset(vargv[i], 0, size_t(size));
    }
    return 0;
}

int qor_free_vargv(im_function* fn, im_object* vargv)
{
    for (int i = 0; i < fn->argc; ++i) {
        if (!vargv[i])
            continue;
        // A slot of size 0 was not allocated by qor_allocate_vargv; whatever init stored there
        // belongs to the type's destroy function, so it is only nulled.
        if (fn->argv[i].desc->size != 0)
            vips_free(vargv[i]);
        vargv[i] = nullptr;
    }
    return 0;
}

int qor_run_command(const char* name, int argc, char** argv)
{
    im_function* fn = qor_find_function(name);
    if (!fn)
        return -1;
    // The shared array has IM_MAX_ARGS slots, so this must precede the allocation, which writes
    // fn->argc of them.
    if (fn->argc > IM_MAX_ARGS) {
        vips_error("im_run_command", "%s", "too many arguments");
        return -1;
    }
    im_object* vargv = g_runArguments;
    if (qor_allocate_vargv(fn, vargv))
        return -1;
    // The steps short-circuit: the dispatch runs only once all arguments are built and the inputs
    // held, and any failure goes to the one clean-up path below.
    if (_buildArguments(fn, vargv, argv) || _holdInputs(fn, vargv) || fn->disp(vargv) ||
        _finishArguments(fn, vargv, name, argc, argv)) {
        _destroyArguments(fn, vargv);
        qor_free_vargv(fn, vargv);
        return -1;
    }
    // A failing destroy still lets the others run and the slots go.
    int result = 0;
    for (int i = 0; i < fn->argc; ++i)
        if (vargv[i] && fn->argv[i].desc->dest && fn->argv[i].desc->dest(vargv[i]))
            result = -1;
    // Destroying comes first because it needs the slot contents that this call frees.
    qor_free_vargv(fn, vargv);
    return result;
}

const char* qor_version_string(void)
{
    return vips_version_string();
}

int qor_version(int flag)
{
    if (flag < 0 || flag > 2) {
        vips_error("im_version", "%s", "flag not 0,1,2");
        return -1;
    }
    return vips_version(flag);
}

VipsRegion* qor_region_create(VipsImage* image)
{
    return vips_region_new(image);
}

int qor_region_free(VipsRegion* region)
{
    // Drops the caller's reference; the constant 0 lets it serve directly as the result of a close
    // callback.
    g_object_unref(region);
    return 0;
}

int qor_prepare(VipsRegion* region, const VipsRect* rect)
{
    return vips_region_prepare(region, rect);
}

int qor_meta_get_blob(VipsImage* image, const char* name, const void** data, size_t* length)
{
    return vips_image_get_blob(image, name, data, length);
}

int qor_draw_rect(VipsImage* image, int left, int top, int width, int height, int fill,
    VipsPel* ink)
{
    return im_draw_rect(image, left, top, width, height, fill, ink);
}
