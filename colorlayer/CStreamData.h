// CStreamData.h (qorOlderLayer)
// Field stream in caller memory: a big-endian length header, then fields of type, Pascal name,
// big-endian data length and data. The caller keeps the length; the header is never trusted.

#pragma once

class CStreamData
{
public:
    CStreamData();
    explicit CStreamData(long length);
    virtual ~CStreamData();

    virtual void SetMarkerAtStart();
    virtual void SetMarkerAtEnd();
    // Mode 1 from the first field, mode 2 from the marker; false (marker kept) outside the
    // stream.
    virtual bool SetMarkerOffset(long offset, char mode, char* stream);
    virtual bool SetMarkerFieldOffset(long k, char mode, char* stream);
    virtual bool SetMarkerFieldName(unsigned char* name, char mode, char* stream);
    virtual long GetMarker();
    virtual void SetLength(long length);
    virtual long GetLength();
    virtual bool AtEnd();
    virtual long GetHeaderStreamSize();
    virtual long GetFieldStreamSize(unsigned char* name, long m);
    virtual char* ReadDataFromStream(unsigned int m, char* stream);
    // Null (marker kept) when the field, its data included, does not lie within the length.
    virtual char* ReadFieldFromStream(unsigned char* type, unsigned char* name, unsigned int* m,
                                      char* stream);
    virtual char* WriteDataToStream(unsigned int m, char* stream);
    virtual char* WriteFieldToStream(unsigned char type, unsigned char* name, unsigned int m,
                                     char* stream);

    static long CountFields(long length, char* stream);

private:
    long _fieldSizeAt(long at, char* stream);
    void _writeHeader(char* stream);

    long mMarker = 4;
    long mLength = 0;
};
