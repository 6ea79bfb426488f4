// Substrate editor window.
// The window's controls and handlers; the work is done by plain classes it calls.
#pragma once

#include "core/scaledform.h"


namespace tarno {

/// Substrate editor window.
class TForm5 : public TScaledForm
{
    Q_OBJECT
public:
    explicit TForm5(double initialFactor = 1.0, QWidget* parent = nullptr);

};

/// The single instance.
extern TForm5* Form5;

} // namespace tarno
