// PdfSettingsReader.cpp (qorPDF)

#include "PdfSettingsReader.h"

#include "PdfCallbackRegistry.h"

#include <Poco/AutoPtr.h>
#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/Document.h>
#include <Poco/DOM/Element.h>
#include <Poco/DOM/NamedNodeMap.h>
#include <Poco/DOM/NodeList.h>
#include <Poco/SAX/XMLReader.h>
#include <Poco/String.h>

#include <sys/stat.h>

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <locale.h>

namespace qorpdf {

namespace {

using Poco::XML::Element;
using Poco::XML::Node;

// The limit is 1 MiB (1048576 bytes). Apply passes it to ReadSmallFile when the settings text may
// be a path, and a larger file is refused without being read.
const int64_t kMaxSettingsFile = 1 << 20;

// Compares whole words without regard to case, so "dpi" matches "Dpi" while "Dpi " with its
// trailing space does not. Callers trim first where spaces may occur.
bool sameWord(const std::string& a, const char* b)
{
    return Poco::icompare(a, std::string(b)) == 0;
}

// Everything except "yes" and "true", in either case and with spaces around them, reads as off.
// "1" and "on" therefore switch a setting off rather than leaving it at its default.
bool yes(const std::string& text)
{
    const std::string t = Poco::trim(text);
    return sameWord(t, "yes") || sameWord(t, "true");
}

// The text an element holds itself, its children's text left out.
std::string ownText(const Element* element)
{
    std::string text;
    // Text and CDATA pieces are separate nodes and are joined in order: a, then a CDATA section
    // holding b, then c gives "abc". Comments between them are skipped.
    for (Node* n = element->firstChild(); n; n = n->nextSibling())
        if (n->nodeType() == Node::TEXT_NODE || n->nodeType() == Node::CDATA_SECTION_NODE)
            text += n->nodeValue();
    return text;
}

// Apply uses this to tell a plain setting from a node with structure. Text and comments do not
// count as children here.
bool hasElementChild(const Element* element)
{
    for (Node* n = element->firstChild(); n; n = n->nextSibling())
        if (n->nodeType() == Node::ELEMENT_NODE)
            return true;
    return false;
}

// Returns null for text that is not well-formed XML. That is an ordinary outcome, because Apply
// tries a file path as XML first, so the exception ends here instead of reaching the caller.
Poco::AutoPtr<Poco::XML::Document> parse(const std::string& text)
{
    try {
        Poco::XML::DOMParser parser;
        // External entities are turned off so that those a settings text declares are not fetched
        // from other files or addresses.
        parser.setFeature(Poco::XML::XMLReader::FEATURE_EXTERNAL_GENERAL_ENTITIES, false);
        parser.setFeature(Poco::XML::XMLReader::FEATURE_EXTERNAL_PARAMETER_ENTITIES, false);
        parser.setFeature(Poco::XML::DOMParser::FEATURE_FILTER_WHITESPACE, true);
        // parseString hands over a new document, and the AutoPtr takes that reference without
        // adding one. Element pointers found in the document are valid only while this pointer
        // lives.
        return parser.parseString(text);
    }
    catch (...) {
        return nullptr;
    }
}

// Searches depth first in document order and returns the first match below node. The node itself
// is not tested, which is why Apply checks the document element before calling this.
const Element* findSettings(const Node* node)
{
    for (Node* n = node->firstChild(); n; n = n->nextSibling()) {
        if (n->nodeType() != Node::ELEMENT_NODE)
            continue;
        const Element* e = static_cast<const Element*>(n);
        if (sameWord(e->nodeName(), "RenderPdfSettings"))
            return e;
        if (const Element* inner = findSettings(e))
            return inner;
    }
    return nullptr;
}

// ---- Settings that carry text ------------------------------------------------------------

void setInt(int32_t& field, const std::string& text)
{
    int64_t v = 0;
    // The range is checked in 64 bits before narrowing: "3000000000" parses but exceeds INT32_MAX,
    // so the field keeps its earlier value, as it does for text that is no number.
    if (PdfSettingsReader::ParseInt(text, v) && v >= INT32_MIN && v <= INT32_MAX)
        field = int32_t(v);
}

void setDouble(double& field, const std::string& text)
{
    double v = 0;
    if (PdfSettingsReader::ParseDouble(text, v))
        field = v;
}

// A components value of -1 means that the word does not fix a channel count. Multichannel output
// takes its count from NComponents instead.
struct ColourspaceWord { const char* word; int model; int components; };
const ColourspaceWord kColourspaces[] = {
    {"CMYK", kModelCMYK, 4}, {"RGB", kModelRGB, 3}, {"MC", kModelMC, -1},
    {"LAB", kModelLab, 3},   {"GRAY", kModelGray, 1},
};

// Order matters for the fixed models: NComponents 6 followed by CMYK ends with 4 components, while
// NComponents 6 followed by MC keeps 6. An unknown word changes neither model nor count.
void setColourspace(PdfRenderParams& p, const std::string& text)
{
    const std::string t = Poco::trim(text);
    for (const ColourspaceWord& w : kColourspaces)
        if (sameWord(t, w.word)) {
            p.model = w.model;
            if (w.components > 0)
                p.components = w.components;
        }
}

void setDpi(PdfRenderParams& p, const std::string& text)
{
    double v = 0;
    if (PdfSettingsReader::ParseDouble(text, v) && v > 0 && std::isfinite(v))
        p.resolution = v;
}

// Component counts outside what a pixel can carry are ignored.
void setComponents(PdfRenderParams& p, const std::string& text)
{
    int64_t v = 0;
    if (PdfSettingsReader::ParseInt(text, v) && v >= 1 && v <= 32)
        p.components = int32_t(v);
}

// Megabytes in 64 bits; 0 and below, and 2048 and above, give 64 MiB.
void setBandMemory(PdfRenderParams& p, const std::string& text)
{
    int64_t v = 0;
    if (!PdfSettingsReader::ParseInt(text, v))
        return;
    // A value in range is shifted from MiB to bytes: 100 becomes 104857600. The largest accepted,
    // 2047, gives 2146435072, which still fits a signed 32-bit integer.
    p.maxBandMemory = (v <= 0 || v >= 2048) ? 0x4000000 : (v << 20);
}

// Sets the general profile and the one of each object kind. A later Image, Vector, Fill, Stroke or
// Text node can replace its own kind's profile, but this setting placed after such a node
// overwrites it again.
void setOutputProfile(PdfRenderParams& p, const std::string& text)
{
    p.outputProfile = text;
    for (std::string& s : p.kindOutputProfile)
        s = text;
}

void setSpot(PdfRenderParams& p, const std::string& text)
{
    // Spots accumulate over repeated SpotColor elements. The "|" is one of the delimiters
    // PdfSpotList::Parse skips between numbers, so the joined text still splits into spotCount
    // entries.
    if (!p.spotText.empty())
        p.spotText += "|";
    p.spotText += text;
    ++p.spotCount;
}

// The last resort of applyText, so a name that matches neither prefix is dropped silently. The
// rest of the name picks the slot: "ShaderPPI4" sets shadingPPI[4] and plain "ShaderPPI" sets slot
// 0.
void setShading(PdfRenderParams& p, const std::string& name, const std::string& text)
{
    static const std::string ppi = "shaderppi", conv = "shaderconvergence";
    const std::string lower = Poco::toLower(name);
    if (lower.compare(0, conv.size(), conv) == 0) {
        const std::string rest = lower.substr(conv.size());
        if (rest.empty())
            setDouble(p.shadingConvergence[0], text);
        else if (rest.size() == 1 && rest[0] >= '2' && rest[0] <= '7' && rest[0] != '3')
            setDouble(p.shadingConvergence[rest[0] - '0'], text);
    }
    else if (lower.compare(0, ppi.size(), ppi) == 0) {
        const std::string rest = lower.substr(ppi.size());
        if (rest.empty())
            setInt(p.shadingPPI[0], text);
        else if (rest.size() == 1 && rest[0] >= '1' && rest[0] <= '7')
            setInt(p.shadingPPI[rest[0] - '0'], text);
    }
}

// Pairs an element name with the function that applies its text. The lambdas in the table capture
// nothing, which is what lets them convert to plain function pointers.
struct TextSetting { const char* name; void (*apply)(PdfRenderParams&, const std::string&); };
const TextSetting kTextSettings[] = {
    {"Dpi", setDpi},
    {"Colorspace", setColourspace},
    {"BitsPerComponent", [](PdfRenderParams& p, const std::string& t) {
         // Any 32-bit integer is stored here. The depth is not checked at this point, and
         // qorPDF_getRect fails for depths other than 8 and 16.
         setInt(p.bitsPerComponent, t); }},
    {"Antialiasing", [](PdfRenderParams& p, const std::string& t) { p.antialiasing = yes(t); }},
    {"Overprint", [](PdfRenderParams& p, const std::string& t) { p.overprint = yes(t); }},
    {"OutputProfile", setOutputProfile},
    {"NComponents", setComponents},
    {"EtcPath", [](PdfRenderParams& p, const std::string& t) { p.etcPath = t; }},
    {"CDocIniFile", [](PdfRenderParams& p, const std::string& t) { p.iniFile = t; }},
    {"MaxBandMemory", setBandMemory},
    {"VerticalBands", [](PdfRenderParams& p, const std::string& t) {
         p.verticalBands = yes(t); }},
    {"IgnoreEmbeddedProfiles", [](PdfRenderParams& p, const std::string& t) {
         const bool on = yes(t);
         for (auto& kind : p.blockEmbedded)
             for (bool& b : kind)
                 b = on;
     }},
    {"SpotColor", setSpot},
    {"PostScriptTimeLimit", [](PdfRenderParams& p, const std::string& t) {
         // The local starts at 0 and setInt leaves it there for unreadable text, so the one test v
         // > 0 keeps the default for bad, zero and negative limits alike.
         int32_t v = 0;
         setInt(v, t);
         if (v > 0)
             p.psTimeLimit = v;
     }},
    {"PostScriptMemoryLimit", [](PdfRenderParams& p, const std::string& t) {
         int32_t v = 0;
         setInt(v, t);
         if (v > 0)
             p.psMemoryLimit = v;
     }},
    {"PostScriptFileLimit", [](PdfRenderParams& p, const std::string& t) {
         int32_t v = 0;
         setInt(v, t);
         if (v > 0)
             p.psFileLimit = v;
     }},
};

// The first table entry with the name wins and ends the search; only names outside the table reach
// setShading.
void applyText(PdfRenderParams& p, const std::string& name, const std::string& text)
{
    for (const TextSetting& s : kTextSettings)
        if (sameWord(name, s.name)) {
            s.apply(p, text);
            return;
        }
    setShading(p, name, text);
}

// ---- ICC nodes ---------------------------------------------------------------------------

struct SpaceWord { const char* name; int slot; };
// The slot indexes the second dimension of the per-kind arrays. These are not the model numbers of
// qorPDF.h, where 2 is multichannel, 3 is Lab and 4 is gray; no word here leads to slot 3.
const SpaceWord kSpaceWords[] = {{"RGB", 0}, {"CMYK", 1}, {"GRAY", 2}, {"LAB", 4}};

struct IntentWord { const char* word; int intent; };
// These numbers differ from the ICC intent numbers, where perceptual is 0 and relative
// colorimetric is 1, so the two must not be mixed.
const IntentWord kIntentWords[] = {
    {"relative", 0}, {"absolute", 1}, {"perceptual", 2}, {"saturation", 3}};

int intentOf(const std::string& word)
{
    for (const IntentWord& w : kIntentWords)
        if (sameWord(Poco::trim(word), w.word))
            return w.intent;
    // An unknown or empty word counts as relative.
    return 0;
}

// Only attributes that are present change anything, so several elements can each set a part of one
// slot. sourceSpaces is raised even for an element without attributes.
void applySpace(PdfRenderParams& p, const Element* e, int kind, int slot)
{
    p.sourceSpaces = true;
    if (e->hasAttribute("profile"))
        p.inputProfile[kind][slot] = e->getAttribute("profile");
    if (e->hasAttribute("bpc"))
        p.blackPoint[kind][slot] = yes(e->getAttribute("bpc"));
    if (e->hasAttribute("intent"))
        p.intent[kind][slot] = intentOf(e->getAttribute("intent"));
    if (e->hasAttribute("ignoreEmbeddedProfile"))
        p.blockEmbedded[kind][slot] = yes(e->getAttribute("ignoreEmbeddedProfile"));
}

// Children last to first, so the first of two that set one item wins.
void parseIccNode(PdfRenderParams& p, const Element* node, int kind)
{
    // With two RGB children, the second is applied first and the first then overwrites it. An
    // attribute that only the second one carries survives.
    for (Node* n = node->lastChild(); n; n = n->previousSibling()) {
        if (n->nodeType() != Node::ELEMENT_NODE)
            continue;
        const Element* e = static_cast<const Element*>(n);
        if (sameWord(e->nodeName(), "OutputProfile")) {
            // An empty OutputProfile leaves the kind with the profile it already had.
            const std::string text = ownText(e);
            if (!text.empty())
                p.kindOutputProfile[kind] = text;
            continue;
        }
        for (const SpaceWord& s : kSpaceWords)
            if (sameWord(e->nodeName(), s.name))
                applySpace(p, e, kind, s.slot);
    }
}

// The address in the text is only a key for looking up a registered pair; what gets stored is the
// function the registry returns. A pData that does not parse counts as a null user, and the pair
// must then be registered with null.
void parseColorLib(PdfRenderParams& p, const Element* e)
{
    const std::string fn = e->getAttribute("pFn"), data = e->getAttribute("pData");
    void* fnAddress = nullptr;
    void* user = nullptr;
    if (!fn.empty() && std::sscanf(fn.c_str(), "%p", &fnAddress) != 1)
        fnAddress = nullptr;
    if (!data.empty() && std::sscanf(data.c_str(), "%p", &user) != 1)
        user = nullptr;
    if (!fnAddress)
        return;
    qorPDF_ColorCallback callback = PdfCallbackRegistry::Find(fnAddress, user);
    if (!callback) {
        std::printf("QorColorLib: colour callback %s is not registered; ignored\n", fn.c_str());
        return;
    }
    p.callback = callback;
    p.callbackUser = user;
}

// Gives the range of object kinds a node covers: 0 image, 1 fill, 2 stroke, 3 text. Vector spans 1
// and 2, so a Fill node after it overrides just the fill half.
struct IccNodeName { const char* name; int first; int last; };
const IccNodeName kIccNodes[] = {
    {"Image", 0, 0}, {"Vector", 1, 2}, {"Fill", 1, 1}, {"Stroke", 2, 2}, {"Text", 3, 3}};

void applyNode(PdfRenderParams& p, const Element* e)
{
    if (sameWord(e->nodeName(), "QorColorLib")) {
        parseColorLib(p, e);
        return;
    }
    for (const IccNodeName& n : kIccNodes)
        if (sameWord(e->nodeName(), n.name))
            for (int kind = n.first; kind <= n.last; ++kind)
                parseIccNode(p, e, kind);
}

}  // namespace

// On failure value is left untouched, which the setters rely on to keep defaults. Base 10 makes
// "0x10" fail, because reading stops at the x, and "12px" fails the same way.
bool PdfSettingsReader::ParseInt(const std::string& text, int64_t& value)
{
    const std::string t = Poco::trim(text);
    if (t.empty())
        return false;
    // strtoll sets errno on overflow but does not clear it on success, so an old error would
    // otherwise reject a good number.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(t.c_str(), &end, 10);
    if (errno || *end)
        return false;
    value = v;
    return true;
}

bool PdfSettingsReader::ParseDouble(const std::string& text, double& value)
{
    // The fixed "C" locale makes the decimal sign a point whatever locale the host program has
    // set: "1.5" is read and "1,5" is refused. It is created once and kept for the life of the
    // process.
    static const locale_t cLocale = newlocale(LC_NUMERIC_MASK, "C", nullptr);
    const std::string t = Poco::trim(text);
    if (t.empty())
        return false;
    char* end = nullptr;
    const double v = strtod_l(t.c_str(), &end, cLocale);
    // The finite test refuses "inf" and "nan", which strtod accepts, and also "1e999", which
    // overflows to infinity.
    if (*end || !std::isfinite(v))
        return false;
    value = v;
    return true;
}

bool PdfSettingsReader::ReadSmallFile(const std::string& path, int64_t maxBytes, std::string& out)
{
    out.clear();
    struct stat st;
    // The type is checked before opening, so a directory or a pipe is refused without an attempt
    // to read it. An empty regular file passes and gives true with empty text.
    if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_size > maxBytes)
        return false;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    out.resize(size_t(st.st_size));
    in.read(&out[0], st.st_size);
    // A file that shrank after stat gives fewer bytes than announced and is refused rather than
    // returned in part.
    if (in.gcount() != st.st_size) {
        out.clear();
        return false;
    }
    return true;
}

// Tries the text as XML, then as a path, finds the settings element and applies its children in
// document order, so the later of two equal settings wins.
bool PdfSettingsReader::Apply(const std::string& settings, PdfRenderParams& params)
{
    Poco::AutoPtr<Poco::XML::Document> doc = parse(settings);
    if (!doc || !doc->documentElement()) {
        std::string text;
        if (ReadSmallFile(settings, kMaxSettingsFile, text))
            doc = parse(text);
    }
    const Element* root = nullptr;
    if (doc && doc->documentElement()) {
        if (sameWord(doc->documentElement()->nodeName(), "RenderPdfSettings"))
            root = doc->documentElement();
        else
            root = findSettings(doc->documentElement());
    }
    if (!root) {
        // Settings that cannot be used give colour channels alone, while params that never pass
        // through here keep their default for the extra channel.
        params.extraChannel = false;
        return false;
    }
    for (Node* n = root->firstChild(); n; n = n->nextSibling()) {
        if (n->nodeType() != Node::ELEMENT_NODE)
            continue;
        const Element* e = static_cast<const Element*>(n);
        const std::string text = ownText(e);
        // An element with text and no child elements is a setting; the rest go to applyNode, which
        // covers ICC nodes and the attribute-only QorColorLib.
        if (!hasElementChild(e) && !Poco::trim(text).empty())
            applyText(params, e->nodeName(), text);
        else
            applyNode(params, e);
    }
    // This comes after the loop because Colorspace and NComponents assign the colour count
    // outright. CMYK with the extra channel ends as 4 + 1 = 5.
    if (params.extraChannel)
        ++params.components;
    return true;
}

}  // namespace qorpdf
