// Treatment definition window: turns impdat columns into treatments with their series.
// The window's controls and handlers; the work is done by plain classes it calls.
#pragma once

#include "core/scaledform.h"


namespace tarno {

/// Treatment definition window: turns impdat columns into treatments with their series.
class TForm25 : public TScaledForm
{
    Q_OBJECT
public:
    explicit TForm25(double initialFactor = 1.0, QWidget* parent = nullptr);

    /// Prepares the window: refreshes the substrate and treatment lists.
    void Button1Click();
};

/// The single instance.
extern TForm25* Form25;

} // namespace tarno
