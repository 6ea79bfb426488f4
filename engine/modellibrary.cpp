// The seven model records and the texture, temperature and pedotransfer functions. Every formula
// keeps the R library's order of operations, so that both give the same doubles where they can.
#include "engine/modellibrary.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace tarno::engine {

namespace {

// Index of a rate matrix entry: the derivative of state `row` from state `col`.
constexpr int at(int row, int col)
{
    // The six states are stored row after row. Index 0 gathers the carbon lost as CO2 and 1 to 5
    // are the pools. No rate function writes to column 0, so CO2 never flows back.
    return row * 6 + col;
}

// --- Temperature factors ------------------------------------------------------------------

double q10Factor(double t)
{
    // The factor is 1 at 35 degrees and changes by 2.1 for each 10 degrees, so 25 degrees gives
    // 1/2.1 = 0.476. Unlike the factors that divide by 365, it leaves the time unit of the rates
    // alone.
    return std::pow(2.1, (t - 35) / 10);
}

double icbmFactor(double t)
{
    // Scaled to 0 at −3.8 degrees and 1 at 30; 13.1 degrees gives x = 0.5 and a factor of 0.25.
    const double x = (t - -3.8) / (30 - -3.8);
    return x * x;
}

double ctoolFactor(double t)
{
    // The division by 365 turns yearly rates into daily ones, so the rates in the parameter list
    // must stay per year. The exponent is a parabola in t with its peak at 36.9 degrees, beyond
    // which decay slows again.
    return 7.24 * std::exp(-3.432 + 0.168 * t * (1 - 0.5 * t / 36.9)) / 365;
}

double rothcFactor(double t)
{
    // The curve holds for t above −18.27, the pole of the inner quotient; coming down towards it
    // the exponential grows without bound and the factor goes to 0.
    return 47.91 / (1 + std::exp(106.06 / (t + 18.27))) / 365;
}

double yassoFactor(double t)
{
    return std::exp(0.096 * t - 0.0014 * (t * t)) / 365;
}

double centuryFactor(double t)
{
    // tref is 1 at 35 degrees, where the factor peaks at 1/365, and 0 at 45, where decay stops.
    // Above 45 it is negative and pow() with a fractional exponent gives NaN, which is why the
    // CENTURY record carries a temperature limit of 45.
    const double tref = (45 - t) / (45 - 35);
    return std::pow(tref, 0.2) * std::exp((0.2 / 2.63) * (1 - std::pow(tref, 2.63))) / 365;
}

// --- Texture adaptation (k4tex) -------------------------------------------------------------

double noTexture(std::string_view, double value, const Texture&)
{
    // Gives records without a texture effect a function to call, so that adaptToTexture() needs no
    // special case.
    return value;
}

// RothC's clay relation x(clay), the CO2 : (BIO + HUM) ratio of every decay.
double rothcX(double clay)
{
    return 1.67 * (1.85 + 1.6 * std::exp(-0.0786 * clay));
}

double rothcTexture(std::string_view name, double value, const Texture& t)
{
    // The total decay rate of each pool stays; only its split between CO2 and BIO + HUM moves.
    const double x = rothcX(t.clay);
    // This is rothcX(0) = 1.67·3.45, so the incoming rates are taken as those of a soil without
    // clay and come back unchanged at clay 0. At 23.4 % clay x is 3.514: the CO2 rates are
    // multiplied by 0.914 and the transfer rates by 1.498, which leaves a total split 5.7615 : 1
    // as it was.
    const double x0 = 5.7615;
    if (name == "k10" || name == "k20" || name == "k30" || name == "k40")
        return value * (((x0 + 1) / x0) * (x / (x + 1)));
    if (name == "k13" || name == "k23" || name == "k43" || name == "k14" || name == "k24" ||
        name == "k34")
        return value * ((x0 + 1) / (x + 1));
    return value;
}

double ctoolTexture(std::string_view name, double value, const Texture& t)
{
    // h is replaced, not scaled, so the value passed in has no effect. Without clay it becomes
    // 1/6.7615 = 0.148. kfom stays, since ctoolRates() derives the CO2 flow as what h leaves over.
    return name == "h" ? 1 / (rothcX(t.clay) + 1) : value;
}

double centuryTexture(std::string_view name, double value, const Texture& t)
{
    // Percent become fractions here. Each rate below is divided by the share already contained in
    // the incoming value and multiplied by the share for this texture. For k30, k34 and k35 the
    // old shares 0.85, 0.147 and 0.003 sum to 1, as do a2, 1 − a2 − a3 and a3, so that the active
    // pool's total decay changes by a1 alone: 0.55 when clay and silt make up 60 %.
    const double cl = t.clay / 100;
    const double si = t.silt / 100;
    const double a1 = 1 - 0.75 * (cl + si);
    const double a2 = 0.85 - 0.68 * (cl + si);
    const double a3 = 0.003 + 0.032 * cl;
    if (name == "k30")
        return (value / 0.85) * a1 * a2;
    if (name == "k34")
        return (value / 0.147) * a1 * (1 - a2 - a3);
    if (name == "k35")
        return (value / 0.003) * a1 * a3;
    // k43 and k45 move by the same 0.009·cl in opposite directions, so that clay shifts slow
    // carbon to the passive pool without changing the slow pool's total loss. At 20 % clay k45
    // grows by 0.0048/0.003 = 1.6.
    if (name == "k43")
        return (value / 0.447) * (0.447 - 0.009 * cl);
    if (name == "k45")
        return (value / 0.003) * (0.003 + 0.009 * cl);
    return value;
}

// --- Substrate splits (soc_ini) ---------------------------------------------------------------
// p[0] is t_lag in every record; the split parameters follow the rates.

void wholeToFirstPool(const double*, double mfom, State& y)
{
    y[1] += mfom;
}

void cnpSubstrate(const double* p, double mfom, State& y)
{
    // The index is the position of "plts" in the CNP record's name list; reordering that list
    // would silently change what is read here. The same holds for every p[...] below.
    const double plts = p[8];
    y[1] += (1 - plts) * mfom;
    y[4] += plts * mfom;
}

void centurySubstrate(const double* p, double mfom, State& y)
{
    // flig is a ratio of structural to metabolic material, not a share: 0.25 puts 0.2 of the input
    // in the structural pool and 0.8 in the metabolic one.
    const double flig = p[12];
    y[1] += flig / (1 + flig) * mfom;
    y[2] += 1 / (1 + flig) * mfom;
}

void ctoolSubstrate(const double* p, double mfom, State& y)
{
    const double fhum = p[6];
    y[1] += (1 - fhum) * mfom;
    y[2] += fhum * mfom;
}

void rothcSubstrate(const double* p, double mfom, State& y)
{
    // The quality index fh places resistant material (fh > 0.7716) in RPM and HUM, easily
    // decomposable material in DPM and RPM. No share is clipped.
    const double fh = p[11];
    // The shares sum to 1 in both branches, and both give RPM about 1 at the threshold, so the
    // split does not jump there. For example, fh = 0.5 gives p2 = 0.477 and p1 = 0.523.
    double p1, p2, p4;
    if (fh <= 0.7716) {
        p2 = 1.9247 * fh - 0.4851;
        p1 = 1 - p2;
        p4 = 0;
    } else {
        p2 = -4.704 * fh + 4.6296;
        p4 = 1 - p2;
        p1 = 0;
    }
    y[1] += p1 * mfom;
    y[2] += p2 * mfom;
    y[4] += p4 * mfom;
}

void yassoSubstrate(const double* p, double mfom, State& y)
{
    const double pw = p[18];
    y[2] += pw * mfom;
    y[3] += (1 - pw) * mfom;
    y[4] += p[19] * mfom;
}

// --- Rate matrices -------------------------------------------------------------------------------

void icbmRates(const double* p, double b, const State&, RateMatrix& a)
{
    const double k10 = p[1], k12 = p[2], k20 = p[3];
    // Only the non-zero entries are assigned below, so whatever the matrix held before must be
    // cleared first.
    a.fill(0);
    // The diagonal is minus the sum of all flows out of the pool, CO2 included. Every column then
    // sums to 0 and no carbon is lost or made; a flow added to one entry must be added to the
    // diagonal too.
    a[at(1, 1)] = -(k12 + k10) * b;
    a[at(2, 1)] = k12 * b;
    a[at(2, 2)] = -k20 * b;
    a[at(0, 1)] = k10 * b;
    a[at(0, 2)] = k20 * b;
}

void yassoRates(const double* p, double b, const State&, RateMatrix& a)
{
    const double k10 = p[1], k12 = p[2], k15 = p[3], k20 = p[4], k21 = p[5], k24 = p[6], k25 = p[7],
                 k30 = p[8], k31 = p[9], k34 = p[10], k35 = p[11], k40 = p[12], k41 = p[13],
                 k42 = p[14], k43 = p[15], k45 = p[16], k50 = p[17];
    a.fill(0);
    // A loses to CO2, W and H, hence k10, k12 and k15. The second digit of a rate's name is the
    // receiving row, the first the column.
    a[at(1, 1)] = -(k10 + k12 + k15) * b;
    a[at(1, 2)] = k21 * b;
    a[at(1, 3)] = k31 * b;
    a[at(1, 4)] = k41 * b;
    a[at(2, 2)] = -(k20 + k21 + k24 + k25) * b;
    a[at(2, 1)] = k12 * b;
    a[at(2, 4)] = k42 * b;
    a[at(3, 3)] = -(k30 + k31 + k34 + k35) * b;
    a[at(3, 4)] = k43 * b;
    a[at(4, 4)] = -(k40 + k41 + k42 + k43 + k45) * b;
    a[at(4, 2)] = k24 * b;
    a[at(4, 3)] = k34 * b;
    a[at(5, 5)] = -k50 * b;
    a[at(5, 1)] = k15 * b;
    a[at(5, 2)] = k25 * b;
    a[at(5, 3)] = k35 * b;
    a[at(5, 4)] = k45 * b;
    a[at(0, 1)] = k10 * b;
    a[at(0, 2)] = k20 * b;
    a[at(0, 3)] = k30 * b;
    a[at(0, 4)] = k40 * b;
    a[at(0, 5)] = k50 * b;
}

// The FOM loss min(y1·(k10 + k12)·b, y1) is y1 times a constant: y1 never changes sign, since
// it only decays, so the cap takes the same side for the whole run and the system stays linear.
double cappedFomRate(double k10, double k12, double b, double y1)
{
    // A negative y1 needs max(): with y1 = −2 and c = 0.3, min(−0.6, −2) is −2, which is y1 times
    // 1, not times 0.3.
    const double c = (k10 + k12) * b;
    return y1 >= 0 ? std::min(c, 1.0) : std::max(c, 1.0);
}

// The CCB core shared by CNP: FOM, A-SOM and S-SOM with the capped FOM loss.
void ccbCore(const double* p, double b, const State& start, RateMatrix& a)
{
    const double k10 = p[1], k12 = p[2], k20 = p[3], k23 = p[4], k32 = p[5];
    const double r = cappedFomRate(k10, k12, b, start[1]);
    // The capped loss keeps the ratio k12 : k10, and k10 + k12 must not be 0. With k10 = 0.2, k12
    // = 0.6 and b = 2 the uncapped rate 1.6 becomes 1, of which 0.75 goes to A-SOM and 0.25 to
    // CO2.
    const double crep = r * k12 / (k10 + k12);
    a.fill(0);
    a[at(1, 1)] = -r;
    a[at(2, 1)] = crep;
    a[at(2, 3)] = k32 * b;
    a[at(2, 2)] = -(k20 + k23) * b;
    a[at(3, 3)] = -k32 * b;
    a[at(3, 2)] = k23 * b;
    // Taken as the remainder of r, not as k10·b, so that the FOM column still sums to 0 when the
    // cap holds.
    a[at(0, 1)] = r - crep;
    a[at(0, 2)] = k20 * b;
}

void ccbRates(const double* p, double b, const State& start, RateMatrix& a)
{
    ccbCore(p, b, start, a);
}

void cnpRates(const double* p, double b, const State& start, RateMatrix& a)
{
    // Must come first: it clears the matrix and sets the FOM-to-A-SOM entry read below.
    ccbCore(p, b, start, a);
    // The long-term stabilised pool follows the temperature-free FOM-to-A-SOM flow; it is a
    // tracer outside the carbon balance.
    const double k24 = p[6], k40 = p[7];
    // k40 stands in both entries, so the pool moves at rate k40 towards k24 times the flow divided
    // by b. Nothing is taken from FOM for it, and b must not be 0.
    a[at(4, 1)] = k40 * (k24 * a[at(2, 1)] / b);
    a[at(4, 4)] = -k40;
}

void ctoolRates(const double* p, double b, const State&, RateMatrix& a)
{
    const double kfom = p[1], h = p[2], k20 = p[3], k23 = p[4], k30 = p[5];
    // h splits the one decay rate kfom: kfom = 2 and h = 0.15 give 0.3 to HUM and 1.7 to CO2.
    const double k12 = kfom * h;
    const double k10 = kfom - k12;
    a.fill(0);
    a[at(1, 1)] = -(k10 + k12) * b;
    a[at(2, 1)] = k12 * b;
    a[at(2, 2)] = -(k20 + k23) * b;
    a[at(3, 2)] = k23 * b;
    a[at(3, 3)] = -k30 * b;
    a[at(0, 1)] = k10 * b;
    a[at(0, 2)] = k20 * b;
    a[at(0, 3)] = k30 * b;
}

void rothcRates(const double* p, double b, const State&, RateMatrix& a)
{
    const double k10 = p[1], k13 = p[2], k14 = p[3], k20 = p[4], k23 = p[5], k24 = p[6], k30 = p[7],
                 k34 = p[8], k40 = p[9], k43 = p[10];
    // Row and column 5 stay 0, so that IOM neither decays nor receives anything.
    a.fill(0);
    a[at(1, 1)] = -(k10 + k13 + k14) * b;
    a[at(2, 2)] = -(k20 + k23 + k24) * b;
    a[at(3, 3)] = -(k30 + k34) * b;
    a[at(3, 4)] = k43 * b;
    a[at(3, 1)] = k13 * b;
    a[at(3, 2)] = k23 * b;
    a[at(4, 4)] = -(k40 + k43) * b;
    a[at(4, 3)] = k34 * b;
    a[at(4, 1)] = k14 * b;
    a[at(4, 2)] = k24 * b;
    a[at(0, 1)] = k10 * b;
    a[at(0, 2)] = k20 * b;
    a[at(0, 3)] = k30 * b;
    a[at(0, 4)] = k40 * b;
}

void centuryRates(const double* p, double b, const State&, RateMatrix& a)
{
    // The structural decay rate ks = 4.8 exp(-3 A) fixes the lignin index A, which splits the
    // structural flow between CO2, active and slow.
    const double ks = p[1];
    // Inverts the formula for ks: 4.8 gives a lignin index of 0 and 4.8·e⁻³ = 0.239 gives 1.
    // Values of ks outside that range put the index outside 0 to 1, and ks must be positive.
    const double lignin = std::log(ks / 4.8) / (-3);
    // The coefficients of k10, k13 and k14 sum to 1 for any index, so the structural pool decays
    // at exactly ks·b.
    const double k10 = ks * (0.55 * (1 - lignin) + 0.3 * lignin);
    const double k14 = 0.7 * lignin * ks;
    const double k13 = 0.45 * (1 - lignin) * ks;
    const double k20 = p[2], k23 = p[3], k30 = p[4], k34 = p[5], k35 = p[6], k40 = p[7], k43 = p[8],
                 k45 = p[9], k50 = p[10], k53 = p[11];
    a.fill(0);
    a[at(1, 1)] = -(k10 + k13 + k14) * b;
    a[at(2, 2)] = -(k20 + k23) * b;
    a[at(3, 3)] = -(k34 + k35 + k30) * b;
    a[at(3, 1)] = k13 * b;
    a[at(3, 2)] = k23 * b;
    a[at(3, 4)] = k43 * b;
    a[at(3, 5)] = k53 * b;
    a[at(4, 4)] = -(k40 + k45 + k43) * b;
    a[at(4, 1)] = k14 * b;
    a[at(4, 3)] = k34 * b;
    a[at(5, 5)] = -(k50 + k53) * b;
    a[at(5, 3)] = k35 * b;
    a[at(5, 4)] = k45 * b;
    a[at(0, 1)] = k10 * b;
    a[at(0, 2)] = k20 * b;
    a[at(0, 3)] = k30 * b;
    a[at(0, 4)] = k40 * b;
    a[at(0, 5)] = k50 * b;
}

// 32 : 90 is k32 : k23 of the fixed CCB rates, at which A-SOM and S-SOM balance.
constexpr double kAsomShare = 32.0 / 122;
// S-SOM is steady when k23·A-SOM = k32·S-SOM, that is at 32 : 90; the divisor 122 is their sum.
constexpr double kSsomShare = 90.0 / 122;

// The table is built once, on the first call, and lives until the program ends, so the pointers
// and the span handed out below stay valid.
const std::vector<ModelRecord>& records()
{
    // The fields are filled by position. The order of the parameter names is binding as well: the
    // substrate and rate functions read their values by that index, t_lag at 0.
    static const std::vector<ModelRecord> table = {
        {"ICBM",
         1,
         3,
         {"young", "old", "", "", ""},
         {0, 1, -99, -99, -99},
         {"t_lag", "k10", "k12", "k20"},
         {SetApart::None, {2}, {1}},
         std::nullopt,
         icbmFactor,
         wholeToFirstPool,
         icbmRates,
         noTexture},
        {"YASSO",
         2,
         6,
         {"A", "W", "E", "N", "H"},
         {1, 0, 1, 1, 1},
         {"t_lag", "k10", "k12", "k15", "k20", "k21", "k24", "k25", "k30", "k31",
          "k34",   "k35", "k40", "k41", "k42", "k43", "k45", "k50", "pw",  "pn"},
         {SetApart::None, {1, 2, 3, 4, 5}, {0.07, 0.01, 0.05, 0.41, 0.46}},
         std::nullopt,
         yassoFactor,
         yassoSubstrate,
         yassoRates,
         noTexture},
        {"CCB",
         3,
         4,
         {"FOM", "A-SOM", "S-SOM", "", ""},
         {0, 1, 1, -99, -99},
         {"t_lag", "k10", "k12", "k20", "k23", "k32"},
         {SetApart::StabilisedShare, {2, 3}, {kAsomShare, kSsomShare}},
         std::nullopt,
         q10Factor,
         wholeToFirstPool,
         ccbRates,
         noTexture},
        {"CTOOL",
         4,
         4,
         {"FOM", "HUM", "ROM", "", ""},
         {0, 1, 1, -99, -99},
         {"t_lag", "kfom", "h", "k20", "k23", "k30", "fhum"},
         {SetApart::None, {1, 2, 3}, {0.01, 0.11, 0.88}},
         std::nullopt,
         ctoolFactor,
         ctoolSubstrate,
         ctoolRates,
         ctoolTexture},
        {"ROTHC",
         5,
         5,
         {"DPM", "RPM", "BIO", "HUM", "IOM"},
         {0, 1, 1, 1, -99},
         {"t_lag", "k10", "k13", "k14", "k20", "k23", "k24", "k30", "k34", "k40", "k43", "fh"},
         {SetApart::RothcInert, {1, 2, 3, 4}, {0, 0.3, 0.02, 0.68}},
         std::nullopt,
         rothcFactor,
         rothcSubstrate,
         rothcRates,
         rothcTexture},
        {"CENTURY",
         6,
         6,
         {"structural", "metabolic", "active", "slow", "passive"},
         {1, 0, 1, 1, 1},
         {"t_lag", "ks", "k20", "k23", "k30", "k34", "k35", "k40", "k43", "k45", "k50", "k53",
          "flig"},
         {SetApart::None, {2, 3, 4, 5}, {0.05, 0.02, 0.74, 0.19}},
         45.0,
         centuryFactor,
         centurySubstrate,
         centuryRates,
         centuryTexture},
        {"CNP",
         7,
         5,
         {"FOM", "A-SOM", "S-SOM", "LTS", ""},
         {0, 1, 1, 1, -99},
         {"t_lag", "k10", "k12", "k20", "k23", "k32", "k24", "k40", "plts"},
         {SetApart::StabilisedShare, {2, 3, 4}, {kAsomShare, kSsomShare, 0.1}},
         std::nullopt,
         q10Factor,
         cnpSubstrate,
         cnpRates,
         noTexture},
    };
    return table;
}

} // namespace

std::span<const ModelRecord> modelRecords()
{
    return records();
}

const ModelRecord* findModel(std::string_view code)
{
    for (const ModelRecord& m : records())
        if (m.code == code)
            return &m;
    return nullptr;
}

const ModelRecord* modelByIndex(int index)
{
    // Matches the number stored in the record, not the place in the table; these numbers start at
    // 1, so 0 finds nothing.
    for (const ModelRecord& m : records())
        if (m.libraryIndex == index)
            return &m;
    return nullptr;
}

std::optional<double> lookup(const ParameterList& list, std::string_view name)
{
    // The first entry wins if a name occurs twice.
    for (const NamedValue& v : list)
        if (v.name == name)
            return v.value;
    return std::nullopt;
}

ParameterList adaptToTexture(const ModelRecord& model, ParameterList list, const Texture& t)
{
    // The list is the function's own copy. It must hold the unadapted values: a second pass over
    // an adapted list would scale RothC or CENTURY rates again.
    for (NamedValue& v : list)
        v.value = model.texture(v.name, v.value, t);
    return list;
}

std::string temperatureLimitMessage(const ModelRecord& model, double celsius)
{
    std::ostringstream s;
    // Meant for records that have a limit; without one the message would name 0 degrees.
    s << "the " << model.code << " temperature function is undefined above "
      << model.temperatureLimit.value_or(0) << " degrees C (got " << celsius << ")";
    return s.str();
}

double txtinterpol(double p1, double p2, double r1, double r2, double rx)
{
    // Linear in the logarithm of the particle size: p1 at rx = r1, p2 at rx = r2. The sizes must
    // be positive and r1 and r2 must differ.
    return p1 + (std::log(rx) - std::log(r1)) * (p2 - p1) / (std::log(r2) - std::log(r1));
}

double usdaSchluff(double clay, double silt)
{
    // Clay and clay + silt are the cumulative shares below 0.002 and 0.063; the curve is read at
    // 0.05 and clay taken off again. About 93.3 % of the silt remains: 40 % silt gives 37.3 %.
    return txtinterpol(clay, clay + silt, 0.002, 0.063, 0.05) - clay;
}

double usdaSand(double clay, double silt)
{
    // Floored so that the pedotransfer functions never see a zero or negative sand content.
    return std::max(0.00000001, 100 - clay - usdaSchluff(clay, silt));
}

double trdRuehlmann(double b, double clay, double socPercent)
{
    double faktor;
    if (b != 0) {
        // b and faktor lie on one line, so either gives the other. A b of 0 means "not given":
        // faktor then comes from clay and b is solved from it. 20 % clay gives 1.621 and −0.00754.
        faktor = 2.684 + 140.943 * b;
    } else {
        faktor = 1.78345 - 0.0081 * clay;
        b = (faktor - 2.684) / 140.943;
    }
    // The 10 turns percent into g/kg. At 20 % clay and 2 % carbon the density is 1.621·exp(−0.151)
    // = 1.39.
    return faktor * std::exp(b * socPercent * 10);
}

double tsdRuehlmann(double dMin, double clay, double socPercent)
{
    const double dmin = dMin != 0 ? dMin : 2.659 + 0.003 * clay;
    // Organic matter is taken to be 55 % carbon. The densities are then averaged as volumes per
    // mass, hence the reciprocals.
    const double qos = socPercent / 55;
    const double rohOm = 1.127 + 0.373 * qos;
    return 1 / (qos / rohOm + (1 - qos) / dmin);
}

VanGenuchten mpVereecken(double trd, double corg, double clay, double silt)
{
    const double t = clay;
    const double s = usdaSand(clay, silt);
    VanGenuchten mp;
    mp.ths = 0.81 - 0.283 * trd + 0.001 * t;
    mp.thr = 0.015 + 0.005 * t + 0.014 * corg;
    mp.alfa = std::exp(-2.486 + 0.025 * s - 0.351 * corg - 2.617 * trd - 0.023 * t);
    mp.n = std::exp(0.053 - 0.009 * s - 0.013 * t + 0.00015 * (s * s));
    // With m fixed at 1 the outer power in h2the() has no effect.
    mp.m = 1;
    return mp;
}

double h2the(const VanGenuchten& mp, double hd)
{
    // tha = thr and thm = ths in Vereecken's record.
    return mp.thr + (mp.ths - mp.thr) / std::pow(1 + std::pow(mp.alfa * std::fabs(hd), mp.n), mp.m);
}

double calcCif(double pv, double fc, double wp, double rmac, double rmes, double rmic)
{
    // Volume over radius measures the pore surface of each class, so fine pores weigh most. For pv
    // 50, fc 30 and wp 15 with radii 500, 12 and 5 the terms are 3, 1.25 and 0.04, and the result
    // is 0.70.
    const double amic = wp / rmic;
    const double ames = (fc - wp) / rmes;
    const double amac = (pv - fc) / rmac;
    return amic / (amic + ames + amac);
}

double getCif(double clay, double silt, double socPercent)
{
    // The zeros ask both density functions to derive their parameter from clay.
    const double bd = trdRuehlmann(0, clay, socPercent);
    const double pd = tsdRuehlmann(0, clay, socPercent);
    const double pvol = 100 * (1 - bd / pd);
    const VanGenuchten mp = mpVereecken(bd, socPercent, clay, silt);
    // The wilting point is read at pF 4.2 and field capacity at pF 1.8. All three volumes are in
    // percent, as calcCif() needs them in one unit.
    const double pwp = 100 * h2the(mp, std::pow(10.0, 4.2));
    const double fcp = 100 * h2the(mp, std::pow(10.0, 1.8));
    return calcCif(pvol, fcp, pwp, 500, 12, 5);
}

State soilStart(const ModelRecord& model, double clay, double silt, double msoc)
{
    State y{};
    double x = 0;
    switch (model.soil.setApart) {
    case SetApart::None:
        break;
    case SetApart::StabilisedShare:
        // The factor 0.1 turns g/kg into the percent that getCif() expects.
        x = msoc * getCif(clay, silt, 0.1 * msoc);
        break;
    case SetApart::RothcInert:
        // The same as 0.049·msoc^1.139. For msoc = 0 the logarithm is −∞ and the power 0, so
        // nothing is set apart.
        x = std::pow(10.0, -1.31 + 1.139 * std::log10(msoc));
        break;
    }
    // The part set apart is not put in any pool of y; only the rest is shared out.
    const double r = msoc - x;
    // The shares sum to 1 except in CNP, whose LTS tracer gets 0.1 of r on top. Pools not listed
    // keep the 0 they were initialised with.
    for (std::size_t i = 0; i < model.soil.pools.size(); ++i)
        y[model.soil.pools[i]] = model.soil.shares[i] * r;
    return y;
}

} // namespace tarno::engine
