// QuietHandler.h (fuzz)
// An error handler that drops every report, so that the many clean failures of outside input
// leave no output.

#pragma once

#include "NErrorHandler.h"

#include <exception>

class QuietHandler : public NErrorHandler
{
public:
    using NErrorHandler::exception;
    void exception(const NException&) override {}
    void exception(const std::exception&) override {}
    void exception() override {}
};
