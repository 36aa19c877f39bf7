// NPath.cpp (qorUtilities)

#include "NPath.h"

#include "NVolume.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Path.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <vector>

namespace {

// A path is kept as encoded text without a stored parse. Structural operations turn the text into
// UTF-8, let parsed() read it as a Windows or Unix path, apply one Poco::Path step and store the
// result through _assignUTF8, which brings back the path's encoding. File references come from
// realpath and lstat, and ResolveAlias checks the path prefix by prefix with them. The well-known
// folders come from the environment, user-dirs.dirs or fixed places. The shared folder's location
// is process-wide state behind a mutex.
std::string utf8Of(const NString& text)
{
    NString copy(text);
    copy.Convert(4);
    return copy.Data();
}

// A text with a backslash or a drive ("C:/") is left to the guess, which reads it as a Windows
// path. Any other text is a Unix path: brackets and semicolons belong to file names
// ("scan[1].jpg", "logo;2.tif"), never to a VMS path.
bool windowsLike(const std::string& utf8)
{
    // The slash after the colon is required: "C:/a" has a drive, while "C:" and "a:b" are plain
    // Unix names. The size test keeps the indexing in range.
    const bool drive = utf8.size() > 2 && utf8[1] == ':' && (utf8[2] == '/' || utf8[2] == '\\');
    return drive || utf8.find('\\') != std::string::npos;
}

// Guess the style as the text suggests; a text the guess rejects is read as a Unix path.
Poco::Path parsed(const std::string& utf8)
{
    if (!windowsLike(utf8))
        return Poco::Path(utf8, Poco::Path::PATH_UNIX);
    try {
        return Poco::Path(utf8, Poco::Path::PATH_GUESS);
    }
    catch (const Poco::PathSyntaxException&) {
        return Poco::Path(utf8, Poco::Path::PATH_UNIX);
    }
}

Poco::Path parsed(const NString& text)
{
    return parsed(utf8Of(text));
}

// ---- file references ----

std::string realPath(const std::string& path)
{
    // Given a null buffer, realpath allocates the result with malloc, hence free as the deleter. A
    // path that does not resolve comes back empty.
    std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr),
                                                         &std::free);
    return resolved ? std::string(resolved.get()) : std::string();
}

// The reference of `path`: its folders resolved, its last component itself not followed.
FSRef referenceOf(std::string path)
{
    FSRef reference;
    // "/a/b/" becomes "/a/b", so the last component is "b" and not an empty name. A lone "/" is
    // kept.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    if (path.empty())
        return reference;
    std::string::size_type slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string canonical;
    // These have no last name that could be a link of its own, so the whole path is resolved.
    if (path == "/" || name == "." || name == "..") {
        canonical = realPath(path);
    }
    else {
        // For "/a/link" the folder "/a" is resolved and "link" is put back unresolved. A bare
        // "link" is looked up in the current folder, and "/link" leaves an empty folder text that
        // stands for the root.
        std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
        folder = realPath(folder.empty() ? "/" : folder);
        if (!folder.empty())
            canonical = (folder == "/" ? folder : folder + "/") + name;
    }
    struct stat status;
    // lstat describes a link itself, so a dangling link still gets a reference. Device and inode
    // are then the link's, not its target's.
    if (canonical.empty() || lstat(canonical.c_str(), &status) != 0)
        return reference;
    reference.path = canonical;
    reference.device = status.st_dev;
    reference.inode = status.st_ino;
    return reference;
}

// ---- folders ----

std::string environmentFolder(const char* name)
{
    const char* value = std::getenv(name);
    // The base-directory rules ignore relative values.
    return value && value[0] == '/' ? std::string(value) : std::string();
}

// An empty result means there is no home folder; joined() passes the emptiness on, so callers end
// with an empty path instead of one relative to the current folder.
std::string homeFolder()
{
    try {
        return Poco::Path::home();
    }
    catch (const Poco::Exception&) {
        return std::string();
    }
}

std::string joined(const std::string& folder, const std::string& name)
{
    if (folder.empty())
        return std::string();
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::string baseFolder(const char* variable, const char* fallback)
{
    std::string folder = environmentFolder(variable);
    return folder.empty() ? joined(homeFolder(), fallback) : folder;
}

// stat follows links, so a link to a folder counts as a folder.
bool isFolder(const std::string& path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Creates the missing folders of `path`, each with `mode`.
bool createFolders(const std::string& path, mode_t mode)
{
    if (path.empty())
        return false;
    // For "/a/b" the parts are "/a" and then the whole path: when no further slash is found, end
    // is npos, substr takes everything and the loop stops.
    for (std::string::size_type end = 1; end != std::string::npos;) {
        end = path.find('/', end + 1);
        std::string part = path.substr(0, end);
        // EEXIST is accepted because another process may create the folder between the test and
        // mkdir. If the name belongs to a file instead, the final isFolder call reports it.
        if (!part.empty() && !isFolder(part) && mkdir(part.c_str(), mode) != 0
            && errno != EEXIST)
            return false;
    }
    return isFolder(path);
}

NPath folderPath(const std::string& folder)
{
    if (folder.empty() || !isFolder(folder))
        return NPath();
    // MakeDirectory supplies the closing slash: "/home/docs" becomes "/home/docs/".
    NPath path(folder, 4);
    path.MakeDirectory();
    return path;
}

// A value of user-dirs.dirs: "$HOME/..." or an absolute path, in double quotes.
std::string userDirValue(const std::string& quoted, const std::string& home)
{
    if (quoted.size() < 2 || quoted.front() != '"')
        return std::string();
    std::string value;
    // A backslash makes the next character literal, so an escaped quote does not end the value.
    // Text after the closing quote is ignored.
    for (std::string::size_type i = 1; i < quoted.size() && quoted[i] != '"'; ++i) {
        if (quoted[i] == '\\' && i + 1 < quoted.size())
            ++i;
        value += quoted[i];
    }
    // "$HOME/Docs" gives "Docs" below the home folder, and "$HOME" alone gives the home folder
    // itself. The test of the sixth character rejects names that merely begin this way, such as
    // "$HOMES/x", which then fail the absolute-path test too.
    if (value.compare(0, 5, "$HOME") == 0 && (value.size() == 5 || value[5] == '/'))
        return joined(home, value.size() > 6 ? value.substr(6) : std::string());
    return value.size() > 0 && value[0] == '/' ? value : std::string();
}

std::string userDir(const char* key, const char* fallback)
{
    std::string home = homeFolder();
    std::ifstream file(joined(baseFolder("XDG_CONFIG_HOME", ".config"), "user-dirs.dirs"));
    std::string line;
    // If the file cannot be opened the loop does not run and the fallback is used. Otherwise the
    // first matching line with a usable value wins.
    while (std::getline(file, line)) {
        std::string::size_type start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#')
            continue;
        std::string::size_type equals = line.find('=', start);
        // The key must fill the span from the first non-blank character to "=", so a space before
        // "=" prevents a match.
        if (equals == std::string::npos || line.compare(start, equals - start, key) != 0)
            continue;
        std::string value = userDirValue(line.substr(equals + 1), home);
        if (!value.empty())
            return value;
    }
    return joined(home, fallback);
}

std::mutex g_sharedMutex;
std::string g_sharedLocation = "/var/tmp/Shared/";

} // namespace

// ---- construction ----

NPath::NPath() = default;
NPath::NPath(int encoding) : NString(encoding) {}
NPath::NPath(const std::string& text) : NString(text) {}
NPath::NPath(const std::string& text, int encoding) : NString(text, encoding) {}
NPath::NPath(const char* text) : NString(text) {}
NPath::NPath(const char* text, int encoding) : NString(text, encoding) {}
NPath::NPath(const unsigned char* pascal) : NString(pascal) {}
NPath::NPath(const unsigned char* pascal, int encoding) : NString(pascal, encoding) {}
NPath::NPath(const NString& text) : NString(text) {}
NPath::NPath(const NPath& other) : NString(other) {}

NPath::NPath(const NPath& folder, const std::string& name) : NString(folder)
{
    // "/a/b" becomes "/a/b/", and appending "c.txt" gives "/a/b/c.txt". An absolute name is placed
    // below the folder as well: "/x" gives "/a/b/x".
    MakeDirectory();
    Append(NPath(name));
}

NPath::NPath(const NPath& folder, const std::string& name, int encoding) : NString(folder)
{
    MakeDirectory();
    Append(NPath(name, encoding));
}

NPath::NPath(const NPath& folder, const char* name) : NString(folder)
{
    MakeDirectory();
    Append(NPath(name));
}

NPath::NPath(const NPath& folder, const char* name, int encoding) : NString(folder)
{
    MakeDirectory();
    Append(NPath(name, encoding));
}

NPath::NPath(const NPath& folder, const NPath& name) : NString(folder)
{
    MakeDirectory();
    Append(name);
}

NPath::NPath(const FSRef* reference)
{
    if (reference && !reference->IsNull())
        NString::operator=(NString(reference->path, 4));
}

NPath::~NPath() = default;

NPath& NPath::operator=(const NPath& other)
{
    NString::operator=(other);
    return *this;
}

// ---- the parse-and-write cycle ----

std::string NPath::_utf8() const
{
    return utf8Of(*this);
}

NString NPath::_fromUTF8(const std::string& text) const
{
    NString result(text, 4);
    result.Convert(Encoding());
    return result;
}

// The last step of the changing operations. The text is converted with the current Encoding()
// before the assignment replaces it.
void NPath::_assignUTF8(const std::string& text)
{
    NString::operator=(_fromUTF8(text));
}

// Judged by the text alone, without looking at the disk: "/a/b" is a file even if a folder has
// that name, "/a/b/" is a directory, and so is the empty path.
bool NPath::IsDirectory() const
{
    return parsed(_utf8()).getFileName().empty();
}

bool NPath::IsFile() const
{
    return !IsDirectory();
}

bool NPath::IsAbsolute() const
{
    return parsed(_utf8()).isAbsolute();
}

bool NPath::IsRelative() const
{
    return !IsAbsolute();
}

// Counts directories without the file name: "/a/b/c" has depth 2, "/a/b/c/" has depth 3.
int NPath::Depth() const
{
    return parsed(_utf8()).depth();
}

NString NPath::operator[](int n) const
{
    return Directory(n);
}

NString NPath::Directory(int n) const
{
    return _fromUTF8(parsed(_utf8()).directory(n));
}

NString NPath::GetDevice() const
{
    return _fromUTF8(parsed(_utf8()).getDevice());
}

NString NPath::GetFileName() const
{
    return _fromUTF8(parsed(_utf8()).getFileName());
}

NString NPath::GetBaseName() const
{
    return _fromUTF8(parsed(_utf8()).getBaseName());
}

NString NPath::GetExtension() const
{
    return _fromUTF8(parsed(_utf8()).getExtension());
}

std::string NPath::ToString(int style) const
{
    return _fromUTF8(parsed(_utf8()).toString(static_cast<Poco::Path::Style>(style))).Data();
}

// The chosen style lasts until the next changing operation, which parses the text again and writes
// Unix style.
void NPath::ConvertStyle(int style)
{
    _assignUTF8(parsed(_utf8()).toString(static_cast<Poco::Path::Style>(style)));
}

NPath& NPath::MakeDirectory()
{
    _assignUTF8(parsed(_utf8()).makeDirectory().toString());
    return *this;
}

NPath& NPath::MakeFile()
{
    _assignUTF8(parsed(_utf8()).makeFile().toString());
    return *this;
}

// Drops the file name if there is one, else the last directory: "/a/b" becomes "/a/", and "/a/"
// becomes "/".
NPath& NPath::MakeParent()
{
    _assignUTF8(parsed(_utf8()).makeParent().toString());
    return *this;
}

NPath& NPath::MakeAbsolute()
{
    _assignUTF8(parsed(_utf8()).makeAbsolute().toString());
    return *this;
}

// An already absolute path ignores the base. The base counts as a directory even without a closing
// slash: "b/c" against "/a" gives "/a/b/c".
NPath& NPath::MakeAbsolute(const NPath& base)
{
    _assignUTF8(parsed(_utf8()).makeAbsolute(parsed(base)).toString());
    return *this;
}

NPath& NPath::Append(const std::string& text)
{
    return Append(NString(text));
}

NPath& NPath::Append(const NString& text)
{
    _assignUTF8(parsed(_utf8()).append(parsed(text)).toString());
    return *this;
}

NPath& NPath::Resolve(const std::string& text)
{
    return Resolve(NString(text));
}

// Unlike Append, this replaces the file name and lets an absolute text replace the whole path: on
// "/a/b", "c" gives "/a/c" and "/x" gives "/x".
NPath& NPath::Resolve(const NString& text)
{
    _assignUTF8(parsed(_utf8()).resolve(parsed(text)).toString());
    return *this;
}

// The file name stays in place: "/a/b/c" becomes "/a/c".
void NPath::PopDirectory()
{
    _assignUTF8(parsed(_utf8()).popDirectory().toString());
}

void NPath::PushDirectory(const std::string& name)
{
    PushDirectory(NString(name));
}

// The name is added as one component in front of the file name: "b" on "/a/c" gives "/a/b/c". Poco
// ignores "." and lets ".." take a directory away.
void NPath::PushDirectory(const NString& name)
{
    _assignUTF8(parsed(_utf8()).pushDirectory(utf8Of(name)).toString());
}

void NPath::SetDevice(const std::string& device)
{
    SetDevice(NString(device));
}

void NPath::SetDevice(const NString& device)
{
    _assignUTF8(parsed(_utf8()).setDevice(utf8Of(device)).toString());
}

void NPath::SetFileName(const std::string& name)
{
    NString converted(name);
    converted.Convert(Encoding());
    SetFileName(converted);
}

void NPath::SetFileName(const NString& name)
{
    _assignUTF8(parsed(_utf8()).setFileName(utf8Of(name)).toString());
}

void NPath::SetBaseName(const std::string& name)
{
    SetBaseName(NString(name));
}

// The extension is kept: "y" on "/a/x.tif" gives "/a/y.tif".
void NPath::SetBaseName(const NString& name)
{
    _assignUTF8(parsed(_utf8()).setBaseName(utf8Of(name)).toString());
}

void NPath::SetExtension(const std::string& extension)
{
    SetExtension(NString(extension));
}

// Only the part after the last dot is replaced: "jpg" on "scan.v2.tif" gives "scan.v2.jpg". An
// empty extension removes the dot too.
void NPath::SetExtension(const NString& extension)
{
    _assignUTF8(parsed(_utf8()).setExtension(utf8Of(extension)).toString());
}

NPath NPath::Parent() const
{
    NPath result(*this);
    result._assignUTF8(parsed(_utf8()).parent().toString());
    return result;
}

NPath NPath::Absolute() const
{
    NPath result(*this);
    result._assignUTF8(parsed(_utf8()).absolute().toString());
    return result;
}

NPath NPath::Absolute(const NPath& base) const
{
    NPath result(*this);
    result._assignUTF8(parsed(_utf8()).absolute(parsed(base)).toString());
    return result;
}

// ---- other operations ----

void NPath::Swap(NPath& other)
{
    // Goes through the base assignment, so neither text is parsed or normalised.
    NString mine(*this);
    NString::operator=(other);
    other.NString::operator=(mine);
}

void NPath::Parse(const NString& text)
{
    // PATH_UNIX is forced here instead of the guess in parsed(), so a backslash is an ordinary
    // character of a name.
    _assignUTF8(Poco::Path(utf8Of(text), Poco::Path::PATH_UNIX).toString());
}

void NPath::Parse(const std::string& text)
{
    Parse(NString(text));
}

void NPath::ParseDirectory(const NString& text)
{
    _assignUTF8(Poco::Path(utf8Of(text), Poco::Path::PATH_UNIX).makeDirectory().toString());
}

void NPath::ParseDirectory(const std::string& text)
{
    ParseDirectory(NString(text));
}

bool NPath::ValidateFileName()
{
    static const std::string kForbidden = "\"*/:<>?\\|";
    NString name = GetFileName();
    bool replaced = false;
    // "a*b?.tif" becomes "a_b_.tif". In UTF-8 the listed characters are single bytes that do not
    // occur inside longer sequences, so a bytewise scan cannot split a character.
    for (char& c : name.Data()) {
        if (kForbidden.find(c) != std::string::npos) {
            c = '_';
            replaced = true;
        }
    }
    // Written back only after a replacement, so a valid name leaves the stored text untouched.
    if (replaced)
        SetFileName(name);
    return !replaced;
}

NPath NPath::ParentOf(const NPath& tail) const
{
    Poco::Path path = parsed(_utf8());
    Poco::Path ending = parsed(tail);
    path.setFileName(std::string());
    ending.setFileName(std::string());
    int pathLeft = path.depth();
    int tailLeft = ending.depth();
    std::vector<std::string> pathDirs;
    // A copy of the original directories, because popDirectory shortens the path while the
    // comparison still needs the old positions.
    for (int i = 0; i < pathLeft; ++i)
        pathDirs.push_back(path.directory(i));
    // For "/a/b/c/f" and the tail "x/c/", "c" matches and is dropped, "b" against "x" is not, and
    // "/a/b/" remains. With "../c/" the ".." drops "b" too and leaves "/a/". There is at most one
    // pop for each directory, so popDirectory never meets an empty path.
    while (pathLeft > 0 && tailLeft > 0) {
        const std::string& tailDir = ending.directory(tailLeft - 1);
        if (pathDirs[pathLeft - 1] == tailDir || tailDir == "..")
            path.popDirectory();
        --pathLeft;
        --tailLeft;
    }
    NPath result(*this);
    result._assignUTF8(path.toString());
    return result;
}

NPath NPath::Relative(const NPath& base) const
{
    Poco::Path target = parsed(_utf8());
    Poco::Path from = parsed(base);
    if (target.getDevice() != from.getDevice())
        return *this;
    std::string name = target.getFileName();
    int common = 0;
    // For "/a/b/c.txt" against "/a/d/e/" one directory is common. The base's "d" and "e" give
    // "../../", then "b/" and the name follow: "../../b/c.txt". The base's own file name is
    // ignored, so a base folder needs its closing slash to be counted.
    while (common < target.depth() && common < from.depth()
           && target.directory(common) == from.directory(common))
        ++common;
    std::string text;
    for (int i = common; i < from.depth(); ++i)
        text += "../";
    for (int i = common; i < target.depth(); ++i)
        text += target.directory(i) + "/";
    text += name;
    NPath result(Encoding());
    result._assignUTF8(text);
    return result;
}

// ---- file references, aliases and volumes ----

FSRef NPath::ToFSRef(bool create) const
{
    try {
        std::string utf8 = _utf8();
        if (create) {
            Poco::File file(parsed(utf8));
            if (!file.exists())
                file.createFile();
        }
        return referenceOf(utf8);
    }
    catch (...) {
        // Failures of Poco::File, such as a missing parent folder or denied access, end as an
        // all-zero reference.
        return FSRef();
    }
}

bool NPath::ResolveAliasReference(FSRef& reference, bool& wasAliased)
{
    wasAliased = false;
    struct stat status;
    if (reference.IsNull() || lstat(reference.path.c_str(), &status) != 0)
        return false;
    // Something that exists but is no link succeeds unchanged, so callers need wasAliased to tell
    // the two successes apart.
    if (!S_ISLNK(status.st_mode))
        return true;
    std::string target = realPath(reference.path);
    if (target.empty())
        return false;
    // The reference is overwritten only after the target has been resolved and read, so a failure
    // leaves the caller's value as it was.
    FSRef resolved = referenceOf(target);
    if (resolved.IsNull())
        return false;
    reference = resolved;
    wasAliased = true;
    return true;
}

NPath& NPath::ResolveAlias()
{
    try {
        const NPath original(*this);
        const bool wasDirectory = IsDirectory();
        NPath working(*this);
        // Turns the file name into a directory so that the depth counts it and the loop checks it
        // as well.
        if (!wasDirectory)
            working.MakeDirectory();
        const int depth = working.Depth();
        // Shortens the working path to its first component: "/a/b/c/" has depth 3 and is popped
        // twice, to "/a/".
        for (int i = 1; i < depth; ++i)
            working.PopDirectory();
        bool resolved = false;
        // Each round checks the prefix built so far and then adds the next component. The exit
        // sits in the middle so that the full path is checked but nothing is appended after it.
        // For "/", with depth 0, a single check is made.
        for (int i = 1;; ++i) {
            FSRef reference = working.ToFSRef(false);
            bool wasAliased = false;
            if (ResolveAliasReference(reference, wasAliased) && wasAliased) {
                // Later components are added to the target: if "/a" links to "/mnt/t", the next
                // prefix is "/mnt/t/b".
                working = NPath(&reference);
                resolved = true;
            }
            if (i >= depth)
                break;
            // Taken from the untouched original, since the working path may have a different depth
            // after a link. For a file path the last index equals the original's depth and yields
            // the file name.
            working.Append(original[i]);
        }
        if (wasDirectory)
            working.MakeDirectory();
        // Without a link the stored text and encoding are not rewritten.
        if (resolved) {
            working.Convert(4);
            *this = working;
        }
    }
    catch (...) {
        // The path stays as it was.
    }
    return *this;
}

char NPath::GetVolumeKind() const
{
    try {
        FSRef reference = ToFSRef(false);
        if (reference.IsNull())
            return 0;
        // Classified by the reference's canonical path, so links among the parent folders are
        // resolved first, while a link in last place is not followed.
        return static_cast<char>(NVolume::PathKind(NVolume::ClassOf(reference.path)));
    }
    catch (...) {
        return 0;
    }
}

// ---- folders ----

NPath NPath::Current()
{
    try {
        return NPath(Poco::Path::current(), 4);
    }
    catch (...) {
        return NPath();
    }
}

NPath NPath::Home()
{
    std::string home = homeFolder();
    return home.empty() ? NPath() : NPath(home, 4);
}

NPath NPath::Temp()
{
    // An empty TMPDIR names no folder: POCO would make it the current one.
    const char* variable = std::getenv("TMPDIR");
    if (variable && !*variable)
        return NPath("/tmp/", 4);
    try {
        return NPath(Poco::Path::temp(), 4);
    }
    catch (...) {
        return NPath();
    }
}

NPath NPath::Null()
{
    return NPath(Poco::Path::null(), 4);
}

NPath NPath::Documents()
{
    return folderPath(userDir("XDG_DOCUMENTS_DIR", "Documents"));
}

NPath NPath::Desktop()
{
    return folderPath(userDir("XDG_DESKTOP_DIR", "Desktop"));
}

NPath NPath::Preferences()
{
    std::string folder = baseFolder("XDG_CONFIG_HOME", ".config");
    // The result can be ignored: if creation failed, folderPath finds no folder and returns an
    // empty path.
    createFolders(folder, 0700);
    return folderPath(folder);
}

NPath NPath::Logs()
{
    std::string folder = baseFolder("XDG_STATE_HOME", ".local/state");
    createFolders(folder, 0700);
    return folderPath(folder);
}

NPath NPath::SystemFonts()
{
    return folderPath("/usr/share/fonts/");
}

NPath NPath::UserFonts()
{
    return folderPath(joined(baseFolder("XDG_DATA_HOME", ".local/share"), "fonts"));
}

NPath NPath::SharedDocuments()
{
    std::string folder = SharedDocumentsLocation();
    if (folder.empty())
        return NPath();
    // Strips closing slashes but keeps a lone "/"; folderPath puts one back at the end.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    // Shared by every user, so world-writable with the sticky bit, as /tmp is.
    if (mkdir(folder.c_str(), 0700) == 0)
        chmod(folder.c_str(), 01777);
    // A folder that already existed keeps its mode, since chmod runs only after a successful
    // mkdir. The separate chmod is needed because the umask would cut down a mode given to mkdir.
    return folderPath(folder);
}

// Takes effect at the next SharedDocuments call; nothing is created or moved here.
void NPath::SetSharedDocumentsLocation(const std::string& folder)
{
    std::lock_guard<std::mutex> lock(g_sharedMutex);
    g_sharedLocation = folder;
}

// Returns a copy made under the lock, so a later change by another thread cannot touch the
// caller's string.
std::string NPath::SharedDocumentsLocation()
{
    std::lock_guard<std::mutex> lock(g_sharedMutex);
    return g_sharedLocation;
}
