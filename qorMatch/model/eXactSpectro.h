// eXactSpectro.h (qormatch_model)
// The eXact family's place in the instrument list; it answers no instrument yet.

#pragma once

#include "QorSpectro.h"

class eXactSpectro : public QorSpectro
{
public:
    std::string spectroName() const override { return "eXact"; }
    bool willConnect() override { return false; }
};
