// NRipFonts.h (qorRipCore)
// The registry of font files named by a job: each file is registered once with fontconfig's
// application fonts, its family and style read with FreeType; it also keeps the text layer's
// font map.

#pragma once

#include "NBaseObject.h"
#include "NPath.h"
#include "NString.h"

#include <cstdint>
#include <vector>

// One registered font file; the checksum of the path's UTF-8 text is the entry's key.
struct TRipFontCache
{
    NPath path;
    uint32_t checksum;
    NString family;
    NString style;
};

// Application fonts belong to the process-wide fontconfig configuration: they are cleared when
// the last live registry of the process goes, and every fontconfig call of a registry is made
// under one process-wide lock.
class NRipFonts : public NBaseObject
{
    QOR_DECLARE_CREATABLE_CLASS(NRipFonts)

public:
    NRipFonts();
    ~NRipFonts() override;

    // The text layer's font map (a pango FreeType font map), made on the first call and
    // released with the registry.
    void* FontMap();

    // Registers `path` once and gives its family and style names: 0, or -1 after reporting a
    // "Font error" that names the path. A path that failed is tried again on the next call.
    int AddFile(NPath& path, NString& family, NString& style);

    // Adds one file, or the system and user fonts folders, to the application fonts without
    // recording anything; false when fontconfig (or a missing folder) refuses. Never reports.
    bool LoadFontFile(NPath path);
    bool LoadSystemFonts();

protected:
    void _init();
    void _dispose();

private:
    NRipFonts(const NRipFonts&) = delete;
    NRipFonts& operator=(const NRipFonts&) = delete;

    const TRipFontCache* _find(const std::string& path, uint32_t checksum) const;
    void _register(const std::string& path);
    void _fontsChanged();

    void* mFontMap;
    std::vector<TRipFontCache> mFonts;
};
