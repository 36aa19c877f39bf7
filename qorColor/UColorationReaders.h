// UColorationReaders.h (qorColor)
// Readers of the older binary coloration records (XCL chunks and image-resource blocks) into
// the XML colour model. Each reader is given the bytes left in its chunk or block; a field that
// would run past them throws QorDataFormatException. Every reader reports how many bytes of its
// record it used.

#pragma once

#include "NString.h"
#include "qorColor.h"

#include <cstddef>

class NColoration;
class NColorationItem;
class NColorations;
class NInformation;
class NPath;
class NProfile;
class NProofing;

// Set record ('Colo', resource "Cols" 1).
class UColorationsData
{
public:
    static int LoadFromStream(const char* data, size_t length, NColorations* set,
                              size_t* consumed);
};

// Set extension ('Xolo', resource "Clxs" 1): read and dropped.
class UColorationsEXTData
{
public:
    static int LoadFromStream(const char* data, size_t length, NColorations* set,
                              size_t* consumed);
};

// Coloration record ('Clrt', resource "Colo").
class UColorationData
{
public:
    // 0; -1 when an item names an unknown colour space (the items before it stay).
    static int LoadFromStream(const char* data, size_t length, NColoration* coloration,
                              size_t* consumed, int engine);
    static int NameFromStream(const char* data, size_t length, NString& name);
};

// Item record inside a coloration record.
class UColorationItemData
{
public:
    static int LoadFromStream(const char* data, size_t length, NColorationItem* item,
                              size_t* consumed, int engine);
};

// Coloration extension ('Xlrt', resource "Clxo").
class UColorationEXTData
{
public:
    static int LoadFromStream(const char* data, size_t length, NColoration* coloration,
                              size_t* consumed, NameResolver resolver, void* context,
                              int engine);
    static int NameFromStream(const char* data, size_t length, NString& name);
};

// Item extension inside a coloration extension.
class UColorationItemEXTData
{
public:
    static int LoadFromStream(const char* data, size_t length, NColorationItem* item,
                              size_t* consumed, NProfile* colorationProfile,
                              NameResolver resolver, void* context, int engine);
};

class UProfileInfoData
{
public:
    static int LoadFromStream(const char* data, size_t length, NProfile* profile,
                              size_t* consumed);
};

class UProofingInfoData
{
public:
    static int LoadFromStream(const char* data, size_t length, NProofing* proofing,
                              size_t* consumed);
};

// The information container of a coloration record, into "IData".
class UContainerData
{
public:
    static int LoadFromStream(const char* data, size_t length, NInformation* info,
                              size_t* consumed);
};

// The colour-library block of an item record, into "ColorLibData".
class UColorLibData
{
public:
    // 0; -3 for t < 4, an entry running past t, a short value or a type it cannot format.
    static int LoadFromStream(const char* data, size_t length, NInformation* info,
                              size_t* consumed);
    static int DataTypev1tov3(int valueLength, unsigned char oldType);
};

// XCL coloration files: a flat sequence of tagged chunks.
class UColorationsXCL
{
public:
    // The file stream's open error, -39 for a short read, -36 for another exception, else the
    // result of LoadFromStream.
    static int LoadFromFile(NPath file, NColorations* set, int colorationIndex,
                            NameResolver resolver, void* context, int engine);
    // 0; -1 without an 'XCL ' chunk; -1 with consumed 0 when a record or chunk is broken.
    static int LoadFromStream(const char* data, size_t length, NColorations* set,
                              size_t* consumed, NPath file, int colorationIndex,
                              NameResolver resolver, void* context, int engine);
};

// Older "CCL" files are not read.
class UColorationsCCL
{
public:
    static int LoadFromFile(NPath file, NColorations* set, int engine);
    static int LoadFromStream(const char* data, size_t length, NColorations* set,
                              size_t* consumed, NPath file, int engine);
};
