// Qt's standard dialogs behind the dialogs interface, and the choice of the dialogs in use.
#include "gui/dialogs.h"

#include "core/appcontext.h"

#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>

namespace tarno {
namespace {

// Most questions map to one static Qt dialog function that blocks until the user answers; only the
// three-button question builds a message box of its own. The non-virtual openFile, openFiles and
// saveFile add the working folder from mainValues() and then call the virtual functions, so an
// installed replacement receives those requests too. dialogs() picks the object at each call,
// which lets setDialogs() take effect at once.
class StandardDialogs : public Dialogs
{
public:
    QString openFileIn(QWidget* parent, const QString& filter, const QString& folder) override
    {
        return QFileDialog::getOpenFileName(parent, QString(), folder, filter);
    }
    QStringList openFilesIn(QWidget* parent, const QString& caption, const QString& filter,
                            const QString& folder) override
    {
        return QFileDialog::getOpenFileNames(parent, caption, folder, filter);
    }
    QString saveFileAs(QWidget* parent, const QString& filter, const QString& proposed) override
    {
        // Qt accepts a path with a file name as its directory argument: the dialog opens in the
        // folder and proposes the name.
        return QFileDialog::getSaveFileName(parent, QString(), proposed, filter);
    }
    QString newFileIn(QWidget* parent, const QString& caption, const QString& filter,
                      const QString& folder) override
    {
        return QFileDialog::getSaveFileName(parent, caption, folder, filter, nullptr,
                                            QFileDialog::DontConfirmOverwrite);
    }
    QString chooseFolder(QWidget* parent, const QString& caption, const QString& folder) override
    {
        return QFileDialog::getExistingDirectory(parent, caption, folder);
    }
    std::optional<QString> input(QWidget* parent, const QString& caption, const QString& label,
                                 const QString& text) override
    {
        // A cancelled box and an accepted empty field both return an empty string; only `ok` tells
        // them apart, so an empty answer comes back as a value.
        bool ok = false;
        const QString answer =
            QInputDialog::getText(parent, caption, label, QLineEdit::Normal, text, &ok);
        if (!ok)
            return std::nullopt;
        return answer;
    }
    bool confirm(QWidget* parent, const QString& question) override
    {
        return QMessageBox::question(parent, QApplication::applicationName(), question,
                                     QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::No) == QMessageBox::Yes;
    }
    Answer ask(QWidget* parent, const QString& question, const QString& other,
               Answer byDefault) override
    {
        QMessageBox box(QMessageBox::Question, QApplication::applicationName(), question,
                        QMessageBox::Yes | QMessageBox::No, parent);
        // Escape and the window's close button count as a click on No, so neither can pass for Yes
        // or the third answer.
        box.setEscapeButton(QMessageBox::No);
        // The box owns the button; the pointer serves to set the default and to recognise the
        // click, and ends with the box.
        QPushButton* third = box.addButton(other, QMessageBox::AcceptRole);
        switch (byDefault) {
        case Answer::Yes:
            box.setDefaultButton(QMessageBox::Yes);
            break;
        case Answer::No:
            box.setDefaultButton(QMessageBox::No);
            break;
        case Answer::Other:
            box.setDefaultButton(third);
            break;
        }
        box.exec();
        // exec() returns an opaque value for a button added by caption, so the answer is read from
        // the clicked button. Whatever is neither the third button nor Yes counts as No.
        if (box.clickedButton() == third)
            return Answer::Other;
        return box.clickedButton() == box.button(QMessageBox::Yes) ? Answer::Yes : Answer::No;
    }
    void message(QWidget* parent, const QString& text) override
    {
        QMessageBox::information(parent, QApplication::applicationName(), text);
    }
    void error(QWidget* parent, const QString& text) override
    {
        QMessageBox::critical(parent, QApplication::applicationName(), text);
    }
};

StandardDialogs standardDialogs;
// Null stands for standardDialogs. An installed object must outlive its use here, until
// setDialogs() is called again.
Dialogs* current = nullptr;

} // namespace

QString Dialogs::openFile(QWidget* parent, const QString& filter)
{
    // Files the user picks (databases, lab files) lie beside the connected database, not in
    // whatever folder the last dialog of any program was left in.
    return openFileIn(parent, filter, mainValues().wpath);
}

QStringList Dialogs::openFiles(QWidget* parent, const QString& caption, const QString& filter)
{
    return openFilesIn(parent, caption, filter, mainValues().wpath);
}

// The name is appended without a separator, so wpath has to end in one: "/data/" and "a.csv"
// propose "/data/a.csv".
QString Dialogs::saveFile(QWidget* parent, const QString& filter, const QString& name)
{
    // Exports go beside the experiment's database, like the CNP record.
    return saveFileAs(parent, filter, mainValues().wpath + name);
}

Dialogs& dialogs()
{
    return current ? *current : standardDialogs;
}

void setDialogs(Dialogs* d)
{
    current = d;
}

} // namespace tarno
