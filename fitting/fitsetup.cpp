// The checks of a fitting run's set-up and the engine it makes.
#include "fitting/fitsetup.h"

#include "core/cpucount.h"

#include "core/errors.h"
#include "fitting/fitrequest.h"
#include "fitting/native/nativefitengine.h"
#include "fitting/qualityrows.h"
#include "fitting/r/rfitengine.h"

#include <string>

namespace tarno {

// Turns one set of choices into a checked engine. The checks run in a fixed order and only the
// first failure is reported, as a text; makeEngine() asks for that text itself and throws it, so
// no engine is built from a set-up that fails them.
QString FitSetup::problem() const
{
    if (!FitRequest::isTimeLimit(tMax))
        return FitRequest::timeLimitMessage();
    // A folder of blanks counts as none. Whether a given folder really holds R is not looked at
    // here.
    if (road == Road::R && rHome.trimmed().isEmpty())
        return QStringLiteral("R was not found: give its folder, or fit with the built-in engine");
    // The R road's fits are checked by the built-in engine with these options too.
    if (std::string why; !options.isValid(&why))
        return QString::fromStdString(why);
    // Zero passes, since makeEngine() turns it into a thread count. The R road ignores jobs.
    if (road == Road::Native && jobs < 0)
        return QStringLiteral("the number of threads must not be negative");
    return {};
}

QString FitSetup::describe() const
{
    if (road == Road::R)
        return QStringLiteral("R in %1").arg(rHome);
    QString intervals = intervalMethodName(options);
    if (intervals == QLatin1String("bootstrap"))
        intervals += QStringLiteral(" (%1 refits)").arg(options.bootstrap);
    const QString posterior = options.mcmcSamples > 0 ? QStringLiteral("%1 chains of %2 draws")
                                                            .arg(options.mcmcChains)
                                                            .arg(options.mcmcSamples)
                                                      : QStringLiteral("none");
    // jobs is printed as set, so "threads 0" in the log stands for every usable CPU.
    return QStringLiteral("native engine; starts %1, intervals %2, posterior %3, threads %4")
        .arg(options.starts)
        .arg(intervals, posterior)
        .arg(jobs);
}

std::unique_ptr<FitEngine> FitSetup::makeEngine(TDataModule1& module, ProcessRunner* runner,
                                                const FitScripts& scripts) const
{
    if (const QString why = problem(); !why.isEmpty())
        throw Error(why);
    if (road == Road::R) {
        auto r = std::make_unique<RFitEngine>(module, runner, rHome, scripts);
        r->setCheckOptions(options);
        return r;
    }
    // problem() has ruled out a negative count, so what is not above zero here is exactly 0.
    return std::make_unique<NativeFitEngine>(module, options, jobs > 0 ? jobs : usableCpuCount());
}

} // namespace tarno
