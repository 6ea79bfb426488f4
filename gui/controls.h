// Small helpers the windows share to build their controls: every control carries its
// name as objectName, so tests and the style sheet find it by the name users know.
#pragma once

#include <QAbstractItemView>
#include <QComboBox>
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

/// Makes every list, grid and drop-down list below `root` cut a long text in its middle: two
/// treatments named "Hal A1 + wheat straw 20 °C" and "Hal A1 + wheat straw 25 °C" then stay
/// apart, where a cut at the end shows "Hal A1 + whe…" for both.
inline void elideInTheMiddle(QWidget* root)
{
    for (QAbstractItemView* view : root->findChildren<QAbstractItemView*>())
        view->setTextElideMode(Qt::ElideMiddle);
}

} // namespace tarno
