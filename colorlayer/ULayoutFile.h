// ULayoutFile.h (qorOlderLayer)
// Reads a layout text file into a layout root.

#pragma once

#include <string>

class CLayout;
class CMemoryController;

class ULayoutFile
{
public:
    // Empties the layout's containers, reads the whole file through a block of the
    // controller and builds the tree; the layout then keeps the path. Result: 0, the open or
    // read error (-43 not found, -54 no permission, -36 other), the controller's error, or
    // -108 when its repeats would make too many elements (the layout is then left unchanged).
    static short ReadFile(CMemoryController* controller, CLayout* layout, std::string path);
};
