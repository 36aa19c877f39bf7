// Spectropad.h (qormatch_model)
// The Spectropad family's place in the instrument list; it answers no instrument yet.

#pragma once

#include "QorSpectro.h"

class Spectropad : public QorSpectro
{
public:
    std::string spectroName() const override { return "Spectropad"; }
    bool willConnect() override { return false; }
};
