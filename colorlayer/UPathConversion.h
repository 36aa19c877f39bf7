// UPathConversion.h (qorOlderLayer)
// Relative and absolute "/" paths by components. Results longer than 511 bytes come out
// empty; out must hold 512 bytes.

#pragma once

class UPathConversion
{
public:
    static const unsigned kMaxPath = 511;

    // target relative to the folder base.
    static char* Abs2Rel(char* target, char* out, char* base);
    // relative applied to base; ".." past the root is dropped.
    static char* Rel2Abs(char* relative, char* out, char* base);
    // "/" and every component but the last; empty for one component or none.
    static char* RemoveLevel(char* path, char* out);
    // The first byte after the last "/" (the path itself when it holds none).
    static char* FileNameAddr(char* path);
};
