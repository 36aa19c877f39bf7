// qorMatchCatalogueFuzz.cpp (fuzz)
// Outside bytes as the web catalogue's JSON answers. The first byte picks the answer: 'L' the
// library list (decoded, selected from, shown as menu rows), 'I' an item page (imported through
// an intake that checks what it is handed), anything else the similar-colour search.

#include "AlertPresenter.h"
#include "CatalogueMenu.h"
#include "CommonFunctions.h"
#include "Defaults.h"
#include "Logger.h"
#include "PublishColors.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

class QuietLogger : public Logger
{
public:
    void log(const std::string&) override {}
};

class QuietAlerts : public AlertPresenter
{
public:
    int runModal(const Alert&) override { return 0; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QuietLogger quiet;
    static QuietAlerts alerts;
    static Defaults defaults;
    Logger::setShared(&quiet);
    AlertPresenter::setShared(&alerts);
    Defaults::setStandard(&defaults);
    if (size == 0)
        return 0;
    const char kind = char(data[0]);
    const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
    CommonFunctions& common = CommonFunctions::sharedManager();

    if (kind == 'L') {
        const std::optional<InfoList> list = CommonFunctions::decodeList(body);
        defaults.setObject("lastSelectedColorLibraryID", int64_t(13));
        if (list) {
            common.removeListOfColorLibraries();
            CommonFunctions::describeList(list);
        }
    } else if (kind == 'I') {
        const std::optional<InfoList> items = CommonFunctions::decodeList(body);
        if (items) {
            size_t handed = 0;
            common.setIntake([&](const float*, const float*,
                                 const std::vector<InfoDictionary>* info, int count) {
                if (count < 1 || count > int(CommonFunctions::kPatchesPerRun) || !info
                    || info->size() != size_t(count))
                    std::abort();
                handed += size_t(count);
            });
            const int taken = common.showImportedColorLibraryItemsIntoCurrentDocument(*items);
            if (taken < 0 || size_t(taken) != handed || handed > items->size())
                std::abort();
            common.setIntake({});
        }
    } else {
        PublishColors publish;
        publish.showSimilarAnswer(body);
        for (const PublishColors::FoundColor& row : publish.foundColors())
            if (row.colorLibraryName.empty())
                std::abort();
    }
    return 0;
}
