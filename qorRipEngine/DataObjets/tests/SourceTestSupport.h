// SourceTestSupport.h (qorRipEngine tests)
// A job for the source tests (an element whose record names NRipJob as its base, with a source
// cache and a temporary folder), a scripted source object and a scratch folder.

#pragma once

#include "NFile.h"
#include "NPath.h"
#include "NRObject.h"
#include "NRipBaseObject.h"
#include "NRipCache.h"
#include "NRipJob.h"

#include <map>
#include <string>

class TestJob : public NRipBaseObject
{
    QOR_DECLARE_RUNTIME_CLASS(TestJob)
public:
    TestJob() : NRipBaseObject("Job", nullptr) {}
    ~TestJob() override;

    NRObject* GetSourceObjectByID(const NString& id) override { return cache.ObjectCacheByID(id); }
    NPath* TempCenter() override { return temp.Empty() ? nullptr : &temp; }

    NRipCache cache;
    NPath temp;
};

// A source object that answers keys from a table and counts its exports.
class ScriptedObject : public NRObject
{
public:
    int DataProvider(const char* key, char* buffer, unsigned long* length) override;
    int Export(NPath& folder, NString& name, unsigned long flags, NRipBasePtrArray*) override;

    std::map<std::string, std::string> keys;
    int exports = 0;
    unsigned long exportFlags = 0;
    std::string exportFolder;
};

// A fresh folder under the test temporary folder, removed with its contents at the end.
class ScratchFolder
{
public:
    ScratchFolder();
    ~ScratchFolder();

    // The folder's path with "/" at the end.
    const std::string& Path() const { return path; }
    // Writes a file (folders created) and returns its path.
    std::string Write(const std::string& relative, const std::string& content) const;
    std::string Read(const std::string& relative) const;
    bool Exists(const std::string& relative) const;

private:
    std::string path;
};
