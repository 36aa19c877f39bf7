// CPSProperties.h (qorOlderLayer)
// The document-properties interface the layout code reads: name, size, resolution, depth,
// channels, colour mode, repeat record and user data of the document a sheet is drawn for.

#pragma once

// Every query returns 0 with the answer stored through its pointer, or -1 when there is no
// document or the query is not available; nothing is stored on -1.
class CPSProperties
{
public:
    CPSProperties() = default;
    virtual ~CPSProperties();

    virtual short GetProperty(char* name, long selector, char* value, long valueSize) = 0;
    virtual short SetProperty(char* name, long selector, char* value) = 0;
    virtual short CheckSupported() = 0;
    virtual short GetNChanels(long* count) = 0;
    virtual short GetChanelName(long index, unsigned char* name) = 0;
    virtual short GetImageMode(long* mode) = 0;
    // The path and unit queries are not available here: -1, nothing touched.
    virtual short GetNPaths(long* count);
    virtual short GetPathName(long index, unsigned char* name);
    virtual short GetPathContens(long index, void** data, long* size);
    virtual short GetWorkPathIdx(long* index);
    virtual short GetClipPathIdx(long* index);
    virtual short GetTargetPathIdx(long* index);
    virtual short GetDefaultUnits(long* units);
    virtual short GetTileName(unsigned char* name) = 0;
    virtual short GetDocWidth(double* width) = 0;
    virtual short GetDocHeight(double* height) = 0;
    virtual short GetDocResolution(double* resolution) = 0;
    virtual short GetDocDepth(long* depth) = 0;
    virtual short GetRapport(void** record) = 0;
    virtual short GetNChanelFromName(unsigned char* name, long* index);
};
