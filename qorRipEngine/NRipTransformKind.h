// NRipTransformKind.h (qorRipEngine)
// What the transform kinds share: the word lists of their validation tables, the boolean word
// tests, the guard around a link's image work and the variable pass of a kind's refactor.

#pragma once

#include <string>
#include <vector>

class NRipBaseObject;
class NRipBasePtrArray;
class NString;
struct NRuntimeClass;

// Allowed texts of the validation tables, each ended by a null entry.
inline constexpr const char* sYesNo[] = {"yes", "no", "true", "false", "ON", "OFF", "enable",
    "disable", "enabled", "disabled", "1", "0", "y", "n", nullptr};
inline constexpr const char* sSpace[] = {"RGB", "CMYK", "LAB", "GRAY", "MULTICHANNEL", "NCHA5",
    "NCHA6", "NCHA7", "NCHA8", "LAB32", nullptr};
inline constexpr const char* sDirection[] = {"horizontal", "vertical", "H", "V", "0", "1",
    nullptr};
inline constexpr const char* sAlignment[] = {"right", "center", "left", nullptr};

class NRipTransformKind
{
public:
    // "yes", "true", "on", "enabled", "1" or "Y", without regard to case.
    static bool IsTrue(const NString& word);
    static bool IsTrue(const std::string& word);
    // "no", "false", "off", "disabled", "0" or "N", without regard to case.
    static bool IsFalse(const NString& word);
    static bool IsFalse(const std::string& word);

    // What a link guard does with an exception that is neither an NException nor a
    // vips::VError (the bare -1 of a failed parameter read among them).
    enum Others
    {
        kDropOthers,
        kRethrowOthers
    };

    // Runs a link's image work: an NException goes to the error handler, a vips::VError goes
    // to it as a QorVipsException (code 120); the link then goes on with its result as it
    // stands. Other exceptions are dropped or rethrown as `others` says.
    template <class Body>
    static void GuardLink(Others others, Body&& body)
    {
        try {
            body();
        }
        catch (...) {
            LinkFailed(others);
        }
    }
    // The same, called inside a catch-all handler.
    static void LinkFailed(Others others);

    // A class whose objects in a refactor's scope replace variables, and the mode bits it
    // adds to its turn (bit 0 makes an unknown variable empty).
    struct Provider
    {
        const NRuntimeClass* (*cls)();
        unsigned long addFlags;
    };
    // The variables sets (mode as given) and the sources lists (bit 0 added).
    static const std::vector<Provider>& DefaultProviders();

    // The variable pass at the start of a kind's refactor: when `scope` is given and the
    // working copy holds "${", each attribute value and text of it is offered on its own to
    // the scope's objects of the provider classes, in scope order, with `lastFlags` for the
    // scope's last holder and 0 for the others (plus the class's bits), and the copy is
    // reloaded from the result. 0 when done or when there was nothing to do; -1 when the
    // replaced text does not load back (the copy is then unchanged; nothing is reported). A
    // provider's failure is thrown.
    static int VariablePass(NRipBaseObject& element, NRipBasePtrArray* scope,
                            const std::vector<Provider>& providers = DefaultProviders(),
                            unsigned long lastFlags = 3);
};
