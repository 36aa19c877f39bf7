// TSerializer.h (qorGeometric)
// Reads and writes record files: an 18-byte header (four non-negative 16-bit values and a
// signature), then a flat run of records {identifier, body length, level} each followed by its
// body. A record with a greater level than the one before it belongs to that record, so a tree
// is written in order and read back, or skipped, subtree by subtree. Values are little-endian.
//
// Every length from the file is checked against the bytes left before it is allocated, read or
// skipped. Reading messages go to standard output, in Latin-1.

#pragma once

#include <cstdint>

class NFileStream;

// Progress of a long read: a non-zero Poll stops the step as a failure.
class TIndicadorEstat
{
public:
    virtual ~TIndicadorEstat();
    virtual int Poll();
};

struct SER_RECORDHEADER
{
    uint32_t lID;
    uint32_t lLongitud;
    int16_t iNivell;
};

class TSerializer
{
public:
    enum {
        kHeaderSize = 18,
        kRecordHeaderSize = 10,
        kErrFileNotEmpty = -16100,
        kErrNotFound = -16102,
        kErrBadHeader = -16103,
    };

    // pFile must not be null; it is not owned (see Open and Close).
    explicit TSerializer(NFileStream* pFile);
    virtual ~TSerializer();

    // 0, -1 when fewer than 18 bytes remain, -16103 for a wrong signature or a negative value.
    int GetHeader(short& h0, short& h1, short& h2, short& h3);
    // 1 when a record at the level (any level when negative) was delivered; a record at
    // another level is held back for the next call and gives 0, as do the end of the file and
    // a stopped poll.
    int NextRecord(SER_RECORDHEADER& out, short level, TIndicadorEstat* ie);
    int NextRecord(unsigned& id, unsigned& length, short& level, short wanted,
                   TIndicadorEstat* ie);
    // Skips the current record and its descendants (records deeper than finsNivell, or than
    // the current level when it is negative); the first record not deeper is held back.
    int SkipRecord(short finsNivell, TIndicadorEstat* ie);
    // nBytes of the current body (0xFFFFFFFF: all that is left of it); 1, or 0 with nothing
    // read when it asks for more than is left of the body or of the file.
    int ReadRecord(void* buf, unsigned nBytes, TIndicadorEstat* ie);
    // The next record at the level, which must have the identifier id, read whole into buf
    // (malloc'd here when buf is null; an empty body allocates nothing). 0 or -1.
    int ReadNextRecord(unsigned id, void*& buf, unsigned* outLen, short level,
                       TIndicadorEstat* ie);
    // The next record at the level whatever its identifier; buf is malloc'd here when null.
    int ReadNextRecord(SER_RECORDHEADER& header, void*& buf, unsigned* outLen, short level,
                       TIndicadorEstat* ie);
    // At most max bytes into the caller's buffer: 1 when the body was longer, 0 when whole.
    int ReadNextRecord(unsigned id, void* buf, unsigned max, unsigned* outLen, short level,
                       TIndicadorEstat* ie);

    // The body of the first record with the identifier id, in a new malloc buffer, searched
    // from the header at the stream's position: 0, the header's code, -16102 when absent, -1
    // when the body cannot be read.
    static int GetRegistre(NFileStream* pFile, unsigned id, void*& buf, unsigned& len,
                           TIndicadorEstat* ie);
    static void* GetRegistre(NFileStream* pFile, unsigned id, unsigned& len, TIndicadorEstat* ie);
    static int GetRegistre(const char* path, unsigned id, void*& buf, unsigned& len,
                           TIndicadorEstat* ie);
    static void* GetRegistre(const char* path, unsigned id, unsigned& len, TIndicadorEstat* ie);

    // A serializer on a new stream, for reading (forWriting 0) or reading and writing; null
    // when the file cannot be opened.
    static TSerializer* Open(const char* path, int forWriting, unsigned reserved);
    // Deletes the serializer, then closes and deletes its stream.
    static void Close(TSerializer* s);
    // 1 when the file has a valid header and kind is negative or header value 0.
    static int TestFitxer(const char* path, int kind);

    // Only on an empty file: 0, or -16100 and nothing written.
    int CreateHeader(short h0, short h1, short h2, short h3);
    // A record at the current level: 0, or -1 when it could not be written whole.
    int WriteRecord(void* data, unsigned length, unsigned id);
    // A negative level means one deeper (Push) or one shallower (Pop) than the current one.
    short Push(short level);
    short Pop(short level);

    short GetNivell() const { return m_recActual.iNivell; }
    void SetNivell(short level) { m_recActual.iNivell = level; }
    int GetLength();
    NFileStream* GetFile() const { return m_pFile; }
    int updateIE(TIndicadorEstat*) { return 1; }

private:
    static bool _Stopped(TIndicadorEstat* ie);
    // Bytes between the position and the end of the file.
    uint32_t _BytesLeft();
    // How many of n bytes were read or written.
    uint32_t _Read(void* buf, uint32_t n);
    uint32_t _Write(const void* data, uint32_t n);
    // The current body whole into buf, allocated here when null; false (buf as it came) when
    // the file is shorter than the body or the read fails.
    bool _ReadBody(void*& buf, bool allocateEmpty, TIndicadorEstat* ie);
    int _FindRecord(unsigned id, void*& buf, unsigned& len, TIndicadorEstat* ie);

    NFileStream* m_pFile;
    SER_RECORDHEADER m_recActual{0, 0, 0};
    bool m_bRetingut = false;
    uint32_t m_lLongLlegida = 0;
};
