// QorPackage.h (qorVips)
// The registry of the system's own version-7 operation packages, kept apart from libvips' own
// and searched first; the command-line runner, the version queries and the region helpers that
// the operations share.

#pragma once

#include <vips/vips.h>
#include <vips/vips7compat.h>
#include <vips/dispatch.h>

#include <cstddef>

extern "C" {

// One registered package; the module is always null: packages are built in.
struct qor_plugin
{
    void* module;
    char* name;
    im_package* pack;
};

typedef void* (*qor_package_map_fn)(im_package* package, void* user);

extern im_package qor_conversion_package;
extern GSList* qor_plugin_list;

im_package* qor_load_plugin(const char* name);
int qor_load_plugins(const char* fmt, ...);
int qor_close_plugins(void);
void* qor_map_packages(qor_package_map_fn fn, void* user);
im_function* qor_find_function(const char* name);
im_package* qor_find_package(const char* name);
im_package* qor_package_of_function(const char* name);
im_function* qor_search_package(im_package* package, const char* name);

int qor_allocate_vargv(im_function* fn, im_object* vargv);
int qor_free_vargv(im_function* fn, im_object* vargv);
int qor_run_command(const char* name, int argc, char** argv);

const char* qor_version_string(void);
int qor_version(int flag);

VipsRegion* qor_region_create(VipsImage* image);
int qor_region_free(VipsRegion* region);
int qor_prepare(VipsRegion* region, const VipsRect* rect);
int qor_meta_get_blob(VipsImage* image, const char* name, const void** data, size_t* length);
int qor_draw_rect(VipsImage* image, int left, int top, int width, int height, int fill,
    VipsPel* ink);

} // extern "C"

// Registers any package under a plug-in name, newest first; qor_load_plugin registers
// "conversion" through it.
im_package* qor_register_package(const char* name, im_package* package);
