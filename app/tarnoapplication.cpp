// Error box for uncaught errors.
#include "app/tarnoapplication.h"

#include "gui/guard.h"

namespace tarno {

bool TarnoApplication::notify(QObject* receiver, QEvent* event)
{
    bool handled = false;
    runGuarded([&] { handled = QApplication::notify(receiver, event); });
    return handled;
}

} // namespace tarno
