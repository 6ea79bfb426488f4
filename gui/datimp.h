// CSV import window: previews a semicolon-separated lab file and loads it into impdat.
// The window's controls and handlers; the work is done by plain classes it calls.
#pragma once

#include "gui/zoomablewindow.h"

#include <QString>
#include <QStringList>

class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QTableView;

namespace tarno {

/// CSV import window: previews a semicolon-separated lab file and loads it into impdat.
class Tdatimp : public ZoomableWindow
{
    Q_OBJECT
public:
    explicit Tdatimp(double initialFactor = 1.0, QWidget* parent = nullptr);

    // Controls.
    QPushButton* Button1;
    QLabel* fname;
    QListWidget* ListBox1;
    QListWidget* ListBox2;
    QLineEdit* Edit12;
    QPushButton* Button4;
    QPlainTextEdit* Memo1;
    QPushButton* imp_button;
    QTableView* Grid1;
    QPushButton* Button2;
    QPushButton* ret_butt;

    // Handlers.
    void FormCreate();
    void Button1Click();
    void Button4Click();
    void ListBox2DblClick();
    void ListBox2Change();
    void imp_buttonClick();
    void Button2Click();
    void ret_ButtClick();

    /// The headers of the column list, in list order.
    QStringList columnHeaders() const;

private:
    QString sql; ///< the table-creation statement last built
};

/// The single instance.
extern Tdatimp* datimp;

} // namespace tarno
