// The seven soil-carbon models as records, and the soil, texture and temperature functions of the
// R model library, giving the same numbers as ensmodlib_4.r.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarno::engine {

/// The state y0..y5: y0 is the cumulative CO2-C, y1..y5 the pools.
using State = std::array<double, 6>;

/// A rate matrix over the state, row-major: dy/dt = A·y once the time lag has passed.
using RateMatrix = std::array<double, 36>;

/// A named parameter value; in a list of them the first of equally named entries wins, as the
/// R library's `[[` lookup does.
struct NamedValue
{
    std::string name;
    double value = 0;
};
using ParameterList = std::vector<NamedValue>;

/// The soil's texture as the adaptation rules read it.
struct Texture
{
    double clay = 0; ///< mass-%, German limits
    double silt = 0; ///< mass-%; the caller decides whether it is stored or USDA silt
};

/// What part of the soil's carbon a model sets apart before sharing the rest among its pools.
enum class SetApart {
    None,
    StabilisedShare, ///< msoc · getCif(clay, silt, 0.1·msoc): CCB and CNP
    RothcInert,      ///< 10^(−1.31 + 1.139·log10(msoc)): RothC's inert organic matter
};

/// How a model's pools receive the soil's own carbon (init_som_pools).
struct SoilSplit
{
    SetApart setApart = SetApart::None;
    std::vector<int> pools;     ///< receiving pools, 1..5
    std::vector<double> shares; ///< share of msoc − set-apart part per receiving pool
};

/// One model, written once: its pools, parameters, splits, rates and temperature factor. The
/// functions read parameter values in the order of `parameters` (adapted to texture already);
/// every record's first parameter is `t_lag`.
struct ModelRecord
{
    std::string_view code;                     ///< model code, e.g. "CCB"
    int libraryIndex = 0;                      ///< position in the library's model list, 1..7
    int dimension = 0;                         ///< states y0..y(dimension−1) that can change
    std::array<std::string_view, 5> poolNames; ///< names of y1..y5 ("" for none)
    std::array<int, 5> referencePoolFlags{};   ///< master_mod_list y1..y5 of the reference rows
    std::vector<std::string_view> parameters;  ///< names read by the functions below
    SoilSplit soil;                            ///< the soil carbon's split
    std::optional<double> temperatureLimit;    ///< above it the factor has no real value
    double (*temperature)(double celsius) = nullptr;
    /// Adds `mfom` to the pools of `y` by the model's substrate split (soc_ini without the y0
    /// reset).
    void (*substrate)(const double* p, double mfom, State& y) = nullptr;
    /// The rate matrix for temperature factor `b`; `start` is the state at the start, whose
    /// FOM sign decides the side of a capped FOM loss.
    void (*rates)(const double* p, double b, const State& start, RateMatrix& a) = nullptr;
    /// The parameter `name` adapted to texture (k4tex), or `value` when no rule names it.
    double (*texture)(std::string_view name, double value, const Texture& t) = nullptr;
};

/// All seven records, in the library's order (ICBM, YASSO, CCB, CTOOL, ROTHC, CENTURY, CNP).
std::span<const ModelRecord> modelRecords();
/// The record of `code` (compared whole), or nullptr.
const ModelRecord* findModel(std::string_view code);
/// The record whose library index is `index` (1..7), or nullptr.
const ModelRecord* modelByIndex(int index);

/// The first value named `name` in `list`, or nullopt.
std::optional<double> lookup(const ParameterList& list, std::string_view name);
/// `list` with every entry adapted to texture by `model`'s rule (k4tex).
ParameterList adaptToTexture(const ModelRecord& model, ParameterList list, const Texture& t);
/// The text of the R library's stop for a temperature above the model's limit.
std::string temperatureLimitMessage(const ModelRecord& model, double celsius);

// Texture conversions and pedotransfer functions, named as in the R library.

/// Linear interpolation of a cumulative particle-size share in ln(size).
double txtinterpol(double p1, double p2, double r1, double r2, double rx);
/// Silt by the USDA limit (0.05 mm) from German clay and silt.
double usdaSchluff(double clay, double silt);
/// Sand by the USDA limit, floored at 1e-8.
double usdaSand(double clay, double silt);
/// Bulk density (g/cm³); b = 0 selects the standard site coefficient.
double trdRuehlmann(double b, double clay, double socPercent);
/// Particle density (g/cm³); dMin = 0 selects the standard mineral density.
double tsdRuehlmann(double dMin, double clay, double socPercent);

/// Van Genuchten parameters of a soil.
struct VanGenuchten
{
    double ths = 0, thr = 0, alfa = 0, n = 0, m = 1;
};
/// Van Genuchten parameters by Vereecken's pedotransfer functions.
VanGenuchten mpVereecken(double trd, double corg, double clay, double silt);
/// Water content (volume fraction) at the pressure head `hd` (cm, sign ignored).
double h2the(const VanGenuchten& mp, double hd);
/// Share of the micropores' surface in the whole pore surface.
double calcCif(double pv, double fc, double wp, double rmac, double rmes, double rmic);
/// Share of long-term stabilised carbon from German clay, silt and SOC (mass-%).
double getCif(double clay, double silt, double socPercent);

/// The soil's carbon `msoc` split to `model`'s pools (init_som_pools); y0 is 0. Zero for
/// msoc ≤ 0 is the caller's rule, as in the R library.
State soilStart(const ModelRecord& model, double clay, double silt, double msoc);

} // namespace tarno::engine
