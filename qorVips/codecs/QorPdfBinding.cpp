// QorPdfBinding.cpp (qorVips codecs)
// Finds the PDF library beside the main executable or beside the object holding the loader, and
// looks its functions up. A failed bind is tried again at the next call.

#include "QorPdf.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <mutex>

namespace
{

// The runtime name first: an install without development files has no unversioned link.
const char* const kLibraryNames[] = {QOR_PDF_SONAME, "libqorPDF.so"};

struct Binding
{
    std::mutex lock;
    void* library = nullptr;
    QorPdfFunctions functions;
    bool bound = false;
    std::vector<std::string> folders;
    int cancels = 0;        // holds of the library's cancel taken here
};

Binding& binding_g()
{
    static Binding b;
    return b;
}

std::string folderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::vector<std::string> defaultFolders()
{
    std::vector<std::string> folders;
    char exe[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0)
        folders.push_back(folderOf(std::string(exe, size_t(n))));
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&qor_pdf_library), &info) && info.dli_fname)
        folders.push_back(folderOf(info.dli_fname));
    return folders;
}

template <class F>
void lookUp(void* library, F& entry, const char* name)
{
    if (!entry)
        entry = reinterpret_cast<F>(dlsym(library, name));
}

// All thirteen names are looked up; the loader needs these seven.
bool resolve(void* library, QorPdfFunctions& f)
{
    lookUp(library, f.isValid, "qorPDF_isValid");
    lookUp(library, f.getPages, "qorPDF_getPages");
    lookUp(library, f.getBoundingBox, "qorPDF_getBoundingBox");
    lookUp(library, f.getColorants, "qorPDF_getColorants");
    lookUp(library, f.getOutputProfile, "qorPDF_getOutputProfile");
    lookUp(library, f.getRect, "qorPDF_getRect");
    lookUp(library, f.getSizes, "qorPDF_getSizes");
    lookUp(library, f.closeRenderer, "qorPDF_closeRenderer");
    lookUp(library, f.setProgressCB, "qorPDF_setProgressCB");
    lookUp(library, f.createRenderer, "qorPDF_createRenderer");
    lookUp(library, f.cancelConversions, "qorPDF_cancelConversions");
    lookUp(library, f.lastFailure, "qorPDF_lastFailure");
    lookUp(library, f.isDeferred, "qorPDF_isDeferred");
    return f.isValid && f.getPages && f.getOutputProfile && f.getRect && f.getSizes &&
           f.closeRenderer && f.createRenderer;
}

// Under the binding's lock.
bool bindLocked(Binding& b)
{
    if (b.bound)
        return true;
    const std::vector<std::string> folders = b.folders.empty() ? defaultFolders() : b.folders;
    for (const std::string& folder : folders) {
        for (const char* name : kLibraryNames) {
            void* library = dlopen((folder + "/" + name).c_str(), RTLD_NOW | RTLD_LOCAL);
            if (!library)
                continue;
            QorPdfFunctions functions;
            if (resolve(library, functions)) {
                b.library = library;
                b.functions = functions;
                b.bound = true;
                return true;
            }
            dlclose(library);
        }
    }
    return false;
}

} // namespace

const QorPdfFunctions* qor_pdf_library()
{
    Binding& b = binding_g();
    std::lock_guard<std::mutex> guard(b.lock);
    return bindLocked(b) ? &b.functions : nullptr;
}

bool qor_pdf_bind()
{
    return qor_pdf_library() != nullptr;
}

void qor_pdf_set_library_folders(const std::vector<std::string>& folders)
{
    Binding& b = binding_g();
    std::lock_guard<std::mutex> guard(b.lock);
    b.folders = folders;
}

QorPdfFunctions* qor_pdf_bound_functions()
{
    Binding& b = binding_g();
    std::lock_guard<std::mutex> guard(b.lock);
    return b.bound ? &b.functions : nullptr;
}

void qor_pdf_cancel_conversions(bool cancel)
{
    Binding& b = binding_g();
    std::lock_guard<std::mutex> guard(b.lock);
    if (!b.bound || !b.functions.cancelConversions)
        return;
    // Only holds taken here are given back: one taken before the library was bound is none.
    if (cancel) {
        b.functions.cancelConversions(1);
        ++b.cancels;
    }
    else if (b.cancels > 0) {
        b.functions.cancelConversions(0);
        --b.cancels;
    }
}
