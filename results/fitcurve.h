// What the pictures of fits draw besides the stored rows: each fit's curve simulated from its
// stored parameters on a fine time grid, every replicate jar's observations, and the series of a
// joint fit's chart; one place for the results window's tabs, their exports and the report.
#pragma once

#include "results/comparisonchart.h"
#include "results/grouprecord.h"
#include "results/storedresults.h"

#include <QHash>
#include <QList>
#include <QPointF>

namespace tarno {

class TDataModule1;

/// Simulates stored fits again (engine::predictAt on the pair's problem as the native road reads
/// it) and gathers what a chart of them needs.
class FitCurve
{
public:
    /// Points of a curve from time 0 to the last observation: smooth at a page's width.
    static constexpr int GRID_POINTS = 241;

    explicit FitCurve(TDataModule1& module) : m_module(module) {}

    /// The fit's simulated release at GRID_POINTS times from 0 to `until` for its stored
    /// parameters, taken as they are. Empty when the pair's problem cannot be read (a treatment
    /// without its substrate, a model the engine does not know, a stored parameter missing or
    /// not a number) or the model does not simulate: the chart then draws the stored series.
    QList<QPointF> onGrid(int treatmentId, const ResultsFit& fit, double until);

    /// A treatment's comparison chart: its fits, every jar's observations and the fine curves.
    ComparisonChart::Data comparison(const TreatmentResults& treatment);

    /// The series of a joint fit's chart, in the group's order of treatments: every jar, the
    /// joint and the own curve, named "treatment 3 (10 °C)" with the temperature that picks
    /// the treatment's colour.
    QList<GroupChart::Series> groupSeries(const GroupRecord& group, const GroupRecord::Fit& fit);

private:
    TDataModule1& m_module;
};

} // namespace tarno
