// Substrate editor window.
#include "data/tform5.h"


namespace tarno {

TForm5* Form5 = nullptr;

TForm5::TForm5(double initialFactor, QWidget* parent) : TScaledForm(880, 600, initialFactor, parent)
{
    setObjectName(QStringLiteral("Form5"));
}

} // namespace tarno
