// The fits of a fitting run, held as its treatments and models rather than as one request per
// fit, so that a run of 100,000 fits costs a few bytes a fit.
#pragma once

#include "fitting/fitrequest.h"
#include "fitting/fitshard.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>
#include <utility>
#include <vector>

namespace tarno {

/// A run's pairs in order (the first treatment with every model, then the next) and the fits
/// this run takes of them: its part's pairs, less those a resumed run has already ended. The
/// requests are made when asked for. Copies share their data.
class FitPlan
{
public:
    using Pair = std::pair<int, QString>;

    FitPlan();
    /// The plan of `treatments` × `models`, fitted up to `tMax` or, for a treatment named in
    /// `timeLimits`, up to its own limit, in the database at `databasePath` (absolute, native
    /// separators). Its part takes what `shard` takes. Raises tarno::Error naming the treatment
    /// for a limit that is no time limit.
    FitPlan(const QList<FitTreatment>& treatments, const QStringList& models, const QString& tMax,
            const QHash<int, QString>& timeLimits, const QString& databasePath,
            const FitShard& shard = {});

    /// The pairs of the whole run, every part's.
    qsizetype pairCount() const;
    /// The run's pair at 0-based `position` of every part's pairs, and whether this plan's part
    /// takes it.
    Pair pair(qsizetype position) const;
    bool partTakes(qsizetype position) const;
    /// Leaves out of the fits the pairs in `ended`.
    void leaveOut(const QSet<Pair>& ended);

    /// The fits this plan takes, in order.
    qsizetype size() const;
    bool isEmpty() const { return size() == 0; }
    FitRequest at(qsizetype k) const;
    /// The position of fit `k`'s treatment in the run's treatments, and that treatment.
    qsizetype treatmentIndex(qsizetype k) const;
    const FitTreatment& treatment(qsizetype k) const;

private:
    struct Data;
    qsizetype position(qsizetype k) const;
    std::shared_ptr<Data> d;
};

} // namespace tarno
