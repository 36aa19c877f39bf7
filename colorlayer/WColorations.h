// WColorations.h (qorOlderLayer)
// The coloration set of one image operation, loaded from an XCL or XCM file or from memory;
// a host callback may then replace each coloration's profile and its stop colours.

#pragma once

#include <string>

class CColoration;
class CColorations;
class CNewDataController;

class WColorations
{
public:
    // The host's colour substitution: (colour, tone, type, path, pathSize, name, nameSize,
    // value, user); 0 when it answered.
    using Callback = int (*)(void*, int, int*, char*, int, char*, int, unsigned long*, void*);
    // The XCM reader's profile resolver.
    using Resolver = int (*)(const char*, const char*, char**, void*);

    WColorations();
    virtual ~WColorations();

    // 0, -43 for another extension than "xcl" or "xcm", or the reader's code. The third
    // argument is not used; flags is the coloration index handed to the reader (-1 all).
    virtual int Load(char* file, char* relativeFolder, int unused, int flags, Callback callback,
                     void* user, Resolver resolver, void* resolverUser);
    virtual int LoadFromStream(char* data, unsigned int size, char* relativeFolder, int unused,
                               int flags, Callback callback, void* user, Resolver resolver,
                               void* resolverUser);
    virtual CColoration* GetColoration(int index);
    virtual int Count();
    virtual void InitColorations();
    virtual void DisposeColorations();
    virtual void UpdateColorationData(Callback callback, void* user);

private:
    WColorations(const WColorations&) = delete;
    WColorations& operator=(const WColorations&) = delete;

    CNewDataController* mController = nullptr;
    std::string mLoadedPath;
    CColorations* mSet = nullptr;
};
