// QorTextFonts.cpp (qorVips)
// Font registration for the text operation.

#include "QorTextFonts.h"

#include <fontconfig/fontconfig.h>
#include <glib-object.h>

// Guards pango font maps and fontconfig's list of added fonts with one mutex, created on first use
// and shared with the text layout code.
std::mutex& qor_text_lock()
{
    static std::mutex lock;
    return lock;
}

void qor_text_deletefmap(void** fmap)
{
    // An already cleared handle is accepted, so releasing twice through the same handle drops only
    // one reference.
    if (!fmap || !*fmap)
        return;
    std::lock_guard<std::mutex> guard(qor_text_lock());
    g_object_unref(*fmap);
    *fmap = nullptr;
}

int qor_text_addfontfile(void* config, const char* file)
{
    if (!file)
        return -1;
    const auto* name = reinterpret_cast<const FcChar8*>(file);
    std::lock_guard<std::mutex> guard(qor_text_lock());
    // Fontconfig takes a null config as the current configuration.
    return FcConfigAppFontAddFile(static_cast<FcConfig*>(config), name) ? 0 : -1;
}

void* qor_text_fcConfigGetCurrent(void)
{
    return FcConfigGetCurrent();
}

void qor_text_fcConfigFontClear(void* config)
{
    std::lock_guard<std::mutex> guard(qor_text_lock());
    FcConfigAppFontClear(static_cast<FcConfig*>(config));
}
