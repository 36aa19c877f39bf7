// QtRipProcess.h (qormatch_app)
// Starts the RIP program through QProcess: no shell, the inherited environment and working
// folder; waits without limit while QProcess drains both output pipes.

#pragma once

#include "RipRunner.h"

class QtRipProcess : public RipProcess
{
public:
    RipProcessResult run(const std::string& program,
                         const std::vector<std::string>& arguments) override;
};
