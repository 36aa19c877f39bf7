// CFIFO.h (qorOlderLayer)
// A bounded stack of items: item 0 is the newest; when full, the oldest is dropped. The stream
// form is the bound in native byte order, then the list's stream.

#pragma once

#include "CList.h"

class CFIFO : public CList
{
public:
    explicit CFIFO(CMemoryController* controller);
    CFIFO(CMemoryController* controller, unsigned int itemSize);
    CFIFO(CMemoryController* controller, unsigned int itemSize, int n);
    CFIFO(CFIFO& other);

    ~CFIFO() override;
    long GetStreamSize() override;
    short SaveToStream(char* dst) override;
    short LoadFromStream(char* src) override;
    short LoadFromStream(char* src, long length) override;

    virtual CFIFO& operator=(CFIFO& other);
    virtual void SetMaxItems(int max);
    virtual int GetMaxItems();
    virtual short InsertItem(char* src, char* dropped);
    virtual bool ExtractItem(char* dst);
    virtual void InitFIFO(int max);
    virtual void CopyFIFO(CFIFO& other);

private:
    int mMaxItems = -1;
};
