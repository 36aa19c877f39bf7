// QorREArchive.cpp (qorRipEngine)
// The qorRE_ calls of packed job archives: the job's export and the flushes of the process's
// unpacked archives.

#include "qorRipEngine.h"

#include "CRipEngineData.h"
#include "NErrorHandler.h"
#include "NException.h"
#include "NRipEngine.h"
#include "NRipJobXJB.h"
#include "QorREFrame.h"

namespace
{

// Runs a flush; failures give -1 (engine failures are reported by the list itself).
template <class Body>
int guarded(Body body)
{
    try {
        QorREFrame::HandlerScope scope;
        body();
        return 0;
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (...) {
    }
    return -1;
}

}  // namespace

QOR_RE_API int qorRE_Flush(void)
{
    return guarded([] { _gCache.Flush(nullptr); });
}

QOR_RE_API int qorRE_FlushJob(const char* archive)
{
    return guarded([&] { _gCache.Flush(archive); });
}

QOR_RE_API int qorRE_ExportJob(CRipEngineData* h, const char* folder, const char* name,
                               unsigned long flags)
{
    return QorREFrame::Call(h, QorREFrame::kAll, [&] {
        return h->engine ? h->engine->Export(folder, name, flags, true) : -1;
    });
}
