// PdfFileKind.h (qorPDF)
// The kind of a file by its content, and the DSC comments of PostScript.

#pragma once

#include <string>

namespace qorpdf {

enum FileKind { kKindNone = 0, kKindPdf = 1, kKindPostScript = 2 };

struct PdfDscInfo
{
    int pages = 1;
    bool hasPages = false;      // "%%Pages:" gave the count
    bool hasBox = false;
    double box[4] = {0, 0, 595, 842};
};

class PdfFileKind
{
public:
    // None for another image format's signature at 0; else "%PDF-" in the first 1,024 bytes;
    // "%!" (or "%%!PS") at 0 or after a UTF-8 byte-order mark, blank lines and a printer-job
    // header, or the DOS-EPS header; else none.
    static FileKind OfBytes(const std::string& head);
    static FileKind OfFile(const std::string& path);

    // "%%Pages:" and "%%BoundingBox:" (else "%%HiResBoundingBox:") of PostScript text (the
    // PostScript section of a DOS-EPS file); "(atend)" values are read from the trailer,
    // malformed values are skipped.
    static PdfDscInfo ScanDsc(const std::string& bytes);
    static PdfDscInfo ScanDscFile(const std::string& path);
    // Why a DOS-EPS file is damaged: its header is cut, or its PostScript section is empty or
    // does not lie within the file. Empty for a sound one and for any other file.
    static std::string DosEpsDamage(const std::string& path);
};

}  // namespace qorpdf
