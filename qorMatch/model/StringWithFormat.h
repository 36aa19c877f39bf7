// StringWithFormat.h (qormatch_model)
// printf-style texts for the log and the alerts, with formats written in the code only.

#pragma once

#include <string>

std::string stringWithFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
