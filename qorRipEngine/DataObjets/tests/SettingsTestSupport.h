// SettingsTestSupport.h (qorRipEngine tests)
// What the job-settings tests share: a scratch folder, attribute reads and container text.

#pragma once

#include "JobModelTestSupport.h"
#include "NDataContainer.h"
#include "NRipBaseObject.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

// A fresh folder under the temporary folder, removed with its contents at the end.
class SettingsScratch
{
public:
    SettingsScratch()
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/qorSettings-XXXXXX";
        path = std::string(mkdtemp(pattern.data())) + "/";
    }
    ~SettingsScratch()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    const std::string& Path() const { return path; }
    // Writes a file (folders created) and returns its path.
    std::string Write(const std::string& relative, const std::string& content = "x") const
    {
        const std::filesystem::path file = path + relative;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << content;
        return file.string();
    }
    std::string Folder(const std::string& relative) const
    {
        std::filesystem::create_directories(path + relative);
        return path + relative;
    }

private:
    std::string path;
};

// An attribute as UTF-8, "<none>" when missing.
inline std::string attribute(NRipBaseObject& element, const char* key, int which)
{
    NString value;
    return element.AttributeForKey(key, value, which) ? value.Data(4) : "<none>";
}

// Container `which` as one line of XML, "<null>" when there is none.
inline std::string saved(NRipBaseObject& element, int which)
{
    std::unique_ptr<NDataContainer> data(element.GetData(which));
    return data ? data->GetAsString(0) : "<null>";
}

// Loads `text` into `element` through SetData.
inline int load(NRipBaseObject& element, const std::string& text)
{
    std::unique_ptr<NXML> xml(makeXML(text));
    return element.SetData(xml.get());
}
