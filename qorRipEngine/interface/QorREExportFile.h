// QorREExportFile.h (qorRipEngine)
// The steps of a page export behind qorRE_ExportToDisk and the preview-to-file calls: the
// target's options, the pages rendered into a work file, file names, and the work file put in
// place by a rename on the same device or a copy across devices.

#pragma once

#include "NFile.h"
#include "NPath.h"
#include "NString.h"
#include "NStringTokenizer.h"

#include <string>
#include <vector>

class CRipEngineData;

// Bits of the export flags read here.
enum QorREExportFlags : unsigned long
{
    kExportTrace = 0x10,
    kExportIntoTarget = 0x20,
    kExportMoveDirectly = 0x1000000,
    kExportKeepExisting = 0x2000000,
};

// Stores the target in `path` and splits its file name at ":"; with options, the path keeps
// the file name only. The tokens are the file name and its options.
NStringTokenizer _removeFileNameParams(const char* target, NPath& path);
// Throws QorExportFileException when the target names no file (null or empty text, a folder,
// or a name that is only an extension): nothing is written then.
void _checkExportTarget(const NPath& path);
// Writes options 1 to 3 of the tokens into the job's encoding options (working copy).
void _optionsExportFile(CRipEngineData* h, NPath& path, NStringTokenizer& tokens);
// The extension a work file and target are written with: an extension the image library does
// not write (taken through Mac OS Roman) becomes "tif".
NString _workExtension(const NString& extension);
// Replaces name (a base name) by the name of page/copy in page count/copy count.
void _formatFileName(NString& name, int page, int pages, int copy, int copies);
// Renders the pages (page -1: all) of the handle's job into files named after path: 0, -1 when
// cancelled or without pages, 1 when a page write failed. Each page file written is added to
// `made` when given. With `keepExisting`, a name a file has already becomes the first free
// "<base>-<n>".
int _exportPagesToDisk(CRipEngineData* h, NPath path, int page,
                       std::vector<std::string>* made = nullptr, bool keepExisting = false);
// Puts the rendered work file(s) at the target: one file directly, else one per page and copy
// (or per channel with the job's split) under the composed names. 0, or -1. Each file put in
// place is added to `made` when given.
int _distributeExportFiles(CRipEngineData* h, const NPath& work, const NPath& target, int page,
                           int pages, unsigned long flags,
                           std::vector<std::string>* made = nullptr);
// Puts the work file at the target: 0, or -1 (an engine failure is reported). The file put in
// place is added to `made` when given, also when a later step of the move failed.
int _copyExportFile(NPath work, NPath target, unsigned long flags,
                    std::vector<std::string>* made = nullptr);
// The first name that no file has: the path, else "<base>-<n>.<ext>" from 1.
NFile _composeOutputFileName(NPath path);

// Whether two folders lie on one device; a test may replace it.
extern bool (*_gSameVolume)(const NPath& a, const NPath& b);
