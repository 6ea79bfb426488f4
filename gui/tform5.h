// Substrate editor window: lists the substrates and adds, changes and deletes them.
// The window's controls and handlers; the work is done by plain classes it calls.
#pragma once

#include "data/substrateeditor.h"
#include "gui/zoomablewindow.h"

#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;

namespace tarno {

/// Substrate editor window, caption "Form5".
class TForm5 : public ZoomableWindow
{
    Q_OBJECT
public:
    explicit TForm5(double initialFactor = 1.0, QWidget* parent = nullptr);

    // Controls.
    QTableView* Grid1;
    QLabel* Label15;
    QLineEdit* Edit6;
    QLineEdit* Edit7;
    QLineEdit* Edit8;
    QLineEdit* Edit9;
    QLineEdit* Edit11;
    QPushButton* Button5;
    QPushButton* Button3;
    QPushButton* Button1;
    QPushButton* Button2;

    // Handlers.
    void FormCreate();
    void FormShow();
    /// Copies the current row of the substrate list into the id label and the edits.
    void BindSourceDB1SubDataSourceDataChange();
    void Button1Click();
    void Button5Click();
    void Button3Click();
    void Button2Click();

protected:
    void showEvent(QShowEvent* event) override;

private:
    /// The edits' texts as typed.
    SubstrateInput typed() const;
    /// Reopens subst_lst and makes the row with `currentId` current, else the first row.
    void openList(std::optional<qint64> currentId = std::nullopt);
    /// Adds a substrate named "?" with zeros and makes it the current row.
    void addBlank();
    /// The texts the edits showed for the current row (or blank): what was not typed.
    SubstrateInput m_shown;
};

/// The single instance.
extern TForm5* Form5;

} // namespace tarno
