// Fitting run window: fits every checked model to every checked treatment through R.
// The window's controls and handlers; the work is done by plain classes it calls.
#pragma once

#include "core/scaledform.h"

class QListWidget;

namespace tarno {

/// Fitting run window: fits every checked model to every checked treatment through R.
class TForm3 : public TScaledForm
{
    Q_OBJECT
public:
    explicit TForm3(double initialFactor = 1.0, QWidget* parent = nullptr);

    QListWidget* treatments;  ///< treatments to fit; item data holds the treatment id
    QListWidget* modsel;      ///< models to fit; item data holds the model list id
};

/// The single instance.
extern TForm3* Form3;

} // namespace tarno
