// EngineSettingsTestSupport.h (qorRipEngine tests)
// What the tests of the engine's settings share, through the engine and through the qorRE_
// calls: an observer of one notification, the stand-in kind of the output profile's conversion
// and a page post transform.

#pragma once

#include "NBaseObject.h"
#include "NNotification.h"
#include "NNotificationCenter.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

namespace enginetest
{

// The output profile's conversion is not part of this build: a recording stand-in takes it.
struct ConvertProfileKind
{
    static constexpr const char* kind = "ConvertProfile";
    static constexpr const char* className = "NDuvEVEConvertTransform";
};

const char* const kFlipVertical =
    "<Page><Transformations><Flip direction=\"vertical\"/></Transformations></Page>";

// An observer of one notification on a centre: it runs `seen` with the data of each post.
class Listener : public NBaseObject
{
public:
    Listener(NNotificationCenter* center, const char* name, std::function<void(void*)> seen)
        : center(center), name(name), seen(std::move(seen))
    {
        center->addObserver(this, new NNotification(name, nullptr), &onPost);
    }
    ~Listener() override { center->removeObserver(this, name); }

    static int32_t onPost(void* observer, void* data)
    {
        static_cast<Listener*>(observer)->seen(data);
        return 0;
    }

    NNotificationCenter* center;
    std::string name;
    std::function<void(void*)> seen;
};

}  // namespace enginetest
