// The application object: the last place where an error that escaped a handler is shown.
#pragma once

#include <QApplication>

namespace tarno {

/// Shows any error that reaches the event dispatch in the error box and lets the program go on.
class TarnoApplication : public QApplication
{
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override;
};

} // namespace tarno
