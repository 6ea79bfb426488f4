// One part of a fitting run split over several programs: which fits of the run's ordered list
// a part takes, and the "K/N" text that names it on a command line.
#pragma once

#include <QString>
#include <optional>

namespace tarno {

/// Part K of N of a run: every N-th fit of the run's ordered list, starting at the K-th (K counts
/// from 1). The N parts together take every fit exactly once, and a part keeps the run's order,
/// so the fits of one treatment stay together. The default part is the whole run (1/1).
class FitShard
{
public:
    FitShard() = default;

    /// The part a "K/N" text names; nothing, with the reason in `why`, unless K and N are whole
    /// numbers with 1 <= K <= N.
    static std::optional<FitShard> parse(const QString& text, QString* why = nullptr);

    int index() const { return m_index; }
    int count() const { return m_count; }
    bool isWholeRun() const { return m_count == 1; }
    /// "K/N".
    QString text() const;

    /// Whether the fit at 0-based `position` of the run's ordered list belongs to this part.
    bool takes(qsizetype position) const { return position % m_count == m_index - 1; }

private:
    FitShard(int index, int count) : m_index(index), m_count(count) {}
    int m_index = 1;
    int m_count = 1;
};

} // namespace tarno
