// Treatment definition window: turns impdat columns into treatments with their series.
#include "data/tform25.h"


namespace tarno {

TForm25* Form25 = nullptr;

TForm25::TForm25(double initialFactor, QWidget* parent) : TScaledForm(995, 600, initialFactor, parent)
{
    setObjectName(QStringLiteral("Form25"));
}

void TForm25::Button1Click()
{
}

} // namespace tarno
