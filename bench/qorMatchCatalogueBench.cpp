// qorMatchCatalogueBench.cpp (bench)
// The catalogue import against the plain work beneath: 10 pages of 1,000 items over loopback,
// followed through "next-url", decoded and handed to the intake, against the same pages
// fetched with a plain libcurl loop and decoded with Poco::JSON. "ratio" is ours over the
// baseline; "seconds" is one import of ours.

#include "CommonFunctions.h"
#include "Defaults.h"
#include "LoopbackServer.h"
#include "Logger.h"
#include "QorTakeTurns.h"
#include "SecretStore.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <chrono>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;
// The two constants multiply to the 10,000 items that both imports are checked against at the end.
constexpr int kPages = 10;
constexpr int kItems = 1000;

class QuietLogger : public Logger
{
public:
    void log(const std::string&) override {}
};

double seconds(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Builds one page as a JSON array, with a comma before each item except the first. Item numbers
// run on across pages: item 7 of page 3 is n = 3007, with CIEL 7.4, CIEa 7 - 25 = -18, CIEb 7 - 20
// = -13 and the name "Colour 3007".
std::string page(int number)
{
    std::string json = "[";
    for (int i = 0; i < kItems; ++i) {
        const int n = number * kItems + i;
        json += (i ? "," : "") + std::string("{\"CIEL\":") + std::to_string(n % 100) + "."
                + std::to_string(n % 7) + ",\"CIEa\":" + std::to_string(n % 50 - 25)
                + ",\"CIEb\":" + std::to_string(n % 40 - 20) + ",\"colorName\":\"Colour "
                + std::to_string(n) + "\",\"colorOrder\":" + std::to_string(n) + "}";
    }
    return json + "]";
}

// libcurl may deliver one body in several pieces, so the bytes are appended. The return value has
// to equal the number of bytes received, because libcurl aborts the transfer on any other count.
size_t onData(char* bytes, size_t size, size_t count, void* body)
{
    static_cast<std::string*>(body)->append(bytes, size * count);
    return size * count;
}

// The least an import does: fetch each page, decode it, read the three numbers of each item.
size_t plainImport(const std::string& base)
{
    size_t items = 0;
    // One handle serves the whole loop, which lets libcurl reuse the connection between pages. The
    // body string is new for each page, so pages do not run together.
    CURL* curl = curl_easy_init();
    for (int p = 0; p < kPages; ++p) {
        std::string body;
        const std::string url = base + "/page" + std::to_string(p);
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onData);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
        // Keeps the loopback request direct even when the environment names a proxy.
        curl_easy_setopt(curl, CURLOPT_NOPROXY, "127.0.0.1");
        // A failed transfer ends the loop early. The short item count that results is what the
        // caller's check picks up.
        if (curl_easy_perform(curl) != CURLE_OK)
            break;
        Poco::JSON::Parser parser;
        const Poco::JSON::Array::Ptr array = parser.parse(body).extract<Poco::JSON::Array::Ptr>();
        double sum = 0;
        for (size_t i = 0; i < array->size(); ++i) {
            const Poco::JSON::Object::Ptr item = array->getObject(unsigned(i));
            sum += item->getValue<double>("CIEL") + item->getValue<double>("CIEa")
                   + item->getValue<double>("CIEb");
            ++items;
        }
        benchmark::DoNotOptimize(sum);
    }
    curl_easy_cleanup(curl);
    return items;
}

void BM_CatalogueImportOverCurlAndJSON(benchmark::State& state)
{
    // The logger, defaults and secret store are locals registered globally by address, which is
    // why they are unregistered at the end of the function.
    QuietLogger quiet;
    Logger::setShared(&quiet);
    Defaults defaults;
    Defaults::setStandard(&defaults);
    MemorySecretStore secrets;
    SecretStore::setShared(&secrets);
    std::string pages[kPages];
    for (int p = 0; p < kPages; ++p)
        pages[p] = page(p);
    // Declared before the server because the handler captures it by reference, while its value is
    // known only once the server exists. It must be filled before the first request, or the
    // "next-url" links would lack their host.
    std::string base;
    LoopbackServer server(
        [&](const ReceivedRequest& request) {
            // "/page7" selects page 7, and a path that does not start with "/page" is answered
            // with page 0. An importer can therefore begin at an address of its own and follow the
            // links from there.
            int number = 0;
            if (request.path.compare(0, 5, "/page") == 0)
                number = std::stoi(request.path.substr(5));
            ScriptedReply reply;
            reply.body = pages[number];
            // Pages 0 to 8 name their successor. Page 9 carries no header, which ends the chain.
            if (number + 1 < kPages)
                reply.headers = {{"next-url", base + "/page" + std::to_string(number + 1)}};
            return reply;
        },
        100000, 600);
    base = server.baseURL();
    defaults.setObject("serverURL", base);
    secrets.storeSecret(base, "token");

    CommonFunctions& common = CommonFunctions::sharedManager();
    size_t ours = 0, plain = 0;
    // The manager is shared and outlives this function, yet the intake holds a reference to a
    // local counter. It is replaced by an empty one before returning.
    common.setIntake([&ours](const float*, const float*, const std::vector<InfoDictionary>*,
                             int count) { ours += size_t(count); });
    double last = 0;
    auto [oursTime, plainTime] = takeTurns(state,
        [&] {
            // Reset for each run, so the counter holds the items of the latest import only, added
            // up batch by batch.
            ours = 0;
            Clock::time_point t0 = Clock::now();
            common.importColorsFromLibrary("1");
            last = seconds(t0);
            return last;
        },
        [&] {
            Clock::time_point t0 = Clock::now();
            plain = plainImport(base);
            return seconds(t0);
        });
    // Both counters hold only their latest run, so this checks the last round against 10 * 1,000
    // items.
    if (ours != size_t(kPages * kItems) || plain != size_t(kPages * kItems))
        state.SkipWithError(("an import lost items: " + std::to_string(ours) + " and "
                             + std::to_string(plain)).c_str());
    state.counters["ratio"] = oursTime / plainTime;
    state.counters["seconds"] = last;
    common.setIntake({});
    SecretStore::setShared(nullptr);
    Defaults::setStandard(nullptr);
    Logger::setShared(nullptr);
}

} // namespace

BENCHMARK(BM_CatalogueImportOverCurlAndJSON)->Unit(benchmark::kMillisecond)->Iterations(10);
