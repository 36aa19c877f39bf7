// UXmlRipSettings.h (qorOlderLayer)
// Reads and writes print schemes as XML: host settings files (root "HostSettings", one
// "PrintScheme" per scheme) and scheme files (root "PrintScheme").

#pragma once

#include <string>
#include <vector>

class CRipSettings;
class NFile;
class NPath;
class NXML;

// Results: 0, -36 (a scheme that does not read, an exception) or -43 (a file that cannot be
// loaded as XML or written). Numbers must be whole decimal integers. Attribute names and the
// children of "HostSettings" match exactly; key paths without regard to case. The writer
// stores only the name, working paths (variable and URL), options and output texts.
class UXmlRipSettings
{
public:
    // Appends the schemes read (the caller owns them); a failed scheme is left out.
    static short LoadSettings(std::vector<CRipSettings*>& list, const NFile& file);
    // path: the scheme file, whose folder holds the engine files; may be null.
    static short LoadSetting(CRipSettings* scheme, NXML& document, const NPath* path);
    static short LoadSetting(CRipSettings* scheme, const NFile& file);
    static short SaveSettings(std::vector<CRipSettings*>& list, const NFile& file);
    static short SaveSetting(CRipSettings* scheme, NXML& document, const NPath* path);
    static short SaveSetting(CRipSettings* scheme, const NFile& file);

private:
    static void _readEngine(CRipSettings* scheme, NXML& document, const NPath& folder);
    static void _readInkSet(CRipSettings* scheme, NXML& document);
    static void _readWorkingPaths(CRipSettings* scheme, NXML& document);
    static void _readOptions(CRipSettings* scheme, NXML& document);
    static void _readOutputTexts(CRipSettings* scheme, NXML& document);
    static void _buildJobSettings(CRipSettings* scheme, NXML& jobSettings);
};
