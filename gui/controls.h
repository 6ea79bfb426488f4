// Small helpers the windows share to build their controls: every control carries its
// name as objectName, so tests and the style sheet find it by the name users know.
#pragma once

#include <QLabel>
#include <QString>

namespace tarno {

/// Gives `control` its name and returns it.
template <class W> W* named(W* control, const char* name)
{
    control->setObjectName(QString::fromLatin1(name));
    return control;
}

/// A caption label for `buddy`.
inline QLabel* captionFor(const QString& text, QWidget* buddy, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setBuddy(buddy);
    return label;
}

} // namespace tarno
