// Fixtures of the engine's tests: the reference problems of the seven models, synthetic series,
// Rscript runs and the CSV files the R side writes.
#pragma once

#include "engine/fit.h"
#include "engine/referencedata.h"
#include "engine/simulation.h"
#include "testutil.h"

#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTest>
#include <cmath>
#include <map>
#include <random>

namespace tarno::test {

/// Rscript of the R that CMake found.
inline QString rscript()
{
    const QString home = qEnvironmentVariable("TARNO_R_HOME");
    return home.isEmpty() ? QStringLiteral("Rscript") : home + QStringLiteral("/bin/Rscript");
}

/// Runs Rscript with `arguments`; false with R's standard error in `error` when it fails.
inline bool runRscript(const QStringList& arguments, QString* error, int timeoutMs = 600000)
{
    QProcess r;
    r.start(rscript(), arguments);
    if (!r.waitForStarted() || !r.waitForFinished(timeoutMs) ||
        r.exitStatus() != QProcess::NormalExit || r.exitCode() != 0) {
        *error = QStringLiteral("Rscript %1 failed: %2%3")
                     .arg(arguments.join(QLatin1Char(' ')), r.errorString(),
                          QString::fromLocal8Bit(r.readAllStandardError()));
        return false;
    }
    return true;
}

/// A CSV file as R's write.csv writes it: a header, fields quoted or not, no embedded commas.
struct Csv
{
    QStringList header;
    QList<QStringList> rows;

    static Csv read(const QString& path)
    {
        Csv csv;
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
            return csv;
        const auto split = [](const QString& line) {
            QStringList fields = line.split(QLatin1Char(','));
            for (QString& s : fields)
                if (s.size() >= 2 && s.startsWith(QLatin1Char('"')) && s.endsWith(QLatin1Char('"')))
                    s = s.mid(1, s.size() - 2);
            return fields;
        };
        csv.header = split(QString::fromUtf8(f.readLine()).trimmed());
        while (!f.atEnd()) {
            const QString line = QString::fromUtf8(f.readLine()).trimmed();
            if (!line.isEmpty())
                csv.rows.append(split(line));
        }
        return csv;
    }
    int column(const QString& name) const { return header.indexOf(name); }
    QString text(int row, const QString& name) const { return rows.at(row).at(column(name)); }
    /// A number; R's NA reads as NaN.
    double number(int row, const QString& name) const
    {
        const QString t = text(row, name);
        bool ok = false;
        const double v = t.toDouble(&ok);
        return ok ? v : std::nan("");
    }
};

/// "k10=0.1;k12=2" as a parameter list, in its order.
inline engine::ParameterList parseParameters(const QString& text)
{
    engine::ParameterList list;
    for (const QString& item : text.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const qsizetype eq = item.indexOf(QLatin1Char('='));
        list.push_back({item.left(eq).toStdString(), item.mid(eq + 1).toDouble()});
    }
    return list;
}

/// The reference rows of cink_fixprm of `model`, in table order.
inline engine::ParameterList referenceFixed(const std::string& model)
{
    return engine::referenceFixedParameters(model);
}

/// The reference rows of cink_varprm_tmpl of `model`, in table order.
inline std::vector<engine::VariableParameter> referenceVariable(const std::string& model)
{
    return engine::referenceVariableParameters(model);
}

/// The seven model codes in the library's order.
inline const std::vector<std::string>& modelCodes()
{
    static const std::vector<std::string> codes = {"ICBM",  "YASSO",   "CCB", "CTOOL",
                                                   "ROTHC", "CENTURY", "CNP"};
    return codes;
}

/// A problem of `model` with the reference parameters, a soil and no observations yet.
/// Values of the reference variable parameters that synthetic series are made from, in the
/// template's order, by model.
inline const std::map<std::string, std::vector<double>>& syntheticParameterValues()
{
    static const std::map<std::string, std::vector<double>> t = {
        {"ICBM", {0.05, 0.02}},    {"YASSO", {0.6}}, {"CCB", {0.15, 0.08}},
        {"CTOOL", {0.2, 3}},       {"ROTHC", {0.5}}, {"CENTURY", {2, 0.5}},
        {"CNP", {0.15, 0.08, 0.1}}};
    return t;
}

inline engine::FitProblem referenceProblem(const std::string& model, double temp = 20,
                                           double clay = 15, double silt = 40, double soc = 5)
{
    return engine::referenceProblem(model, temp, clay, silt, soc);
}

/// The observation times of a typical incubation, days.
inline const std::vector<double>& typicalTimes()
{
    static const std::vector<double> t = {0, 1, 2, 3, 5, 7, 10, 14, 21, 28, 35, 42, 49, 56};
    return t;
}

/// The fit-phase simulation of `p` at `values` of its variable parameters (the series the fit
/// compares with), plus Gaussian noise of `sd` drawn from `seed`; written into p.observations.
inline void setSyntheticSeries(engine::FitProblem& p, const std::vector<double>& values, double sd,
                               unsigned seed, const std::vector<double>& times = typicalTimes())
{
    p.observations.clear();
    for (double t : times)
        p.observations.push_back({t, 0, false});
    const std::vector<double> y0 = engine::predictAt(p, values);
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> noise(0, sd);
    for (std::size_t i = 0; i < y0.size(); ++i)
        p.observations[i].value = y0[i] + (sd > 0 ? noise(rng) : 0);
}

/// Series that no model describes exactly, as real incubations: a fast and a slow exponential
/// and a linear part over 550 days, 3 % noise proportional to the value, at four temperatures
/// (rates doubling per 10 °C) and three soils; every model fitted to each (84 problems).
inline std::vector<engine::FitProblem> misspecifiedProblems()
{
    const std::vector<double> times = {0,  1,   3,   7,   14,  21,  28, 56,
                                       91, 140, 200, 280, 365, 450, 550};
    std::mt19937_64 rng(5);
    std::normal_distribution<double> noise(0, 1);
    std::vector<engine::FitProblem> problems;
    for (double temp : {5.0, 12.0, 20.0, 30.0})
        for (int soil = 0; soil < 3; ++soil)
            for (const std::string& model : modelCodes()) {
                engine::FitProblem p =
                    engine::referenceProblem(model, temp, 6 + 10 * soil, 6 + 15 * soil, 0, 1000);
                const double f = std::pow(2.0, (temp - 20) / 10);
                for (double t : times) {
                    const double y = 300 * (1 - std::exp(-0.15 * f * t)) +
                                     (150 + 100 * soil) * (1 - std::exp(-0.01 * f * t)) +
                                     0.05 * soil * f * t;
                    p.observations.push_back({t, y * (1 + 0.03 * noise(rng)), false});
                }
                problems.push_back(p);
            }
    return problems;
}

/// The shape of a real ICBM series whose optimum sits on a bound: 30 °C, clay 6, silt 6, no soil
/// carbon, 8 observations over 550 days. Built so that its minimum over the box is known in
/// closed form: the observations are the model at k10 = 0.00301, k12 = 0.001 (k12's lower bound)
/// plus residuals r with Jᵀ_k10·r = 0 (stationary along k10) and Jᵀ_k12·r < 0 (the RSS rises as
/// k12 leaves its bound), |r|² = 2720.45: a KKT point of the box problem with RSS 2720.45.
/// Half of |r|² lies along k12's direction (orthogonal to k10's), half orthogonal to both.
inline engine::FitProblem icbmBoundExample()
{
    engine::FitProblem p = engine::referenceProblem("ICBM", 30, 6, 6, 0, 1000);
    const std::vector<double> times = {3, 7, 14, 28, 56, 112, 224, 550};
    for (double t : times)
        p.observations.push_back({t, 0, false});
    const std::vector<double> optimum = {0.00301, 0.001};
    const std::vector<double> y = engine::predictAt(p, optimum);
    const std::size_t m = y.size();
    // The model is smooth across the bound, so central differences may step below it.
    std::vector<std::vector<double>> j(2, std::vector<double>(m));
    for (int c = 0; c < 2; ++c) {
        std::vector<double> up = optimum, down = optimum;
        const double h = 1e-6 * optimum[c];
        up[c] += h;
        down[c] -= h;
        const std::vector<double> yu = engine::predictAt(p, up), yd = engine::predictAt(p, down);
        for (std::size_t i = 0; i < m; ++i)
            j[c][i] = (yu[i] - yd[i]) / (2 * h);
    }
    const auto dot = [m](const std::vector<double>& a, const std::vector<double>& b) {
        double s = 0;
        for (std::size_t i = 0; i < m; ++i)
            s += a[i] * b[i];
        return s;
    };
    const auto removeAlong = [&](std::vector<double>& v, const std::vector<double>& d) {
        const double f = dot(v, d) / dot(d, d);
        for (std::size_t i = 0; i < m; ++i)
            v[i] -= f * d[i];
    };
    std::vector<double> q = j[1], z(m);
    removeAlong(q, j[0]);
    for (std::size_t i = 0; i < m; ++i)
        z[i] = (i % 2 ? 1.0 : -1.0) * (1 + 0.1 * double(i));
    removeAlong(z, j[0]);
    removeAlong(z, q);
    const double half = std::sqrt(2720.45 / 2), nq = std::sqrt(dot(q, q)),
                 nz = std::sqrt(dot(z, z));
    for (std::size_t i = 0; i < m; ++i)
        p.observations[i].value = y[i] - half * q[i] / nq + half * z[i] / nz;
    return p;
}

} // namespace tarno::test
