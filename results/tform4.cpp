// Results window: fit statistics, PHUM means, parameters and chart of a treatment.
#include "results/tform4.h"

#include <QComboBox>
#include <QVBoxLayout>

namespace tarno {

TForm4* Form4 = nullptr;

TForm4::TForm4(double initialFactor, QWidget* parent) : TScaledForm(650, 730, initialFactor, parent)
{
    setObjectName(QStringLiteral("Form4"));
    auto* layout = new QVBoxLayout(L1);
    ComboBox1 = new QComboBox(L1);
    ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
    layout->addWidget(ComboBox1);
}

} // namespace tarno
