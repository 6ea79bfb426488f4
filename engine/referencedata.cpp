// The template's reference rows of cink_fixprm and cink_varprm_tmpl, value for value.
#include "engine/referencedata.h"

#include <map>
#include <string>

namespace tarno::engine {

namespace {

// Two tables keyed by model code hold the fixed parameter values and, for the variable parameters,
// their names and bounds. Two lookups hand out one model's list from them, and referenceProblem()
// joins both lists with the treatment values it is given and the pool flags of the model's record.
// The tables are built on first use and stay constant after that, so callers receive copies they
// may change. An unknown code is not reported as an error: it gives empty lists.
const std::map<std::string_view, ParameterList>& fixedRows()
{
    // The keys are views of string literals, which live as long as the program, so the map may
    // hold them without owning the text. Of two entries with the same code only one would be kept.
    static const std::map<std::string_view, ParameterList> rows = {
        {"CENTURY",
         {{"k20", 10.175},
          {"k23", 8.325},
          {"k34", 1.0731},
          {"k35", 0.0219},
          {"k30", 6.205},
          {"k40", 0.11},
          {"k45", 0.0006},
          {"k43", 0.0894},
          {"k50", 0.002475},
          {"k53", 0.002025},
          {"t_lag", 0}}},
        {"YASSO", {{"k10", 0.00396}, {"k12", 0.7128},  {"k15", 0.00324},   {"k20", 2.95295},
                   {"k24", 0.0885},  {"k25", 0.02655}, {"k30", 0.00994},   {"k31", 0.0028},
                   {"k34", 0.266},   {"k35", 0.00126}, {"k40", 0.0042005}, {"k41", 0.02573},
                   {"k42", 0.00031}, {"k43", 0.00062}, {"k45", 0.0001395}, {"k50", 0.0016},
                   {"t_lag", 0},     {"k21", 2.832},   {"pn", 0},          {"pa", 0},
                   {"pe", -99}}},
        {"CTOOL",
         {{"k20", 0.012057599999999998},
          {"k23", 0.0002304},
          {"k30", 0.000290764},
          {"t_lag", 0},
          {"h", 0.1478962}}},
        {"ROTHC",
         {{"k34", 0.05272},
          {"t_lag", 0},
          {"fbio", 0},
          {"k10", 8.52071},
          {"k20", 0.25562},
          {"k30", 0.56237},
          {"k40", 0.01704},
          {"k13", 0.68047},
          {"k23", 0.02041},
          {"k43", 0.00136},
          {"k14", 0.79882},
          {"k24", 0.02396}}},
        {"CCB", {{"k20", 0.00556}, {"k32", 0.00032}, {"k23", 0.0009}, {"t_lag", 0}}},
        {"ICBM", {{"k20", 0.0065}, {"t_lag", 0}}},
        {"CNP",
         {{"k20", 0.00556},
          {"k32", 0.00032},
          {"k23", 0.0009},
          {"t_lag", 0},
          {"k40", 1e-06},
          {"k24", 3000}}},
    };
    return rows;
}

const std::map<std::string_view, std::vector<VariableParameter>>& variableRows()
{
    // Each entry is a name, its lower bound and its upper bound: CTOOL's fhum runs from 0 to 1.
    static const std::map<std::string_view, std::vector<VariableParameter>> rows = {
        {"YASSO", {{"pw", 0.01, 0.99}}},
        {"ROTHC", {{"fh", 0.25, 0.98}}},
        {"CTOOL", {{"fhum", 0, 1}, {"kfom", 0.001, 10}}},
        {"CCB", {{"k12", 1e-05, 2.5}, {"k10", 1e-05, 0.5}}},
        {"ICBM", {{"k10", 0.001, 0.3}, {"k12", 0.001, 3}}},
        {"CENTURY", {{"ks", 0.24, 4.8}, {"flig", 0.001, 999}}},
        {"CNP", {{"k12", 1e-05, 2.5}, {"k10", 1e-05, 0.5}, {"plts", 0, 1}}},
    };
    return rows;
}

} // namespace

ParameterList referenceFixedParameters(std::string_view model)
{
    // The code must match exactly, including case: "CCB" is found, "ccb" is not.
    const auto it = fixedRows().find(model);
    return it == fixedRows().end() ? ParameterList{} : it->second;
}

std::vector<VariableParameter> referenceVariableParameters(std::string_view model)
{
    const auto it = variableRows().find(model);
    return it == variableRows().end() ? std::vector<VariableParameter>{} : it->second;
}

FitProblem referenceProblem(std::string_view model, double inkTemp, double clay, double silt,
                            double socSoil, double cFom)
{
    // Whatever is not set below keeps the default of FitProblem; the observations are left for the
    // caller to fill in.
    FitProblem p;
    p.model = std::string(model);
    p.fixedParameters = referenceFixedParameters(model);
    p.variableParameters = referenceVariableParameters(model);
    p.inkTemp = inkTemp;
    p.clay = clay;
    p.silt = silt;
    p.socSoil = socSoil;
    p.cFom = cFom;
    // For a code without a record the pool flags keep their default, and the problem is still
    // returned.
    if (const ModelRecord* record = findModel(model))
        p.poolFlags = record->referencePoolFlags;
    return p;
}

} // namespace tarno::engine
