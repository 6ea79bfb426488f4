// The adapter between the fitting run and the engine: the run's problems read and fitted ahead
// on the engine's pool, each result handed to the database thread in the run's order and
// stored through FitStore.
#include "fitting/native/nativefitengine.h"

#include "core/errors.h"
#include "db/datamodule.h"
#include "engine/fitpool.h"
#include "fitting/fitstore.h"
#include "fitting/native/problemreader.h"
#include "fitting/qualityrows.h"
#include "fitting/replicatestore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>
#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace tarno {

namespace {

StoredFit toStored(const engine::FitResult& fit, const FitRequest& request)
{
    StoredFit stored;
    stored.treatmentId = request.treatmentId;
    stored.model = request.model;
    stored.tMax = request.tMax.toDouble();
    for (const engine::FittedParameter& p : fit.parameters)
        stored.parameters.append({QString::fromStdString(p.name), p.value, p.error});
    for (const engine::SeriesRow& row : fit.series) {
        StoredFit::Point point;
        point.time = row.time;
        point.observed = row.observed;
        point.predicted = row.state[0];
        for (int k = 0; k < 5; ++k)
            point.pools[k] = row.state[k + 1];
        stored.series.append(point);
    }
    stored.aic = fit.statistics.aic;
    stored.rmse = fit.statistics.rmse;
    stored.rrmse = fit.statistics.rrse;
    stored.logLik = fit.statistics.logLik;
    stored.phum = fit.phum;
    stored.mhum = fit.mhum;
    stored.thum = fit.thum;
    return stored;
}

/// Writes the fit's short log; an unwritable folder costs the log, not the fit. A plain write,
/// not QSaveFile: its commit syncs the file to disk, some 5 ms a fit on a virtual disk, which
/// was half the wall time of a large run; a log cut short by a crash is no loss to the data.
/// An earlier log of the pair is written over and then cut to the new length, neither
/// truncated on opening nor removed: ext4 writes a file truncated to nothing and written again
/// to disk as it is closed, and removing a file costs as much as the fit.
QString writeLog(const FitRequest& request, const QString& text)
{
    const QString path =
        NativeFitEngine::logPath(request.folder, request.treatmentId, request.model);
    QFile file(path);
    constexpr QIODevice::OpenMode mode = QIODevice::ReadWrite | QIODevice::Text;
    // The folder is made by the run's first log, not looked for before every one.
    if (!file.open(mode) &&
        !(QDir(request.folder).mkpath(QStringLiteral("out")) && file.open(mode)))
        return {};
    const QByteArray bytes = text.toUtf8();
    return file.write(bytes) == bytes.size() && file.resize(bytes.size()) ? path : QString();
}

/// Removes an earlier log of the pair, which would otherwise pass for this fit's. Looked for
/// first: a look costs microseconds, a removal as much as a fit, and a run that keeps no logs
/// mostly finds none.
void dropLog(const FitRequest& request)
{
    const QString path =
        NativeFitEngine::logPath(request.folder, request.treatmentId, request.model);
    if (QFileInfo::exists(path))
        QFile::remove(path);
}

} // namespace

NativeFitEngine::NativeFitEngine(TDataModule1& module, const engine::FitOptions& options, int jobs,
                                 QObject* parent)
    : FitEngine(parent), m_module(module), m_options(options), m_jobs(jobs)
{
}

NativeFitEngine::~NativeFitEngine()
{
    stopBatch();
}

QString NativeFitEngine::logPath(const QString& folder, int treatmentId, const QString& model)
{
    return QDir(folder).filePath(QStringLiteral("out/native%1%2.txt").arg(treatmentId).arg(model));
}

QStringList NativeFitEngine::markerLines(const QString& model, int treatmentId, double rmse,
                                         const QString& phumNote)
{
    // R writes the marker's number with up to 15 significant digits.
    QString opterr = QStringLiteral("RMSE=") + QString::number(rmse, 'g', 15);
    if (!phumNote.isEmpty())
        opterr += QLatin1Char(' ') + phumNote;
    return {QStringLiteral("\"\",\"model\",\"trtmnt\",\"opterr\""),
            QStringLiteral("\"1\",\"%1\",\"%2\",\"%3\"").arg(model).arg(treatmentId).arg(opterr)};
}

void NativeFitEngine::plan(const FitPlan& plan)
{
    stopBatch();
    m_planned = plan;
    m_searchFrom = 0;
    if (!m_planned.isEmpty())
        openWindow(0);
}

void NativeFitEngine::openWindow(qsizetype first)
{
    const qsizetype count = std::min(m_window, m_planned.size() - first);
    std::vector<engine::FitProblem> problems(count);
    std::vector<std::vector<engine::JarSeries>> jars(count);
    std::vector<QString> refusals(count);
    std::vector<bool> skip(count, false);
    NativeProblemReader reader(m_module);
    // The window's reads in one read transaction: outside one, each statement takes and gives
    // back the file's lock and checks for a journal, which costs more than the read itself.
    // Within the pair's transaction of a run they are in one already.
    std::optional<TDataModule1::Transaction> oneRead;
    if (!m_module.inTransaction())
        oneRead.emplace(m_module);
    for (qsizetype k = 0; k < count; ++k) {
        const FitRequest r = m_planned.at(first + k);
        if (!reader.read(r.treatmentId, r.model, r.tMax.toDouble(),
                         NativeProblemReader::Bounds::Template, &problems[k], &refusals[k]) &&
            refusals[k].isEmpty())
            refusals[k] = QStringLiteral("the pair could not be read");
        if (refusals[k].isEmpty())
            jars[k] = reader.jars(r.treatmentId, r.tMax.toDouble(), problems[k]);
        skip[k] = !refusals[k].isEmpty();
    }
    if (oneRead)
        oneRead->commit();
    Window window;
    window.first = first;
    window.refusals = std::move(refusals);
    // Posted to the engine's thread; dropped by Qt if the engine is gone by then.
    QPointer<NativeFitEngine> self(this);
    window.pool = std::make_unique<engine::FitPool>(
        std::move(problems), std::move(skip), m_options, m_jobs,
        [self, first](std::size_t k) {
            if (self)
                QMetaObject::invokeMethod(
                    self.data(),
                    [self, first, k] {
                        if (self)
                            self->resultReady(first + static_cast<qsizetype>(k));
                    },
                    Qt::QueuedConnection);
        },
        std::move(jars));
    m_windows.push_back(std::move(window));
}

NativeFitEngine::Window& NativeFitEngine::windowOf(qsizetype index)
{
    const qsizetype first = index - index % m_window;
    // The windows before this one have handed over every fit the run takes from them.
    while (!m_windows.empty() && m_windows.front().first < first)
        m_windows.erase(m_windows.begin());
    if (m_windows.empty() || m_windows.front().first != first) {
        m_windows.clear();
        openWindow(first);
    }
    if (index - first >= m_window / 2 && m_windows.size() == 1 &&
        first + m_window < m_planned.size())
        openWindow(first + m_window);
    return m_windows.front();
}

void NativeFitEngine::start(const FitRequest& request)
{
    if (m_current)
        throw Error(QStringLiteral("a native fit is already in work"));
    m_current = request;
    m_currentIndex = -1;
    // The run asks for the planned fits in their order: the search starts after the last one
    // found, so that a run of n fits does not compare n² requests.
    for (qsizetype k = 0, n = m_planned.size(); k < n; ++k) {
        const qsizetype i = (m_searchFrom + k) % n;
        const FitRequest p = m_planned.at(i);
        if (p.treatmentId == request.treatmentId && p.model == request.model &&
            p.tMax == request.tMax) {
            m_currentIndex = i;
            m_searchFrom = i + 1;
            break;
        }
    }

    // The pair as its preparation left it is what the fit must use; a fit planned on other
    // bounds (the template changed in between) is done again here. The bounds alone tell, and
    // they are one small read where the whole problem is four.
    if (m_currentIndex >= 0) {
        Window& window = windowOf(m_currentIndex);
        const std::size_t k = static_cast<std::size_t>(m_currentIndex - window.first);
        if (window.refusals[k].isEmpty() &&
            sameParameters(window.pool->problem(k), NativeProblemReader(m_module).preparedBounds(
                                                        request.treatmentId, request.model))) {
            if (std::optional<engine::ReplicateFit> ready = window.pool->take(k))
                finish(*ready, {});
            // else resultReady() finishes it
            return;
        }
    }
    m_currentIndex = -1;
    engine::FitProblem prepared;
    QString why;
    NativeProblemReader reader(m_module);
    if (!reader.read(request.treatmentId, request.model, request.tMax.toDouble(),
                     NativeProblemReader::Bounds::Prepared, &prepared, &why)) {
        finish({}, why);
        return;
    }
    finish(engine::fitReplicates(
               prepared, reader.jars(request.treatmentId, request.tMax.toDouble(), prepared),
               m_options),
           {});
}

void NativeFitEngine::resultReady(qsizetype index)
{
    if (!m_current || index != m_currentIndex)
        return;
    for (Window& window : m_windows)
        if (index >= window.first && index - window.first < qsizetype(window.pool->size())) {
            if (std::optional<engine::ReplicateFit> ready =
                    window.pool->take(static_cast<std::size_t>(index - window.first)))
                finish(*ready, {});
            return;
        }
}

void NativeFitEngine::finish(const engine::ReplicateFit& replicated, const QString& refusal)
{
    const engine::FitResult& result = replicated.fit;
    const FitRequest request = *m_current;
    m_current.reset();
    m_currentIndex = -1;

    FitOutcome outcome;
    QString log = QString::fromStdString(result.log);
    if (!refusal.isEmpty()) {
        outcome.reason = refusal;
        log += QStringLiteral("refused: ") + refusal + QLatin1Char('\n');
    } else if (!result.ok()) {
        outcome.reason = QString::fromStdString(result.message);
    } else {
        try {
            const StoredFit stored = toStored(result, request);
            FitQuality quality = qualityOf(result, m_options);
            quality.replicates = replicateRow(replicated);
            FitStore(m_module).store(stored, name(), quality);
            // The marker names the RMSE as stored: a real column keeps the double as it is.
            outcome.completed = true;
            outcome.lines = markerLines(request.model, request.treatmentId, stored.rmse,
                                        QString::fromStdString(result.phumNote));
        } catch (const Error& e) {
            outcome.reason =
                QStringLiteral("the fit's results could not be stored: ") + e.message();
            log += outcome.reason + QLatin1Char('\n');
        }
    }
    if (keepsLog(outcome.completed))
        outcome.logPath = writeLog(request, log);
    else
        dropLog(request);
    emit finished(outcome);
}

void NativeFitEngine::abort()
{
    m_current.reset();
    m_currentIndex = -1;
    stopBatch();
}

void NativeFitEngine::stopBatch()
{
    m_windows.clear();
    m_planned = {};
}

} // namespace tarno
