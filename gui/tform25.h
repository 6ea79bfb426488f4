// Treatment definition window: turns impdat columns into treatments with their series.
// The window's controls and handlers; the work is done by plain classes it calls.
#pragma once

#include "gui/zoomablewindow.h"

#include <QList>
#include <QSqlRecord>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;

namespace tarno {

/// Treatment definition window: turns impdat columns into treatments with their series.
class TForm25 : public ZoomableWindow
{
    Q_OBJECT
public:
    explicit TForm25(double initialFactor = 1.0, QWidget* parent = nullptr);

    // Controls.
    QPushButton* Button1;
    QLabel* Label13;
    QTableView* Grid1;
    QLineEdit* Edit1;
    QLineEdit* Edit2;
    QLineEdit* inktime;
    QLineEdit* Edit4;
    QLineEdit* replicates;          ///< further replicate jars' columns, "A2; A3"
    QPushButton* jarsFromSelection; ///< the columns selected in Grid1 as the treatment's jars
    QLineEdit* ink_temp;
    QLineEdit* clay;
    QLineEdit* silt;
    QLineEdit* Edit5;
    QLineEdit* Edit10;
    QComboBox* CB_substrate;
    QLabel* Label15;
    QLineEdit* Edit6;
    QLineEdit* Edit7;
    QLineEdit* Edit8;
    QLineEdit* Edit9;
    QLineEdit* Edit11;
    QTableView* Grid2;
    QPushButton* Button2;
    QPushButton* Button6;
    QPushButton* return_; ///< the "return" button; its objectName is "return"
    QPushButton* Button4;

    // Handlers.
    void FormCreate();
    /// "prepare": checks for imported data and fills the grids and the substrate list.
    void Button1Click();
    void Button2Click();
    void Button6Click();
    void CB_substrateClosePopup();
    void Grid2CellClick();
    void refresh_trtmnt_list();
    void returnClick();
    void Button4Click();
    /// Takes the columns selected in the impdat grid (other than the time column) as the
    /// treatment's jars: the first as the treatment column, the others as its replicates.
    void jarsFromSelectionClick();

    /// The id of the current row of the treatment list, if there is one.
    std::optional<qint64> currentTreatmentId() const;

private:
    /// Shows a treatment's substrate as chosen, or no choice when it is not in the list.
    void showSubstrate(const QVariant& substrateId);

    QList<QSqlRecord> m_substrates; ///< the rows of subst_qry as "prepare" read them
};

/// The single instance.
extern TForm25* Form25;

} // namespace tarno
