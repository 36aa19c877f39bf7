// NRipSourceUtils.h (qorRipEngine)
// Copies a file or folder that a job element refers to into an export folder, keeping enough of
// its first place to avoid name clashes, and can point the reference at the copy.

#pragma once

#include <string>

class NPath;
class NRipBasePtrArray;
class NString;

// Flag bits of the export pass that the copy reads or sets.
enum NRipExportFlags : unsigned long
{
    kExportRewriteReference = 0x1000000,
    kExportHandedToObject = 0x2000000,
    kExportOverwrite = 0x4000000,
    kExportFolders = 0x8000000
};

class NRipSourceUtils
{
public:
    // Copies `path` under `root` and, with kExportRewriteReference, rewrites `reference` (or
    // the variable it names) to the copy; then lets the cached source object of `id` export its
    // own files. 0, or -1 after a report. Nothing is ever written outside `root` unless a
    // variables file's folder is the target. A folder copy skips symbolic links whose targets
    // lie outside the folder, and places a file met through a link at its real place in the
    // folder. A write through a symbolic link below `root` (or the variables file's folder)
    // fails.
    static int ExportFile(NPath& root, NString& name, NString& id, NPath& path, NPath& reference,
                          unsigned long flags, NRipBasePtrArray* scope);

private:
    static NPath _targetFolder(NPath& root, NPath& path, const NPath& reference,
                               const std::string& variable, NRipBasePtrArray* scope,
                               NPath& base);
};
