// Fitting run window: fits every checked model to every checked treatment through R.
#include "fitting/tform3.h"

#include <QListWidget>
#include <QVBoxLayout>

namespace tarno {

TForm3* Form3 = nullptr;

TForm3::TForm3(double initialFactor, QWidget* parent) : TScaledForm(850, 615, initialFactor, parent)
{
    setObjectName(QStringLiteral("Form3"));
    auto* layout = new QVBoxLayout(L1);
    treatments = new QListWidget(L1);
    treatments->setObjectName(QStringLiteral("treatments"));
    modsel = new QListWidget(L1);
    modsel->setObjectName(QStringLiteral("modsel"));
    layout->addWidget(treatments);
    layout->addWidget(modsel);
}

} // namespace tarno
