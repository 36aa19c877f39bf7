// ColorFileMenus.h (qormatch_app)
// The File menu's colour-file commands of a document window: importing readings and the
// list and colour-library exports, each asking for its file in a sheet.

#pragma once

class QMenu;
class QWidget;
class qorMatchDocument;

// Adds the import commands and an "Export" submenu to the menu; the actions are named after
// their commands ("importMeasurements", "exportImprovedAsLab", ...).
void addColorFileMenus(QMenu& file, QWidget& window, qorMatchDocument& document);
