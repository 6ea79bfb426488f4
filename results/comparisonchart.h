// The picture of a treatment's comparison painted onto any QPainter: every jar's observed points,
// every model's curve with its legend and the axis titles, and the residuals below. The results
// window's comparison tab, its PNG and SVG export and the experiment report all draw it, so the
// pictures agree; a group's joint fits are drawn by GroupChart on the same axes and in the same
// sizes, on the temperature-series tab, in its export and in the report alike.
#pragma once

#include "results/modelstyle.h"
#include "results/storedresults.h"

#include <QFont>
#include <QFontMetricsF>
#include <QHash>
#include <QList>
#include <QRectF>
#include <QStringList>
#include <optional>

class QPainter;

namespace tarno {

/// Device units per point of the painter's device: every chart's sizes are given in points.
double chartPointSize(const QPainter& painter);

/// The painter's font at `points`, not bold and without ligatures (titles copied out of a PDF
/// read as typed): the one font rule of every chart.
QFont chartFont(const QPainter& painter, double points);

/// Draws a treatment's fits in the models' own colours, markers and lines (modelStyles); a
/// flagged fit lighter and dashed (flaggedStyle), and its legend entry says "flagged".
class ComparisonChart
{
public:
    /// What the chart shows.
    struct Data
    {
        QList<ResultsFit> fits;
        /// Every replicate jar's observations; empty: the observations the fits carry.
        QList<QList<QPointF>> jars;
        /// Each model's curve on a fine grid (FitCurve); a model without one is drawn through
        /// its stored series.
        QHash<QString, QList<QPointF>> curves;
    };
    explicit ComparisonChart(const Data& data);
    explicit ComparisonChart(const QList<ResultsFit>& fits) : ComparisonChart(Data{fits, {}, {}}) {}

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

    /// Where paintCurves puts things in `area`: the plot, the released axis's title in one or
    /// two lines (never cut: a title longer than the plot is high is broken at a space), the
    /// widest tick label, and the legend's entries as drawn.
    struct Layout
    {
        QRectF plot;
        QStringList yTitle;
        double yTitleRoom = 0; ///< the height the title's lines may take
        double tickLabelWidth = 0;
        double tickLabelRoom = 0; ///< the width left of the plot for the tick labels
        QStringList legend;
    };
    Layout curvesLayout(const QPainter& painter, const QRectF& area) const;

    /// The legend's names: "observed" (", 3 jars"), then each model, "CTOOL (flagged)" for a
    /// doubtful fit.
    QStringList legendNames() const;
    /// The curve drawn for `fit`: its fine curve when there is one, else its stored series.
    QList<QPointF> curveOf(const ResultsFit& fit) const;
    /// The observed points drawn: every jar's, or those the fits carry, one per time.
    QList<QPointF> observedPoints() const;

    /// `text` shortened to `width` by an ellipsis in its middle, so that names that share a
    /// beginning (one soil's treatments) stay apart.
    static QString elided(const QString& text, const QFontMetricsF& metrics, double width);

private:
    Data m_data;
    QList<QPointF> m_observed; ///< every jar's points, or gathered over the fits, one per time
    Axis m_time, m_released, m_residual;
};

/// Draws one joint fit of a group of treatments: per treatment, in its temperature's colour of
/// one sequential palette and a marker of its own (temperatureStyles), every jar's
/// observations, the joint fit's curve (solid) and the treatment's own fit (dashed), with a
/// legend below; the axes as ComparisonChart makes them.
class GroupChart
{
public:
    struct Series
    {
        QString name;                      ///< the treatment, as the legend shows it
        std::optional<double> temperature; ///< °C: picks the colour
        QList<QList<QPointF>> observed;    ///< per jar
        QList<QPointF> joint;
        QList<QPointF> separate;
    };
    explicit GroupChart(const QList<Series>& series);

    void paint(QPainter& painter, const QRectF& area) const;
    /// The series' styles, in their order.
    QList<ModelStyle> styles() const;

    const ComparisonChart::Axis& timeAxis() const { return m_time; }
    const ComparisonChart::Axis& releasedAxis() const { return m_released; }

private:
    QList<Series> m_series;
    ComparisonChart::Axis m_time, m_released;
};

} // namespace tarno
