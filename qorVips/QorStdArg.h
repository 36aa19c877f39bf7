// QorStdArg.h (qorVips)
// One argument of a standard-operation call: an input value, or where an output goes.

#pragma once

#include "QorVImage.h"

// Carries one call argument as a kind tag plus a double, an int or an untyped pointer. Inputs
// enter through the implicit constructors and outputs through out(); kind then tells which of
// number(), integer() or pointer() is meaningful. Everything but the two numbers is held by
// address, so the caller's object must outlive the argument.
class QorStdArg
{
public:
    // isOutput() compares against OutImage, so input kinds have to stand before it and output
    // kinds from it onwards.
    enum Kind
    {
        Image, Double, Int, Text, DoubleVec, IntVec, ImageVec, IMask, DMask, Display, Interpolate,
        OutImage, OutDouble, OutInt, OutComplex, OutDMask, OutText
    };

    QorStdArg(const QorVImage& image) : kind(Image), _ptr(&image) {}
    QorStdArg(double value) : kind(Double), _double(value) {}
    QorStdArg(int value) : kind(Int), _int(value) {}
    QorStdArg(const char* text) : kind(Text), _ptr(text) {}
    QorStdArg(const std::vector<double>& vec) : kind(DoubleVec), _ptr(&vec) {}
    QorStdArg(const std::vector<int>& vec) : kind(IntVec), _ptr(&vec) {}
    QorStdArg(const std::vector<QorVImage>& vec) : kind(ImageVec), _ptr(&vec) {}
    QorStdArg(const vips::VIMask& mask) : kind(IMask), _ptr(&mask) {}
    QorStdArg(const vips::VDMask& mask) : kind(DMask), _ptr(&mask) {}
    QorStdArg(const vips::VDisplay& display) : kind(Display), _ptr(&display) {}
    QorStdArg(VipsInterpolate* interpolate) : kind(Interpolate), _ptr(interpolate) {}

    static QorStdArg out(QorVImage& image) { return QorStdArg(OutImage, &image); }
    static QorStdArg out(double& value) { return QorStdArg(OutDouble, &value); }
    static QorStdArg out(int& value) { return QorStdArg(OutInt, &value); }
    static QorStdArg out(std::complex<double>& value) { return QorStdArg(OutComplex, &value); }
    static QorStdArg out(vips::VDMask& mask) { return QorStdArg(OutDMask, &mask); }
    static QorStdArg out(char*& text) { return QorStdArg(OutText, &text); }

    bool isOutput() const { return kind >= OutImage; }
    // An Int is widened here, while integer() does not convert and gives 0 for a Double.
    double number() const { return kind == Int ? _int : _double; }
    int integer() const { return _int; }
    // The cast is unchecked: T has to be the type that kind stands for.
    template <class T> T* pointer() const { return static_cast<T*>(const_cast<void*>(_ptr)); }

    Kind kind;

private:
    QorStdArg(Kind k, const void* ptr) : kind(k), _ptr(ptr) {}

    double _double = 0.0;
    int _int = 0;
    const void* _ptr = nullptr;
};
