// QorArgumentTypes.cpp (qorVips)
// The argument kinds of the package "conversion": libvips does not export its own records, so
// these carry the same names, sizes and flags, with the builders the command-line runner uses.

#include <vips/vips.h>
#include <vips/vips7compat.h>
#include <vips/dispatch.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{

// Provides the records that turn command-line words into typed arguments and release them again. A
// record joins a type name, an object size, flags, and the functions that fill and free the
// object. Where the size is 0, the fill function stores its own pointer in *obj; otherwise *obj
// already points to storage that it fills in. Fill functions answer 0, or -1 on failure.
char* _text(const char* text)
{
    return const_cast<char*>(text);
}

bool _parseInt(const char* text, int& value)
{
    char* end = nullptr;
    // strtol sets errno on overflow but never clears it, so an old error would reject a good
    // number.
    errno = 0;
    const long parsed = std::strtol(text, &end, 10);
    // Rejects text without digits, trailing characters as in "12x", and numbers outside int:
    // 3000000000 fits a 64-bit long but not an int.
    if (end == text || *end || errno || parsed < INT_MIN || parsed > INT_MAX) {
        vips_error("im_run_command", "\"%s\" is not an integer", text);
        return false;
    }
    value = int(parsed);
    return true;
}

bool _parseDouble(const char* text, double& value)
{
    char* end = nullptr;
    // Ignores the locale, so "0.5" reads the same where the decimal sign is a comma.
    value = g_ascii_strtod(text, &end);
    if (end == text || *end) {
        vips_error("im_run_command", "\"%s\" is not a number", text);
        return false;
    }
    return true;
}

// strtok cuts the text in place and the words point into it, so the text must outlive them.
// Adjacent separators count as one: "1, 2,,3" gives three words.
std::vector<char*> _words(char* text)
{
    std::vector<char*> words;
    for (char* word = std::strtok(text, " \t,"); word; word = std::strtok(nullptr, " \t,"))
        words.push_back(word);
    return words;
}

int _inputImage(im_object* obj, char* text)
{
    *obj = im_open(text, "rd");
    return *obj ? 0 : -1;
}

int _outputImage(im_object* obj, char* text)
{
    *obj = im_open(text, "w");
    return *obj ? 0 : -1;
}

int _closeImage(im_object obj)
{
    return im_close(static_cast<VipsImage*>(obj));
}

int _inputInt(im_object* obj, char* text)
{
    return _parseInt(text, *static_cast<int*>(*obj)) ? 0 : -1;
}

int _inputDouble(im_object* obj, char* text)
{
    return _parseDouble(text, *static_cast<double*>(*obj)) ? 0 : -1;
}

int _inputString(im_object* obj, char* text)
{
    *obj = g_strdup(text);
    return 0;
}

int _freeString(im_object obj)
{
    g_free(obj);
    return 0;
}

// Vectors are lists of words; their element arrays come from new[].
int _inputIntVec(im_object* obj, char* text)
{
    auto* vec = static_cast<im_intvec_object*>(*obj);
    std::vector<char*> words = _words(text);
    // Count and array are stored before parsing, so after a bad word _freeIntVec can still release
    // them.
    vec->n = int(words.size());
    vec->vec = new int[words.size()];
    for (size_t i = 0; i < words.size(); ++i)
        if (!_parseInt(words[i], vec->vec[i]))
            return -1;
    return 0;
}

int _freeIntVec(im_object obj)
{
    auto* vec = static_cast<im_intvec_object*>(obj);
    delete[] vec->vec;
    vec->vec = nullptr;
    vec->n = 0;
    return 0;
}

int _freeImageVec(im_object obj)
{
    auto* vec = static_cast<im_imagevec_object*>(obj);
    int result = 0;
    // Goes on after a failed close so that the remaining images are closed too; the failure is
    // kept in result.
    for (int i = 0; vec->vec && i < vec->n; ++i)
        if (vec->vec[i] && im_close(vec->vec[i]))
            result = -1;
    delete[] vec->vec;
    vec->vec = nullptr;
    vec->n = 0;
    return result;
}

int _inputImageVec(im_object* obj, char* text)
{
    auto* vec = static_cast<im_imagevec_object*>(*obj);
    std::vector<char*> words = _words(text);
    vec->n = int(words.size());
    // The trailing () sets the pointers to null. If the second of three images fails to open,
    // _freeImageVec closes the first and skips the rest.
    vec->vec = new VipsImage*[words.size()]();
    for (size_t i = 0; i < words.size(); ++i)
        if (!(vec->vec[i] = im_open(words[i], "rd")))
            return -1;
    return 0;
}

} // namespace

im_type_desc im__input_image = {
    _text(IM_TYPE_IMAGE), 0, IM_TYPE_ARG, _inputImage, _closeImage
};
// An output that still takes a word from the command line, the file name. The cast is needed
// because combining the flags with | gives an int.
im_type_desc im__output_image = {
    _text(IM_TYPE_IMAGE), 0, im_type_flags(IM_TYPE_OUTPUT | IM_TYPE_ARG), _outputImage,
    _closeImage
};
im_type_desc im__input_imagevec = {
    _text(IM_TYPE_IMAGEVEC), sizeof(im_imagevec_object), IM_TYPE_ARG, _inputImageVec,
    _freeImageVec
};
im_type_desc im__input_double = {
    _text(IM_TYPE_DOUBLE), sizeof(double), IM_TYPE_ARG, _inputDouble, nullptr
};
// Without IM_TYPE_ARG it takes no word, so there is nothing to parse; the operation supplies the
// value.
im_type_desc im__output_double = {
    _text(IM_TYPE_DOUBLE), sizeof(double), IM_TYPE_OUTPUT, nullptr, nullptr
};
im_type_desc im__input_intvec = {
    _text(IM_TYPE_INTVEC), sizeof(im_intvec_object), IM_TYPE_ARG, _inputIntVec, _freeIntVec
};
im_type_desc im__input_int = {
    _text(IM_TYPE_INT), sizeof(int), IM_TYPE_ARG, _inputInt, nullptr
};
im_type_desc im__output_int = {
    _text(IM_TYPE_INT), sizeof(int), IM_TYPE_OUTPUT, nullptr, nullptr
};
im_type_desc im__input_string = {
    _text(IM_TYPE_STRING), 0, IM_TYPE_ARG, _inputString, _freeString
};
