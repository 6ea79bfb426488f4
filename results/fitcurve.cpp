// A stored fit simulated again on a fine grid: the straight lines between the observation times
// hid the curvature of the first days, where the models differ most.
#include "results/fitcurve.h"

#include "core/numberformat.h"
#include "engine/fit.h"
#include "fitting/native/problemreader.h"
#include "results/grouprecord.h"
#include "results/resultsreader.h"

#include <algorithm>
#include <cmath>

namespace tarno {

QList<QPointF> FitCurve::onGrid(int treatmentId, const ResultsFit& fit, double until)
{
    // Written as a negation so that a NaN is turned away along with zero and negative times.
    if (!(until > 0) || fit.parameters.isEmpty())
        return {};
    // Filled by read() below. A refusal and an exception both end in an empty curve, and the
    // reason in "why" is not passed on.
    engine::FitProblem problem;
    QString why;
    try {
        // The pair's own cink_varprm rows: the names, in the order the fit used them.
        if (!NativeProblemReader(m_module).read(treatmentId, fit.model, until,
                                                NativeProblemReader::Bounds::Prepared, &problem,
                                                &why))
            return {};
    } catch (const std::exception&) {
        // A database without the model's tables draws the stored series instead.
        return {};
    }
    // The values go to the engine by position, so they are put in the problem's order and matched
    // by name; the order of the stored parameters does not matter.
    std::vector<double> x;
    for (const engine::VariableParameter& v : problem.variableParameters) {
        const auto found =
            std::find_if(fit.parameters.cbegin(), fit.parameters.cend(),
                         [&](const ResultsParameter& p) { return p.name.toStdString() == v.name; });
        // Stays false when the name is not found, so a missing parameter and a non-numeric one
        // leave by the same exit instead of being simulated as 0.
        bool ok = false;
        const double value = found == fit.parameters.cend() ? 0 : found->value.toDouble(&ok);
        if (!ok || !std::isfinite(value))
            return {};
        x.push_back(value);
    }
    // The grid takes the place of the real observation times. With 241 points there are 240 steps:
    // for until = 120 the times are 0, 0.5, 1 and so on up to 120. Multiplying by the double first
    // avoids an integer division, which would give 0 for all points but the last.
    problem.observations.clear();
    for (int i = 0; i < GRID_POINTS; ++i)
        problem.observations.push_back({until * i / (GRID_POINTS - 1), 0, false});
    const std::vector<double> y = engine::predictAt(problem, x);
    // The loop below pairs the two lists by index, so their lengths must agree.
    if (y.size() != problem.observations.size())
        return {};
    QList<QPointF> curve;
    for (std::size_t i = 0; i < y.size(); ++i) {
        // One value that is not finite discards the whole curve, so no picture shows a partial
        // one.
        if (!std::isfinite(y[i]))
            return {};
        curve << QPointF(problem.observations[i].time, y[i]);
    }
    return curve;
}

ComparisonChart::Data FitCurve::comparison(const TreatmentResults& treatment)
{
    ComparisonChart::Data data;
    data.fits = treatment.fits;
    // With a single jar the list stays empty and the chart takes the observations the fits carry.
    if (treatment.replicates > 1)
        data.jars = GroupReader(m_module).observedJars(treatment.id);
    for (const ResultsFit& fit : treatment.fits) {
        // Each fit's curve ends at its own latest observed or predicted time. A fit without points
        // leaves 0, for which onGrid() returns nothing.
        double until = 0;
        for (const QPointF& p : fit.observed)
            until = std::max(until, p.x());
        for (const QPointF& p : fit.predicted)
            until = std::max(until, p.x());
        // An empty curve is not inserted, since a missing entry is what makes the chart use the
        // stored series.
        const QList<QPointF> curve = onGrid(treatment.id, fit, until);
        if (!curve.isEmpty())
            data.curves.insert(fit.model, curve);
    }
    return data;
}

QList<GroupChart::Series> FitCurve::groupSeries(const GroupRecord& group,
                                                const GroupRecord::Fit& fit)
{
    GroupReader reader(m_module);
    QList<GroupChart::Series> series;
    // The reader returns an entry for each member of the group, even one without points for this
    // fit; those are skipped.
    for (const GroupRecord::Curve& c : reader.curves(group.id, fit.model, fit.temperature)) {
        if (c.joint.isEmpty() && c.separate.isEmpty())
            continue;
        GroupChart::Series s;
        QVariant inkTemp;
        for (const GroupRecord::Treatment& t : fit.treatments)
            if (t.id == c.id)
                inkTemp = t.inkTemp;
        // A joint fit stored without its treatments' rows: the treatment's own temperature.
        if (inkTemp.isNull())
            inkTemp = ResultsReader(m_module).treatment(c.id).temperature;
        // The null test stands beside the conversion because a null may convert to 0, which would
        // label and colour the treatment as 0 °C.
        bool ok = false;
        const double temperature = inkTemp.toDouble(&ok);
        if (!inkTemp.isNull() && ok)
            s.temperature = temperature;
        s.name = s.temperature ? QStringLiteral("treatment %1 (%2 °C)")
                                     .arg(c.id)
                                     .arg(readableNumber(*s.temperature))
                               : QStringLiteral("treatment %1").arg(c.id);
        s.observed = reader.observedJars(c.id);
        s.joint = c.joint;
        s.separate = c.separate;
        series << s;
    }
    return series;
}

} // namespace tarno
