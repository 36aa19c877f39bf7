// UFileSave.h (qorOlderLayer)
// Whole-file saving for the older layer's file forms: the bytes go to a temporary file in the
// target's folder, which replaces the target only when everything was written.

#pragma once

#include <functional>
#include <string>

class NFileStream;

class UFileSave
{
public:
    // Writes through `write` (0 on success) into a temporary file beside path, then renames
    // it over path. -1 when the temporary file cannot be made, opened or renamed, or a write
    // fails; write's own non-zero result otherwise. The old file is untouched on failure.
    static short SaveReplacing(const std::string& path,
                               const std::function<short(NFileStream&)>& write);
    // Writes n bytes; false when any write falls short.
    static bool Write(NFileStream& stream, const char* src, long n);

    // Seam for tests: the single write call (NFileStream::Write by default).
    static int (*sWrite)(NFileStream& stream, char* src, int n);
};
