// Logger.h (qormatch_model)
// The application's log: one line per message, on standard error unless another logger is
// installed (tests capture it).

#pragma once

#include <string>

class Logger
{
public:
    virtual ~Logger() = default;
    virtual void log(const std::string& line) = 0;

    // The process-wide logger; null puts back the standard-error one.
    static Logger& shared();
    static void setShared(Logger* logger);
};

class StandardErrorLogger : public Logger
{
public:
    void log(const std::string& line) override;
};
