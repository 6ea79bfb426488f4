// The picture of a treatment's comparison painted onto any QPainter: the observed points, every
// model's curve with its legend and the axis titles, and the residuals below. The experiment
// report and the comparison tab's PNG and SVG export draw it, so the pictures agree. The
// report draws a group's joint fits with GroupChart on the same axes and in the same sizes.
#pragma once

#include "results/storedresults.h"

#include <QList>
#include <QRectF>

class QPainter;

namespace tarno {

/// Draws a treatment's fits in the models' own colours and markers (modelStyles).
class ComparisonChart
{
public:
    explicit ComparisonChart(const QList<ResultsFit>& fits);

    /// The curves above and the residuals below, in `area` (device units of the painter).
    void paint(QPainter& painter, const QRectF& area) const;
    /// The observations, the models' curves, the legend below and both axes with titles.
    void paintCurves(QPainter& painter, const QRectF& area) const;
    /// Observed − predicted per model around a dashed zero line, on the curves' time axis.
    void paintResiduals(QPainter& painter, const QRectF& area) const;

    /// A linear axis widened to round ends, with a tick every `step`.
    struct Axis
    {
        double min = 0;
        double max = 1;
        double step = 1;
        QList<double> ticks() const;
    };
    /// The axis over [lo, hi] with a step of 1, 2 or 5 times a power of ten that gives about
    /// `intervals` intervals.
    static Axis niceAxis(double lo, double hi, int intervals);
    /// The text of a tick: the value rounded to the step, so that 0.1 + 0.2 shows as 0.3.
    static QString tickText(double value, double step);

    /// The axes the fits are drawn on: time from 0 over every series, released carbon from 0
    /// (or below), and the residuals symmetric about 0 with a single tick each side.
    const Axis& timeAxis() const { return m_time; }
    const Axis& releasedAxis() const { return m_released; }
    const Axis& residualAxis() const { return m_residual; }

private:
    QList<ResultsFit> m_fits;
    QList<QPointF> m_observed; ///< gathered over every model's series, one per time
    Axis m_time, m_released, m_residual;
};

/// Draws one joint fit of a group of treatments: per treatment, in a style of its own, every
/// jar's observations, the joint fit's curve (solid) and the treatment's own fit (dashed), with
/// a legend below; the axes as ComparisonChart makes them.
class GroupChart
{
public:
    struct Series
    {
        QString name;                   ///< the treatment, as the legend shows it
        QList<QList<QPointF>> observed; ///< per jar
        QList<QPointF> joint;
        QList<QPointF> separate;
    };
    explicit GroupChart(const QList<Series>& series);

    void paint(QPainter& painter, const QRectF& area) const;

    const ComparisonChart::Axis& timeAxis() const { return m_time; }
    const ComparisonChart::Axis& releasedAxis() const { return m_released; }

private:
    QList<Series> m_series;
    ComparisonChart::Axis m_time, m_released;
};

} // namespace tarno
