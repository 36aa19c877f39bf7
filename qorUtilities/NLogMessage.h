// NLogMessage.h (qorUtilities)
// One log line: collects printf-style text and writes it, with its source, when destroyed.

#pragma once

#include "NBaseObject.h"

#include <sstream>
#include <string>

class NLogMessage : public NBaseObject
{
public:
    // `level` is one of the names NLog::BroadcastMessage knows ("ERROR", "INFO", ...).
    NLogMessage(const std::string& file, int line, const std::string& function,
                const std::string& level);
    NLogMessage(const NLogMessage&) = delete;
    NLogMessage& operator=(const NLogMessage&) = delete;
    ~NLogMessage() override;

    // Appends at most 2047 bytes of formatted text; a longer text is followed by "2048".
    void messageSave(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // The line as the destructor writes it.
    std::string Compose() const;

private:
    std::string mFile;
    int mLine;
    std::string mFunction;
    std::string mLevel;
    std::ostringstream mText;
    std::string mComposed;
};
