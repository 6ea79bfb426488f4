#include "fitting/fitplan.h"

#include "core/errors.h"

#include <limits>

namespace tarno {

struct FitPlan::Data
{
    QList<FitTreatment> treatments;
    QStringList models;
    /// Per treatment, in the order of `treatments`: the latest observation time to fit. Equal
    /// texts share their storage.
    QList<QString> tMax;
    QString databasePath;
    QString folder;
    FitShard shard;
    /// The positions of the fits taken, when some of the part's pairs are left out; empty while
    /// the plan takes every pair of its part.
    std::vector<qint32> positions;
    bool leftOut = false;
};

FitPlan::FitPlan() : d(std::make_shared<Data>()) {}

FitPlan::FitPlan(const QList<FitTreatment>& treatments, const QStringList& models,
                 const QString& tMax, const QHash<int, QString>& timeLimits,
                 const QString& databasePath, const FitShard& shard)
    : d(std::make_shared<Data>())
{
    if (qint64(treatments.size()) * models.size() > std::numeric_limits<qint32>::max())
        throw Error(QStringLiteral("a run of %1 treatments × %2 models is more fits than one run "
                                   "can hold; split it into parts")
                        .arg(treatments.size())
                        .arg(models.size()));
    d->treatments = treatments;
    d->models = models;
    d->tMax.reserve(treatments.size());
    for (const FitTreatment& t : treatments) {
        const auto own = timeLimits.constFind(t.id);
        if (own == timeLimits.cend()) {
            d->tMax.append(tMax);
            continue;
        }
        if (!FitRequest::isTimeLimit(*own))
            throw Error(
                QStringLiteral("treatment %1: %2").arg(t.id).arg(FitRequest::timeLimitMessage()));
        d->tMax.append(*own);
    }
    d->databasePath = databasePath;
    // One folder text shared by every request: made per request, a run of 100,000 fits held
    // 100,000 copies of it.
    d->folder = FitRequest::folderOf(databasePath);
    d->shard = shard;
}

qsizetype FitPlan::pairCount() const
{
    return d->treatments.size() * d->models.size();
}

FitPlan::Pair FitPlan::pair(qsizetype position) const
{
    const qsizetype m = d->models.size();
    return {d->treatments.at(position / m).id, d->models.at(position % m)};
}

bool FitPlan::partTakes(qsizetype position) const
{
    return d->shard.takes(position);
}

void FitPlan::leaveOut(const QSet<Pair>& ended)
{
    if (ended.isEmpty())
        return;
    if (d.use_count() > 1)
        d = std::make_shared<Data>(*d);
    std::vector<qint32> kept;
    for (qsizetype k = 0, n = size(); k < n; ++k)
        if (const qsizetype p = position(k); !ended.contains(pair(p)))
            kept.push_back(qint32(p));
    d->positions = std::move(kept);
    d->leftOut = true;
}

qsizetype FitPlan::size() const
{
    if (d->leftOut)
        return qsizetype(d->positions.size());
    // Positions K−1, K−1+N, … below the number of pairs.
    const qsizetype first = d->shard.index() - 1;
    const qsizetype pairs = pairCount();
    return pairs > first ? (pairs - first + d->shard.count() - 1) / d->shard.count() : 0;
}

qsizetype FitPlan::position(qsizetype k) const
{
    if (d->leftOut)
        return d->positions.at(std::size_t(k));
    return k * d->shard.count() + d->shard.index() - 1;
}

FitRequest FitPlan::at(qsizetype k) const
{
    const qsizetype p = position(k);
    const qsizetype t = p / d->models.size();
    const FitTreatment& treatment = d->treatments.at(t);
    return {treatment.id,    treatment.text,   d->models.at(p % d->models.size()),
            d->tMax.at(t), d->databasePath, d->folder};
}

qsizetype FitPlan::treatmentIndex(qsizetype k) const
{
    return position(k) / d->models.size();
}

const FitTreatment& FitPlan::treatment(qsizetype k) const
{
    return d->treatments.at(treatmentIndex(k));
}

} // namespace tarno
