// Fixtures of the window tests: the scripted dialogs and the window tests' scratch database.
#include "guitestutil.h"

#include "gui/querymodels.h"

#include <QSettings>

namespace tarno::test {

// Construct this before the code under test creates its QSettings objects: setPath affects those
// made afterwards, not ones that already exist.
ScriptedDialogs::ScriptedDialogs()
{
    setDialogs(this);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_settings.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_settings.path());
}

// Unregisters by passing null, not by restoring an earlier answerer, so two of these must not
// overlap in lifetime.
ScriptedDialogs::~ScriptedDialogs()
{
    setDialogs(nullptr);
}

QString ScriptedDialogs::newFileIn(QWidget*, const QString& caption, const QString& filter,
                                   const QString& folder)
{
    // Recorded before the answer is taken, so a cancelled dialog is logged too. Caption "New",
    // filter "*.db" and folder "/tmp" give "New|*.db|/tmp".
    newFileDialogs << caption + QLatin1Char('|') + filter + QLatin1Char('|') + folder;
    return newFileAnswers.isEmpty() ? QString() : newFileAnswers.dequeue();
}

QString ScriptedDialogs::chooseFolder(QWidget*, const QString&, const QString& folder)
{
    folderDialogs << folder;
    return folderAnswers.isEmpty() ? QString() : folderAnswers.dequeue();
}

QString ScriptedDialogs::saveFileAs(QWidget*, const QString& filter, const QString& path)
{
    proposed << filter + QLatin1Char('|') + path;
    return saveAnswers.isEmpty() ? QString() : saveAnswers.dequeue();
}

QString ScriptedDialogs::openFileIn(QWidget*, const QString& filter, const QString& folder)
{
    filters << filter;
    folders << folder;
    return fileAnswers.isEmpty() ? QString() : fileAnswers.dequeue();
}

QStringList ScriptedDialogs::openFilesIn(QWidget*, const QString& caption, const QString& filter,
                                         const QString& folder)
{
    filesDialogs << caption + QLatin1Char('|') + filter + QLatin1Char('|') + folder;
    return filesAnswers.isEmpty() ? QStringList() : filesAnswers.dequeue();
}

std::optional<QString> ScriptedDialogs::input(QWidget*, const QString& caption,
                                              const QString& label, const QString& text)
{
    inputs << caption + QLatin1Char('|') + label + QLatin1Char('|') + text;
    // An empty string in the queue is an accepted empty text, distinct from the nullopt that
    // cancels.
    return inputAnswers.isEmpty() ? std::nullopt : inputAnswers.dequeue();
}

bool ScriptedDialogs::confirm(QWidget*, const QString& question)
{
    questions << question;
    return confirmAnswers.isEmpty() ? false : confirmAnswers.dequeue();
}

Dialogs::Answer ScriptedDialogs::ask(QWidget*, const QString& question, const QString& other,
                                     Answer byDefault)
{
    // confirm() appends to this list as well, while others and askDefaults grow only here. After
    // one confirm and one ask, the ask is at index 1 of questions but index 0 of others.
    questions << question;
    others << other;
    askDefaults << byDefault;
    // byDefault is recorded but does not decide the answer: an empty queue gives No whatever the
    // default button was.
    return askAnswers.isEmpty() ? Answer::No : askAnswers.dequeue();
}

void ScriptedDialogs::message(QWidget*, const QString& text)
{
    messages << text;
}

void ScriptedDialogs::error(QWidget*, const QString& text)
{
    errors << text;
}

// A derived destructor's body runs before the base destructor, so the models let go of their
// results while the ScratchDatabase part still exists.
WindowDatabase::~WindowDatabase()
{
    releaseQueryModels();
}

} // namespace tarno::test
