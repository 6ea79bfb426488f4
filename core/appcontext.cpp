// Storage of the main window's shared values and of the window registry.
#include "core/appcontext.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

namespace tarno {

MainValues& mainValues()
{
    static MainValues values;
    return values;
}

namespace {
QHash<QString, QPointer<QWidget>>& registry()
{
    static QHash<QString, QPointer<QWidget>> windows;
    return windows;
}
} // namespace

void registerWindow(const QString& name, QWidget* window)
{
    registry().insert(name, window);
}

QWidget* window(const QString& name)
{
    return registry().value(name);
}

} // namespace tarno
