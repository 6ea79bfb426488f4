// The interface through which a fitting run has one pair fitted, whatever does the fitting.
#pragma once

#include "fitting/fitoutcome.h"
#include "fitting/fitplan.h"
#include "fitting/fitrequest.h"
#include "fitting/logpolicy.h"

#include <QList>
#include <QObject>
#include <QString>

namespace tarno {

/// Fits one (treatment, model) pair at a time, asynchronously. The pair has been prepared in
/// the database (FitPreparation) before start(); a completed fit has stored its rows when
/// finished() reports it.
class FitEngine : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~FitEngine() override = default;

    /// A short name recorded with the results it stores ("R", "native").
    virtual QString name() const = 0;
    /// Called once per run, before the first fit, with every fit of the run in its order.
    /// Raises tarno::Error when the run cannot go ahead; then nothing has been fitted.
    virtual void plan(const FitPlan& plan) { Q_UNUSED(plan); }
    /// Starts the fit; finished() follows, possibly before start() returns. Raises
    /// tarno::Error (or DbError) when the fit cannot be started; then finished() does not
    /// follow.
    virtual void start(const FitRequest& request) = 0;
    /// Ends the fit in work without a report: finished() does not follow.
    virtual void abort() = 0;
    /// Whether a fit is in work.
    virtual bool isRunning() const = 0;
    /// Whether the engine reads and stores through the run's own connection only, so that a
    /// pair's preparation, fit and release can be one transaction (no other program has to see
    /// the prepared pair, as R has to).
    virtual bool fitsOnRunConnection() const { return false; }
    /// Which fits keep their log file (default: all). A fit whose log is not kept leaves none,
    /// and an earlier log of its pair goes, so that a log in the folder always tells of the
    /// pair's last fit.
    void setLogPolicy(LogPolicy policy) { m_logPolicy = policy; }
    LogPolicy logPolicy() const { return m_logPolicy; }

signals:
    /// The fit has ended; `outcome` tells how.
    void finished(const tarno::FitOutcome& outcome);

protected:
    /// Whether a fit that ended so keeps its log.
    bool keepsLog(bool completed) const { return logpolicy::keeps(m_logPolicy, completed); }

private:
    LogPolicy m_logPolicy = LogPolicy::All;
};

} // namespace tarno
