// The native engine behind the fitting run: the built-in models and fitter, fits computed
// ahead on every core, and each completed fit stored through FitStore.
#pragma once

#include "engine/batch.h"
#include "engine/fit.h"
#include "engine/replicates.h"
#include "fitting/fitengine.h"

#include <QList>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

namespace tarno {

class TDataModule1;

/// Fits pairs with the built-in engine. plan() reads every pair of the run and starts their
/// fits on the engine's pool (engine::FitPool); start() then waits (without blocking the event
/// loop) for its pair's result and stores it on the caller's thread, the only thread that
/// touches the database, inside the run's transaction of the pair.
class NativeFitEngine : public FitEngine
{
    Q_OBJECT
public:
    /// `jobs` threads fit ahead (0: one per core, 1: one thread).
    explicit NativeFitEngine(TDataModule1& module, const engine::FitOptions& options = {},
                             int jobs = 0, QObject* parent = nullptr);
    ~NativeFitEngine() override;

    QString name() const override { return QStringLiteral("native"); }
    void plan(const QList<FitRequest>& requests) override;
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

private:
    void resultReady(int index);
    void finish(const engine::ReplicateFit& result, const QString& refusal);
    void stopBatch();

    TDataModule1& m_module;
    engine::FitOptions m_options;
    int m_jobs;
    QList<FitRequest> m_planned;
    std::unique_ptr<engine::FitPool> m_batch;
    std::vector<QString> m_refusals; ///< per planned fit: why it cannot be fitted, or empty
    int m_finished = 0;              ///< fits of the planned run that have ended
    std::optional<FitRequest> m_current;
    int m_currentIndex = -1;
    qsizetype m_searchFrom = 0; ///< where start() looks first for its request in m_planned
};

} // namespace tarno
