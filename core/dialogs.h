// The one interface through which windows ask the user: file choice, input, Yes/No, messages.
// Tests replace it with a scripted answerer.
#pragma once

#include <QString>
#include <optional>

class QWidget;

namespace tarno {

/// Every modal question TARNO asks goes through here, so tests can answer it.
class Dialogs
{
public:
    virtual ~Dialogs() = default;
    /// A file-open dialog; an empty string means cancelled.
    virtual QString openFile(QWidget* parent, const QString& filter) = 0;
    /// An input dialog with one labelled field; nullopt means cancelled.
    virtual std::optional<QString> input(QWidget* parent, const QString& caption,
                                         const QString& label, const QString& text) = 0;
    /// A Yes/No confirmation, No being the default; true only for Yes.
    virtual bool confirm(QWidget* parent, const QString& question) = 0;
    /// An information message.
    virtual void message(QWidget* parent, const QString& text) = 0;
    /// The application's error box.
    virtual void error(QWidget* parent, const QString& text) = 0;
};

/// The dialogs in use: Qt's standard dialogs unless a test installed others.
Dialogs& dialogs();
/// Installs `d` (not owned) as the dialogs in use; nullptr restores the standard ones.
void setDialogs(Dialogs* d);

} // namespace tarno
