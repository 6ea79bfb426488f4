// Results window: fit statistics, PHUM means, parameters and chart of a treatment.
// The window's controls and handlers; the work is done by plain classes it calls.
#pragma once

#include "core/scaledform.h"

class QComboBox;

namespace tarno {

/// Results window: fit statistics, PHUM means, parameters and chart of a treatment.
class TForm4 : public TScaledForm
{
    Q_OBJECT
public:
    explicit TForm4(double initialFactor = 1.0, QWidget* parent = nullptr);

    QComboBox* ComboBox1;  ///< the treatment choice
};

/// The single instance.
extern TForm4* Form4;

} // namespace tarno
