// IT8Context.h (qormatch_model)
// A Little CMS context of its own for one CGATS sheet: it owns the sheet's handle and keeps what
// lcms last reported, so that a failure can say why.

#pragma once

#include <lcms2.h>

#include <string>

class IT8Context
{
public:
    IT8Context() : mContext(cmsCreateContext(nullptr, this))
    {
        if (mContext)
            cmsSetLogErrorHandlerTHR(mContext, &IT8Context::_log);
    }
    ~IT8Context()
    {
        if (mHandle)
            cmsIT8Free(mHandle);
        if (mContext)
            cmsDeleteContext(mContext);
    }
    IT8Context(const IT8Context&) = delete;
    IT8Context& operator=(const IT8Context&) = delete;

    cmsContext context() const { return mContext; }
    cmsHANDLE handle() const { return mHandle; }
    // Takes the sheet made in this context (null when lcms refused it).
    void adopt(cmsHANDLE handle) { mHandle = handle; }
    // What lcms last reported, without its padding; empty when it said nothing.
    const std::string& error() const { return mError; }

private:
    static void _log(cmsContext context, cmsUInt32Number, const char* text)
    {
        auto* self = static_cast<IT8Context*>(cmsGetContextUserData(context));
        if (!self || !text)
            return;
        // lcms puts the sheet's file name, none here, and a line break around its text.
        self->mError = text;
        self->mError.erase(0, self->mError.find_first_not_of(": "));
        self->mError.erase(self->mError.find_last_not_of(" \t\r\n") + 1);
    }

    cmsContext mContext = nullptr;
    cmsHANDLE mHandle = nullptr;
    std::string mError;
};
