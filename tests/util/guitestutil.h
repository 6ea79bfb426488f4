// Fixtures of the window tests: a scripted dialog answerer, and a scratch database that the
// shared grid models let go of before it goes.
#pragma once

#include "gui/dialogs.h"
#include "testutil.h"

#include <QQueue>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <optional>

namespace tarno::test {

/// Answers every dialog from queues the test fills, and records what was shown.
/// An empty queue answers Cancel / No / nothing. While it lives, the program's settings (the
/// recent databases) are kept in a scratch folder of its own, so that no test reads another's
/// or the user's.
class ScriptedDialogs : public Dialogs
{
public:
    ScriptedDialogs();
    ~ScriptedDialogs() override;

    QQueue<QString> fileAnswers;                 ///< openFile answers; "" cancels
    QQueue<QStringList> filesAnswers;            ///< openFiles answers; empty cancels
    QStringList filesDialogs;                    ///< "caption|filter|folder" of those shown
    QQueue<std::optional<QString>> inputAnswers; ///< input answers; nullopt cancels
    QQueue<bool> confirmAnswers;                 ///< confirm answers; true is Yes
    QQueue<Answer> askAnswers;                   ///< three-button answers; empty answers No
    QQueue<QString> saveAnswers;                 ///< saveFile answers; "" cancels
    QStringList proposed;                        ///< "filter|path" of the save dialogs shown
    QQueue<QString> newFileAnswers;              ///< newFileIn answers; "" cancels
    QStringList newFileDialogs;                  ///< "caption|filter|folder" of those shown
    QQueue<QString> folderAnswers;               ///< chooseFolder answers; "" cancels
    QStringList folderDialogs;                   ///< the folders the folder choosers opened in

    QStringList filters;       ///< filters of the open dialogs shown
    QStringList folders;       ///< folders the open dialogs opened in
    QStringList inputs;        ///< "caption|label|text" of the input dialogs shown
    QStringList questions;     ///< confirmation and three-button questions asked
    QStringList others;        ///< the third buttons' captions of the three-button questions
    QList<Answer> askDefaults; ///< what Enter answers in each three-button question
    QStringList messages;      ///< information messages shown
    QStringList errors;        ///< error box texts shown

    QString openFileIn(QWidget*, const QString& filter, const QString& folder) override;
    QStringList openFilesIn(QWidget*, const QString& caption, const QString& filter,
                            const QString& folder) override;
    QString saveFileAs(QWidget*, const QString& filter, const QString& proposed) override;
    QString newFileIn(QWidget*, const QString& caption, const QString& filter,
                      const QString& folder) override;
    QString chooseFolder(QWidget*, const QString& caption, const QString& folder) override;
    std::optional<QString> input(QWidget*, const QString& caption, const QString& label,
                                 const QString& text) override;
    bool confirm(QWidget*, const QString& question) override;
    Answer ask(QWidget*, const QString& question, const QString& other, Answer byDefault) override;
    void message(QWidget*, const QString& text) override;
    void error(QWidget*, const QString& text) override;

private:
    QTemporaryDir m_settings; ///< where the settings go while this lives
};

/// A scratch database for window tests. The grid models outlive every window and hold their
/// results, which point into the connection's driver; they are released before the data module
/// goes, so that the next test's grids never touch a driver that is gone.
class WindowDatabase : public ScratchDatabase
{
public:
    ~WindowDatabase();
};

} // namespace tarno::test
