// PdfFileKind.cpp (qorPDF)

#include "PdfFileKind.h"

#include <sys/stat.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <locale.h>

namespace qorpdf {

namespace {

const unsigned char kDosEps[4] = {0xC5, 0xD0, 0xD3, 0xC6};
// Comments are looked for in the header of the PostScript text only.
const size_t kDscScanLimit = 1 << 20;

std::string readHead(const std::string& path, size_t size)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::string();
    std::ifstream in(path, std::ios::binary);
    std::string head(size, '\0');
    in.read(&head[0], std::streamsize(size));
    head.resize(size_t(in.gcount()));
    return head;
}

uint32_t le32(const std::string& b, size_t at)
{
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 |
           uint32_t(uint8_t(b[at + 2])) << 16 | uint32_t(uint8_t(b[at + 3])) << 24;
}

// The PostScript section of a DOS-EPS file, bounded by what is there.
std::string postScriptPart(const std::string& bytes)
{
    if (bytes.size() < 12 || std::memcmp(bytes.data(), kDosEps, 4) != 0)
        return bytes;
    const uint64_t start = le32(bytes, 4), length = le32(bytes, 8);
    if (start >= bytes.size())
        return std::string();
    return bytes.substr(size_t(start), size_t(std::min<uint64_t>(length, bytes.size() - start)));
}

bool parseNumbers(const char* text, double* out, int count)
{
    static const locale_t cLocale = newlocale(LC_NUMERIC_MASK, "C", nullptr);
    for (int i = 0; i < count; ++i) {
        char* end = nullptr;
        out[i] = strtod_l(text, &end, cLocale);
        if (end == text || !std::isfinite(out[i]))
            return false;
        text = end;
    }
    return true;
}

void scanLine(const std::string& l, PdfDscInfo& info, bool& pagesSeen, bool& boxSeen)
{
    static const std::string pages = "%%Pages:", box = "%%BoundingBox:";
    if (!pagesSeen && l.compare(0, pages.size(), pages) == 0) {
        double v = 0;
        if (parseNumbers(l.c_str() + pages.size(), &v, 1) && v >= 1 && v <= 1e6) {
            info.pages = int(v);
            pagesSeen = true;
        }
    }
    else if (!boxSeen && l.compare(0, box.size(), box) == 0) {
        double b[4];
        if (parseNumbers(l.c_str() + box.size(), b, 4)) {
            std::memcpy(info.box, b, sizeof b);
            info.hasBox = boxSeen = true;
        }
    }
}

}  // namespace

FileKind PdfFileKind::OfBytes(const std::string& head)
{
    const std::string first = head.substr(0, 1024);
    if (first.find("%PDF-") != std::string::npos)
        return kKindPdf;
    if (head.compare(0, 2, "%!") == 0 ||
        (head.size() >= 4 && std::memcmp(head.data(), kDosEps, 4) == 0))
        return kKindPostScript;
    return kKindNone;
}

FileKind PdfFileKind::OfFile(const std::string& path)
{
    return OfBytes(readHead(path, 1024));
}

PdfDscInfo PdfFileKind::ScanDsc(const std::string& bytes)
{
    const std::string text = postScriptPart(bytes);
    PdfDscInfo info;
    bool pagesSeen = false, boxSeen = false;
    size_t start = 0;
    const size_t limit = std::min(text.size(), kDscScanLimit);
    while (start < limit && !(pagesSeen && boxSeen)) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos || end > limit)
            end = limit;
        scanLine(text.substr(start, end - start), info, pagesSeen, boxSeen);
        start = end + 1;
    }
    return info;
}

PdfDscInfo PdfFileKind::ScanDscFile(const std::string& path)
{
    std::string head = readHead(path, 12);
    if (head.size() >= 12 && std::memcmp(head.data(), kDosEps, 4) == 0) {
        const uint64_t start = le32(head, 4), length = le32(head, 8);
        std::ifstream in(path, std::ios::binary);
        in.seekg(std::streamoff(start));
        std::string part(size_t(std::min<uint64_t>(length, kDscScanLimit)), '\0');
        in.read(&part[0], std::streamsize(part.size()));
        part.resize(size_t(in.gcount()));
        return ScanDsc(part);
    }
    return ScanDsc(readHead(path, kDscScanLimit));
}

}  // namespace qorpdf
