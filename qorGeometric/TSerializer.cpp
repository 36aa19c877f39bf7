// TSerializer.cpp (qorGeometric)

#include "TSerializer.h"

#include "NFile.h"
#include "NFileStream.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Reads and writes record files over a stream, keeping one current record header, the count of its
// body bytes already read and a flag for a header held back. Reading starts with GetHeader, then
// NextRecord moves to a record and ReadRecord takes its body; the ReadNextRecord overloads do
// both. NextRecord seeks past whatever body bytes were not read, so a caller may leave a body
// partly read. Writing starts with CreateHeader, then WriteRecord writes records at the level held
// in the same current header, which Push and Pop change.
const unsigned char kSignature[10] = {0x92, 0xAB, 0x6F, 0x8C, 0x9A, 0x84, 0x99, 0x99, 0x94, 0x8B};

// The largest run handed to the stream at once (its counts are int).
constexpr uint32_t kChunk = 1u << 30;

uint32_t readLE32(const unsigned char* in)
{
    return uint32_t(in[0]) | uint32_t(in[1]) << 8 | uint32_t(in[2]) << 16 | uint32_t(in[3]) << 24;
}

int16_t readLE16(const unsigned char* in)
{
    return static_cast<int16_t>(uint16_t(in[0]) | uint16_t(in[1]) << 8);
}

void writeLE32(unsigned char* out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<unsigned char>(value >> (8 * i));
}

void writeLE16(unsigned char* out, int16_t value)
{
    out[0] = static_cast<unsigned char>(static_cast<uint16_t>(value));
    out[1] = static_cast<unsigned char>(static_cast<uint16_t>(value) >> 8);
}

// No exception leaves a reading or writing operation.
template <class Body>
int guarded(int failure, Body body)
{
    try {
        return body();
    }
    catch (...) {
        return failure;
    }
}

// The messages are Latin-1 bytes (E9 is the accented e).
const char* const kMsgWrongType =
    "] Error: el registre trobat (lID=%lu) no \xe9s del tipus esperat (lID=%lu)\n";
const char* const kMsgWrongId =
    "Error: l'ID del registre trobat (%i) no es correspon amb el buscat (%i)\n";
const char* const kMsgUnexpectedEof = "Error: EOF inesperat llegint el registre\n";
const char* const kMsgUnreadable = "Error: no s'ha pogut llegir el registre!\n";
const char* const kMsgNotFound = "Error %i buscant el registre amb ID=%lu al fitxer '%s'\n";

} // namespace

TIndicadorEstat::~TIndicadorEstat() = default;

int TIndicadorEstat::Poll()
{
    return 0;
}

TSerializer::TSerializer(NFileStream* pFile) : m_pFile(pFile)
{
}

TSerializer::~TSerializer() = default;

bool TSerializer::_Stopped(TIndicadorEstat* ie)
{
    return ie != nullptr && ie->Poll() != 0;
}

uint32_t TSerializer::_BytesLeft()
{
    // A seek of zero bytes from the current position reports the position without moving.
    const int here = m_pFile->SeekOff(0, NFileStream::kCurrent);
    const int end = m_pFile->GetEof();
    return end > here ? static_cast<uint32_t>(end - here) : 0;
}

uint32_t TSerializer::_Read(void* buf, uint32_t n)
{
    char* p = static_cast<char*>(buf);
    uint32_t done = 0;
    // Goes on after a Read that returns fewer bytes than asked, until n is reached or nothing more
    // comes; callers compare the result with n to notice a short read.
    while (done < n) {
        // The chunk limit keeps the count within int, since n can be as large as 4294967295.
        const int got = m_pFile->Read(p + done, static_cast<int>(std::min(n - done, kChunk)));
        if (got <= 0)
            break;
        done += static_cast<uint32_t>(got);
    }
    return done;
}

uint32_t TSerializer::_Write(const void* data, uint32_t n)
{
    char* p = const_cast<char*>(static_cast<const char*>(data));
    uint32_t done = 0;
    while (done < n) {
        const int put = m_pFile->Write(p + done, static_cast<int>(std::min(n - done, kChunk)));
        if (put <= 0)
            break;
        done += static_cast<uint32_t>(put);
    }
    return done;
}

int TSerializer::GetHeader(short& h0, short& h1, short& h2, short& h3)
{
    return guarded(-1, [&] {
        unsigned char raw[kHeaderSize];
        if (_Read(raw, kHeaderSize) != kHeaderSize)
            return -1;
        const short values[4] = {readLE16(raw), readLE16(raw + 2), readLE16(raw + 4),
                                 readLE16(raw + 6)};
        // The cast gives this return the same type as the others, which the lambda's deduced
        // return type requires. h0 to h3 are written only once every check has passed.
        if (std::memcmp(raw + 8, kSignature, sizeof kSignature) != 0 ||
            std::any_of(values, values + 4, [](short v) { return v < 0; }))
            return static_cast<int>(kErrBadHeader);
        h0 = values[0];
        h1 = values[1];
        h2 = values[2];
        h3 = values[3];
        return 0;
    });
}

int TSerializer::NextRecord(SER_RECORDHEADER& out, short level, TIndicadorEstat* ie)
{
    return guarded(0, [&] {
        if (_Stopped(ie))
            return 0;
        // A held header has already been read, so it is delivered again without touching the
        // stream.
        if (m_bRetingut) {
            m_bRetingut = false;
        } else {
            // Skip what is left of the current body, never past the end of the file.
            if (m_lLongLlegida < m_recActual.lLongitud) {
                const uint32_t rest =
                    std::min(m_recActual.lLongitud - m_lLongLlegida, _BytesLeft());
                if (rest > 0)
                    m_pFile->SeekOff(static_cast<int>(rest), NFileStream::kCurrent);
                // Marks the body as fully read, so that a later call does not skip it twice if the
                // header read below fails.
                m_lLongLlegida = m_recActual.lLongitud;
            }
            unsigned char raw[kRecordHeaderSize];
            if (_Read(raw, kRecordHeaderSize) != kRecordHeaderSize)
                return 0;
            m_recActual = SER_RECORDHEADER{readLE32(raw), readLE32(raw + 4), readLE16(raw + 8)};
            m_lLongLlegida = 0;
        }
        out = m_recActual;
        if (level < 0 || m_recActual.iNivell == level)
            return 1;
        // Holding the header back lets nested loops share the reader: a loop over level 2 ends on
        // a level 1 record, and the outer loop asking for level 1 then receives it.
        m_bRetingut = true;
        return 0;
    });
}

int TSerializer::NextRecord(unsigned& id, unsigned& length, short& level, short wanted,
                            TIndicadorEstat* ie)
{
    SER_RECORDHEADER header;
    const int result = NextRecord(header, wanted, ie);
    if (result) {
        id = header.lID;
        length = header.lLongitud;
        level = header.iNivell;
    }
    return result;
}

int TSerializer::SkipRecord(short finsNivell, TIndicadorEstat* ie)
{
    return guarded(0, [&] {
        // Taken before the loop, because NextRecord replaces m_recActual. From the first of levels
        // 1, 2, 3, 2, 1 the limit is 1, so the three deeper records are passed and the last one is
        // held back.
        const short limit = finsNivell >= 0 ? finsNivell : m_recActual.iNivell;
        SER_RECORDHEADER header;
        for (;;) {
            // Polled here rather than in NextRecord, so that a stop gives 0 while the end of the
            // file gives 1.
            if (_Stopped(ie))
                return 0;
            if (!NextRecord(header, -1, nullptr))
                return 1;
            if (header.iNivell <= limit) {
                m_bRetingut = true;
                return 1;
            }
        }
    });
}

int TSerializer::ReadRecord(void* buf, unsigned nBytes, TIndicadorEstat* ie)
{
    return guarded(0, [&] {
        if (_Stopped(ie))
            return 0;
        const uint32_t rest = m_lLongLlegida < m_recActual.lLongitud
                                  ? m_recActual.lLongitud - m_lLongLlegida
                                  : 0;
        const uint32_t n = nBytes == 0xFFFFFFFFu ? rest : nBytes;
        // With 100 bytes in the body and 40 read, a request for 80 exceeds the 60 left and is
        // refused without moving the stream.
        if (n > rest)
            return 0;
        // Comes before the null test, so that an empty body succeeds without a buffer.
        if (n == 0)
            return 1;
        if (buf == nullptr || n > _BytesLeft())
            return 0;
        const uint32_t got = _Read(buf, n);
        // Counts even a short read, so that NextRecord skips only what really remains.
        m_lLongLlegida += got;
        return got == n ? 1 : 0;
    });
}

bool TSerializer::_ReadBody(void*& buf, bool allocateEmpty, TIndicadorEstat* ie)
{
    const uint32_t n = m_lLongLlegida < m_recActual.lLongitud
                           ? m_recActual.lLongitud - m_lLongLlegida
                           : 0;
    // A body longer than the file is refused before anything is allocated.
    if (n > _BytesLeft())
        return false;
    bool allocated = false;
    if (buf == nullptr) {
        if (n == 0 && !allocateEmpty)
            return true;
        // One byte is allocated for an empty body, because malloc(0) may return null and would
        // look like a failure.
        buf = std::malloc(n > 0 ? n : 1);
        if (buf == nullptr)
            return false;
        allocated = true;
    }
    if (ReadRecord(buf, n, ie))
        return true;
    // Only a buffer allocated here is freed; one supplied by the caller must have room for the
    // rest of the body and stays the caller's.
    if (allocated) {
        std::free(buf);
        buf = nullptr;
    }
    return false;
}

int TSerializer::ReadNextRecord(unsigned id, void*& buf, unsigned* outLen, short level,
                                TIndicadorEstat* ie)
{
    return guarded(-1, [&] {
        SER_RECORDHEADER header;
        if (!NextRecord(header, level, ie))
            return -1;
        if (header.lID != id) {
            std::printf(kMsgWrongType, static_cast<unsigned long>(header.lID),
                        static_cast<unsigned long>(id));
            // The header is held back, so the caller can try again with another identifier.
            m_bRetingut = true;
            return -1;
        }
        // An empty body succeeds with buf and outLen left as they came.
        if (header.lLongitud == 0)
            return 0;
        if (!_ReadBody(buf, false, nullptr)) {
            std::printf("%s", kMsgUnexpectedEof);
            return -1;
        }
        if (outLen != nullptr)
            *outLen = header.lLongitud;
        return 0;
    });
}

int TSerializer::ReadNextRecord(SER_RECORDHEADER& header, void*& buf, unsigned* outLen,
                                short level, TIndicadorEstat* ie)
{
    return guarded(-1, [&] {
        if (!NextRecord(header, level, ie))
            return -1;
        // Asks for a buffer even when the body is empty, so buf is not null after success.
        if (!_ReadBody(buf, true, nullptr)) {
            std::printf("%s", kMsgUnexpectedEof);
            return -1;
        }
        if (outLen != nullptr)
            *outLen = header.lLongitud;
        return 0;
    });
}

int TSerializer::ReadNextRecord(unsigned id, void* buf, unsigned max, unsigned* outLen,
                                short level, TIndicadorEstat* ie)
{
    return guarded(-1, [&] {
        SER_RECORDHEADER header;
        if (!NextRecord(header, level, ie))
            return -1;
        if (header.lID != id) {
            std::printf(kMsgWrongId, static_cast<int>(header.lID), static_cast<int>(id));
            m_bRetingut = true;
            return -1;
        }
        // With max 64, a body of 100 bytes yields 64 and result 1; the next NextRecord skips the
        // other 36.
        const uint32_t n = std::min(header.lLongitud, max);
        if (n > 0 && !ReadRecord(buf, n, nullptr))
            return -1;
        if (outLen != nullptr)
            *outLen = n;
        return header.lLongitud > max ? 1 : 0;
    });
}

int TSerializer::_FindRecord(unsigned id, void*& buf, unsigned& len, TIndicadorEstat* ie)
{
    SER_RECORDHEADER header;
    for (;;) {
        if (_Stopped(ie))
            return -1;
        if (!NextRecord(header, -1, nullptr))
            return kErrNotFound;
        if (header.lID == id)
            break;
        // Passes over the record's descendants as well, so records nested under a non-matching one
        // are not compared with id.
        SkipRecord(-1, nullptr);
    }
    // Drops whatever pointer came in, so that _ReadBody allocates; the caller releases the result
    // with free. An empty body leaves buf null and len 0.
    buf = nullptr;
    if (!_ReadBody(buf, false, nullptr)) {
        std::printf("%s", kMsgUnreadable);
        return -1;
    }
    len = header.lLongitud;
    return 0;
}

int TSerializer::GetRegistre(NFileStream* pFile, unsigned id, void*& buf, unsigned& len,
                             TIndicadorEstat* ie)
{
    if (pFile == nullptr)
        return -1;
    return guarded(-1, [&] {
        // The local serializer does not own pFile, so the stream stays with the caller, its
        // position moved by the search.
        TSerializer reader(pFile);
        short h0, h1, h2, h3;
        const int header = reader.GetHeader(h0, h1, h2, h3);
        if (header != 0)
            return header;
        return reader._FindRecord(id, buf, len, ie);
    });
}

void* TSerializer::GetRegistre(NFileStream* pFile, unsigned id, unsigned& len,
                               TIndicadorEstat* ie)
{
    void* buf = nullptr;
    // Null can also mean a record with an empty body, for which len is set to 0; on failure len is
    // not written.
    return GetRegistre(pFile, id, buf, len, ie) == 0 ? buf : nullptr;
}

int TSerializer::GetRegistre(const char* path, unsigned id, void*& buf, unsigned& len,
                             TIndicadorEstat* ie)
{
    if (path == nullptr)
        return -1;
    return guarded(-1, [&] {
        NFileStream file;
        if (file.Open(NFile(path, 4), NFileStream::kBinaryRead) != 0)
            return -1;
        return GetRegistre(&file, id, buf, len, ie);
    });
}

void* TSerializer::GetRegistre(const char* path, unsigned id, unsigned& len, TIndicadorEstat* ie)
{
    void* buf = nullptr;
    const int result = GetRegistre(path, id, buf, len, ie);
    if (result == 0)
        return buf;
    // path may be null here, and %s needs a valid string.
    std::printf(kMsgNotFound, result, static_cast<unsigned long>(id), path ? path : "");
    return nullptr;
}

TSerializer* TSerializer::Open(const char* path, int forWriting, unsigned)
{
    if (path == nullptr)
        return nullptr;
    auto file = std::make_unique<NFileStream>();
    const auto mode = forWriting ? NFileStream::kReadWrite : NFileStream::kBinaryRead;
    if (file->Open(NFile(path, 4), mode) != 0)
        return nullptr;
    // The serializer's destructor does not delete the stream, so the caller must finish with
    // Close. The file header is neither read nor written here.
    return new TSerializer(file.release());
}

void TSerializer::Close(TSerializer* s)
{
    if (s == nullptr)
        return;
    // Saved first, because the serializer holding it is deleted next. The stream must have come
    // from new, as it does in Open.
    NFileStream* file = s->m_pFile;
    delete s;
    if (file != nullptr) {
        file->Close();
        delete file;
    }
}

int TSerializer::TestFitxer(const char* path, int kind)
{
    if (path == nullptr)
        return 0;
    return guarded(0, [&] {
        NFileStream file;
        if (file.Open(NFile(path, 4), NFileStream::kBinaryRead) != 0)
            return 0;
        TSerializer reader(&file);
        short h0, h1, h2, h3;
        return reader.GetHeader(h0, h1, h2, h3) == 0 && (kind < 0 || h0 == kind) ? 1 : 0;
    });
}

int TSerializer::CreateHeader(short h0, short h1, short h2, short h3)
{
    return guarded(-1, [&] {
        if (m_pFile->GetEof() != 0)
            return static_cast<int>(kErrFileNotEmpty);
        unsigned char raw[kHeaderSize];
        // The four values must be non-negative for GetHeader to accept the file later.
        const short values[4] = {h0, h1, h2, h3};
        for (int i = 0; i < 4; ++i)
            writeLE16(raw + 2 * i, values[i]);
        std::memcpy(raw + 8, kSignature, sizeof kSignature);
        return _Write(raw, kHeaderSize) == kHeaderSize ? 0 : -1;
    });
}

int TSerializer::WriteRecord(void* data, unsigned length, unsigned id)
{
    return guarded(-1, [&] {
        // An empty file means CreateHeader has not run. Null data is accepted with length 0, which
        // writes a record header alone.
        if (m_pFile->GetEof() == 0 || (data == nullptr && length > 0))
            return -1;
        unsigned char raw[kRecordHeaderSize];
        writeLE32(raw, id);
        writeLE32(raw + 4, length);
        // NextRecord also replaces this level, so after any reading set it again with Push, Pop or
        // SetNivell.
        writeLE16(raw + 8, m_recActual.iNivell);
        if (_Write(raw, kRecordHeaderSize) != kRecordHeaderSize)
            return -1;
        return _Write(data, length) == length ? 0 : -1;
    });
}

short TSerializer::Push(short level)
{
    // From level 0, Push(-1) gives 1 for child records and Pop(-1) then returns to 0; a level of 0
    // or more is taken as it is.
    m_recActual.iNivell = level < 0 ? static_cast<short>(m_recActual.iNivell + 1) : level;
    return m_recActual.iNivell;
}

short TSerializer::Pop(short level)
{
    m_recActual.iNivell = level < 0 ? static_cast<short>(m_recActual.iNivell - 1) : level;
    return m_recActual.iNivell;
}

int TSerializer::GetLength()
{
    return m_pFile->GetEof();
}
