// CRipSettingsFolder.h (qorOlderLayer)
// A folder of print-scheme files: every XML file below it read into a list of schemes,
// looked up by name, and schemes written back as files of the folder.

#pragma once

#include "NPath.h"

#include <string>

class CList;
class CNewDataController;
class CRipSettings;
class NFile;

// The list holds 8-byte items, each a scheme owned by the folder, in the order the walk met
// their files. The walk never enters a folder twice, so a link loop ends.
class CRipSettingsFolder
{
public:
    explicit CRipSettingsFolder(std::string folder);
    virtual ~CRipSettingsFolder();

    virtual short LoadSettingsFile(const NFile& file, CRipSettings* scheme);
    virtual short SaveSettingsFile(const NFile& file, CRipSettings* scheme);
    // Writes "<name>.xml" in the folder; -43 and nothing written when no folder is set; -50
    // for a name that is empty, "." or "..", or holds a "/" (it would leave the folder).
    virtual short SaveSettingsToFolder(CRipSettings* scheme);
    // Every scheme read starts as a copy of the template (when given).
    virtual void SetFolder(std::string folder, CRipSettings* templateScheme);
    virtual void GetFolder(std::string* out);
    virtual CList* GetList();
    // With generic, the generic RGB and CMYK schemes are asked first. Names without case.
    virtual CRipSettings* SearchByName(std::string name, bool generic);
    virtual void ClearList();

private:
    CRipSettingsFolder(const CRipSettingsFolder&) = delete;
    CRipSettingsFolder& operator=(const CRipSettingsFolder&) = delete;

    static int _visit(const NFile& file, void* folder);
    void _readFile(const NFile& file);

    NPath mFolder;
    CNewDataController* mController = nullptr;
    CList* mList = nullptr;
    CRipSettings* mTemplate = nullptr;
};
