// CSV import window: previews a semicolon-separated lab file and loads it into impdat.
// The window's controls and handlers; the work is done by plain classes it calls.
#pragma once

#include "core/scaledform.h"


namespace tarno {

/// CSV import window: previews a semicolon-separated lab file and loads it into impdat.
class Tdatimp : public TScaledForm
{
    Q_OBJECT
public:
    explicit Tdatimp(double initialFactor = 1.0, QWidget* parent = nullptr);

};

/// The single instance.
extern Tdatimp* datimp;

} // namespace tarno
