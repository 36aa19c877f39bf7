// UXmlRipSettings.cpp (qorOlderLayer)

#include "UXmlRipSettings.h"

#include "CRipSettings.h"
#include "URipInk.h"
#include "NDataContainerArray.h"
#include "NFile.h"
#include "NPath.h"
#include "NString.h"
#include "NXML.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>

namespace {

// Moves print schemes between NXML documents and CRipSettings objects. Each public call runs its
// body inside guarded, so helpers simply throw through fail and the caller receives a short code.
// The file overloads load or save a document and pass it to the document overload, which holds the
// actual mapping. Loading writes into the scheme section by section, so a failure halfway leaves
// the earlier sections already set. Saving builds small documents, each with its own root, and
// grafts them into the larger one.
const short kReadError = -36;
const short kNotFound = -43;
const char* const kRemoteColoration = "$RemoteColoration";

// Internal failure paths throw their result.
[[noreturn]] void fail()
{
    throw kReadError;
}

// Runs the body and turns whatever it throws into a result: a thrown short is returned as it is,
// anything else becomes kReadError. A nested guarded call therefore hands its caller a code, not
// an exception.
template <class Body>
short guarded(Body body)
{
    try {
        return body();
    }
    catch (short code) {
        return code;
    }
    catch (...) {
        return kReadError;
    }
}

// One element of a document (copied out by key, or a child already copied), with its
// attributes matched by exact name.
class Element
{
public:
    // The root is read in place; other elements are copied.
    Element(NXML& document, const std::string& key) : mXml(&mCopy)
    {
        // A key without a dot can only name the root, so it is compared with the document's main
        // key without regard to case and, on a match, no copy is made. Since mXml may point at
        // this object's own mCopy, an Element must be used where it was built, not copied.
        if (key.find('.') == std::string::npos && !document.GetMainKey().empty()
            && NString(document.GetMainKey()).CompareNoCase(NString(key)) == 0) {
            mXml = &document;
            found = true;
            return;
        }
        found = document.GetObjectForKey(key, mCopy, -1);
    }
    // Borrows the container, which must outlive this Element.
    explicit Element(NXML& xml) : found(true), mXml(&xml) {}

    // Returns the first attribute of that name. On false, value is left untouched, so callers that
    // reuse one string must test the result before reading it.
    bool Attribute(const char* name, std::string& value)
    {
        std::list<NDataContainerAttributes>* attributes = found ? mXml->GetMainAttributesPtr()
                                                                : nullptr;
        if (attributes == nullptr)
            return false;
        for (const NDataContainerAttributes& attribute : *attributes) {
            if (attribute.name == name) {
                value = attribute.value;
                return true;
            }
        }
        return false;
    }

    bool found = false;

private:
    NXML mCopy;
    NXML* mXml;
};

// A scheme's texts are UTF-8 marked as such.
std::string marked(const std::string& utf8)
{
    return NString::AddBOMEncoding(utf8, 4);
}

std::string utf8Of(const std::string& bytes)
{
    return NString(bytes).Data(4);
}

int number(const std::string& text)
{
    int value = 0;
    if (!NString::ParseInt(text, value))
        fail();
    return value;
}

// The fallback covers an absent attribute only; one that is present but does not parse throws. A
// path without timeout gets 10, while timeout="abc" fails the whole scheme.
int numberOr(Element& element, const char* name, int fallback)
{
    std::string text;
    return element.Attribute(name, text) ? number(text) : fallback;
}

std::string upper(std::string text)
{
    // The lambda takes unsigned char because toupper is undefined for negative values, which bytes
    // of UTF-8 text above 127 would be where char is signed.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// An engine file inside the scheme's folder, made absolute; it must be an existing regular
// file (an empty name, "." or a subfolder names a folder).
std::string engineFile(const NPath& folder, const std::string& name)
{
    // The folder is empty when the scheme came without a path, as the children of a host settings
    // file do; the name is then used by itself.
    NPath path = folder.Empty() ? NPath(name, 4) : NPath(folder, name, 4);
    path = path.Absolute();
    if (!NFile(path).IsFile())
        fail();
    return path.DataBOM(4);
}

// Copies at most size - 1 bytes into a zeroed field, so the text always ends in a zero. With size
// 4, three bytes of text fit.
void copyField(char* field, size_t size, const std::string& text)
{
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), std::min(text.size(), size - 1));
}

void readInk(Element& ink, qorTypes::TRipInkColors& inks, int index)
{
    inks.id[index] = static_cast<uint8_t>(numberOr(ink, "Id", 255));
    inks.enginePosition[index] = static_cast<uint8_t>(numberOr(ink, "VantelPosition", 255));
    std::string text;
    if (ink.Attribute("ShortName", text))
        copyField(inks.shortName[index], 4, URipInk::CutUTF8(text, 3));
    if (ink.Attribute("LongName", text))
        copyField(inks.longName[index], 64, URipInk::CutUTF8(text, 63));
    // One to four numbers; the ones after the fourth are ignored.
    if (!ink.Attribute("RGB", text))
        fail();
    // For "10,20,30" the commas are found at 2 and 5, giving 10 and 20; the third search finds
    // none, so substr takes the rest, 30, and the loop ends. The fourth byte then keeps what
    // EmptyInkColors put there.
    size_t start = 0;
    for (int byte = 0; byte < 4; ++byte) {
        const size_t comma = text.find(',', start);
        inks.color[index][byte] = static_cast<uint8_t>(number(text.substr(start, comma - start)));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
}

} // namespace

short UXmlRipSettings::LoadSettings(std::vector<CRipSettings*>& list, const NFile& file)
{
    return guarded([&]() -> short {
        NXML document;
        if (!document.LoadFromFile(file.Path().Data(4), false))
            return kNotFound;
        const std::string filePath = file.Path().DataBOM();
        NDataContainerArray children;
        // A document that yields no "HostSettings" children list is read as a single scheme
        // further down.
        if (document.GetObjectsForKey("HostSettings", children)) {
            short result = 0;
            for (NDataContainer* child : children) {
                auto* xml = dynamic_cast<NXML*>(child);
                if (xml == nullptr || xml->GetMainKey() != "PrintScheme")
                    continue;
                auto scheme = std::make_unique<CRipSettings>(std::string(), nullptr);
                scheme->SetFilePath(filePath);
                // LoadSetting guards itself, so one bad scheme does not stop the loop; its object
                // is freed by the unique_ptr. The result is overwritten on each pass, so the code
                // returned belongs to the last scheme read, and stays 0 when there was none.
                result = LoadSetting(scheme.get(), *xml, nullptr);
                if (result == 0)
                    list.push_back(scheme.release());
            }
            return result;
        }
        auto scheme = std::make_unique<CRipSettings>(std::string(), nullptr);
        scheme->SetFilePath(filePath);
        const NPath path = file.Path();
        // The path is passed here, unlike for host settings children, so that engine file names
        // resolve against the scheme file's folder.
        const short result = LoadSetting(scheme.get(), document, &path);
        if (result == 0)
            list.push_back(scheme.release());
        return result;
    });
}

short UXmlRipSettings::LoadSetting(CRipSettings* scheme, NXML& document, const NPath* path)
{
    return guarded([&]() -> short {
        Element root(document, "PrintScheme");
        std::string name;
        if (scheme == nullptr || !root.Attribute("Name", name))
            return kReadError;
        scheme->SetName(marked(name));

        Element profile(document, "PrintScheme.OutputProfile");
        std::string text;
        // A missing OutputProfile element clears the profile file name, whereas an element lacking
        // the Filename attribute leaves the scheme's present value alone.
        if (!profile.found)
            scheme->SetProfileFileName(std::string());
        if (profile.Attribute("Description", text))
            scheme->SetProfileName(marked(text));
        if (profile.Attribute("Filename", text))
            scheme->SetProfileFileName(marked(text));

        _readEngine(scheme, document, path != nullptr ? path->Parent() : NPath());
        _readInkSet(scheme, document);
        _readWorkingPaths(scheme, document);
        _readOptions(scheme, document);
        _readOutputTexts(scheme, document);
        return 0;
    });
}

// The version decides what the two texts mean: in version 1 they are stored as written, in version
// 2 they name files that must exist. Version 1 is assumed when the attribute is absent, and any
// other number fails the load.
void UXmlRipSettings::_readEngine(CRipSettings* scheme, NXML& document, const NPath& folder)
{
    Element engine(document, "PrintScheme.Vantel");
    if (!engine.found)
        return;
    const int version = numberOr(engine, "Version", 1);
    scheme->SetVantelVersion(version);
    std::string text;
    if (version == 1) {
        if (engine.Attribute("BaseConfig", text))
            scheme->SetVantelBaseConfig(marked(text));
        if (engine.Attribute("ExtraParams", text))
            scheme->SetVantelExtraParams(marked(text));
        return;
    }
    if (version != 2)
        fail();
    if (engine.Attribute("InputColorspace", text)) {
        // Case is folded first, so "cmyk" is accepted and stored as 2, and "rgb" as 0.
        const std::string space = upper(text);
        if (space != "RGB" && space != "CMYK")
            fail();
        scheme->SetVantelSpace(space == "RGB" ? 0 : 2);
    }
    if (engine.Attribute("Configuration", text))
        scheme->SetVantelBaseConfig(engineFile(folder, text));
    if (engine.Attribute("Variables", text))
        scheme->SetVantelExtraParams(engineFile(folder, text));
}

// Collects the inks in a local structure and hands it to the scheme only after all checks pass, so
// a faulty ink set never replaces the scheme's inks in part.
void UXmlRipSettings::_readInkSet(CRipSettings* scheme, NXML& document)
{
    Element inkSet(document, "PrintScheme.InkSet");
    if (!inkSet.found)
        return;
    std::string text;
    if (!inkSet.Attribute("NumChannels", text))
        fail();
    const int channels = number(text);
    if (channels == 0)
        fail();
    NDataContainerArray children;
    if (!document.GetObjectsForKey("PrintScheme.InkSet", children))
        return;
    qorTypes::TRipInkColors inks;
    URipInk::EmptyInkColors(&inks);
    for (NDataContainer* child : children) {
        auto* xml = dynamic_cast<NXML*>(child);
        // Every child counts as an ink, whatever its element name. The limit is tested before
        // readInk writes at index count, so the highest index used is 31.
        if (xml == nullptr || inks.count >= 32)
            fail();
        Element ink(*xml);
        readInk(ink, inks, inks.count);
        ++inks.count;
    }
    // The declared number must match exactly: NumChannels of 4 with three ink children fails.
    if (inks.count != channels)
        fail();
    scheme->SetInkColors(&inks);
}

void UXmlRipSettings::_readWorkingPaths(CRipSettings* scheme, NXML& document)
{
    NDataContainerArray children;
    if (!document.GetObjectsForKey("PrintScheme.JobSettings.WorkingPaths", children))
        return;
    for (NDataContainer* child : children) {
        auto* xml = dynamic_cast<NXML*>(child);
        if (xml == nullptr)
            continue;
        Element path(*xml);
        std::string variable, url, create;
        path.Attribute("var", variable);
        path.Attribute("URL", url);
        const int timeout = numberOr(path, "timeout", 10);
        // By default a path is created unless its variable is kRemoteColoration. The create
        // attribute overrides this by its first letter alone, so "yes" and "Y" give true and "no"
        // gives false; another first letter keeps the default.
        bool creates = variable != kRemoteColoration;
        if (path.Attribute("create", create) && !create.empty()) {
            const int first = std::toupper(static_cast<unsigned char>(create[0]));
            if (first == 'N' || first == 'Y')
                creates = first == 'Y';
        }
        scheme->AddWorkingPath(marked(variable), marked(url), timeout, creates);
    }
}

void UXmlRipSettings::_readOptions(CRipSettings* scheme, NXML& document)
{
    const std::string parent = "PrintScheme.JobSettings.ProcessingOptions.";
    for (int i = 0; i < CRipSettings::kNumOptions; ++i) {
        std::string text;
        if (!document.ValueAtKey(parent + CRipSettings::kLocalHostProcessingOptions[i], text))
            continue;
        // An option whose key is absent keeps its value in the scheme. One that is present is on
        // unless its text begins with n or N, so an empty element switches it on.
        const bool value = text.empty() || (text[0] != 'n' && text[0] != 'N');
        if (!scheme->SetOption(i, value))
            fail();
    }
}

void UXmlRipSettings::_readOutputTexts(CRipSettings* scheme, NXML& document)
{
    const std::string parent = "PrintScheme.JobSettings.ProcessingOptions.";
    std::string text;
    if (document.ValueAtKey(parent + "OutputFormat", text)
        && !scheme->SetOutputFormat(&text[0]))
        fail();
    // The string still holds the output format at this point, so it is cleared when the
    // compression key is absent. The setter runs either way, which means that a missing
    // compression type resets the scheme's value to empty text, while the other two are left as
    // they were.
    if (!document.ValueAtKey(parent + "OutputCompressionType", text))
        text.clear();
    if (!scheme->SetOutputCompressionType(&text[0]))
        fail();
    if (document.ValueAtKey(parent + "OutputMultichannelSpace", text)
        && !scheme->SetOutputMultichannelSpace(&text[0]))
        fail();
}

short UXmlRipSettings::LoadSetting(CRipSettings* scheme, const NFile& file)
{
    return guarded([&]() -> short {
        NXML document;
        if (scheme == nullptr || !document.LoadFromFile(file.Path().Data(4), true))
            return kNotFound;
        const NPath path = file.Path();
        const short result = LoadSetting(scheme, document, &path);
        // The file path is recorded only after a successful read, so a failed load leaves the
        // scheme's earlier path in place.
        if (result == 0)
            scheme->SetFilePath(path.DataBOM());
        return result;
    });
}

short UXmlRipSettings::SaveSettings(std::vector<CRipSettings*>& list, const NFile& file)
{
    return guarded([&]() -> short {
        NXML document;
        if (document.Create("HostSettings") != 0)
            fail();
        short result = 0;
        for (CRipSettings* scheme : list) {
            NDataContainerArray one;
            auto* xml = new NXML;
            one.push_back(xml);
            result = SaveSetting(scheme, *xml, nullptr);
            // A scheme that cannot be converted is skipped and the file is still written, but a
            // failed insertion abandons the save before anything reaches the disk. As in loading,
            // the last scheme's code is returned.
            if (result == 0 && !document.InsertObjectsIntoKey("HostSettings", one))
                fail();
        }
        // This inner try reports an exception during writing as kNotFound; guarded alone would
        // turn it into kReadError.
        try {
            if (!document.SaveToFile(file.Path().Data(4)))
                return kNotFound;
        }
        catch (...) {
            return kNotFound;
        }
        return result;
    });
}

short UXmlRipSettings::SaveSetting(CRipSettings* scheme, NXML& document, const NPath*)
{
    return guarded([&]() -> short {
        std::string name;
        if (scheme == nullptr || document.Create("PrintScheme") != 0 || !scheme->GetName(&name)
            || !document.SetAttributeForKey("PrintScheme", "Name", utf8Of(name)))
            fail();
        NXML jobSettings;
        _buildJobSettings(scheme, jobSettings);
        if (!document.SetObjectForKey("PrintScheme.JobSettings", jobSettings))
            fail();
        return 0;
    });
}

// Builds WorkingPaths and ProcessingOptions as documents of their own, whose keys start at their
// own root, then places each under JobSettings. Timeout and create are not written, so a saved
// path reads back with 10 and the default for its variable.
void UXmlRipSettings::_buildJobSettings(CRipSettings* scheme, NXML& jobSettings)
{
    NXML paths;
    if (jobSettings.Create("JobSettings") != 0 || paths.Create("WorkingPaths") != 0)
        fail();
    for (long i = 0; i < scheme->CountWorkingPaths(); ++i) {
        std::string variable, url;
        scheme->GetWorkingPath(i, &variable, &url);
        NDataContainerArray one;
        auto* path = new NXML;
        one.push_back(path);
        if (path->Create("Path") != 0 || !path->SetAttributeForKey("Path", "var", utf8Of(variable))
            || !path->SetAttributeForKey("Path", "URL", utf8Of(url))
            || !paths.InsertObjectsIntoKey("WorkingPaths", one))
            fail();
    }
    if (!jobSettings.SetObjectForKey("JobSettings.WorkingPaths", paths))
        fail();

    NXML options;
    if (options.Create("ProcessingOptions") != 0)
        fail();
    const std::string parent = "ProcessingOptions.";
    for (int i = 0; i < CRipSettings::kNumOptions; ++i) {
        // These words fit the first-letter test in _readOptions, so options survive a save and
        // reload.
        const char* value = scheme->GetOption(i) ? "yes" : "no";
        if (!options.SetValueForKey(parent + CRipSettings::kLocalHostProcessingOptions[i],
                                    std::string(value)))
            fail();
    }
    // Output texts: the format always, the other two when not empty.
    struct Text { const char* name; bool (CRipSettings::*get)(char*, long); bool always; };
    const Text texts[] = {
        {"OutputFormat", &CRipSettings::GetOutputFormat, true},
        {"OutputCompressionType", &CRipSettings::GetOutputCompressionType, false},
        {"OutputMultichannelSpace", &CRipSettings::GetOutputMultichannelSpace, false},
    };
    for (const Text& text : texts) {
        // Zeroed on each pass, so the test of value[0] is well defined even if the getter writes
        // nothing.
        char value[32] = {};
        (scheme->*text.get)(value, sizeof value);
        if ((text.always || value[0] != 0)
            && !options.SetValueForKey(parent + text.name, std::string(value)))
            fail();
    }
    if (!jobSettings.SetObjectForKey("JobSettings.ProcessingOptions", options))
        fail();
}

short UXmlRipSettings::SaveSetting(CRipSettings* scheme, const NFile& file)
{
    return guarded([&]() -> short {
        NXML document;
        const short result = SaveSetting(scheme, document, nullptr);
        if (result != 0)
            return result;
        try {
            if (!document.SaveToFile(file.Path().Data(4)))
                return kNotFound;
        }
        catch (...) {
            return kNotFound;
        }
        return 0;
    });
}
