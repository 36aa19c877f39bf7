// QorColorLibrary.h (qorRipEngine)
// The colour library's entries of qor_layer_services(), filled with the qorColor calls.

#pragma once

// Sets the coloration, ink-scheme and filter calls of qor_layer_services().colorLibrary to the
// shared colour library's functions. Called once at start-up, before the image layer runs.
void qor_colorLibrary_install();
