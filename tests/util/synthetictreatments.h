// Synthetic treatments for fits in an experiment database: series simulated by the native engine
// from known parameters plus seeded noise, and the rows that put them in the database.
#pragma once

#include "db/datamodule.h"
#include "engine/fit.h"
#include "engine/referencedata.h"

#include <QString>
#include <QVariant>
#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace tarno::test {

/// One treatment with its soil, its substrate carbon and a series of one model at known values.
struct SyntheticTreatment
{
    int id = 0;
    QString name;
    std::string model; ///< the model whose simulation made the series
    double temp = 20;  ///< °C
    double clay = 15;  ///< mass-%
    double silt = 40;  ///< mass-%, German limits
    double soc = 5;    ///< soc_soil; 0 for a soil without its own carbon in the run
    double cFom = 100;
    std::map<std::string, double> truth;           ///< the fitted parameters' true values
    std::vector<engine::Observation> observations; ///< ascending time, nulls included
};

/// The seven model codes in the model library's order.
inline const std::vector<std::string>& syntheticModels()
{
    static const std::vector<std::string> codes = {"ICBM",  "YASSO",   "CCB", "CTOOL",
                                                   "ROTHC", "CENTURY", "CNP"};
    return codes;
}

/// True values of `model`'s fitted parameters, inside the template's bounds and away from them,
/// so that a fit can find them again.
inline std::map<std::string, double> syntheticTruth(const std::string& model)
{
    static const std::map<std::string, std::map<std::string, double>> truth = {
        {"ICBM", {{"k10", 0.05}, {"k12", 0.02}}},
        {"YASSO", {{"pw", 0.6}}},
        {"CCB", {{"k10", 0.08}, {"k12", 0.15}}},
        {"CTOOL", {{"kfom", 3}, {"fhum", 0.2}}},
        {"ROTHC", {{"fh", 0.5}}},
        {"CENTURY", {{"ks", 2}, {"flig", 0.5}}},
        {"CNP", {{"k10", 0.08}, {"k12", 0.15}, {"plts", 0.1}}},
    };
    const auto it = truth.find(model);
    return it == truth.end() ? std::map<std::string, double>{} : it->second;
}

/// The observation times of a typical incubation, days.
inline const std::vector<double>& syntheticTimes()
{
    static const std::vector<double> t = {0, 1, 2, 3, 5, 7, 10, 14, 21, 28, 35, 42, 49, 56};
    return t;
}

/// Fills `t.observations`: the fit's own simulation (engine::predictAt, fixed parameters from
/// the template) at `t.truth`, at `times` with `replicated` times observed twice, plus Gaussian
/// noise of `sd` drawn from `seed`; the times in `missing` get a null observation. False when
/// the engine refuses the problem.
inline bool makeSyntheticSeries(SyntheticTreatment& t, unsigned seed, double sd,
                                const std::vector<double>& times = syntheticTimes(),
                                const std::vector<double>& replicated = {},
                                const std::vector<double>& missing = {})
{
    engine::FitProblem p = engine::referenceProblem(t.model, t.temp, t.clay, t.silt, t.soc, t.cFom);
    std::vector<double> x;
    for (const engine::VariableParameter& v : p.variableParameters) {
        const auto it = t.truth.find(v.name);
        if (it == t.truth.end())
            return false;
        x.push_back(it->second);
    }
    std::vector<double> observed;
    for (double time : times) {
        if (std::find(missing.begin(), missing.end(), time) != missing.end())
            continue;
        const int copies =
            std::find(replicated.begin(), replicated.end(), time) != replicated.end() ? 2 : 1;
        for (int c = 0; c < copies; ++c)
            p.observations.push_back({time, 0, false});
    }
    const std::vector<double> y0 = engine::predictAt(p, x);
    if (y0.size() != p.observations.size())
        return false;
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> noise(0, sd);
    t.observations.clear();
    for (std::size_t i = 0; i < y0.size(); ++i)
        t.observations.push_back({p.observations[i].time, y0[i] + noise(rng), false});
    for (double time : missing)
        t.observations.push_back({time, 0, true});
    std::stable_sort(
        t.observations.begin(), t.observations.end(),
        [](const engine::Observation& a, const engine::Observation& b) { return a.time < b.time; });
    return true;
}

/// Inserts the substrate every synthetic treatment uses (substrat_id 1).
inline void insertSyntheticSubstrate(TDataModule1& module)
{
    module.exec(QStringLiteral("insert into master_substrate values (1, 'wheat straw', 90, 45, "
                               "80, 400)"));
}

/// Inserts `t` into master_treatments and its series into master_inkres (s_ix 5).
inline void insertSyntheticTreatment(TDataModule1& module, const SyntheticTreatment& t)
{
    module.exec(
        QStringLiteral(
            "insert into master_treatments (ID, wdh, trtmnt, substrat, experiment, dauer, "
            "ink_temp, state, clay, silt, klasse, soc_soil, long_name, substrat_id, c_fom) "
            "values (:id, 1, :name, 'wheat straw', 'synthetic', 56, :temp, -99, :clay, :silt, "
            "'klasse', :soc, :long, 1, :cfom)"),
        {{QStringLiteral("id"), t.id},
         {QStringLiteral("name"), t.name},
         {QStringLiteral("long"), t.name},
         {QStringLiteral("temp"), t.temp},
         {QStringLiteral("clay"), t.clay},
         {QStringLiteral("silt"), t.silt},
         {QStringLiteral("soc"), t.soc},
         {QStringLiteral("cfom"), t.cFom}});
    for (const engine::Observation& o : t.observations)
        module.exec(QStringLiteral("insert into master_inkres (id, time, s_ix, obsval) values "
                                   "(:id, :time, 5, :obs)"),
                    {{QStringLiteral("id"), t.id},
                     {QStringLiteral("time"), o.time},
                     {QStringLiteral("obs"), o.isNull ? QVariant() : QVariant(o.value)}});
}

/// One soil at 5, 15 and 25 °C (ids 1 to 3, "soil at 5" …), each series made by CCB with its own
/// temperature factor from the seeds seed + 1 to seed + 3 with noise sd 0.3. False when a series
/// could not be made.
inline bool insertTemperatureSeries(TDataModule1& module, unsigned seed)
{
    int id = 0;
    for (double temp : {5.0, 15.0, 25.0}) {
        SyntheticTreatment t;
        t.id = ++id;
        t.model = "CCB";
        t.name = QStringLiteral("soil at %1").arg(temp);
        t.temp = temp;
        t.soc = 1.2;
        t.truth = syntheticTruth(t.model);
        if (!makeSyntheticSeries(t, seed + unsigned(id), 0.3))
            return false;
        insertSyntheticTreatment(module, t);
    }
    return true;
}

} // namespace tarno::test
