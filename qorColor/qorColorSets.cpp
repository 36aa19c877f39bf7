// qorColorSets.cpp (qorColor)
// The coloration-set functions of the interface: loading from XCM or XCL files, streams and
// image resources, saving as XML text, and walking a set's colorations.

#include "qorColor.h"

#include "NColoration.h"
#include "NColorations.h"
#include "NFile.h"
#include "NPath.h"
#include "NXML.h"
#include "UColorationReaders.h"
#include "qorColorInterface.h"
#include "qorColorText.h"

#include <cstring>
#include <memory>
#include <sstream>

using qorcolor::guarded;
using qorcolor::guardedCode;

namespace {

NColorations* colorationSet(void* handle)
{
    return static_cast<NColorations*>(handle);
}

// The set, or the part holding one coloration, as UTF-8 text with its byte-order mark.
std::string savedText(NColorations& set, int index, unsigned long options)
{
    // The document returned by Data belongs to the caller, hence the unique_ptr. Index -1 stands
    // for the whole set.
    std::unique_ptr<NXML> document(set.Data(index));
    std::ostringstream out;
    out << "\xEF\xBB\xBF";
    document->SaveToStream(out, options);
    return out.str();
}

// The XML reader throws on bytes that are no XML.
bool parsesAsXML(const char* data, unsigned long length)
{
    // A false result and an exception both mean "not XML". If the exception got out, the stream
    // loader would give up before it could try the XCL reader.
    try {
        std::istringstream in(std::string(data, length));
        NXML test;
        return test.LoadFromStream(in);
    }
    catch (...) {
        return false;
    }
}

bool given(const char* block, unsigned long length)
{
    return block != nullptr && length != 0;
}

}   // namespace

void* qorColor_LoadColorationsFromFile(const char* path, int index, NameResolver resolver,
                                       void* context, int engine)
{
    if (path == nullptr)
        return nullptr;
    return guarded<void*>(nullptr, [&]() -> void* {
        NPath file(NString(utf8FromRoman(path, std::strlen(path)), 4));
        if (!NFile(file).Exists())
            return nullptr;
        const NString extension = file.GetExtension();
        // The unique_ptr deletes a partly filled set on each failing path; ownership passes to the
        // caller only through release() after a 0.
        auto set = std::make_unique<NColorations>(engine);
        // The extension alone picks the reader, in upper or lower case. Any other extension leaves
        // -1 in place, and the caller gets null.
        int result = -1;
        if (extension.CompareNoCase("XCM") == 0)
            result = set->SetData(file, index, resolver, context, engine);
        else if (extension.CompareNoCase("XCL") == 0)
            result = UColorationsXCL::LoadFromFile(file, set.get(), index, resolver, context,
                                                   engine);
        return result == 0 ? set.release() : nullptr;
    });
}

void* qorColor_LoadColorationsFromStream(const char* data, unsigned long length, int index,
                                         NameResolver resolver, void* context, int engine)
{
    if (data == nullptr)
        return nullptr;
    return guarded<void*>(nullptr, [&]() -> void* {
        // The probe's document is thrown away, so XML is parsed a second time below. Once the
        // bytes count as XML, a failed load gives null and is not retried as XCL.
        if (parsesAsXML(data, length)) {
            // A set whose reading stopped at an element is no set.
            NXML document;
            std::istringstream in(std::string(data, length));
            if (!document.LoadFromStream(in))
                return nullptr;
            auto set = std::make_unique<NColorations>(engine);
            return set->SetData(document, index, resolver, context, engine) == 0 ? set.release()
                                                                                 : nullptr;
        }
        auto set = std::make_unique<NColorations>(engine);
        size_t consumed = 0;
        const int result = UColorationsXCL::LoadFromStream(data, length, set.get(), &consumed,
                                                           NPath(), index, resolver, context,
                                                           engine);
        return result == 0 ? set.release() : nullptr;
    });
}

void* qorColor_LoadColorationsFromRsrc(const char* block, unsigned long length,
                                       const char* extension, unsigned long extensionLength,
                                       int engine)
{
    return guarded<void*>(nullptr, [&]() -> void* {
        auto set = std::make_unique<NColorations>(engine);
        size_t used = 0;
        // Both blocks are read into the same set, this one first, and either may be left out. With
        // neither given the result is an empty set, not null; if one that is given fails, the
        // whole set is dropped.
        if (given(block, length)
            && UColorationsData::LoadFromStream(block, length, set.get(), &used) != 0)
            return nullptr;
        if (given(extension, extensionLength)
            && UColorationsEXTData::LoadFromStream(extension, extensionLength, set.get(),
                                                   &used) != 0)
            return nullptr;
        return set.release();
    });
}

void* qorColor_CreateColorations(const char* name, int engine)
{
    // Declared outside the try so that a failure while naming still returns the set that was
    // built. Null comes back only when the construction itself fails.
    NColorations* set = nullptr;
    try {
        set = new NColorations(engine);
        if (name != nullptr) {
            NString text(utf8FromRoman(name, std::strlen(name)), 4);
            set->SetAttributeForKey("Name", text);
        }
    }
    catch (...) {
    }
    return set;
}

int qorColor_SaveColorationsToStream(void* set, char* buffer, unsigned long* capacity,
                                     unsigned long options)
{
    if (set == nullptr)
        return -5;
    return guardedCode([&] {
        const std::string text = savedText(*colorationSet(set), -1, options);
        // The extra byte is the terminating zero, which is copied along with the text.
        const unsigned long size = text.size() + 1;
        if (buffer == nullptr) {
            // The size request answers twice the need: a text of 499 bytes makes size 500 and
            // reports 1000. After a real save the variable holds the 500 bytes written.
            if (capacity != nullptr)
                *capacity = 2 * size;
            return 0;
        }
        if (capacity == nullptr)
            return -1;
        // Too small a buffer is refused whole: nothing is copied and the capacity keeps the
        // caller's value, so the needed size has to be asked for with a null buffer.
        if (size > *capacity)
            return -108;
        std::memcpy(buffer, text.c_str(), size);
        *capacity = size;
        return 0;
    });
}

int qorColor_SaveColorationToStream(void* set, int index, char* buffer, unsigned long* capacity,
                                    unsigned long options)
{
    if (set == nullptr)
        return -5;
    // Capacity is required even for a size request, whereas the whole-set save accepts a null
    // capacity when the buffer is null too.
    if (capacity == nullptr)
        return -1;
    return guardedCode([&] {
        const std::string text = savedText(*colorationSet(set), index, options);
        const unsigned long size = text.size() + 1;
        if (buffer == nullptr) {
            *capacity = size;
            return 0;
        }
        if (size > *capacity)
            return -108;
        // The capacity is not updated after the copy, so the caller finds the text's length by its
        // terminating zero.
        std::memcpy(buffer, text.c_str(), size);
        return 0;
    });
}

void qorColor_DeleteColorations(void** set)
{
    qorcolor::deleteHandle<NColorations>(set);
}

int qorColor_PropagateWorkingProfiles(void* set)
{
    if (set == nullptr)
        return -5;
    return guarded(-1, [&] { return colorationSet(set)->PropagateWorkingProfiles(); });
}

void* qorColor_GetColorationAddr(void* set, int index)
{
    // Negative indexes must be stopped before the cast, which would turn -1 into 4294967295.
    if (set == nullptr || index < 0)
        return nullptr;
    return guarded<void*>(nullptr, [&] {
        // This is the set's own element, not a copy, so changes made through it change the set and
        // the caller must not delete it.
        return colorationSet(set)->GetAt(static_cast<unsigned>(index));
    });
}

void* qorColor_GetColoration(void* set, int index)
{
    return guarded<void*>(nullptr, [&]() -> void* {
        // Bad sets and indexes are caught by the address lookup, whose null is passed on.
        // Otherwise the caller gets a new copy that it owns and has to delete, and edits to it do
        // not reach the set.
        NColoration* own = static_cast<NColoration*>(qorColor_GetColorationAddr(set, index));
        return own != nullptr ? new NColoration(*own) : nullptr;
    });
}

int qorColor_AppendColoration(void* set, void** coloration)
{
    // The code -5 covers three cases: no set, no handle address, or an address holding null.
    if (set == nullptr || coloration == nullptr || *coloration == nullptr)
        return -5;
    return guarded(-1, [&] {
        colorationSet(set)->PushBack(static_cast<NColoration*>(*coloration));
        return 0;
    });
}

int qorColor_ColorationsColorSubstitution(void* set, ColorSubstitutionCallback callback,
                                          void* context)
{
    // A null set gives -1 here, unlike the -5 of the save, append and propagate functions, so a
    // caller cannot tell it from a failed substitution.
    if (set == nullptr)
        return -1;
    return guarded(-1, [&] { return colorationSet(set)->ColorSubstitution(callback, context); });
}
