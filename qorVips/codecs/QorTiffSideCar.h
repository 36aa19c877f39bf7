// QorTiffSideCar.h (qorVips codecs)
// The repeat record of a TIFF file: from its private tag 33333 and from the spool XML file
// that may lie beside the image.

#pragma once

#include "qorTypes.h"

#include <cstddef>
#include <string>

// What a side-car file holds; a value of 0 was absent or not a number.
struct QorTiffSideCar
{
    double outputWidthMM = 0;
    double outputHeightMM = 0;
    double dropRatio = 0;
};

// The side-car's name: the path with the extension of its last component replaced by ".xml".
std::string qor_tiff_sidecar_name(const std::string& path);

// True when the file holds a "Tarvex_Spool_File" element; an unreadable file counts as absent.
bool qor_tiff_read_sidecar(const std::string& xmlPath, QorTiffSideCar& sideCar);

// The record of tag bytes (null or under 12 bytes: no tag) and the side-car of imagePath, in
// stored (big-endian) order; false when neither gives one.
bool qor_tiff_repeat_record(const void* tag, size_t tagSize, const std::string& imagePath,
    int width, int height, double xres, double yres, qorTypes::TVRapportInfo& record);
