// NRipFonts.cpp (qorRipCore)

#include "NRipFonts.h"

#include "NChecksum.h"
#include "NErrorHandler.h"
#include "NException.h"
#include "QorOperations.h"
#include "QorRipEngineExceptions.h"
#include "QorTextFonts.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <pango/pangofc-fontmap.h>

#include <memory>
#include <mutex>
#include <string>

namespace
{

// The fontconfig configuration is process-wide: every call a registry makes on it, the count of
// live registries and whether any of them has added application fonts since they were last
// cleared, are guarded by one lock. A registry that added nothing has nothing to clear, and
// does not load the whole font configuration to clear it.
std::mutex _gFontconfigLock;
int _gLiveRegistries = 0;
bool _gFontsAdded = false;

template <class Body>
int guarded(Body body)              // engine failures are reported, the rest only fail
{
    try { return body(); }
    catch (const NException& e) { NErrorHandler::handle(e); }
    catch (...) {}
    return -1;
}

const FcChar8* fcText(const std::string& text)
{
    return reinterpret_cast<const FcChar8*>(text.c_str());
}

uint32_t pathChecksum(const std::string& path)
{
    NChecksum sum;
    sum.Update(path);
    return sum.Checksum();
}

struct FaceNames
{
    std::string family;
    std::string style;
};

// The family and style of the file's first face; a file FreeType cannot open is a font error.
FaceNames faceNames(const std::string& path)
{
    FT_Library opened = nullptr;
    if (FT_Init_FreeType(&opened) != 0)
        throw QorFontException(path, QorFontException::eCode);
    // Releasing the library also closes its faces.
    std::unique_ptr<FT_LibraryRec_, FT_Error (*)(FT_Library)> library(opened, &FT_Done_FreeType);
    FT_Face face = nullptr;
    if (FT_New_Face(library.get(), path.c_str(), 0, &face) != 0)
        throw QorFontException(path, QorFontException::eCode);
    FaceNames names;
    names.family = face->family_name ? face->family_name : "";
    names.style = face->style_name ? face->style_name : "";
    return names;
}

// A folder that does not exist is given as an empty path; fontconfig would accept it silently.
bool addFolder(FcConfig* config, const NPath& folder)
{
    const std::string text = folder.Data(4);
    return !text.empty() && FcConfigAppFontAddDir(config, fcText(text));
}

} // namespace

QOR_IMPLEMENT_CREATABLE_CLASS(NRipFonts, NBaseObject)

NRipFonts::NRipFonts()
{
    _init();
    std::lock_guard<std::mutex> lock(_gFontconfigLock);
    ++_gLiveRegistries;
}

NRipFonts::~NRipFonts()
{
    _dispose();
}

void NRipFonts::_init()
{
    mFontMap = nullptr;
}

void NRipFonts::_dispose()
{
    {
        std::lock_guard<std::mutex> lock(_gFontconfigLock);
        // Application fonts are shared by every registry of the process.
        if (--_gLiveRegistries == 0 && _gFontsAdded) {
            std::lock_guard<std::mutex> textLock(qor_text_lock());
            FcConfigAppFontClear(FcConfigGetCurrent());
            _gFontsAdded = false;
        }
    }
    qor_text_deletefmap(&mFontMap);
}

void* NRipFonts::FontMap()
{
    std::lock_guard<std::mutex> lock(_gFontconfigLock);
    if (!mFontMap)
        mFontMap = qor_text_newfmap();
    return mFontMap;
}

int NRipFonts::AddFile(NPath& path, NString& family, NString& style)
{
    return guarded([&] {
        const std::string text = path.Data(4);
        const uint32_t checksum = pathChecksum(text);
        if (const TRipFontCache* known = _find(text, checksum)) {
            family = known->family;
            style = known->style;
            return 0;
        }
        _register(text);
        const FaceNames names = faceNames(text);
        mFonts.push_back({path, checksum, NString(names.family, 4), NString(names.style, 4)});
        family = mFonts.back().family;
        style = mFonts.back().style;
        return 0;
    });
}

bool NRipFonts::LoadFontFile(NPath path)
{
    try {
        const std::string text = path.Data(4);
        std::lock_guard<std::mutex> lock(_gFontconfigLock);
        std::lock_guard<std::mutex> textLock(qor_text_lock());
        if (!FcConfigAppFontAddFile(FcConfigGetCurrent(), fcText(text)))
            return false;
        _gFontsAdded = true;
        _fontsChanged();
        return true;
    }
    catch (...) {
        return false;
    }
}

bool NRipFonts::LoadSystemFonts()
{
    try {
        const NPath folders[] = {NPath::SystemFonts(), NPath::UserFonts()};
        std::lock_guard<std::mutex> lock(_gFontconfigLock);
        std::lock_guard<std::mutex> textLock(qor_text_lock());
        FcConfig* config = FcConfigGetCurrent();
        bool accepted = true;
        for (const NPath& folder : folders)
            accepted = addFolder(config, folder) && accepted;
        _gFontsAdded = true;
        FcConfigBuildFonts(config);
        _fontsChanged();
        return accepted;
    }
    catch (...) {
        return false;
    }
}

// The checksum is the key; the path text is compared too, so that two paths whose checksums
// collide stay two fonts.
const TRipFontCache* NRipFonts::_find(const std::string& path, uint32_t checksum) const
{
    for (const TRipFontCache& font : mFonts)
        if (font.checksum == checksum && font.path.Data(4) == path)
            return &font;
    return nullptr;
}

void NRipFonts::_register(const std::string& path)
{
    std::lock_guard<std::mutex> lock(_gFontconfigLock);
    std::lock_guard<std::mutex> textLock(qor_text_lock());
    if (!FcConfigAppFontAddFile(FcConfigGetCurrent(), fcText(path)))
        throw QorFontException(path, QorFontException::eCode);
    _gFontsAdded = true;
    _fontsChanged();
}

// A font map made before a font was added does not see it until it is told. Called under the
// text lock, as telling it empties the map's caches.
void NRipFonts::_fontsChanged()
{
    if (mFontMap)
        pango_fc_font_map_config_changed(PANGO_FC_FONT_MAP(mFontMap));
}
