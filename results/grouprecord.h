// The joint fits of groups of treatments as stored: each group's treatments, and per model and
// temperature mode the fit's figures, parameters, treatments and curves.
#pragma once

#include <QJsonObject>
#include <QList>
#include <QPointF>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <optional>
#include <utility>

namespace tarno {

class TDataModule1;

/// One group of treatments fitted jointly.
struct GroupRecord
{
    /// A fitted parameter with its interval (the profile likelihood's or the bootstrap's, as
    /// the fit's intervalMethod says), where there is one.
    struct Parameter
    {
        QString name;
        QVariant value;
        std::optional<std::pair<double, double>> interval;
        bool onBound = false;          ///< on_bound: the value sits on a face of the box
        bool weaklyIdentified = false; ///< weakly_identified: the interval reaches a face
    };
    /// One treatment's part of a joint fit.
    struct Treatment
    {
        int id = 0;
        QVariant inkTemp, factor, n, rss, separateRss, separateAic, phum, retainedLast, retained365;
        QVariant separateAicc; ///< AICc of the treatment's own fit
        QVariant rrse;         ///< RRSE of the joint curve on the treatment's points
        /// lack_of_fit by the single fit's rule on the treatment's joint residuals; NULL for a
        /// fit stored before the flag.
        QVariant lackOfFit;
    };
    /// One joint fit: a model in one temperature mode.
    struct Fit
    {
        QString model;
        QString temperature; ///< "model" or "q10"
        QVariant rss, n, k, aic, separateAic, deltaAic, bootstrap;
        /// AICc beside AIC (the separate one summed over the treatments' own fits): read these
        /// when the points are few for the parameters (n/k below 40).
        QVariant aicc, separateAicc, deltaAicc;
        bool q10AtBound = false;     ///< Q10_at_bound: the fitted Q10 sits on 1 or 10
        QString intervalMethod;      ///< "profile", "bootstrap", or empty for none (or not stored)
        QList<Parameter> parameters; ///< the model's, then Q10 in mode q10
        QList<Treatment> treatments; ///< in the group's order
        /// The fitted Q10, or nullptr.
        const Parameter* q10() const;
        /// The keys of the flags raised, in the single fits' order: on_bound, weakly_identified,
        /// lack_of_fit (of any treatment), then Q10_at_bound.
        QStringList flags() const;
        /// The flags in plain words with what they concern, for a table cell: "on bound: kfom;
        /// weakly identified: kfom/Q10; lack of fit: treatments 3/5; Q10 at bound".
        QString flagWords() const;
        /// The fit as the command line's JSON gives it.
        QJsonObject json() const;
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

    /// The group as the command line's JSON gives it: id, treatments and fits.
    QJsonObject json() const;
};

/// The key of the flag of a joint fit whose Q10 sits on a bound of its range.
inline const QString Q10_AT_BOUND_FLAG = QStringLiteral("Q10_at_bound");

/// Reads the stored joint fits.
class GroupReader
{
public:
    explicit GroupReader(TDataModule1& module) : m_module(module) {}

    /// Every group with its fits, in id order; empty when the database holds none.
    QList<GroupRecord> read();
    /// The curves of a group's fit, in the group's order of treatments.
    QList<GroupRecord::Curve> curves(int groupId, const QString& model, const QString& temperature);
    /// Every jar's observed points of a treatment, the first jar's series first (time, value).
    QList<QList<QPointF>> observedJars(int treatmentId);

private:
    TDataModule1& m_module;
};

} // namespace tarno
