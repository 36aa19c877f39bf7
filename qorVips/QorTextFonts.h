// QorTextFonts.h (qorVips)
// Font registration for the text operation: releasing its pango font map and adding font files
// to fontconfig.

#pragma once

#include <mutex>

// pango's font maps and fontconfig are shared with pango's own fontconfig thread: every use of
// a text font map (creation, release, font registration, layout, rendering, resolution) holds
// this one process-wide lock.
std::mutex& qor_text_lock();

extern "C" {

// Releases the font map made by qor_text_newfmap (one GObject reference) and clears the handle.
void qor_text_deletefmap(void** fmap);
// Adds a font file to the fontconfig configuration: 0 when accepted, -1 otherwise.
int qor_text_addfontfile(void* config, const char* file);
// The current fontconfig configuration.
void* qor_text_fcConfigGetCurrent(void);
// Removes every font file added to the configuration.
void qor_text_fcConfigFontClear(void* config);

} // extern "C"
