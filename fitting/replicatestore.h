// What a fit of a treatment's replicate jars stores beside the fit's rows: the number of jars,
// how the intervals were drawn, the pure-error lack-of-fit test and the test of one curve for
// every jar against one per jar (table `fit_replicate`).
#pragma once

#include <QString>
#include <optional>

namespace tarno {

class TDataModule1;

namespace engine {
struct ReplicateFit;
}

/// A replicated fit's row of fit_replicate.
struct ReplicateRow
{
    int replicates = 0;        ///< jars with points
    bool jarBootstrap = false; ///< the intervals resampled whole jars
    /// The pure-error test; empty where the jars leave no degrees of freedom for it.
    struct Test
    {
        double F = 0;
        double p = 0;
        int dfLackOfFit = 0;
        int dfPureError = 0;
        double ssPureError = 0;
        bool lackOfFit = false; ///< p < 0.05
    };
    std::optional<Test> test;
    /// The F test of one curve against one per jar; empty below three jars or where a jar has
    /// no more points than parameters.
    struct JarsTest
    {
        double F = 0;
        int df1 = 0;
        int df2 = 0;
        double p = 0;
        bool differ = false; ///< p < 0.05: jars_differ
    };
    std::optional<JarsTest> jars;
    /// The pure-error test's F far below 1 (p > 0.99): jars_suspect. Empty without that test.
    std::optional<bool> suspect;
};

/// The row of a fit of several jars; empty for a fit of one jar, which stores no such row.
std::optional<ReplicateRow> replicateRow(const engine::ReplicateFit& fit);

/// Writes the pair's fit_replicate row for `engine` (a table of OwnTables).
/// Runs inside the caller's transaction (the fit's store). Raises DbError for a failing
/// statement.
void writeReplicateRow(TDataModule1& module, int treatmentId, const QString& model,
                       const QString& engine, const ReplicateRow& row);

} // namespace tarno
