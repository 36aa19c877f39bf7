// NRipUtilsVariables.cpp (qorRipUtils)
// Variable references in settings documents and texts, the default text font and the refresh of
// an image's channel map.

#include "NRipUtils.h"

#include "NDataContainerArray.h"
#include "NErrorHandler.h"
#include "NException.h"
#include "NXML.h"
#include "QorVImage.h"

#include <vips/vips.h>

#include <dlfcn.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace
{

const std::string kVariableMark = "${";

// ---- References ---------------------------------------------------------------------------------

struct Reference
{
    size_t begin;           // the mark
    size_t end;             // past the closing "}", or the end of the text
    std::string name;
};

size_t countOf(const std::string& text, size_t from, size_t to, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what, from); at != std::string::npos && at + what.size() <= to;
         at = text.find(what, at + what.size()))
        ++n;
    return n;
}

// The name runs to the first "}" after the mark; when that span holds k further "${", to the
// k-th "}" after it. Without a closing "}" the reference runs to the end of the text.
Reference referenceAt(const std::string& text, size_t begin, size_t markLength)
{
    const size_t nameStart = begin + markLength;
    size_t close = text.find('}', nameStart);
    if (close != std::string::npos) {
        for (size_t k = countOf(text, nameStart, close, kVariableMark);
             k > 0 && close != std::string::npos; --k)
            close = text.find('}', close + 1);
    }
    if (close == std::string::npos)
        return {begin, text.size(), text.substr(nameStart)};
    return {begin, close + 1, text.substr(nameStart, close - nameStart)};
}

// A value may bring references back: one call, with the calls it makes, stays within the budget
// the job model gives its own replacement, and then stops as a circular reference.
class Budget
{
public:
    explicit Budget(const std::string& text)
        : _maxSteps(64 * (1 + countOf(text, 0, text.size(), kVariableMark))),
          _maxLength(16 * text.size() + (1u << 20))
    {
    }

    void step(const std::string& text, const std::string& name)
    {
        if (++_steps > _maxSteps || text.size() > _maxLength)
            throw QorCircularReferenceException(name);
    }

private:
    size_t _maxSteps;
    size_t _maxLength;
    size_t _steps = 0;
};

// Calls visit(text, reference) for each reference met from the start of the text; visit returns
// the length of the text it put in place of the reference, or npos when it left it. The search
// resumes two characters after the reference's mark, so that references a value brings in are
// found too; after a value shorter than that, right behind the value.
template <class Visit>
void scan(std::string& text, const std::string& mark, Visit visit)
{
    size_t from = 0;
    for (size_t begin = text.find(mark); begin != std::string::npos;
         begin = text.find(mark, from)) {
        const size_t inserted = visit(text, referenceAt(text, begin, mark.size()));
        from = begin + (inserted < 2 ? inserted : 2);
    }
}

size_t replace(std::string& text, const Reference& reference, const std::string& value)
{
    text.replace(reference.begin, reference.end - reference.begin, value);
    return value.size();
}

void replaceNames(std::string& text, const std::string& name, const std::string& value,
                  Budget& budget)
{
    scan(text, kVariableMark, [&](std::string& t, const Reference& reference) {
        if (reference.name != name)
            return std::string::npos;
        const size_t inserted = replace(t, reference, value);
        budget.step(t, name);
        return inserted;
    });
}

// ---- Variable sources ---------------------------------------------------------------------------

struct Variable
{
    std::string name;
    std::string value;
};

bool attribute(NDataContainer* document, const char* name, std::string& value)
{
    value.clear();
    return document->GetMainAttributeByName(name, value);
}

// Variables of the sets, in list and child order, and the single variables, in list order.
void collect(NDataContainerArray* vars, std::vector<Variable>& fromSets,
             std::vector<Variable>& singles)
{
    if (!vars)
        return;
    std::string name, value, id;
    for (NDataContainer* document : *vars) {
        if (!document)
            continue;
        const std::string root = document->GetMainKey();
        NDataContainerArray children;
        if (strcasecmp(root.c_str(), "Set") == 0 && document->GetObjectsForKey(root, children)) {
            attribute(document, "Id", id);
            for (NDataContainer* child : children)
                if (attribute(child, "name", name) && attribute(child, "value", value))
                    fromSets.push_back({id.empty() ? name : name + "@" + id, value});
        }
        if (attribute(document, "name", name) && attribute(document, "value", value))
            singles.push_back({name, value});
    }
}

// The whole document as text; false when it has none.
bool textOf(NDataContainer* document, std::string& text)
{
    if (!document)
        return false;
    std::ostringstream stream;
    if (!document->SaveToStream(stream, ~0UL))
        return false;
    text = stream.str();
    return true;
}

// Loads the changed text, unless it no longer parses.
void reload(NDataContainer* document, const std::string& text)
{
    try {
        NXML check;
        std::istringstream probe(text);
        if (!check.LoadFromStream(probe))
            return;
    }
    catch (...) {
        return;
    }
    std::istringstream stream(text);
    document->LoadFromStream(stream);
}

std::string lastName(NDataContainer* document, const std::string& mark)
{
    std::string text;
    if (!textOf(document, text))
        return std::string();
    std::string name;
    scan(text, mark, [&](std::string&, const Reference& reference) {
        name = reference.name;
        return std::string::npos;
    });
    return name;
}

// ---- Default font -------------------------------------------------------------------------------

const char* const kFontFile = "qreFont.ttf";
const char* const kInstalledFont = "HelveticaLight.ttf";

std::mutex gFontMutex;
std::string gFontSource;

bool isFile(const std::string& path)
{
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The installed font: <prefix>/share/qorRipEngine/fonts beside the <prefix>/lib folder of the
// library that holds this code. A program linked without that library (the tests, run in the
// build tree) names the build tree's copy in QOR_RIPENGINE_FONT instead.
NPath findInstalledFont()
{
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&findInstalledFont), &info) && info.dli_fname) {
        std::string folder = info.dli_fname;
        const size_t slash = folder.rfind('/');
        folder = slash == std::string::npos ? std::string(".") : folder.substr(0, slash);
        const std::string path = folder + "/../share/qorRipEngine/fonts/" + kInstalledFont;
        if (isFile(path))
            return NPath(path, 4);
    }
    const char* named = std::getenv("QOR_RIPENGINE_FONT");
    if (named && isFile(named))
        return NPath(named, 4);
    return NPath();
}

// Copies under a temporary name in the same folder and renames: a later call never takes a
// partly copied file for the font.
bool copyInto(const std::string& source, const std::string& target)
{
    std::ifstream in(source, std::ios::binary);
    if (!in)
        return false;
    std::vector<char> temp(target.begin(), target.end());
    for (char c : std::string(".XXXXXX"))
        temp.push_back(c);
    temp.push_back('\0');
    const int fd = mkstemp(temp.data());
    if (fd < 0)
        return false;
    bool written = true;
    char buffer[65536];
    while (written && in) {
        in.read(buffer, sizeof buffer);
        for (std::streamsize done = 0, n = in.gcount(); written && done < n;) {
            const ssize_t put = write(fd, buffer + done, size_t(n - done));
            written = put > 0;
            done += put > 0 ? put : 0;
        }
    }
    written = written && in.eof() && close(fd) == 0;
    if (!written) {
        std::remove(temp.data());
        return false;
    }
    if (std::rename(temp.data(), target.c_str()) != 0) {
        std::remove(temp.data());
        return false;
    }
    return true;
}

// ---- Channel map --------------------------------------------------------------------------------

const char* const kChannelMapItem = "photoshop-channel-map";

struct ModeRow
{
    VipsInterpretation interpretation;
    int16_t mode;
    uint64_t colourMask;
};

const ModeRow kModes[] = {
    {VIPS_INTERPRETATION_B_W, 1, 1},
    {VIPS_INTERPRETATION_LAB, 9, 7},
    {VIPS_INTERPRETATION_CMYK, 4, 15},
    {VIPS_INTERPRETATION_RGB, 3, 7},
    {VIPS_INTERPRETATION_sRGB, 3, 7},
};
const int16_t kMultichannel = 7;

int bitCount(uint64_t mask)
{
    return __builtin_popcountll(mask);
}

} // namespace

// ---- Variables ----------------------------------------------------------------------------------

void NRipUtils::_replaceVariables(NDataContainer* doc, NDataContainerArray* vars)
{
    std::string text;
    if (!textOf(doc, text))
        return;
    _replaceVariables(&text, vars);
    reload(doc, text);
}

void NRipUtils::_replaceVariablesEmptyNotFound(NDataContainer* doc, NDataContainerArray* vars)
{
    std::string text;
    if (!textOf(doc, text))
        return;
    std::vector<Variable> fromSets, singles;
    collect(vars, fromSets, singles);
    Budget budget(text);
    scan(text, kVariableMark, [&](std::string& t, const Reference& reference) {
        for (const auto* list : {&fromSets, &singles})
            for (const Variable& variable : *list)
                if (variable.name == reference.name) {
                    const size_t inserted = replace(t, reference, variable.value);
                    budget.step(t, reference.name);
                    return inserted;
                }
        try {
            return replace(t, reference, std::string());
        }
        catch (const NException& e) {
            NErrorHandler::handle(e);
        }
        catch (...) {
        }
        return std::string::npos;
    });
    reload(doc, text);
}

void NRipUtils::_replaceVariables(std::string* text, NDataContainerArray* vars)
{
    if (!text)
        return;
    std::vector<Variable> fromSets, singles;
    collect(vars, fromSets, singles);
    std::string work = *text;
    Budget budget(work);
    for (const auto* list : {&fromSets, &singles})
        for (const Variable& variable : *list)
            replaceNames(work, variable.name, variable.value, budget);
    *text = work;
}

void NRipUtils::_replaceObjectNames(std::string* text, std::string name, std::string value)
{
    if (!text)
        return;
    std::string work = *text;
    Budget budget(work);
    replaceNames(work, name, value, budget);
    *text = work;
}

void NRipUtils::_replaceObjectVars(std::string* text, NRipObject* object)
{
}

std::string NRipUtils::_getVariableName(NDataContainer* doc)
{
    return lastName(doc, kVariableMark);
}

std::string NRipUtils::_getVariableID(NDataContainer* doc)
{
    return lastName(doc, "@");
}

// ---- Default font -------------------------------------------------------------------------------

NPath (*NRipUtils::sInstalledFontFinder)() = findInstalledFont;

void NRipUtils::_setDefaultFontSource(const NPath& file)
{
    std::lock_guard<std::mutex> lock(gFontMutex);
    gFontSource = file.Data(4);
}

NPath NRipUtils::_getDefaultFontPath()
{
    const NPath folder = _privateFolder();
    if (folder.Empty())
        return NPath();
    const std::string target = folder.Data(4) + kFontFile;
    if (isFile(target))
        return NPath(target, 4);
    std::string source;
    {
        std::lock_guard<std::mutex> lock(gFontMutex);
        source = gFontSource;
    }
    if (!isFile(source)) {
        const NPath installed = sInstalledFontFinder ? sInstalledFontFinder() : NPath();
        source = installed.Data(4);
    }
    if (!isFile(source) || !copyInto(source, target))
        return NPath();
    return NPath(target, 4);
}

// ---- Channel map --------------------------------------------------------------------------------

long NRipUtils::_updateChannelMap(const QorVImage& image)
{
    VipsImage* im = image.image();
    if (!im)
        return -1;
    qorTypes::TChannelMap map;
    _readChannelMap(im, map);
    map.mode = kMultichannel;
    uint64_t colourMask = 0;
    const VipsInterpretation interpretation = vips_image_get_interpretation(im);
    for (const ModeRow& row : kModes)
        if (row.interpretation == interpretation) {
            map.mode = row.mode;
            colourMask = row.colourMask;
        }
    // One alpha bit for each band the colour and transparency groups leave over.
    const int extra = im->Bands - bitCount(colourMask) -
        bitCount(map.groups[qorTypes::TChannelMap::kTransparency]);
    map.groups[qorTypes::TChannelMap::kColor] = colourMask;
    map.groups[qorTypes::TChannelMap::kAlpha] =
        extra <= 0 ? 0 : extra >= 64 ? ~0ULL : (1ULL << extra) - 1;
    VipsImage* copy = _detach(image);
    if (!copy)
        return -1;
    vips_image_set_blob_copy(copy, kChannelMapItem, &map, sizeof map);
    return 0;
}
