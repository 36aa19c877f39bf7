// NGradient.h (qorColor)
// A gradient: the colour ramp of one channel, colour stops at positions 0..steps-1 in one space
// and profile, interpolated in HSB, LCH or component by component into colours and tables.

#pragma once

#include "NColorBaseXML.h"
#include "NColorIndexed.h"
#include "qorColor.h"

#include <vector>

class NInkScheme;
class NPath;
class NProfile;
class NString;

class NGradient : public NColorBaseXML
{
    QOR_DECLARE_CREATABLE_CLASS(NGradient)
public:
    using Stops = std::vector<NColorIndexed>;

    NGradient();
    explicit NGradient(unsigned steps);
    NGradient(unsigned steps, unsigned space);
    NGradient(unsigned steps, void* profile);
    NGradient(unsigned steps, NPath& path, int);
    // Stop 0 is colour, the last step the white of its space.
    NGradient(unsigned steps, NColor colour);
    NGradient(const NGradient& other);
    // The part of other's ramp from (steps - 1) * opacity on, stretched over all steps; a plain
    // copy unless 0 < opacity <= 1.
    NGradient(const NGradient& other, double opacity);
    NGradient(NXML& element, NameResolver resolver, void* context, int engine);
    NGradient(const char* text, unsigned length, NameResolver resolver, void* context,
              int engine);
    NGradient& operator=(const NGradient& other);
    ~NGradient() override;

    std::string MainKey() override;
    NXML* Data() override;
    using NColorBaseXML::SetData;
    // Loads the element; profile is a proposed profile (not consumed). 0, or -1 leaving the
    // white RGB gradient of 256 steps.
    virtual int SetData(NXML& element, void* profile, NameResolver resolver, void* context,
                        int engine);
    void UpdateChecksum(NChecksum* checksum) override;

    unsigned Space() const { return mSpace; }
    unsigned Components() const { return mComponents; }
    unsigned Depth() const { return mDepth; }
    void SetDepth(unsigned depth) { mDepth = depth; }
    unsigned Steps() const { return mSteps; }
    // 256 <-> 65536, moving the stops; other counts are ignored.
    void SetSteps(unsigned steps);
    double Gamma() const { return mGamma; }
    void SetGamma(double gamma) { mGamma = gamma; }
    bool HSB2LCH() const { return mHSB2LCH; }
    void SetHSB2LCH(bool on) { mHSB2LCH = on; }
    void* ProfileAddr(bool retain) const;
    // A profile reference naming the gradient's profile ("ProfileName", "Alias").
    NProfile Profile() const;
    Stops::const_iterator Begin() const { return mStops.begin(); }
    Stops::const_iterator End() const { return mStops.end(); }

    // False for an index not below the steps; converts colour into the gradient's profile.
    bool SetColor(unsigned index, NColor colour, int engine);
    NColor operator[](unsigned index) const;
    // The table of steps entries of components values, 8-bit for 256 steps, 16-bit for 65536.
    // A null buffer asks for the size. 0, -1 buffer too small, -3 no stop, -4 one stop.
    int BufferAddr(void* buffer, unsigned long* size) const;

    bool operator==(const NGradient& other) const;
    bool operator!=(const NGradient& other) const { return !(*this == other); }

    // Conversions of all stops; the gradient changes only when every call succeeded.
    int Convert(unsigned space);
    int Convert(const void** profiles, int* intents, int count, unsigned long flags, int engine,
                void** transform);
    int Convert(NProfile** references, int count, int engine, void** transform);
    int Convert(NInkScheme* scheme);
    int ChromaticAdaptation(NColor sourceWhite, NColor destinationWhite);
    int Assign(void* profile);

    // The host's colour substitution while the gradient goes into targetProfile.
    int ColorSubstitution(NString& channelName, int, NPath& targetProfile,
                          ColorSubstitutionCallback callback, void* context, int engine,
                          unsigned long options);

    // The profile of an alias (a path or "@" alias) and/or a name: the file, the file through
    // the resolver, the file name in the profile folders, then the name. Null, reported to the
    // error handler as "Profile '...' not found", when none answers. Texts are UTF-8.
    static void* _resolveProfile(NPath& alias, NString& name, NameResolver resolver,
                                 void* context, int);
    // The black point of the profile in LCH; zeros without a profile.
    void _blackLCH(double* L, double* C, double* H) const;

protected:
    // Interpolation between stops a and b for positions first..last, blended by weight into
    // out (components doubles per position) or into 8/16-bit table entries.
    void _intermediateColorsHSB(const NColorIndexed& a, const NColorIndexed& b, double* out,
                                int first, int last, double weight) const;
    void _intermediateColorsLCH(const NColorIndexed& a, const NColorIndexed& b, double* out,
                                int first, int last, double weight) const;
    void _intermediateColorsNative(const NColorIndexed& a, const NColorIndexed& b, double* out,
                                   int first, int last, double weight) const;
    int _calculateMethodHSB(void* table, double weight) const;
    int _calculateMethodLCH(void* table, double weight) const;
    int _calculateMethodNative(void* table, double weight) const;
    // min(L + C, 25) / 25 of the first stop.
    double _averageHSBLCH() const;

    void _copy(const NGradient& other);
    void _reset();
    void _setProfile(void* profile);
    void _setStepCount(unsigned steps);

private:
    enum class Method { HSB, LCH, Native };
    int _load(NXML& element, void* proposed, NameResolver resolver, void* context, int engine);
    void* _chooseProfile(NXML& element, const std::string& key, unsigned space, void* proposed,
                         NameResolver resolver, void* context, int engine, bool& failed);
    void _readStops(NXML& element, const std::string& key, int engine);
    void _save(NXML& out);
    std::string _stopsText(double maxIndex) const;
    // Values in the gradient's space for positions first..last between a and b, `width` per
    // position (three for the HSB and LCH methods, the component count for the native one).
    void _between(Method method, const NColorIndexed& a, const NColorIndexed& b, int first,
                  int last, std::vector<double>& values) const;
    void _blend(Method method, const NColorIndexed& a, const NColorIndexed& b, double* out,
                int first, int last, double weight) const;
    int _pass(Method method, void* table, double weight) const;
    // Entries from `first` on take the values (width per entry) in the table's form.
    void _writeEntries(void* table, int first, const std::vector<double>& values,
                       unsigned width, double weight) const;
    static void _appendColour(const NColor& colour, unsigned width, size_t times,
                              std::vector<double>& values);
    void* _profileOrWorking() const;
    // How far a colour lies from the neutral axis of its space, in absolute terms on the scale
    // of 0..1 channels, so that it is as well defined near black as near white: max - min for
    // RGB, S * B for HSB, the chroma / 100 for Lab and LCH; NaN for spaces without one.
    static double _chroma(const NColor& colour);
    // Whether an RGB, HSB, Lab or LCH colour's chroma is below limit (1e-6 unless given).
    static bool _isNeutral(const NColor& colour, double limit = 1e-6);
    // Makes an RGB or Lab colour exactly neutral: a grey stays a grey through a profile
    // conversion, whose fixed-point matrices leave a trace of colour that ramps take as a hue.
    static void _keepNeutral(NColor& colour);
    // A stop neutral before a profile conversion stays exactly neutral only when what the
    // conversion left is rounding; a device grey whose channels have their own curves is a
    // colour, and keeps the colour the profiles give it.
    static void _keepConvertedNeutral(bool wasNeutral, NColor& colour);
    int _inkConvert(NInkScheme* scheme);
    void _takeInks(const std::vector<double>& values, unsigned channels);
    int _substitute(NString& channelName, NPath& targetProfile,
                    ColorSubstitutionCallback callback, void* context, int engine,
                    unsigned long options, void* profile);

    void* mProfile = nullptr;
    unsigned mSpace = NColor::kUnknownSpace;
    unsigned mDepth = 8;
    unsigned mSteps = 256;
    unsigned mComponents = 0;
    double mGamma = 1.0;
    Stops mStops;
    bool mHSB2LCH = true;
};

// The same gradient under the element name "sRGBGradient".
class NSRGBGradient : public NGradient
{
    QOR_DECLARE_CREATABLE_CLASS(NSRGBGradient)
public:
    using NGradient::NGradient;
    NSRGBGradient() = default;
    // Loaded here, where the element name is already "sRGBGradient".
    NSRGBGradient(NXML& element, NameResolver resolver, void* context, int engine);
    NSRGBGradient(const char* text, unsigned length, NameResolver resolver, void* context,
                  int engine);
    NSRGBGradient(const NSRGBGradient& other) = default;
    NSRGBGradient& operator=(const NSRGBGradient& other) = default;
    std::string MainKey() override;
};
