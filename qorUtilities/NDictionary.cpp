// NDictionary.cpp (qorUtilities)
// The dictionary of texts that the settings classes keep their options in.

#include "NDictionary.h"

template class NDictionary<NString>;
