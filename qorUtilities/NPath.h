// NPath.h (qorUtilities)
// A file-system path kept as an encoded string; each operation parses the text, applies one
// step and writes the result back in Unix style. Also the well-known folders, file
// references, aliases (symbolic links) and volume kinds.

#pragma once

#include "NString.h"

#include <string>

// The file reference of a path: its canonical form (the folders resolved, the last component
// itself not followed) and the device and inode found there. All zero when nothing exists.
struct FSRef
{
    std::string path;
    unsigned long long device = 0;
    unsigned long long inode = 0;

    bool IsNull() const { return path.empty() && device == 0 && inode == 0; }
};

// Path contract:
// - C-string arguments are taken as the byte-string forms take them.
// - The text keeps the encoding it was built with; a path made from bytes without an encoding
//   follows the string rule (a leading byte-order mark decides, else Mac OS Roman).
// - Structural operations convert the text to UTF-8, parse it guessing the style (a "\" makes
//   a Windows path, a leading "~" expands to the home folder), and write the result in Unix
//   style, converted back to the path's encoding. When the result cannot be written in that
//   encoding it stays UTF-8 and the path takes encoding 4, so no character is lost.
// - Only Windows paths are told apart: a text with no backslash and no drive is a Unix path, so
//   brackets and semicolons stay part of a name ("scan[1].jpg", "a;1").
// - PopDirectory on a path without directories, and Directory(n) beyond the depth, raise
//   Poco::AssertionViolationException.
// - The folder functions, references, ResolveAlias and GetVolumeKind never throw.
class NPath : public NString
{
public:
    NPath();
    explicit NPath(int encoding);
    NPath(const std::string& text);
    NPath(const std::string& text, int encoding);
    NPath(const char* text);
    NPath(const char* text, int encoding);
    NPath(const unsigned char* pascal);
    NPath(const unsigned char* pascal, int encoding);
    NPath(const NString& text);
    NPath(const NPath& other);
    // The folder made a directory path, with the name appended; the folder's encoding.
    NPath(const NPath& folder, const std::string& name);
    NPath(const NPath& folder, const std::string& name, int encoding);
    NPath(const NPath& folder, const char* name);
    NPath(const NPath& folder, const char* name, int encoding);
    NPath(const NPath& folder, const NPath& name);
    // The path of a file reference, UTF-8; empty for an all-zero reference.
    explicit NPath(const FSRef* reference);
    ~NPath() override;

    NPath& operator=(const NPath& other);
    using NString::operator=;

    static char Separator() { return '/'; }
    static char PathSeparator() { return ':'; }

    bool IsDirectory() const;
    bool IsFile() const;
    bool IsAbsolute() const;
    bool IsRelative() const;
    int Depth() const;
    // Directory component n counting from 0; for n equal to the depth, the file name.
    NString operator[](int n) const;
    NString Directory(int n) const;
    NString GetDevice() const;
    NString GetFileName() const;
    NString GetBaseName() const;
    NString GetExtension() const;
    // The stored bytes, unchanged.
    std::string ToString() const { return Data(); }
    // Styles: 0 Unix, 1 Windows, 2 VMS, 3 native, 4 guess (writes native).
    std::string ToString(int style) const;
    void ConvertStyle(int style);

    NPath& MakeDirectory();
    NPath& MakeFile();
    NPath& MakeParent();
    NPath& MakeAbsolute();
    NPath& MakeAbsolute(const NPath& base);
    NPath& Append(const std::string& text);
    NPath& Append(const char* text) { return Append(std::string(text ? text : "")); }
    NPath& Append(const NString& text);
    NPath& Resolve(const std::string& text);
    NPath& Resolve(const char* text) { return Resolve(std::string(text ? text : "")); }
    NPath& Resolve(const NString& text);
    void PopDirectory();
    void PushDirectory(const std::string& name);
    void PushDirectory(const char* name) { PushDirectory(std::string(name ? name : "")); }
    void PushDirectory(const NString& name);
    void SetDevice(const std::string& device);
    void SetDevice(const char* device) { SetDevice(std::string(device ? device : "")); }
    void SetDevice(const NString& device);
    void SetFileName(const std::string& name);
    void SetFileName(const char* name) { SetFileName(std::string(name ? name : "")); }
    void SetFileName(const NString& name);
    void SetBaseName(const std::string& name);
    void SetBaseName(const char* name) { SetBaseName(std::string(name ? name : "")); }
    void SetBaseName(const NString& name);
    void SetExtension(const std::string& extension);
    void SetExtension(const char* extension)
    {
        SetExtension(std::string(extension ? extension : ""));
    }
    void SetExtension(const NString& extension);
    NPath Parent() const;
    NPath Absolute() const;
    NPath Absolute(const NPath& base) const;

    void Swap(NPath& other);
    // Reads `text` in Unix style and writes it back; the path keeps its own encoding.
    void Parse(const NString& text);
    void Parse(const std::string& text);
    void Parse(const char* text) { Parse(std::string(text ? text : "")); }
    void ParseDirectory(const NString& text);
    void ParseDirectory(const std::string& text);
    void ParseDirectory(const char* text) { ParseDirectory(std::string(text ? text : "")); }

    // Replaces " * / : < > ? \ | in the file name by "_"; false when something was replaced.
    bool ValidateFileName();
    // This path without one trailing directory per component that matches `tail` at the
    // same position from the end (or where `tail` has ".."); file names play no part.
    NPath ParentOf(const NPath& tail) const;
    // This path relative to `base`: ".." for each of base's directories past the common
    // ones, then this path's remaining directories and its file name. Unchanged when the
    // devices differ.
    NPath Relative(const NPath& base) const;

    // File references and aliases. ToFSRef(true) first creates an empty file when nothing
    // exists at the path (and may leave it behind when no reference results).
    FSRef ToFSRef(bool create) const;
    // Resolves every symbolic link met along the path, prefix by prefix; the path changes
    // (to UTF-8, encoding 4) only when a link was found.
    NPath& ResolveAlias();
    // 0 unknown or network, 1 other local or foreign, 2 native local, 3 SMB/CIFS, 4 AFP.
    char GetVolumeKind() const;
    // A reference that is a symbolic link whose target exists becomes the target's reference
    // (chains followed); `wasAliased` tells whether that happened. False when the reference
    // is all zero or the link is dangling.
    static bool ResolveAliasReference(FSRef& reference, bool& wasAliased);

    // Folders: each ends in "/" and is UTF-8 (encoding 4). A folder that cannot be found
    // gives an empty path.
    static NPath Current();
    static NPath Home();
    static NPath Temp();
    static NPath Null();
    // The XDG user directories (user-dirs.dirs), else ~/Documents/ and ~/Desktop/; they
    // must exist.
    static NPath Documents();
    static NPath Desktop();
    // $XDG_CONFIG_HOME or ~/.config/, and $XDG_STATE_HOME or ~/.local/state/; created
    // (owner only) when missing, as the base directories always exist for a user.
    static NPath Preferences();
    static NPath Logs();
    // /usr/share/fonts/ and $XDG_DATA_HOME/fonts/ (else ~/.local/share/fonts/); must exist.
    static NPath SystemFonts();
    static NPath UserFonts();
    // The folder shared by all users (a setting, /var/tmp/Shared/ by default), created
    // when missing with the sticky, world-writable mode of a shared folder.
    static NPath SharedDocuments();
    static void SetSharedDocumentsLocation(const std::string& folder);
    static std::string SharedDocumentsLocation();

private:
    void _assignUTF8(const std::string& text);
    NString _fromUTF8(const std::string& text) const;
    std::string _utf8() const;
};
