// NRImageCallback.cpp (qorRipEngine)

#include "NRImageCallback.h"
#include "NRipUtils.h"

#include "NChecksum.h"
#include "NErrorHandler.h"
#include "NException.h"
#include "NFile.h"
#include "NFileStream.h"
#include "QorVImage.h"

#include <vips/vips.h>

// Feeds pixels from a host function to the image library through a small marker file, whose name
// the callback loader is given. SetProvider() has to come before Load(), which writes the marker,
// hands the provider's pointers to the loader and keeps the opened image through NRImage. Once
// set, the marker's name stays in tempFileName whether loading succeeds or fails, so the next
// Load() or the destructor can delete the file.
QOR_IMPLEMENT_CREATABLE_CLASS(NRImageCallback, NRImage)

namespace
{

// The bytes that mark a file for the callback loader.
const char kMarker[5] = {'C', 'B', 'C', 'K', '\0'};

} // namespace

NRImageCallback::NRImageCallback() = default;

NRImageCallback::~NRImageCallback()
{
    _removeMarkerFile();
    // Qualified, because this class's own Close() would leave the image open.
    NRImage::Close();
}

NRImageCallback& NRImageCallback::operator=(NRImageCallback& source)
{
    if (&source != this)
        Clone(source);
    return *this;
}

void NRImageCallback::Clone(NRImageCallback& source)
{
    // The cast picks the base overload; the marker's name is not copied, so two sources never
    // delete each other's file.
    NRImage::Clone(static_cast<NRImage&>(source));
    providerFunction = source.providerFunction;
    providerData = source.providerData;
}

void NRImageCallback::SetProvider(NRImageProviderFn function, void* data)
{
    providerFunction = function;
    providerData = data;
    UpdateChecksum();
}

void NRImageCallback::UpdateChecksum()
{
    NChecksum sum;
    // Addresses identify the provider within this process only; the same function with other data
    // gives different input to the sum.
    sum.Update(NString::StringWithAddr(reinterpret_cast<const void*>(providerFunction)));
    sum.Update(NString::StringWithAddr(providerData));
    checksum = sum.Checksum();
}

int NRImageCallback::Close()
{
    return 0;
}

void NRImageCallback::_removeMarkerFile()
{
    if (tempFileName.Empty())
        return;
    try {
        NFile file(tempFileName);
        if (file.Exists())
            file.Remove(false);
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    // Forgotten even when removal failed, so a second call returns at once.
    tempFileName = NPath();
}

int NRImageCallback::Load(NRipBasePtrArray*)
{
    if (!providerFunction)
        return -1;
    try {
        _removeMarkerFile();
        tempFileName = NFile::TempFile(NPath::Temp(), NString("callback"));
        NFileStream stream;
        if (stream.Open(NFile(tempFileName), NFileStream::kWrite) != 0)
            return -1;
        // Writes five bytes, the closing zero included; the stream is closed before the loader is
        // given the file.
        const int written = stream.Write(const_cast<char*>(kMarker), int(sizeof kMarker));
        stream.Close();
        if (written != int(sizeof kMarker))
            return -1;

        // The provider travels as a pointer argument, never as text.
        auto* op = VIPS_OBJECT(vips_operation_new("qorcallbackload"));
        if (!op) {
            vips_error_clear();
            return -1;
        }
        // The final nullptr ends the variable argument list and must stay last.
        g_object_set(op, "filename", tempFileName.Data(4).c_str(), "provider_fn",
                     reinterpret_cast<void*>(providerFunction), "provider_data", providerData,
                     nullptr);
        QorVImage opened;
        if (!NRipUtils::_runLoader(op, opened))
            return -1;
        _keepImage(opened);
        return 0;
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (...) {
    }
    return -1;
}
