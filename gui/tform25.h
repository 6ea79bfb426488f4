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

struct TreatmentInput;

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
    QLabel* inktimeNote; ///< where a fit's time limit is set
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
    QPushButton* updateButton; ///< saves the form into the treatment chosen in the list
    QPushButton* return_;      ///< the "return" button; its objectName is "return"
    QPushButton* Button4;

    // Handlers.
    void FormCreate();
    /// "prepare": checks for imported data and fills the grids and the substrate list.
    void Button1Click();
    void Button2Click();
    void Button6Click();
    /// "save changes": writes the form into the treatment chosen in the list, in place. A
    /// treatment with fits whose fitted inputs change is refitted or has its fits removed, as
    /// the user chooses: fits made with the earlier values are never shown as its own.
    void updateButtonClick();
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
    /// The form's texts as typed.
    TreatmentInput input() const;
    /// Saves the form into treatment `id` after asking what to do with its fits.
    void saveChanges(qint64 id);
    /// Imports the form as a new treatment.
    void importNew();
    /// Shows a treatment's substrate as chosen, or no choice when it is not in the list.
    void showSubstrate(const QVariant& substrateId);

    QList<QSqlRecord> m_substrates; ///< the rows of subst_qry as "prepare" read them
};

/// The single instance.
extern TForm25* Form25;

} // namespace tarno
