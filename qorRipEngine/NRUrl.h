// NRUrl.h (qorRipEngine)
// A source object backed by one file; also the class of plain referenced files.

#pragma once

#include "NRObject.h"

class NRUrl : public NRObject
{
    QOR_DECLARE_CREATABLE_CLASS(NRUrl)
public:
    NRUrl();
    ~NRUrl() override;

    using NRObject::operator=;
    using NRObject::Clone;

    // CRC-32 of the file name's UTF-8 bytes.
    void UpdateChecksum() override;
    // Answers Source.URL: the file's base name.
    int DataProvider(const char* key, char* buffer, unsigned long* length) override;

    // Copies the base fields and the file name.
    virtual NRUrl& operator=(NRUrl& source);
    virtual void Clone(NRUrl& source);
    // Closes what was loaded, stores the path and recomputes the checksum.
    virtual void SetFileName(NPath const& path);
    virtual NPath GetFileName();
    virtual int Load();
    // SetFileName, then Load(); 0, also when either step throws.
    virtual int LoadFromFile(NPath const& path);
    virtual int Close();
    virtual int Kill();
    virtual bool IsOpen();

protected:
    NPath fileName;
};
