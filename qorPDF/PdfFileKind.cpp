// PdfFileKind.cpp (qorPDF)

#include "PdfFileKind.h"

#include <sys/stat.h>

#include <algorithm>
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
// The DOS-EPS header: the mark, then the start and length of the PostScript, metafile and TIFF
// sections, and a checksum.
const size_t kDosEpsHeader = 30;
// Comments are looked for in the first and the last MiB of the PostScript text: the header
// and the trailer.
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

bool startsAt(const std::string& bytes, size_t at, const char* magic, size_t length)
{
    return bytes.size() >= at + length && std::memcmp(bytes.data() + at, magic, length) == 0;
}

// Another image format's signature at the start of the file.
bool otherImageSignature(const std::string& head)
{
    static const struct { const char* magic; size_t length; } kSignatures[] = {
        {"II*\0", 4}, {"MM\0*", 4}, {"II+\0", 4}, {"MM\0+", 4},     // TIFF, BigTIFF
        {"\x89PNG\r\n\x1A\n", 8}, {"\xFF\xD8\xFF", 3}, {"8BPS", 4},
        {"GIF87a", 6}, {"GIF89a", 6},
    };
    for (const auto& s : kSignatures)
        if (startsAt(head, 0, s.magic, s.length))
            return true;
    return false;
}

// Where the PostScript text begins after what printer drivers and editors put before it: a
// UTF-8 byte-order mark, blank lines, the universal exit "ESC%-12345X" and "@PJL" lines. npos
// when no "%!" (or a first line "%%!PS") follows them.
size_t postScriptStart(const std::string& bytes)
{
    for (size_t at = startsAt(bytes, 0, "\xEF\xBB\xBF", 3) ? 3 : 0; at < bytes.size();) {
        if (startsAt(bytes, at, "%!", 2) || startsAt(bytes, at, "%%!PS", 5))
            return at;
        if (startsAt(bytes, at, "\x1B%-12345X", 9)) {
            at += 9;
            continue;
        }
        // A "@PJL" line, or a blank one.
        const size_t end = startsAt(bytes, at, "@PJL", 4) ? bytes.find('\n', at)
                                                          : bytes.find_first_not_of(" \t\f", at);
        if (end == std::string::npos || (bytes[end] != '\r' && bytes[end] != '\n'))
            return std::string::npos;
        at = end + 1;
    }
    return std::string::npos;
}

// The PostScript section of a DOS-EPS file, bounded by what is there; the text after the lines
// before "%!" of any other.
std::string postScriptPart(const std::string& bytes)
{
    if (bytes.size() < 12 || std::memcmp(bytes.data(), kDosEps, 4) != 0) {
        const size_t start = postScriptStart(bytes.substr(0, 1024));
        return start == std::string::npos || start == 0 ? bytes : bytes.substr(start);
    }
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

bool startsWith(const std::string& line, const char* prefix)
{
    return line.compare(0, std::strlen(prefix), prefix) == 0;
}

// The lines of a text, each without its end ("\r\n", "\r" or "\n").
template <class Visit>
void forEachLine(const std::string& text, Visit visit)
{
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos)
            end = text.size();
        if (!visit(text.substr(start, end - start)))
            return;
        start = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    }
}

// One comment's value: absent, given, or "(atend)" (given in the trailer).
struct DscValue
{
    enum State { kAbsent, kGiven, kAtEnd } state = kAbsent;
    double v[4] = {};
};

// The comments read: the page count, the box and the box in fractions of a point.
struct DscValues
{
    DscValue pages, box, hiResBox;

    bool anyAtEnd() const
    {
        return pages.state == DscValue::kAtEnd || box.state == DscValue::kAtEnd ||
               hiResBox.state == DscValue::kAtEnd;
    }
};

// Reads "%%Pages:", "%%BoundingBox:" or "%%HiResBoundingBox:" into its value unless that holds
// one already; malformed values are skipped.
void readComment(const std::string& line, DscValues& values, bool atEndAllowed)
{
    static const struct { const char* key; DscValue DscValues::*value; int count; } kKeys[] = {
        {"%%Pages:", &DscValues::pages, 1},
        {"%%BoundingBox:", &DscValues::box, 4},
        {"%%HiResBoundingBox:", &DscValues::hiResBox, 4},
    };
    for (const auto& key : kKeys) {
        if (!startsWith(line, key.key))
            continue;
        DscValue& value = values.*key.value;
        if (value.state != DscValue::kAbsent)
            return;
        const char* text = line.c_str() + std::strlen(key.key);
        while (*text == ' ' || *text == '\t')
            ++text;
        if (std::strncmp(text, "(atend)", 7) == 0) {
            if (atEndAllowed)
                value.state = DscValue::kAtEnd;
            return;
        }
        double v[4];
        if (!parseNumbers(text, v, key.count))
            return;
        if (key.count == 1 && !(v[0] >= 1 && v[0] <= 1e6))
            return;
        std::memcpy(value.v, v, sizeof v);
        value.state = DscValue::kGiven;
        return;
    }
}

// The header: from the first line to "%%EndComments", the first line that is no comment, or
// the first comment that opens the body (an embedded document included).
void readHeader(const std::string& head, DscValues& values)
{
    bool first = true;
    forEachLine(head, [&](const std::string& line) {
        if (first) {
            first = false;
            return true;
        }
        if (startsWith(line, "%%EndComments") || !startsWith(line, "%") ||
            startsWith(line, "%%Begin") || startsWith(line, "%%Page:") ||
            startsWith(line, "%%Trailer") || startsWith(line, "%%EOF"))
            return false;
        readComment(line, values, true);
        return true;
    });
}

// The trailer of the document itself: after its last "%%Trailer" outside embedded documents.
// The tail may begin inside an embedded document: an "%%EndDocument" without its beginning
// closes one, and a trailer read before it was that document's.
void readTrailer(const std::string& tail, DscValues& values)
{
    int depth = 0;
    bool inTrailer = false;
    DscValues trailer;
    forEachLine(tail, [&](const std::string& line) {
        if (startsWith(line, "%%BeginDocument"))
            ++depth;
        else if (startsWith(line, "%%EndDocument")) {
            if (depth > 0)
                --depth;
            else {
                inTrailer = false;
                trailer = DscValues();
            }
        }
        else if (depth == 0 && startsWith(line, "%%Trailer")) {
            inTrailer = true;
            trailer = DscValues();
        }
        else if (depth == 0 && inTrailer)
            readComment(line, trailer, false);
        return true;
    });
    for (DscValue DscValues::*value : {&DscValues::pages, &DscValues::box, &DscValues::hiResBox})
        if ((values.*value).state == DscValue::kAtEnd)
            values.*value = trailer.*value;
}

// The comments from the first bytes of the PostScript text and its last bytes (the same text
// when it is short).
PdfDscInfo dscOf(const std::string& head, const std::string& tail)
{
    DscValues values;
    readHeader(head, values);
    if (values.anyAtEnd())
        readTrailer(tail, values);
    PdfDscInfo info;
    if (values.pages.state == DscValue::kGiven) {
        info.pages = int(values.pages.v[0]);
        info.hasPages = true;
    }
    // The box in whole points; the fine box only where the file gives no other.
    const DscValue& box =
        values.box.state == DscValue::kGiven ? values.box : values.hiResBox;
    if (box.state == DscValue::kGiven) {
        std::memcpy(info.box, box.v, sizeof info.box);
        info.hasBox = true;
    }
    return info;
}

std::string readRange(std::ifstream& in, uint64_t at, uint64_t length)
{
    std::string part(size_t(length), '\0');
    in.clear();
    in.seekg(std::streamoff(at));
    in.read(&part[0], std::streamsize(part.size()));
    part.resize(size_t(std::max<std::streamsize>(0, in.gcount())));
    return part;
}

}  // namespace

FileKind PdfFileKind::OfBytes(const std::string& head)
{
    const std::string first = head.substr(0, 1024);
    if (otherImageSignature(first))
        return kKindNone;
    if (first.find("%PDF-") != std::string::npos)
        return kKindPdf;
    if (postScriptStart(first) != std::string::npos ||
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
    const size_t size = text.size();
    return dscOf(text.substr(0, std::min(size, kDscScanLimit)),
                 size > kDscScanLimit ? text.substr(size - kDscScanLimit) : text);
}

PdfDscInfo PdfFileKind::ScanDscFile(const std::string& path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return PdfDscInfo();
    std::ifstream in(path, std::ios::binary);
    const uint64_t fileSize = uint64_t(st.st_size);
    // The PostScript section of a DOS-EPS file, bounded by what is there.
    uint64_t start = 0, length = fileSize;
    const std::string header = readRange(in, 0, std::min<uint64_t>(12, fileSize));
    if (header.size() >= 12 && std::memcmp(header.data(), kDosEps, 4) == 0) {
        start = le32(header, 4);
        if (start >= fileSize)
            return PdfDscInfo();
        length = std::min<uint64_t>(le32(header, 8), fileSize - start);
    }
    else {
        const size_t text = postScriptStart(readRange(in, 0, std::min<uint64_t>(1024, fileSize)));
        if (text != std::string::npos) {
            start = text;
            length = fileSize - text;
        }
    }
    const std::string head = readRange(in, start, std::min<uint64_t>(length, kDscScanLimit));
    if (length <= kDscScanLimit)
        return dscOf(head, head);
    return dscOf(head, readRange(in, start + length - kDscScanLimit, kDscScanLimit));
}

std::string PdfFileKind::DosEpsDamage(const std::string& path)
{
    const std::string header = readHead(path, kDosEpsHeader);
    if (header.size() < 4 || std::memcmp(header.data(), kDosEps, 4) != 0)
        return std::string();
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return std::string();
    const uint64_t size = uint64_t(st.st_size);
    if (header.size() < kDosEpsHeader)
        return "the file is damaged: its DOS EPS header is cut after " +
               std::to_string(header.size()) + " bytes";
    const uint64_t start = le32(header, 4), length = le32(header, 8);
    if (length == 0)
        return "the file is damaged: its DOS EPS header gives an empty PostScript section";
    if (start < kDosEpsHeader || start + length > size)
        return "the file is damaged: its DOS EPS header places the PostScript section at bytes " +
               std::to_string(start) + " to " + std::to_string(start + length) +
               ", outside the file's " + std::to_string(size) + " bytes";
    return std::string();
}

}  // namespace qorpdf
