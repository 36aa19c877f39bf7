// NRipSystem.h (qorRipEngine)
// The "System" provider of variables: "System.Date" and "System.Time", in their own format or
// one given after "formater#".

#pragma once

#include "NRipBaseObject.h"

class NDateTime;

class NRipSystem : public NRipBaseObject
{
    QOR_DECLARE_CREATABLE_CLASS(NRipSystem)
public:
    // The clock the provider reads: the current local date and time.
    using Clock = NDateTime (*)();

    NRipSystem();
    NRipSystem(const NRipSystem&) = delete;
    ~NRipSystem() override;

    using NRipBaseObject::Clone;
    using NRipBaseObject::operator=;
    void Clone(NRipBaseObject& source) override;
    virtual NRipSystem& operator=(const NRipSystem& source);
    int Refactor(unsigned long flags, NRipBasePtrArray* scope) override;

    // 0 with the date or time text; -1 for a name outside "System"; an unknown word under
    // "System" is the empty text with bit 0 of `flags` (of the replace mode when `flags` is 0)
    // and a QorRuntimeException otherwise. `set` is not used.
    int ReplaceValue(NString& name, NString& value, int set, unsigned long flags) override;

    // Replaces the clock of every provider (null puts the real one back); for tests.
    static void SetClock(Clock clock);

private:
    int refactorResult = 0;
};
