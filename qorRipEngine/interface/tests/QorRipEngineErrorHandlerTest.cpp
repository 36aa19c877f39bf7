// QorRipEngineErrorHandlerTest.cpp (qorRipEngine interface tests)
// The job's error handler: code and text of each kind of failure, nested failures, the
// callback's user data, the log, and a callback that throws.

#include "QorRipEngineErrorHandler.h"

#include "QorRipEngineExceptions.h"

#include "NLog.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

// One callback call as recorded. The text is copied into a std::string, so a test can compare it
// after the callback's pointer has stopped being valid.
struct HandlerReport
{
    int code;
    std::string text;
    void* user;
};

int note(int code, const char* text, void* user)
{
    // The user pointer must be the address of a live std::vector<HandlerReport>: the cast is
    // unchecked, so a null or other pointer here is undefined behaviour.
    static_cast<std::vector<HandlerReport>*>(user)->push_back({code, text, user});
    return 1;
}

int throwing(int, const char*, void*)
{
    throw std::runtime_error("host failure");
}

}  // namespace

TEST(QorRipEngineErrorHandler, EachFailureGivesItsCodeAndText)
{
    struct Case
    {
        const char* what;
        std::function<void(QorRipEngineErrorHandler&)> report;
        int code;
        const char* text;
    };
    // Engine exceptions are expected as name, colon, message and a closing line feed; standard and
    // unknown exceptions carry -1 and bare text with no line feed at the end.
    const Case cases[] = {
        {"cancel",
         [](QorRipEngineErrorHandler& h) {
             h.exception(QorCancelException("Process cancelled", QorCancelException::eCode));
         },
         103, "Cancel exception: Process cancelled\n"},
        {"invalid job",
         [](QorRipEngineErrorHandler& h) {
             h.exception(QorInvalidJobException("Invalid xml job string",
                                                QorInvalidJobException::eCode));
         },
         101, "Job exception: Invalid xml job string\n"},
        {"nested: inner code and message, outer name",
         [](QorRipEngineErrorHandler& h) {
             // The code 128 comes from the inner exception and the name "Load error" from the
             // outer one; "outer message" must not show up at all.
             QorNotFoundFileException inner("/missing/a.tif", QorNotFoundFileException::eCode);
             h.exception(QorLoadException("outer message", inner, QorLoadException::eCode));
         },
         128, "Load error: /missing/a.tif\n"},
        {"control characters in a path: quoted, one line",
         [](QorRipEngineErrorHandler& h) {
             // The line feed, tab and byte 1 inside the path come out as the visible escapes \n,
             // \t and \x01. The message's trailing line feed is dropped, and the one real line
             // feed belongs to the report.
             QorNotFoundFileException inner("/missing/a\nb\tc\x01.tif\n",
                                            QorNotFoundFileException::eCode);
             h.exception(QorLoadException("outer message", inner, QorLoadException::eCode));
         },
         128, "Load error: /missing/a\\nb\\tc\\x01.tif\n"},
        {"a libvips failure whose text begins with the name: the name once",
         [](QorRipEngineErrorHandler& h) {
             // This message already has the prefix and the line feed, and neither is doubled; "bad
             // band" in the next test has neither and gets both.
             h.exception(QorVipsException("VIPS error: VipsJpeg: \"/a.jpg\": data incomplete\n",
                                          QorVipsException::eCode));
         },
         120, "VIPS error: VipsJpeg: \"/a.jpg\": data incomplete\n"},
        {"standard exception with a line break",
         [](QorRipEngineErrorHandler& h) { h.exception(std::runtime_error("two\nlines\n")); },
         -1, "two\\nlines"},
        {"standard exception: what() without a line feed",
         [](QorRipEngineErrorHandler& h) { h.exception(std::runtime_error("plain")); }, -1,
         "plain"},
        {"unknown", [](QorRipEngineErrorHandler& h) { h.exception(); }, -1,
         "unknown exception"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<HandlerReport> reports;
        // A new handler for each row keeps the zero check below valid. The vector is declared
        // first so that it outlives the handler that points at it.
        QorRipEngineErrorHandler handler(&note, &reports, false);
        EXPECT_EQ(handler.lastError(), 0);
        c.report(handler);
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].code, c.code);
        EXPECT_EQ(reports[0].text, c.text);
        EXPECT_EQ(reports[0].user, &reports);
        EXPECT_EQ(handler.lastError(), c.code);
        EXPECT_EQ(handler.lastErrorDescription(), c.text);
    }
}

TEST(QorRipEngineErrorHandler, ReplacedCallbackTakesTheNextReport)
{
    std::vector<HandlerReport> first, second;
    QorRipEngineErrorHandler handler(&note, &first, false);
    handler.exception();
    // Both registrations use the same function, so only the user pointer shows which one received
    // a report.
    handler.SetCallback(&note, &second);
    handler.exception(QorVipsException("bad band", QorVipsException::eCode));
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].code, 120);
    EXPECT_EQ(second[0].text, "VIPS error: bad band\n");
}

TEST(QorRipEngineErrorHandler, WithoutCallbackOrWithAThrowingOneNothingEscapes)
{
    QorRipEngineErrorHandler silent;
    silent.exception(QorFontException("no font", QorFontException::eCode));
    EXPECT_EQ(silent.lastError(), 134);

    QorRipEngineErrorHandler handler(&throwing, nullptr, false);
    // The callback's runtime_error must be swallowed inside exception(), and the -1 for the
    // logic_error must still be recorded.
    EXPECT_NO_THROW(handler.exception(std::logic_error("x")));
    EXPECT_EQ(handler.lastError(), -1);
}

TEST(QorRipEngineErrorHandler, LoggingInstallsALogThatGoesWithTheHandler)
{
    NLog* before = NLog::get();
    {
        QorRipEngineErrorHandler handler(nullptr, nullptr, true);
        NLog* own = NLog::get();
        EXPECT_NE(own, nullptr);
        EXPECT_NE(own, before);
        handler.exception(QorPrintException("printer gone", QorPrintException::eCode));
        EXPECT_EQ(handler.lastError(), 102);
    }
    // The deleted log is no longer the process-wide one.
    EXPECT_EQ(NLog::get(), nullptr);
    // The handler leaves null behind instead of the log it displaced, so the test puts that one
    // back for whatever runs later in the process.
    if (before)
        NLog::set(before);
}
