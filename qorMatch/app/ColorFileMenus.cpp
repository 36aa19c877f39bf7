// ColorFileMenus.cpp (qormatch_app)

#include "ColorFileMenus.h"

#include "ColorFileExport.h"
#include "ColorFileImport.h"
#include "Logger.h"
#include "QtFilePanel.h"

#include <QAction>
#include <QMenu>
#include <QWidget>

namespace {

using Command = void (*)(qorMatchDocument&, FilePanel&);

// Builds menu actions from two tables whose rows hold a title, an object name and the function to
// run. addColorFileMenus passes both tables to addCommands, which connects each action to a
// handler that opens a file panel on the window and runs the row's function on the document. A new
// command needs only a new row.
struct MenuCommand
{
    const char* title;
    const char* name;
    Command run;
};

const MenuCommand kImports[] = {
    {"Import Measurements…", "importMeasurements", &ColorFileImport::importMeasurements},
    {"Find Better Measurements…", "findBetterMeasurements",
     &ColorFileImport::findBetterMeasurements},
};

const MenuCommand kExports[] = {
    {"Improved Colors as Lab…", "exportImprovedAsLab", &ColorFileExport::exportImprovedAsLab},
    {"Improved Colors as RGB…", "exportImprovedAsRGB", &ColorFileExport::exportImprovedAsRGB},
    {"Best Colors as Lab…", "exportBestAsLab", &ColorFileExport::exportBestAsLab},
    {"Best Colors as RGB…", "exportBestAsRGB", &ColorFileExport::exportBestAsRGB},
    {"References as Lab…", "exportReferencesAsLab", &ColorFileExport::exportReferencesAsLab},
    {"Measurements as Lab…", "exportMeasurementsAsLab",
     &ColorFileExport::exportMeasurementsAsLab},
    {"For qorCatalog…", "exportForQorCatalog", &ColorFileExport::exportForQorCatalog},
    {"Color Library for qorCatalog…", "exportForQorColorBox",
     &ColorFileExport::exportForQorColorBox},
};

// N is deduced from the array, so the loop follows the table's length by itself.
template <size_t N>
void addCommands(QMenu& menu, QWidget& window, qorMatchDocument& document,
                 const MenuCommand (&commands)[N])
{
    for (const MenuCommand& command : commands) {
        QAction* action = menu.addAction(QString::fromUtf8(command.title));
        action->setObjectName(command.name);
        const Command run = command.run;
        // The window is the connection's context, so Qt drops the handler when the window is
        // destroyed. The document is captured by reference and must live for as long as the
        // actions can be triggered.
        QObject::connect(action, &QAction::triggered, &window, [run, &window, &document] {
            // No exception may leave into the event loop.
            try {
                // Made anew for each trigger, and inside the try so that a failing construction is
                // caught as well.
                QtFilePanel panel(&window);
                run(document, panel);
            }
            catch (const std::exception& e) {
                Logger::shared().log(std::string("Exception ") + e.what());
            }
            catch (...) {
                Logger::shared().log("Exception (unknown)");
            }
        });
    }
}

} // namespace

void addColorFileMenus(QMenu& file, QWidget& window, qorMatchDocument& document)
{
    file.addSeparator();
    addCommands(file, window, document, kImports);
    addCommands(*file.addMenu("Export"), window, document, kExports);
}
