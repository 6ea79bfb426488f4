// The one interface through which windows ask the user: file choice, input, Yes/No, messages.
// Tests replace it with a scripted answerer.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

class QWidget;

namespace tarno {

/// Every modal question TARNO asks goes through here, so tests can answer it.
class Dialogs
{
public:
    /// The answer to a question with the buttons Yes, No and one more.
    enum class Answer { Yes, No, Other };

    virtual ~Dialogs() = default;
    /// A file-open dialog that opens in the working folder; an empty string means cancelled.
    QString openFile(QWidget* parent, const QString& filter);
    /// A file-open dialog that opens in `folder`; an empty string means cancelled.
    virtual QString openFileIn(QWidget* parent, const QString& filter, const QString& folder) = 0;
    /// A dialog that chooses several existing files in the working folder; empty means
    /// cancelled.
    QStringList openFiles(QWidget* parent, const QString& caption, const QString& filter);
    /// The same, opening in `folder`.
    virtual QStringList openFilesIn(QWidget* parent, const QString& caption,
                                    const QString& filter, const QString& folder) = 0;
    /// A file-save dialog that proposes `name` in the working folder; an empty string means
    /// cancelled.
    QString saveFile(QWidget* parent, const QString& filter, const QString& name);
    /// A file-save dialog that proposes the path `proposed`; an empty string means cancelled.
    /// Replacing an existing file has been confirmed when a name comes back.
    virtual QString saveFileAs(QWidget* parent, const QString& filter, const QString& proposed) = 0;
    /// A file-save dialog for a file that is to be made new, opening in `folder`: it does not
    /// ask about replacing a file, since the caller refuses an existing one. An empty string
    /// means cancelled; a name typed without a folder comes back as typed.
    virtual QString newFileIn(QWidget* parent, const QString& caption, const QString& filter,
                              const QString& folder) = 0;
    /// A folder chooser that opens in `folder`; an empty string means cancelled.
    virtual QString chooseFolder(QWidget* parent, const QString& caption,
                                 const QString& folder) = 0;
    /// An input dialog with one labelled field; nullopt means cancelled.
    virtual std::optional<QString> input(QWidget* parent, const QString& caption,
                                         const QString& label, const QString& text) = 0;
    /// A Yes/No confirmation, No being the default; true only for Yes.
    virtual bool confirm(QWidget* parent, const QString& question) = 0;
    /// A question with the buttons Yes, No and a third one captioned `other`; Enter gives
    /// `byDefault`. Closing the box without a button answers No.
    virtual Answer ask(QWidget* parent, const QString& question, const QString& other,
                       Answer byDefault) = 0;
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
