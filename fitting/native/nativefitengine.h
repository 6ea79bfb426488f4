// The native engine behind the fitting run: the built-in models and fitter, fits computed
// ahead on every core, and each completed fit stored through FitStore.
#pragma once

#include "engine/fit.h"
#include "engine/fitpool.h"
#include "engine/replicates.h"
#include "fitting/fitengine.h"

#include <QList>
#include <QString>
#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

namespace tarno {

class TDataModule1;

/// Fits pairs with the built-in engine. The run's fits are read and fitted ahead on the engine's
/// pool (engine::FitPool), a window of them at a time; start() then waits (without blocking the
/// event loop) for its pair's result and stores it on the caller's thread, the only thread that
/// touches the database, inside the run's transaction of the pair.
///
/// At most two windows are read at any time, the one start() takes its fits from and the next,
/// opened halfway through the first so that the workers never run dry: a run's memory does not
/// grow with its number of fits.
class NativeFitEngine : public FitEngine
{
    Q_OBJECT
public:
    /// `jobs` threads fit ahead (0: one per core, 1: one thread).
    explicit NativeFitEngine(TDataModule1& module, const engine::FitOptions& options = {},
                             int jobs = 0, QObject* parent = nullptr);
    ~NativeFitEngine() override;

    QString name() const override { return QStringLiteral("native"); }
    const engine::FitOptions& options() const { return m_options; }
    /// The threads that fit ahead, as given (0: one per core).
    int jobs() const { return m_jobs; }
    void plan(const FitPlan& plan) override;
    void start(const FitRequest& request) override;
    void abort() override;
    bool isRunning() const override { return m_current.has_value(); }
    bool fitsOnRunConnection() const override { return true; }

    /// The log file of a pair's native fit in `folder` (the database's folder).
    static QString logPath(const QString& folder, int treatmentId, const QString& model);
    /// The two lines the fitting list shows for a completed fit, shaped like the R road's
    /// completion marker: a header and the model, the treatment and "RMSE=" with its value.
    static QStringList markerLines(const QString& model, int treatmentId, double rmse,
                                   const QString& phumNote);

    /// How many planned fits are read and fitted ahead together (default 256); set before the
    /// run plans.
    void setWindowSize(qsizetype fits) { m_window = std::max<qsizetype>(1, fits); }

private:
    /// Planned fits [first, first + window size), read and handed to a pool of their own.
    struct Window
    {
        qsizetype first = 0;
        std::unique_ptr<engine::FitPool> pool;
        std::vector<QString> refusals; ///< per fit: why it cannot be fitted, or empty
    };

    /// The window holding planned fit `index`, opened when it is not; the windows before it
    /// are dropped, and the next one opened once `index` is halfway through its own.
    Window& windowOf(qsizetype index);
    void openWindow(qsizetype first);
    void resultReady(qsizetype index);
    void finish(const engine::ReplicateFit& result, const QString& refusal);
    void stopBatch();

    TDataModule1& m_module;
    engine::FitOptions m_options;
    int m_jobs;
    FitPlan m_planned;
    std::vector<Window> m_windows; ///< open windows, in order, at most two
    qsizetype m_window = 256;
    std::optional<FitRequest> m_current;
    qsizetype m_currentIndex = -1;
    qsizetype m_searchFrom = 0; ///< where start() looks first for its request in m_planned
};

} // namespace tarno
