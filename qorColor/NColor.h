// NColor.h (qorColor)
// A colour: a space code, up to 16 components and an optional profile of the colour-management
// module, with conversions, 8/16-bit and text forms, arithmetic and colour differences.

#pragma once

#include "NBaseObject.h"

#include "qorCMM.h"

class NChecksum;
class NPath;

class NColor : public NBaseObject
{
    QOR_DECLARE_CREATABLE_CLASS(NColor)
public:
    static constexpr unsigned kMaxComponents = 16;
    static constexpr unsigned kUnknownSpace = 0xffff;

    NColor();
    explicit NColor(unsigned space);
    NColor(unsigned space, unsigned count);
    NColor(unsigned space, unsigned count, const double* values);
    NColor(unsigned space, unsigned count, const float* values);
    NColor(unsigned space, unsigned count, const unsigned short* values);
    NColor(unsigned space, unsigned count, const unsigned char* values);
    explicit NColor(void* profile);
    NColor(void* profile, unsigned count, const double* values);
    NColor(void* profile, unsigned count, const float* values);
    NColor(void* profile, unsigned count, const unsigned short* values);
    NColor(void* profile, unsigned count, const unsigned char* values);
    NColor(NPath& path, int);
    NColor(NPath& path, int, unsigned count, const double* values);
    NColor(NPath& path, int, unsigned count, const float* values);
    NColor(NPath& path, int, unsigned count, const unsigned short* values);
    NColor(NPath& path, int, unsigned count, const unsigned char* values);
    // Comma-separated components at depth 8, 16 or 32 (at most 16 are kept).
    NColor(unsigned space, unsigned depth, const char* text);
    NColor(const NColor& other);
    NColor& operator=(const NColor& other);
    ~NColor() override;

    unsigned Space() const { return mSpace; }
    unsigned Components() const { return mComponents; }
    static unsigned ComponentsBySpace(unsigned space);
    void* ProfileAddr(bool retain) const;
    double* ValueAddr() { return mValues; }
    const double* ValueAddr() const { return mValues; }
    double operator[](unsigned i) const { return i < mComponents ? mValues[i] : 0.0; }
    float Component32(unsigned i) const;

    void SetValue(unsigned count, const double* values);
    void SetValue(unsigned count, const float* values);
    void SetValue(unsigned count, const unsigned short* values);
    void SetValue(unsigned count, const unsigned char* values);
    void SetComponent(unsigned i, double value);
    void SetComponent(unsigned i, float value);
    void SetComponent(unsigned i, unsigned short value);
    void SetComponent(unsigned i, unsigned char value);
    void AppendComponent(double value);
    void ResetComponents();
    void SetSpace(unsigned space);
    int Assign(void* profile);

    void Value(unsigned count, double* values) const;
    void Value(unsigned count, float* values) const;
    // Scaled and rounded half away from zero; the 16-bit forms keep the low bits, the 8-bit
    // array form clamps to 0..255.
    void Value(unsigned count, unsigned short* values) const;
    void Value(unsigned count, unsigned char* values) const;
    unsigned short Component16(unsigned i) const;
    unsigned char Component8(unsigned i) const;
    // The text form; 0, or -1 (nothing written) when it does not fit with its terminator.
    int ValueString32(char* buffer, unsigned long size) const;
    int ValueString16(char* buffer, unsigned long size) const;
    int ValueString8(char* buffer, unsigned long size) const;

    // Direct conversion by formula; 0, -104, the module's code, or -1.
    int Convert(unsigned space, void* context);
    // Conversion through the colour's profile (or its space's working profile) and `profiles`.
    int Convert(const void** profiles, int* intents, int count, unsigned long flags, int engine,
                void* context);

    bool operator==(const NColor& other) const;
    bool operator!=(const NColor& other) const { return !(*this == other); }
    NColor& operator+=(const NColor& other);
    NColor& operator*=(const NColor& other);
    float Distance(const NColor& other) const;
    // 0 ΔE*ab, 1 CMC 1:1, 2 CMC 2:1, 3 CIE94 graphic arts, 4 CIE94 textiles; others 0.
    float dEPow(const NColor& other, int formula, void* context) const;
    float dE(const NColor& other, int formula, void* context) const;
    virtual void UpdateChecksum(NChecksum* checksum);

    static qorCMM_typeFormatColor FormatColorFromSpace(unsigned space, unsigned depth);
    static unsigned SpaceNative2CMM(unsigned space);
    static unsigned SpaceCMM2Native(int cmmSpace);
    static unsigned SpaceFromFormatColor(qorCMM_typeFormatColor format);
    static unsigned DepthFromFormatColor(qorCMM_typeFormatColor format);
    static unsigned SpaceFromProfile(void* profile);
    static NColor White(unsigned space);
    static NColor White(unsigned space, unsigned count);

private:
    void _space(unsigned space, unsigned count, void* profile);
    void _init(unsigned space, unsigned count, void* profile);
    void _copy(const NColor& other);
    void _dispose();
    void _fromPath(NPath& path);
    int _convertOne(qorCMMTransform transform, unsigned space, void* profile,
                    const void* gamutColor);
    // The scaled integer of component i at full scale 65535 or 255.
    double _scaled(unsigned i, bool sixteen, const float* lab) const;
    void _labEncoded(bool sixteen, float* lab) const;
    template <class T> void _setIntegers(unsigned count, const T* values, bool sixteen);
    template <class T> void _setIntegerComponent(unsigned i, T value, bool sixteen);

    void* mProfile = nullptr;
    unsigned mSpace = kUnknownSpace;
    unsigned mComponents = 0;
    double mValues[kMaxComponents] = {};
};
