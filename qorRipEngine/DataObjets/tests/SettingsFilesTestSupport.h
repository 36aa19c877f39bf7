// SettingsFilesTestSupport.h (qorRipEngine tests)
// A log in a scratch folder for the settings tests that check their FATAL lines.

#pragma once

#include "NLog.h"
#include "NPath.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

// Routes the process log to `folder`/`name`.log while it lives.
class LogCapture
{
public:
    LogCapture(const std::string& folder, const std::string& name) : file(folder + name + ".log")
    {
        std::filesystem::create_directories(folder);
        log.SetName(NString(name, 4));
        log.SetPath(NPath(folder));
        previous = NLog::set(&log);
    }
    ~LogCapture() { NLog::set(previous ? previous : NLog::defaultLog()); }

    // The log's text once a closing line is in it (the log writes on its own thread).
    std::string Text()
    {
        NLog::Fatal("end of capture");
        std::string text;
        for (int i = 0; i < 500 && text.find("end of capture") == std::string::npos; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::ifstream in(file);
            std::stringstream read;
            read << in.rdbuf();
            text = read.str();
        }
        return text;
    }

private:
    NLog log;
    NLog* previous = nullptr;
    std::string file;
};
