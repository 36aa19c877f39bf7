// QorRESettings.cpp (qorRipEngine)
// The settings and message calls: reset, zoom, proofing and output profiles, page post
// transforms, print-scheme settings, the output print scheme and the two message calls.

#include "CRipEngineData.h"
#include "NRipEngine.h"
#include "NRipJob.h"
#include "NRipOutputPrintScheme.h"
#include "NRipPrintScheme.h"
#include "QorREFrame.h"
#include "QorRipEngineExceptions.h"
#include "TProofingInfo.h"

#include "NDataContainerArray.h"
#include "NErrorHandler.h"
#include "NNotification.h"
#include "NNotificationCenter.h"
#include "NPath.h"
#include "NString.h"
#include "NXML.h"
#include "qorCMM.h"

#include <strings.h>
#include <sys/stat.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

using namespace QorREFrame;

// Changes the settings of a job handle and passes messages to its engine. Most calls run their
// work as a body inside Call, whose flags choose the steps around it; bad input is thrown from the
// body as an exception with its code. A setting that affects the prepared pages clears
// h->preprocessed after the engine has taken it, so that the job is prepared again before its
// pages are next used. Changes to the job's own schemes come before the engine reset, which works
// from them.
const uint64_t kTrace = 0x10;
// Added to the handle's flags by the zoom, output profile and post transform calls, together with
// clearing preprocessed. Nothing in these calls takes it away again. Messages and merged print
// schemes clear preprocessed without setting it.
const uint64_t kStaleMark = 0x8000;

// The bracket without the preprocess and the cancelled check.
const unsigned kNoPreprocess = kFilter | kVipsErrors | kReport;
// The bracket without the cancelled check.
const unsigned kNoCancelCheck = kFilter | kPreprocess | kVipsErrors | kReport;

// Notifications whose observers read a record other than re_MESSAGE.
const char* const kRefusedMessages[] = {
    "Zoom", "ProofingProfile", "OutputProfile", "OutputDuvEVE", "PageMatrixChanged",
};

// Number-to-name tables of qorRE_SetOutputProfileEx; past the end gives `other`.
struct NameTable
{
    // A shorter list leaves null pointers at the end, so count must equal the names given and has
    // to be tested before indexing.
    const char* names[5];
    unsigned long count;
    const char* other;
};

// An engine number of 3 or more gives empty text, whereas the intent and quality tables fall back
// to a real name.
const NameTable kEngines = {{"lcms", "adobe", "native"}, 3, ""};
const NameTable kIntents = {{"perceptual", "saturation", "relative", "absolute", "match"}, 5,
                            "relative"};
const NameTable kQualities = {{"draft", "normal", "hq"}, 3, "normal"};

NString nameOf(const NameTable& table, unsigned long number)
{
    // The number is unsigned, so a negative value from the host arrives as a huge one and takes
    // the fallback. With kQualities, 2 gives "hq" and 3 gives "normal". The 4 marks the text as
    // UTF-8.
    return NString(number < table.count ? table.names[number] : table.other, 4);
}

NString text(const char* value)
{
    // Null becomes empty text, so optional string arguments can be passed on without a test at
    // each call.
    return NString(value ? value : "", 4);
}

// Throws instead of returning null, so callers can use the reference at once. It is used only
// inside Call bodies, where the other exceptions of these calls are thrown too.
NRipEngine& engineOf(CRipEngineData* h)
{
    if (!h->engine)
        throw QorRuntimeException("RipEngine error. The job has no engine", 0);
    return *h->engine;
}

void trace(const CRipEngineData* h, const char* call)
{
    // Only the pointer values are printed, as decimal numbers; the job is not read, so a null job
    // prints as 0. The casts to uint64_t match the PRIu64 format on every pointer width.
    if (h && (h->flags & kTrace))
        std::printf("qorRipEngine - %s with handle:%" PRIu64 " job:%" PRIu64 "\n", call,
                    uint64_t(uintptr_t(h)), uint64_t(uintptr_t(h->job)));
}

bool isFile(const char* path)
{
    struct stat info;
    // Null and empty paths are ruled out before stat. Since stat follows symbolic links, a link to
    // a regular file passes and a directory does not.
    return path && *path && stat(path, &info) == 0 && S_ISREG(info.st_mode);
}

// The profile's path text (information kind 10), opened as a file or else by its file name in
// the profile folders; 110 with the path when neither opens.
NString profileText(const char* path)
{
    // A std::string must not be built from a null pointer, so null becomes an empty path.
    const std::string file = path ? path : "";
    qorCMMProfile profile = qorCMM_LoadProfileFromFile(file.c_str());
    if (!profile) {
        // Only the last part of the path is kept: "/old/place/a.icc" is looked up as "a.icc". A
        // job can so name a profile by a path from another machine.
        const std::string name = NPath(file, 4).GetFileName().Data(4);
        profile = qorCMM_LoadProfileFromFileName(name.c_str(), 0xFF0001);
    }
    if (!profile)
        throw QorIccPofileNotFoundException(file, QorIccPofileNotFoundException::eCode);
    // The zero fill keeps the array a valid empty string if the call writes nothing into it.
    char information[1024] = {};
    qorCMM_GetProfileInformation(profile, 10, information, sizeof information);
    // The text is already in the local array, so the profile can be closed before the NString is
    // built; a throw from that constructor then leaves no profile open.
    qorCMM_CloseProfile(&profile);
    return NString(information, 4);
}

// Hands a proofing request to the engine, which also keeps it as the host's last one.
int setProofing(CRipEngineData* h, const TProofingInfo& info)
{
    // Fetched first, so a handle without an engine throws before any proofing is set.
    NRipEngine& engine = engineOf(h);
    engine.SetProofing(info);
    engine.SetHostProofing(&info);
    return 0;
}

// An output print scheme from a "PrintScheme" file: its children under a new root
// "OutputPrintScheme" that takes the file root's attributes.
void loadOutputPrintScheme(const char* file, NXML& scheme)
{
    if (!isFile(file))
        throw QorNotFoundFileException(file ? file : "", QorNotFoundFileException::eCode);
    NXML loaded;
    if (!loaded.LoadFromFile(file, false))
        throw QorXMLParseErrorException(file, QorXMLParseErrorException::eCode);
    const std::string root = loaded.GetMainKey();
    NDataContainerArray children;
    // The root name is compared in any case, but its children are fetched under the spelling found
    // in the file, so "printscheme" works too. A scheme without children is refused as a parse
    // error.
    if (strcasecmp(root.c_str(), "PrintScheme") != 0 ||
        !loaded.GetObjectsForKey(root, children) || children.empty())
        throw QorXMLParseErrorException(file, QorXMLParseErrorException::eCode);
    const std::string newRoot = "OutputPrintScheme";
    // Create reports success as 0, unlike the bool results of the load and insert calls around it.
    // The new root has to exist before attributes and children are put under it.
    if (scheme.Create(newRoot) != 0)
        throw QorXMLParseErrorException(file, QorXMLParseErrorException::eCode);
    if (std::list<NDataContainerAttributes>* attributes = loaded.GetMainAttributesPtr())
        if (!attributes->empty())
            scheme.SetAttributesForKey(newRoot, *attributes);
    if (!scheme.InsertObjectsIntoKey(newRoot, children))
        throw QorXMLParseErrorException(file, QorXMLParseErrorException::eCode);
}

} // namespace

QOR_RE_API int qorRE_Reset(CRipEngineData* h)
{
    return Call(h, kAll, [&] {
        // Cleared before the engine reset, because the reset refactors the job and would otherwise
        // still see the old output scheme.
        if (NRipOutputPrintScheme* scheme = h->job->OutputPrintSchemeAddr())
            scheme->Clear();
        engineOf(h).Reset();
        return 0;
    });
}

QOR_RE_API int qorRE_SetZoomEx(CRipEngineData* h, double zoomX, double zoomY)
{
    if (!Usable(h))
        return -1;
    trace(h, "qorRE_SetZoom");
    // Refused before the filter and the preprocess; NaN is no zoom either.
    if (!(zoomX > 0) || !(zoomY > 0))
        return Call(h, 0, [&] {
            NErrorHandler::handle(QorInvalidZoomValueException("Zoom must be bigger than 0", 0));
            return -1;
        });
    return Call(h, kAll, [&] {
        engineOf(h).SetZoom(zoomX, zoomY);
        // Cleared after SetZoom has returned: kAll includes the preprocess, which runs ahead of
        // this body, and what it prepared is for the old zoom.
        h->preprocessed = false;
        h->flags |= kStaleMark;
        return 0;
    });
}

QOR_RE_API int qorRE_SetZoom(CRipEngineData* h, double zoom)
{
    return qorRE_SetZoomEx(h, zoom, zoom);
}

QOR_RE_API int qorRE_SetProofingProfile(CRipEngineData* h, const char* profile,
                                        const char* engine, const char* intent, bool bpc)
{
    if (!h)
        return -1;
    trace(h, "qorRE_SetProofingProfile");
    return Call(h, kNoPreprocess, [&] {
        // The short form fixes what the longer one lets the host choose: no white or black
        // proofing, and "@sRGB" as the second profile, which is passed by name and not looked up
        // through profileText.
        const TProofingInfo info(profileText(profile), text(engine), text(intent), bpc, false,
                                 false, NString("@sRGB", 4));
        return setProofing(h, info);
    });
}

QOR_RE_API int qorRE_SetProofingProfileEx(CRipEngineData* h, const char* profile,
                                          const char* secondProfile, const char* engine,
                                          const char* intent, bool bpc, bool whiteProof,
                                          bool blackProof)
{
    return Call(h, kNoPreprocess, [&] {
        // Both profiles are resolved before the engine is touched, so a second one that cannot be
        // opened throws 110 and leaves the current proofing as it was.
        const NString first = profileText(profile);
        const NString second = profileText(secondProfile);
        const TProofingInfo info(first, text(engine), text(intent), bpc, whiteProof,
                                 blackProof, second);
        return setProofing(h, info);
    });
}

QOR_RE_API int qorRE_SetOutputProfile(CRipEngineData* h, const char* profile)
{
    return Call(h, kNoPreprocess, [&] {
        // Empty texts make no choice of engine, space, intent or quality. This differs from
        // qorRE_SetOutputProfileEx, where an unknown intent or quality number becomes "relative"
        // or "normal".
        NString none(std::string(), 4);
        NString cmm(none), space(none), intent(none), quality(none);
        engineOf(h).SetOutputProfile(text(profile), cmm, space, intent, true, false, false,
                                     false, false, quality, false);
        h->preprocessed = false;
        h->flags |= kStaleMark;
        return 0;
    });
}

QOR_RE_API int qorRE_SetOutputProfileEx(CRipEngineData* h, const char* profile,
                                        unsigned long engine, const char* space,
                                        unsigned long intent, bool bpc, bool wpf, bool bpf,
                                        bool hipc, bool lopc, unsigned long quality,
                                        bool gamutCheck)
{
    return Call(h, kNoPreprocess, [&] {
        NString cmm = nameOf(kEngines, engine);
        NString spaceName = text(space);
        NString intentName = nameOf(kIntents, intent);
        NString qualityName = nameOf(kQualities, quality);
        // The numbers are names by now: engine 1, intent 0 and quality 2 arrive as "adobe",
        // "perceptual" and "hq". The profile goes on as the host gave it, without the lookup that
        // proofing profiles get.
        engineOf(h).SetOutputProfile(text(profile), cmm, spaceName, intentName, bpc, wpf, bpf,
                                     hipc, lopc, qualityName, gamutCheck);
        h->preprocessed = false;
        h->flags |= kStaleMark;
        return 0;
    });
}

QOR_RE_API int qorRE_SetOutputDuvEVEEx(CRipEngineData*, const char*, const char*, const char*,
                                       unsigned long)
{
    // The handle is not used, so the scope is opened without one and the call reports its error
    // even for a null handle.
    HandlerScope scope;
    NErrorHandler::handle(QorInvalidInstructionCallException(
        "qorRE_SetOutputDuvEVE call is not valid in Mac platforms", 0));
    return -1;
}

QOR_RE_API int qorRE_SetOutputDuvEVE(CRipEngineData* h, const char* file)
{
    qorRE_SetOutputDuvEVEEx(h, nullptr, file, nullptr, 0);
    return -1;
}

QOR_RE_API int qorRE_VantelCMM_GetChannels(CRipEngineData*)
{
    // The answer is the same for any handle, null included.
    return 0;
}

QOR_RE_API int qorRE_SendMessage(CRipEngineData* h, const char* name, int value, void* pointer)
{
    return Call(h, kNoCancelCheck, [&] {
        if (!name)
            throw QorArgumentNotValidException("No notification name",
                                               QorArgumentNotValidException::eCode);
        const std::string notification = name;
        // The comparison is exact and case-sensitive. The refused names are stopped here because
        // their observers would read the re_MESSAGE below as a different record.
        for (const char* refused : kRefusedMessages)
            if (notification == refused)
                throw QorArgumentNotValidException(notification,
                                                   QorArgumentNotValidException::eCode);
        // The record lives on the stack until this body ends, so its address is good only during
        // the post. The host's pointer is carried through untouched.
        re_MESSAGE message{int32_t(value), pointer};
        // Without a notification center nothing is posted, yet the call still succeeds.
        if (NNotificationCenter* center = engineOf(h).NotificationCenter())
            center->postNotification(new NNotification(notification, h->job), &message);
        // An observer may have changed the job, so the earlier preprocess no longer counts.
        h->preprocessed = false;
        return 0;
    });
}

QOR_RE_API int qorRE_SendObjectMessage(CRipEngineData* h, const char* message, const char* key,
                                       const char* value)
{
    // An unusable handle is the one case that gives -1; the result of Call below is dropped.
    if (!Usable(h))
        return -1;
    // The engine's answer is not passed on, nor a failed preprocess.
    Call(h, kNoCancelCheck, [&] { return engineOf(h).SendMessage(message, key, value); });
    return 0;
}

QOR_RE_API int qorRE_SetPagePostTransform(CRipEngineData* h, int page,
                                          const char* transformationsXml)
{
    return Call(h, kAll, [&] {
        // The result is held back until the handle is marked, so even a failing answer from the
        // engine leads to a new preprocess.
        const int result = engineOf(h).SetPagePostTransforms(page, text(transformationsXml));
        h->preprocessed = false;
        h->flags |= kStaleMark;
        return result;
    });
}

QOR_RE_API int qorRE_UpdateRipSettings(CRipEngineData* h, const char* printSchemeXml)
{
    return Call(h, kAll, [&] {
        NXML document;
        // Parsed in full before anything is merged, so null or malformed XML leaves the job's
        // settings unchanged.
        if (!printSchemeXml || !document.SetAsString(printSchemeXml))
            throw QorXMLParseErrorException("Error reading XML data",
                                            QorXMLParseErrorException::eCode);
        // Merged as a ticket of qorRE_CreateJob is.
        NRipPrintScheme scheme;
        scheme.SetData(&document);
        h->job->PrintSchemeAddr()->Merge(scheme);
        // The output and encoding options are merged by their own calls, into the job's own
        // objects. All three merges must precede the reset, which takes up the merged values.
        h->job->OutputAddr()->Merge(*scheme.OutputAddr());
        h->job->EncodingOptionsAddr()->Merge(*scheme.EncodingOptionsAddr());
        engineOf(h).Reset();
        h->preprocessed = false;
        return 0;
    });
}

QOR_RE_API int qorRE_SetOutputPrintScheme(CRipEngineData* h, const char* file)
{
    return Call(h, kAll, [&] {
        NXML document;
        // Throws on a missing or malformed file before the job is touched, so the previous output
        // scheme stays. It also guarantees that file is not null for the next line.
        loadOutputPrintScheme(file, document);
        // For "/jobs/a/scheme.xml" this is "/jobs/a", handed to the scheme together with the
        // document.
        NPath folder = NPath(file, 4).Parent();
        NRipOutputPrintScheme scheme(&document, folder, nullptr);
        h->job->SetOutputPrintScheme(scheme);
        // Must follow SetOutputPrintScheme so that the job is refactored with the new scheme.
        engineOf(h).Reset();
        // The reset refactored the job already.
        h->preprocessed = true;
        return 0;
    });
}
