// The set-up of a fitting run that the fitting window and `tarno-cli fit` share: the engine, R's
// home for the R road, and the options of the built-in engine.
#pragma once

#include "engine/fit.h"
#include "fitting/r/fitscripts.h"

#include <QString>
#include <memory>

namespace tarno {

class FitEngine;
class ProcessRunner;
class TDataModule1;

/// How a run fits. The windows and the command line copy their choices into one, ask it for
/// its problem(), and let it make the engine; interrupted fits were put back when the database
/// was opened (ExperimentSession), so a set-up never does that again.
class FitSetup
{
public:
    enum class Road {
        Native, ///< the built-in engine
        R,      ///< R on the fitting script
    };

    Road road = Road::Native;
    QString rHome; ///< R's home folder (the folder holding bin/R), for the R road
    /// The built-in engine's options: starts, the interval method (options.intervals) and its
    /// bootstrap refits, the posterior's draws per chain (options.mcmcSamples, 0 = none), ...
    engine::FitOptions options;
    int jobs = 0;                         ///< threads of the built-in engine; 0: one per core
    QString tMax = QStringLiteral("999"); ///< the latest observation time to fit, days

    /// Why a run cannot start with this set-up (a bad time limit, no R for the R road, invalid
    /// options on either road, a negative number of threads); empty when it can.
    QString problem() const;
    /// One line that says how the run fits, for the run's log.
    QString describe() const;
    /// The engine of the set-up on `module`: the built-in one with the options and `jobs`
    /// threads (0: every CPU the process may use), or R through `runner` with `scripts`, whose
    /// fits the built-in engine checks with the options. Raises tarno::Error with problem() when
    /// there is one.
    std::unique_ptr<FitEngine> makeEngine(TDataModule1& module, ProcessRunner* runner,
                                          const FitScripts& scripts = {}) const;
};

} // namespace tarno
