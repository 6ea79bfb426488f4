// The kinds of flag a fit can raise, in one list: the engine's log, the stored columns, the
// reader, the report and the JSON all take their names from here.
#pragma once

#include <array>
#include <string_view>

namespace tarno::engine {

/// One kind of flag of a fit. `key` and `column` are stored in databases and read back by
/// name: they never change.
struct FlagKind
{
    std::string_view key;    ///< its name in the log, the reader, the report and the JSON
    std::string_view column; ///< the column that records it; empty when read off the results
    std::string_view table;  ///< the pair's table that holds `column`
    std::string_view words;  ///< the flag in plain words, for people
    /// Raised, it makes the fit doubtful: left out of the means "without flagged fits".
    bool doubtful = true;
    /// Its column names the parameters it concerns (text), rather than holding 0 or 1.
    bool namesParameters = false;
};

inline constexpr std::string_view kQualityTable = "fit_quality";
inline constexpr std::string_view kReplicateTable = "fit_replicate";

inline constexpr FlagKind kOnBound{"on_bound", "on_bound", kQualityTable, "on bound", true, true};
/// The one flag a fit without a quality record still gets, from its RRMSE.
inline constexpr FlagKind kNoBetterThanMean{"no_better_than_mean", "no_better_than_mean",
                                            kQualityTable, "worse than mean"};
inline constexpr FlagKind kNotIdentifiable{"not_identifiable", "not_identifiable", kQualityTable,
                                           "not identifiable"};
inline constexpr FlagKind kWeaklyIdentified{
    "weakly_identified", "weakly_identified", kQualityTable, "weakly identified", true, true};
inline constexpr FlagKind kNotConverged{"not_converged", "not_converged", kQualityTable,
                                        "not converged"};
inline constexpr FlagKind kLackOfFit{"lack_of_fit", "lack_of_fit", kQualityTable, "lack of fit"};
inline constexpr FlagKind kPhumAtLimit{"phum_at_limit", "phum_at_limit", kQualityTable,
                                       "PHUM at limit"};
/// A fit without PHUM is no worse for it: the model says the humus falls, and the means simply
/// have no value of it. Read off the statistics row.
inline constexpr FlagKind kNoPhum{
    "no_phum", {}, {}, "no PHUM: the humus falls in the short run", false};
/// Not doubtful: the stored optimum is the improved one; the flag only warns that a single start
/// falls short.
inline constexpr FlagKind kBetterOptimumFound{"better_optimum_found", "better_optimum_found",
                                              kQualityTable, "better optimum found", false};
inline constexpr FlagKind kJarsDiffer{"jars_differ", "jars_differ", kReplicateTable, "jars differ"};
inline constexpr FlagKind kJarsSuspect{"jars_suspect", "jars_suspect", kReplicateTable,
                                       "jars suspect"};

/// Every flag of a fit, in the order the log and the outputs list them.
inline constexpr std::array kFitFlagKinds = {
    kOnBound,    kNoBetterThanMean, kNotIdentifiable, kWeaklyIdentified,   kNotConverged,
    kLackOfFit,  kPhumAtLimit,      kNoPhum,          kBetterOptimumFound, kJarsDiffer,
    kJarsSuspect};

/// The flag of a treatment whose stored fits come from more than one engine, so that its PHUM
/// means mix engines.
inline constexpr FlagKind kMixedEngines{
    "mixed_engines", {}, {}, "fits from several engines", false};

} // namespace tarno::engine
