// TARNO's start routine: creates the program objects in order and runs the message loop
// until the main window closes.
#include "app/startup.h"
#include "app/tarnoapplication.h"
#include "gui/tform2.h"

int main(int argc, char* argv[])
{
    tarno::TarnoApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("TARNO"));
    // Only the main window's closing ends the program; the other windows just hide.
    app.setQuitOnLastWindowClosed(false);
    int result = 0;
    if (tarno::createProgramObjects()) {
        tarno::Form2->show();
        result = app.exec();
    }
    tarno::destroyProgramObjects();
    return result;
}
