// NFile.h (qorUtilities)
// A file or folder named by a path: queries, changes, copies under record locks, moves,
// temporary files and folder listings.

#pragma once

#include "NBaseObject.h"
#include "NPath.h"
#include "NTimestamp.h"

#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

class NString;

// Contract:
// - Every operation works on the path converted to UTF-8; the stored path never changes, also
//   not through MoveTo and RenameTo.
// - Queries and setters never throw; their failure values are false, 0 or the timestamp 0.
// - CopyTo, MoveTo, RenameTo, Remove and CreateFolders throw the library's file exceptions
//   (code 0). A refused copy throws the class that matches errno, the destination as message
//   (followed by ": " and the cause where the class does not name it).
// - CopyFileSecureTo locks on native, other local and AFP volumes (not on SMB or unknown
//   ones), retries a refused lock once a second, and throws QorRuntimeException
//   "Unkwnown exception" on any failure. A failure once the bytes began to move removes the
//   destination while its lock is still held.
// - IsAvailable never opens the file: a write lock held by any process (from /proc/locks)
//   makes it unavailable.
class NFile : public NBaseObject
{
public:
    NFile();
    NFile(const std::string& path);
    NFile(const char* path);
    NFile(const unsigned char* pascal);
    NFile(const std::string& path, int encoding);
    NFile(const char* path, int encoding);
    NFile(const unsigned char* pascal, int encoding);
    NFile(const NString& path);
    NFile(const NFile& other);
    ~NFile() override;

    NFile& operator=(const NFile& other);
    NFile& operator=(const NPath& path);
    NFile& operator=(const std::string& path);
    NFile& operator=(const char* path);
    NFile& operator=(const unsigned char* pascal);
    void Swap(NFile& other);

    const NPath& Path() const { return mPath; }
    // The path's bytes in its own encoding.
    std::string Path() { return mPath.Data(); }
    // The path's text with the byte-order mark of its encoding in front.
    std::string PathBOM() const;

    bool Exists() const;
    bool IsFile() const;
    bool IsDirectory() const;
    bool IsLink() const;
    bool IsHidden() const;
    bool IsAlias() const;
    bool CanRead() const;
    bool CanWrite() const;
    bool CanExecute() const;
    unsigned long long GetSize() const;
    NTimestamp Created() const;
    NTimestamp GetLastModified() const;
    void List(std::vector<std::string>& names) const;
    // Ready to be read completely now: exists, no write lock held on it, and (when `data`)
    // not empty. The second flag has no effect.
    bool IsAvailable(bool data, bool unused) const;

    void SetLastModified(const NTimestamp& time);
    void SetSize(unsigned long long size);
    void SetWriteable(bool flag);
    void SetReadOnly(bool flag);
    void SetExecutable(bool flag);
    bool SetPermisions(int mode);

    void CopyTo(const NString& destination) const;
    void CopyTo(const std::string& destination) const;
    void CopyFileSecureTo(const NString& destination, int retries) const;
    void CopyFileSecureTo(const std::string& destination, int retries) const;
    void MoveTo(const NString& destination);
    void MoveTo(const std::string& destination);
    void RenameTo(const NString& destination);
    void RenameTo(const std::string& destination);
    void Remove(bool recursive);
    bool CreateFiles();
    bool CreateFolder();
    void CreateFolders();

    // A new, empty file "qorTmp-XXXXXX[.extension]" (mode 0600) in the folder.
    static NPath TempFile(NPath folder, NString extension);
    static NPath TempFile(NPath folder);
    // A new, empty folder "qorTmp-XXXXXX" (mode 0700) in the folder.
    static NPath TempFolder(NPath folder);
    // A name "qorTmp-XXXXXX<extension>" in `folder` (UTF-8 paths) that nothing has at the time
    // of the call; one taken meanwhile is the caller's to try again.
    static std::string UnusedName(const std::string& folder, const std::string& extension);
    // Renames `from` to `to` (UTF-8 paths) unless something has that name: 0, or the errno
    // (EEXIST when the name is taken, EXDEV across devices). Where the file system has no such
    // rename, a second link and the removal of the first do the same; where it has no links
    // either (FAT, exFAT, many FUSE volumes), the name is taken by creating it exclusively and
    // `from` is renamed over that placeholder of its own.
    static int RenameNoReplace(const std::string& from, const std::string& to);
    // Renames `from` to `to` (UTF-8 paths), replacing what has that name: 0, or the errno.
    static int Rename(const std::string& from, const std::string& to);
    // Whether files in `folder` read back what was written to them, earlier bytes rewritten
    // included, while they stay open, as writers that fill in a header last need: some FUSE
    // drivers of FAT volumes lose such bytes. Tried on a new file `name` in the folder, removed
    // again. True when the check cannot be made at all (no room, say): the real write then
    // fails with its own reason. Inline, for libraries that link no part of this one.
    static bool KeepsRewrites(const std::string& folder,
                              const std::string& name = "rewrite.check");

private:
    std::string _utf8() const;

    NPath mPath;
};

// The volume of a path in the file layer's numbering: 0 native or unknown, 1 other local,
// 2 SMB, 3 AFP.
int vol_kind(const char* path);
// 1 for SMB and AFP volumes, 0 otherwise: callers lock only when the answer is 0.
int can_lock(const char* path);
// Record lock over the whole file: 1 shared, 2 exclusive, 8 unlock, plus 4 to not wait.
// 0 on success, -1 with errno set (EAGAIN when another process holds the lock).
int file_lock(int fd, int operation);
// renameat2(2), as NFile::Rename and NFile::RenameNoReplace call it; a test may replace it.
extern int (*_gRenameAt2)(int fromFolder, const char* from, int toFolder, const char* to,
                          unsigned flags);
// link(2), as the file layer calls it; a test may replace it (a volume without links).
extern int (*_gLink)(const char* from, const char* to);
// fchmod(2), as copies call it; a test may replace it (a volume that refuses modes).
extern int (*_gFchmod)(int fd, unsigned mode);

inline bool NFile::KeepsRewrites(const std::string& folder, const std::string& name)
{
    const std::string path = folder + "/" + name;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return true;
    char written[64], read[sizeof written] = {};
    for (size_t i = 0; i < sizeof written; ++i)
        written[i] = char('a' + i % 26);
    bool kept = true;
    if (::write(fd, written, sizeof written) == ssize_t(sizeof written)) {
        std::memcpy(written + 8, "REWRITE!", 8);
        kept = ::pwrite(fd, written + 8, 8, 8) == 8 &&
               ::pread(fd, read, sizeof read, 0) == ssize_t(sizeof read) &&
               std::memcmp(read, written, sizeof read) == 0;
    }
    ::close(fd);
    ::unlink(path.c_str());
    return kept;
}
