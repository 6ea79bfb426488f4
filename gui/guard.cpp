// The error box and the guard: what a handler raises goes to the dialogs in use, never through
// Qt's event dispatch.
#include "gui/guard.h"

#include "core/errors.h"
#include "gui/dialogs.h"

#include <QApplication>
#include <exception>

namespace tarno {

void showError(const QString& message)
{
    dialogs().error(QApplication::activeWindow(), message);
}

bool runGuarded(const std::function<void()>& handler)
{
    try {
        handler();
        return true;
    } catch (const Error& e) {
        showError(e.message());
    } catch (const std::exception& e) {
        showError(QString::fromLocal8Bit(e.what()));
    }
    return false;
}

} // namespace tarno
