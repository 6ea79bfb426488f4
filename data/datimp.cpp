// CSV import window: previews a semicolon-separated lab file and loads it into impdat.
#include "data/datimp.h"


namespace tarno {

Tdatimp* datimp = nullptr;

Tdatimp::Tdatimp(double initialFactor, QWidget* parent) : TScaledForm(900, 600, initialFactor, parent)
{
    setObjectName(QStringLiteral("datimp"));
}

} // namespace tarno
