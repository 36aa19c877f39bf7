// WColorLayout.cpp (qorOlderLayer)

#include "WColorLayout.h"

#include "CLayout.h"
#include "CNewDataController.h"
#include "ULayoutFile.h"

namespace {

// The form in which two layout paths are compared.
NPath comparable(const NPath& path)
{
    NPath result = path.Absolute();
    result.Convert(4);
    result.Normalize(0);
    return result;
}

} // namespace

WColorLayout::WColorLayout()
{
    InitLayout();
}

WColorLayout::~WColorLayout()
{
    DisposeLayout();
}

short WColorLayout::LoadLYT(char* path)
{
    if (!path)
        return -50;
    const NPath wanted(path, 4);
    // Paths are case-sensitive here; only a layout that was read is kept for the next call.
    if (mPath.Length() != 0 && comparable(wanted).Compare(comparable(mPath)) == 0)
        return 0;
    mPath = NPath();
    const short err = ULayoutFile::ReadFile(mController, mLayout, wanted.Data(4));
    if (err == 0)
        mPath = wanted;
    return err;
}

CLayout* WColorLayout::GetLayout()
{
    return mLayout;
}

void WColorLayout::InitLayout()
{
    mController = new CNewDataController();
    mLayout = new CLayout(mController, nullptr);
}

void WColorLayout::DisposeLayout()
{
    delete mLayout;
    mLayout = nullptr;
    delete mController;
    mController = nullptr;
}
