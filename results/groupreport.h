// The joint fits of groups of treatments as stored: each group's treatments, and per model and
// temperature mode the fit's figures, parameters, treatments and curves.
#pragma once

#include <QList>
#include <QPointF>
#include <QString>
#include <QVariant>
#include <optional>
#include <utility>

namespace tarno {

class TDataModule1;

/// One group of treatments fitted jointly.
struct GroupReport
{
    /// A fitted parameter with its bootstrap interval, where there is one.
    struct Parameter
    {
        QString name;
        QVariant value;
        std::optional<std::pair<double, double>> interval;
    };
    /// One treatment's part of a joint fit.
    struct Treatment
    {
        int id = 0;
        QVariant inkTemp, factor, n, rss, separateRss, separateAic, phum, retainedLast, retained365;
    };
    /// One joint fit: a model in one temperature mode.
    struct Fit
    {
        QString model;
        QString temperature; ///< "model" or "q10"
        QVariant rss, n, k, aic, separateAic, deltaAic, bootstrap;
        QList<Parameter> parameters; ///< the model's, then Q10 in mode q10
        QList<Treatment> treatments; ///< in the group's order
        /// The fitted Q10, or nullptr.
        const Parameter* q10() const;
    };
    /// A curve of one treatment: the joint fit's or the treatment's own fit's.
    struct Curve
    {
        int id = 0;
        QList<QPointF> joint;
        QList<QPointF> separate;
    };

    int id = 0;
    QList<int> treatments; ///< in the group's order
    QList<Fit> fits;       ///< by model, then mode
};

/// Reads the stored joint fits.
class GroupReader
{
public:
    explicit GroupReader(TDataModule1& module) : m_module(module) {}

    /// Every group with its fits, in id order; empty when the database holds none.
    QList<GroupReport> read();
    /// The curves of a group's fit, in the group's order of treatments.
    QList<GroupReport::Curve> curves(int groupId, const QString& model, const QString& temperature);
    /// Every jar's observed points of a treatment, the first jar's series first (time, value).
    QList<QList<QPointF>> observedJars(int treatmentId);

private:
    TDataModule1& m_module;
};

} // namespace tarno
