// Pictures of a fit's posterior by MCMC, painted onto any QPainter: the histogram of one
// quantity's thinned draws (PHUM in the results window and the report) and the pairs plot of the
// fitted parameters (the report's page of the chosen model).
#pragma once

#include "results/storedresults.h"

#include <QColor>
#include <QList>
#include <QRectF>
#include <QString>

class QPainter;

namespace tarno {

/// Draws the thinned draws of one fit's posterior.
class PosteriorChart
{
public:
    explicit PosteriorChart(const ResultsPosterior& posterior) : m_posterior(posterior) {}

    /// The draws of the column `name` ("PHUM" or a parameter) that are numbers.
    QList<double> drawsOf(const QString& name) const;
    /// Whether the posterior holds draws of `name`.
    bool has(const QString& name) const { return !drawsOf(name).isEmpty(); }

    /// Counts of `values` in `bins` equal bins over [lo, hi] (the last bin closed).
    static QList<int> histogram(const QList<double>& values, int bins, double lo, double hi);

    /// The histogram of `name`'s draws in `colour`, with its median (solid) and central 95 %
    /// interval (dashed) from the stored estimate where there is one, under `title`.
    void paintHistogram(QPainter& painter, const QRectF& area, const QString& name,
                        const QColor& colour, const QString& title) const;
    /// Every pair of the fitted parameters as a scatter of the draws below the diagonal and each
    /// parameter's histogram on it, in `colour`.
    void paintPairs(QPainter& painter, const QRectF& area, const QColor& colour) const;

    /// The bins of a histogram: about √n, between 8 and 40.
    static int binsFor(int draws);

private:
    ResultsPosterior m_posterior;
};

} // namespace tarno
