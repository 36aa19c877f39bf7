// CLayoutImageItem.h (qorOlderLayer)
// A layout box showing an image file, read once through the process-wide image reader and
// drawn scaled to the box.

#pragma once

#include "CLayoutItem.h"

#include "NPath.h"

class NOffscreen;

class CLayoutImageItem : public CLayoutItem
{
public:
    // folder: where relative image paths start (the layout file's folder); may be null.
    CLayoutImageItem(CMemoryController* controller, CLayoutElement* super, std::string* folder);
    CLayoutImageItem(CLayoutImageItem& other, CLayoutElement* super);
    ~CLayoutImageItem() override;

    uint32_t GetClassID() override { return kLayoutImageItemID; }
    CLayoutElement* Clone(CLayoutElement* super) override;
    void DrawSelf(void* drawer, double s) override;
    unsigned char SetOptionValue(char* name, char* value, int length,
                                 std::string* folder) override;
    void Reset() override;
    void Scale(double x) override;

    virtual CLayoutImageItem& operator=(CLayoutImageItem& other);
    virtual void GetFilePath(std::string* out);
    // Reads the image; the image reader's code (0 when the image was taken).
    virtual short SetFilePath(std::string path);
    virtual void GetRelPath(std::string* out);
    virtual void SetRelPath(std::string folder);
    virtual bool IsRelDataPath();
    virtual void GetDataPath(std::string* out);
    virtual bool GetAbsDataPath(std::string base, std::string* out);
    virtual void InitLayoutImageItem(std::string* folder);
    virtual void DisposeLayoutImageItem();
    virtual void CopyLayoutImageItem(CLayoutImageItem& other);

    NOffscreen* GetImage() const { return mImage; }
    NOffscreen* GetScaledImage() const { return mScaledImage; }

protected:
    NPath mFilePath;
    NPath mDataPath;
    NPath mBaseFolder;
    NOffscreen* mImage = nullptr;
    NOffscreen* mScaledImage = nullptr;
    int32_t mHRes = 0;              // 16.16 pixels per inch
    int32_t mVRes = 0;
    double mScaleFactor = 1.0;
};
