// VError.h (qorVips)
// The exception of the image binding: the text of a libvips failure.

#pragma once

#include <exception>
#include <string>

namespace vips
{

class VError : public std::exception
{
public:
    VError() = default;
    explicit VError(std::string what) : _what(std::move(what)) {}

    const char* what() const noexcept override { return _what.c_str(); }

    VError& app(const std::string& text);
    VError& app(int value);
    void perror(const char* prefix) const;

private:
    std::string _what;
};

// Throws "VIPS error: " followed by text and a line feed; an empty text takes libvips' error
// buffer instead, and clears it.
[[noreturn]] void verror(const std::string& text = "");

// Throws "VIPS error: " followed by libvips' error buffer, which stays as it is.
[[noreturn]] void verrorKeep();

} // namespace vips
