// NVirtualTexture.cpp (qorVirtualVision)

#include "NVirtualTexture.h"

// Supplies a texture's default attributes, angle 0, an empty path and resolution 72, or none when
// their element cannot be created; assignment skips self-copies.
NVirtualTexture& NVirtualTexture::operator=(const NVirtualTexture& other)
{
    if (&other != this)
        _copy(other);
    return *this;
}

void NVirtualTexture::_init()
{
    if (defaults.Create(MainKey()) != 0)
        return;
    defaults.SetAttributeForKey(MainKey(), "Angle", "0");
    defaults.SetAttributeForKey(MainKey(), "Path", "");
    defaults.SetAttributeForKey(MainKey(), "Resolution", "72");
}
