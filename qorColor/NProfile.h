// NProfile.h (qorColor)
// A profile reference (element "ProfileInfo"): a profile named by path or alias, by name, or by
// the working profile of its space, with the intent and black-point choices of its transforms.
// The module profile is resolved when first asked for and kept with the reference.

#pragma once

#include "NColorBaseXML.h"
#include "qorColor.h"

#include <string>

class NDataContainerArray;
class NPath;

class NProfile : public NColorBaseXML
{
    QOR_DECLARE_CREATABLE_CLASS(NProfile)
public:
    NProfile();
    explicit NProfile(int engine);
    NProfile(int engine, std::string key);
    NProfile(int space, int engine);
    NProfile(int space, int engine, std::string key);
    NProfile(void* profile, int engine);
    NProfile(void* profile, int engine, std::string key);
    NProfile(NPath& file, int engine);
    NProfile(const char* text, unsigned length, int engine);
    NProfile(const char* text, unsigned length, int engine, std::string key);
    NProfile(NXML& element, int engine);
    NProfile(NXML& element, int engine, std::string key);
    NProfile(const NProfile& other);
    NProfile(const NProfile& other, std::string key);
    NProfile& operator=(const NProfile& other);
    ~NProfile() override;

    std::string MainKey() override;
    void UpdateChecksum(NChecksum* checksum) override;
    using NColorBaseXML::SetData;
    // Loads the element and resolves its profile now: 0, or -1 when none could be had (the
    // element stays loaded).
    virtual int SetData(NXML& element, NameResolver resolver, void* context, int engine);

    // The module profile, resolved first when needed; retain adds a reference for the caller.
    void* ProfileAddr(bool retain);
    // The native space code of "Space"; -1 when absent or unknown.
    int Space();
    unsigned Components();
    int Engine() const { return mEngine; }
    void SetEngine(int engine) { mEngine = engine; }
    // Equal when "ProfileName" and "Alias" are both absent or equal without regard to case.
    bool operator==(NProfile& other);

    // Appends profile's element unless the list holds an equal reference.
    static void AppendToArray(NProfile& profile, NDataContainerArray& list);

protected:
    void _initDefaults(const std::string& key);
    void _fromModuleProfile(void* profile, const std::string& key);
    void _release();
    void* _resolve(NameResolver resolver, void* context);
    std::string _text(const std::string& name);

    void* mProfile = nullptr;
    int mEngine = 0;
};
