// Logger.cpp (qormatch_model)

#include "Logger.h"

#include <cstdio>

namespace {

// Keeps the process-wide logger: an installed one that the caller owns, or else this built-in one
// writing to standard error.
StandardErrorLogger _gStandardError;
Logger* _gShared = nullptr;

} // namespace

Logger& Logger::shared()
{
    return _gShared ? *_gShared : _gStandardError;
}

void Logger::setShared(Logger* logger)
{
    _gShared = logger;
}

void StandardErrorLogger::log(const std::string& line)
{
    std::fprintf(stderr, "qorMatch: %s\n", line.c_str());
}
