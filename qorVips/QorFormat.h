// QorFormat.h (qorVips)
// The glue between libvips and the system's file formats: the format classes registered at
// start-up, the is-a and flags tests, the loaders and savers behind them (which read their
// options by position from the image name) and the file locks around reading.

#pragma once

#include <vips/vips.h>

#include <cstddef>

extern "C" {

// Registers the system's format, loader and saver classes once; later calls do nothing more.
void qor_format_init(void);

int ispdf(const char* filename);
int isjpeg(const char* filename);
int istiff(const char* filename);
int pdf_flags(const char* filename);
int tiff_flags(const char* filename);
int psd_flags(const char* filename);

int qor_tiff2vips(const char* name, VipsImage* out);
int qor_bufjpeg2vips(const void* buffer, size_t length, VipsImage* out);

int qor_file_can_lock(const char* path);
int qor_file_write_lock(int fd, int retries);
int qor_file_read_lock(int fd, int retries);
int qor_file_rdwr_unlock(int fd);

} // extern "C"
