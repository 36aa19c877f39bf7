// NLogMessage.cpp (qorUtilities)
// One log line, written when the message object goes.

#include "NLogMessage.h"

#include "NLog.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// Gathers formatted pieces in a stream and sends them as one line when the object is destroyed.
// messageSave may be called several times, each call appending to the same text; the destructor
// then has Compose add level, file and line, and passes the result to NLog.
const int kMessageBuffer = 2048;

// The source file text after its last "(", "/" or "\".
std::string fileTail(const std::string& file)
{
    const size_t at = file.find_last_of("(/\\");
    return at == std::string::npos ? file : file.substr(at + 1);
}

}   // namespace

NLogMessage::NLogMessage(const std::string& file, int line, const std::string& function,
                         const std::string& level)
    : mFile(file), mLine(line), mFunction(function), mLevel(level)
{
}

NLogMessage::~NLogMessage()
{
    // An exception leaving a destructor would end the program, so a failed write is dropped here.
    try {
        mComposed = Compose();
        NLog::BroadcastMessage(mLevel, mComposed);
    }
    catch (...) {
    }
}

void NLogMessage::messageSave(const char* format, ...)
{
    char buffer[kMessageBuffer];
    // Stays -1 for a null format, which then shares the error text below with a formatting failure
    // and an empty result.
    int length = -1;
    if (format != nullptr) {
        va_list args;
        va_start(args, format);
        length = std::vsnprintf(buffer, sizeof buffer, format, args);
        va_end(args);
    }
    if (length >= 1) {
        mText << buffer;
        // vsnprintf returns the length the whole text needed, not what fitted: 3000 bytes leave
        // 2047 in the buffer, followed by the digits 2048.
        if (length >= kMessageBuffer + 1)
            mText << kMessageBuffer;
        return;
    }
    mText << "\n\tERROR LOG MSG NOTIFICATION: Failure to parse successfully the message" << '"'
          << (format != nullptr ? format : "") << '"' << '\n';
}

std::string NLogMessage::Compose() const
{
    std::string line = mLevel + " [File: " + fileTail(mFile);
    if (mLevel == "FATAL")
        line += " at: " + mFunction;
    line += " Line: " + std::to_string(mLine) + "]\t";
    const std::string text = mText.str();
    if (!text.empty())
        line += '"' + text + '"';
    return line;
}
