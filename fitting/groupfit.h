// Joint fits of a group of treatments: reading every treatment's problem with all its jars,
// fitting one parameter set per model and temperature mode, and storing each fit in the tables
// of joint fits.
#pragma once

#include "engine/fit.h"
#include "engine/jointfit.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace tarno {

class TDataModule1;

/// What to fit jointly.
struct GroupFitRequest
{
    QList<int> treatments; ///< in the order the group lists them
    QStringList models;
    QList<engine::TemperatureMode> modes = {engine::TemperatureMode::Model};
    double tMax = 999; ///< observations up to this day take part
};

/// One joint fit's outcome: stored, or the reason it was not.
struct GroupFitOutcome
{
    QString model;
    engine::TemperatureMode mode = engine::TemperatureMode::Model;
    bool stored = false;
    QString reason; ///< why the fit was refused or failed; empty when stored
    engine::JointResult result;
};

/// Fits and stores the joint fits of one group. The group is the list of treatments: a request
/// of the same list in the same order finds the group stored before and replaces its fits of
/// the same model and mode.
class GroupFitRun
{
public:
    GroupFitRun(TDataModule1& module, const engine::FitOptions& options = {});

    /// Fits every model in every mode and stores each completed fit in a transaction of its
    /// own. Raises tarno::Error for a request without treatments or models or with an unknown
    /// treatment, DbError for a failing statement.
    QList<GroupFitOutcome> run(const GroupFitRequest& request);

    /// The id of the group the last run stored into.
    int groupId() const { return m_groupId; }

    /// The group of exactly these treatments in this order, created when there is none.
    int groupOf(const QList<int>& treatments);

    /// Writes `result` as the group's fit of its model and mode, replacing an earlier one, in
    /// one transaction. The result's treatments are those of the group, in order.
    void store(int groupId, const QList<int>& treatments, const engine::JointResult& result);

private:
    TDataModule1& m_module;
    engine::FitOptions m_options;
    int m_groupId = 0;
};

/// "model" or "q10" as a mode; false for any other text.
bool parseTemperatureMode(const QString& text, engine::TemperatureMode* mode);

} // namespace tarno
