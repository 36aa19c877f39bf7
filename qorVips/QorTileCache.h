// QorTileCache.h (qorVips)
// A cache of computed tiles in front of an expensive part of a pipeline; once the tiles
// allowed in memory are used up, further tiles can spill to one temporary file.

#pragma once

#include <vips/vips.h>

extern "C" {

// out becomes a copy of in's header whose pixels come through the cache. maxTiles -1 keeps
// every tile in memory; disk 1 lets tiles past maxTiles go to a temporary file in $TMPDIR (or
// /tmp). 0, or -1 with "bad parameters" under "im_tile_cache".
int qor_tile_cache(VipsImage* in, VipsImage* out, int tileWidth, int tileHeight, int maxTiles,
    int disk);

}
