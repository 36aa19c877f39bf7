// NRipEngineSettings.cpp (qorRipEngine)
// The render engine's settings: output profile, outside colour module, bit depth, proofing and
// defaults posted to the job and its pages; page post transforms and sizes; messages routed
// along a dotted key to one element of the job.

#include "NRipEngine.h"

#include "NRipEngineGuard.h"
#include "NRipJob.h"
#include "NRipLayout.h"
#include "NRipObject.h"
#include "NRipPage.h"
#include "NRipTransform.h"
#include "NRipTransformManager.h"
#include "QorRipEngineExceptions.h"
#include "TProfile.h"
#include "TProofingInfo.h"

#include "NDataContainer.h"
#include "NNotification.h"
#include "NNotificationCenter.h"

#include <strings.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

namespace {

using NRipEngineGuard::guarded;

// Each name is posted with the current job as its object and the address of a payload whose type
// depends on the name: a TProfile, a TDuvEVEInfo, an int or a TProofingInfo, and null for the
// defaults. A receiver must read the payload as the type that belongs to its name.
const char* const kOutputProfile = "OutputProfile";
const char* const kOutputDuvEVE = "OutputDuvEVE";
const char* const kOutputBPC = "OutputBPC";
const char* const kProofingProfile = "ProofingProfile";
const char* const kRestoreDefaults = "RestoreDefaults";

// The texts of one page operation.
struct PageOperation
{
    // Goes to guarded together with `unknown`; the two texts between them are thrown as
    // QorRuntimeException messages inside the guarded body.
    const char* function;
    const char* preprocessFailed;
    const char* pageNotFound;
    const char* unknown;
};

const PageOperation kPostTransforms = {
    "SetPagePostTransforms",
    "RipEngine post transformations error. Can't do the job pre-process",
    "RipEngine post transformations error. Page not found",
    "AddTransform error: Unknown",
};

const PageOperation kResizePage = {
    "ResizePage",
    "RipEngine resize page error. Can't do the job pre-process",
    "RipEngine resize page error. Page not found",
    "ResizePage error: Unknown",
};

// One level of a dotted key: "Name@index.rest".
struct KeyLevel
{
    std::string name;
    int index = -1;
    std::string rest;
};

// Index -1 when there is no "@"; an index that is not a whole number finds nothing.
KeyLevel splitKey(const std::string& key)
{
    KeyLevel level;
    const size_t dot = key.find('.');
    // Without a dot, `dot` is npos and the head is the whole key.
    const std::string head = key.substr(0, dot);
    if (dot != std::string::npos)
        level.rest = key.substr(dot + 1);
    // Searched in the head only, so an "@" after the first dot stays in `rest` for a later level.
    const size_t at = head.find('@');
    level.name = head.substr(0, at);
    if (at == std::string::npos)
        return level;
    const std::string digits = head.substr(at + 1);
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an older error would
    // otherwise spoil a good index.
    errno = 0;
    const long index = std::strtol(digits.c_str(), &end, 10);
    // "2x" fails because the parse stops at the x. "Page@" needs the empty test, since strtol
    // would stop at the terminator and give 0.
    const bool whole = !digits.empty() && end && *end == '\0' && errno == 0;
    // The range is checked before the cast because long may be wider than int. INT_MIN marks a bad
    // index, and like -1 it is negative, so the lookups refuse it.
    level.index = whole && index >= INT_MIN && index <= INT_MAX ? int(index) : INT_MIN;
    return level;
}

// The child a level names inside `element`, by the element's kind; null when the name does not
// fit the kind or the index finds nothing.
using ChildLookup = NRipBaseObject* (*)(NRipBaseObject* element, int index);

struct KeyKind
{
    const char* name;
    ChildLookup child;
};

// The cast gives null for any element that is not a job, so a "Page" level below the job finds
// nothing.
NRipBaseObject* pageOfJob(NRipBaseObject* element, int index)
{
    auto* job = dynamic_cast<NRipJob*>(element);
    NRipLayout* layout = job ? job->LayoutAddr() : nullptr;
    return layout && index >= 0 ? layout->PageAddr(index, 1) : nullptr;
}

NRipBaseObject* objectOfPage(NRipBaseObject* element, int index)
{
    auto* page = dynamic_cast<NRipPage*>(element);
    return page && index >= 0 ? page->ObjectAddr(index, 1) : nullptr;
}

NRipBaseObject* transformOfObject(NRipBaseObject* element, int index)
{
    auto* object = dynamic_cast<NRipObject*>(element);
    return object && index >= 0 ? object->TransformAddr(index, 1) : nullptr;
}

const KeyKind kKeyKinds[] = {
    {"Page", &pageOfJob},
    {"Object", &objectOfPage},
    {"Transformation", &transformOfObject},
};

} // namespace

// ---- Settings ------------------------------------------------------------------------------

int NRipEngine::SetOutputProfile(const NString& fileName, NString& cmm, NString& space,
                                 NString& intent, bool blackPoint, bool whiteProof,
                                 bool blackProof, bool hiResPreCalc, bool loResPreCalc,
                                 NString& quality, bool gamutCheck)
{
    // A local whose address is posted: a receiver has to use or copy it before this method
    // returns.
    TProfile profile;
    profile.fileName = fileName;
    profile.cmm = cmm;
    profile.space = space;
    profile.intent = intent;
    profile.blackPoint = blackPoint;
    profile.whiteProof = whiteProof;
    profile.blackProof = blackProof;
    profile.hiResPreCalc = hiResPreCalc;
    profile.loResPreCalc = loResPreCalc;
    profile.quality = quality;
    profile.gamutCheck = gamutCheck;
    if (NNotificationCenter* notifications = NotificationCenter())
        notifications->postNotification(new NNotification(kOutputProfile, job), &profile);
    // Runs after the post, and also when there is no notification center; the result is 0 either
    // way.
    Empty();
    return 0;
}

int NRipEngine::SetOutputDuvEVE(NString& engine, NString& fileName, NString& curve,
                                unsigned long flags)
{
    TDuvEVEInfo info;
    info.engine = engine;
    info.fileName = fileName;
    info.curve = curve;
    info.flags = flags;
    if (NNotificationCenter* notifications = NotificationCenter())
        notifications->postNotification(new NNotification(kOutputDuvEVE, job), &info);
    Empty();
    return 0;
}

int NRipEngine::SetOutputBPC(int bits)
{
    // The payload is the address of the parameter itself, so it ends with this call.
    if (NNotificationCenter* notifications = NotificationCenter())
        notifications->postNotification(new NNotification(kOutputBPC, job), &bits);
    Empty();
    return 0;
}

void NRipEngine::SetProofing(const TProofingInfo& info)
{
    guarded(0, "SetProofing", "SetProofingProfile error: Unknown", true, [&] {
        // The post gets the address of a copy, so a receiver that writes to the payload cannot
        // alter the caller's const object.
        TProofingInfo request(info);
        if (NNotificationCenter* notifications = NotificationCenter())
            notifications->postNotification(new NNotification(kProofingProfile, job), &request);
        Empty();
        return 0;
    });
}

void NRipEngine::RestoreDefaults()
{
    if (NNotificationCenter* notifications = NotificationCenter())
        notifications->postNotification(new NNotification(kRestoreDefaults, job), nullptr);
    // Unlike the setters above, which end with Empty, this one ends by running the preprocess.
    DoPreprocess();
}

// ---- Pages ---------------------------------------------------------------------------------

namespace {

// Applies `change` to page `page` of the collection, or to every page for -1.
int changePages(NRipEngine& engine, std::vector<re_PAGE>& collection, int page,
                const PageOperation& texts, const std::function<void(NRipPage&)>& change)
{
    return guarded(-1, texts.function, texts.unknown, false, [&] {
        // Has to come before the collection is read: the count and the page records below are
        // taken only after it succeeds.
        if (engine._preprocess() != 0)
            throw QorRuntimeException(texts.preprocessFailed, 0);
        const int count = int(collection.size());
        // A page out of range, or an empty collection, gives -1 without an exception, so no error
        // text is raised for it.
        if (page < -1 || count == 0 || page >= count)
            return -1;
        // With three pages, -1 gives 0 to 2, and page 1 gives 1 to 1.
        const int first = page == -1 ? 0 : page;
        const int last = page == -1 ? count - 1 : page;
        // The records are copied first: a change may reach the engine and empty the collection.
        std::vector<NRipPage*> pages;
        for (int i = first; i <= last; ++i)
            pages.push_back(collection[size_t(i)].page);
        for (NRipPage* element : pages) {
            // Checked as each page is reached: pages before a null one have already been changed
            // when this throws.
            if (!element)
                throw QorRuntimeException(texts.pageNotFound, 0);
            change(*element);
        }
        // Run once after the last change, not once per page.
        engine.DoPreprocess();
        return 0;
    });
}

} // namespace

int NRipEngine::SetPagePostTransforms(int page, const NString& xml)
{
    return changePages(*this, collection, page, kPostTransforms, [&](NRipPage& element) {
        // Must precede the new transforms, or the saved text would be the replacement and not what
        // the page had before.
        _savePostTransforms(&element);
        element.SetPostTransforms(xml);
    });
}

void NRipEngine::_savePostTransforms(NRipPage* page)
{
    // The first save wins: when a page's transforms are set twice, the text from before the first
    // change is kept.
    for (const auto& saved : savedPostTransforms)
        if (saved.first == page)
            return;
    NRipTransformManager* loaded = page->GetTransformationManager(0);
    if (!loaded)
        return;
    // A page whose list is empty still gets an entry, with the bare wrapper, so that the restore
    // sets it back to no transforms.
    std::string text = "<Page><Transformations>";
    for (NRipTransform* transform : *loaded->GetPostTransformationsPtr()) {
        // The container from GetData is owned here and freed on each round; a null transform adds
        // nothing.
        std::unique_ptr<NDataContainer> element(transform ? transform->GetData(0) : nullptr);
        if (element)
            text += element->GetAsString(0);
    }
    text += "</Transformations></Page>";
    savedPostTransforms.emplace_back(page, text);
}

void NRipEngine::_restorePostTransforms()
{
    std::vector<std::pair<NRipPage*, std::string>> saved;
    // Takes the whole list before anything else, so the entries are gone even when there is no
    // layout, and the next change of a page saves it afresh.
    saved.swap(savedPostTransforms);
    NRipLayout* layout = job ? job->LayoutAddr() : nullptr;
    if (!layout)
        return;
    // Only pages the layout still holds are told.
    for (const auto& entry : saved)
        for (auto it = layout->Begin(); it != layout->End(); ++it)
            if (*it == entry.first)
                entry.first->SetPostTransforms(NString(entry.second, 4));
}

int NRipEngine::ResizePage(int page, const NString& width, const NString& height,
                           unsigned long flags)
{
    return changePages(*this, collection, page, kResizePage, [&](NRipPage& element) {
        element.Resize(width, height, flags);
    });
}

// ---- Messages ------------------------------------------------------------------------------

int NRipEngine::SendMessage(const char* message, const char* key, const char* value)
{
    return guarded(-1, "SendMessage", "Unkwown", true, [&] {
        if (!job)
            throw QorRuntimeException(
                "RipEngine send message error. Trying to send message an invalid job", 0);
        // Keys are relative to the job, so a page is reached with "Page@0" first.
        return _sendMessageByKey(job, message, key, value);
    });
}

int NRipEngine::_sendMessageByKey(NRipBaseObject* element, const char* message,
                                  const char* key, const char* value)
{
    if (!element)
        return 0;
    // A null key becomes an empty one, which matches no kind and so reaches the element itself.
    const std::string text = key ? key : "";
    const KeyLevel level = splitKey(text);
    for (const KeyKind& kind : kKeyKinds) {
        if (strcasecmp(level.name.c_str(), kind.name) != 0)
            continue;
        NRipBaseObject* child = kind.child(element, level.index);
        // A name that matches a kind is always taken as an address: if the child is not found, the
        // message goes nowhere and the result is 0.
        return child ? _sendMessageByKey(child, message, level.rest.c_str(), value) : 0;
    }
    return element->SendMessage(message, text.c_str(), value);
}
