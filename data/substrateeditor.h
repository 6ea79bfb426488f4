// Substrates: adding a blank one, writing the editor's texts into one, and deleting one that
// no treatment uses.
#pragma once

#include <QLocale>
#include <QString>

namespace tarno {

class TDataModule1;

/// The substrate editor's texts as typed.
struct SubstrateInput
{
    QString id; ///< the id label
    QString name;
    QString dm;
    QString cdm;
    QString cnr;
    QString cpr;

    /// Whether the texts are those of `other`, the id's included.
    bool operator==(const SubstrateInput& other) const = default;
    /// Whether a name or any value was typed (neither blank nor the "?" and zeros of a new row).
    bool holdsValues() const;
};

/// A substrate's values, read from the editor's texts.
struct SubstrateValues
{
    qint64 id = 0;
    QString name;
    double dm = 0;
    double cdm = 0;
    double cnr = 0;
    double cpr = 0;

    /// Reads the texts, numbers in `locale`; throws Error naming the first one that cannot be
    /// read or lies outside its range (check()), so that nothing is written.
    static SubstrateValues read(const SubstrateInput& input, const QLocale& locale);
    /// Throws Error naming the first value that makes no physical sense: a content outside
    /// 0 to 100 %, or a C/N or C/P ratio that is not above 0.
    void check() const;
};

/// Adds, changes and deletes rows of master_substrate through the data module's queries.
class SubstrateEditor
{
public:
    explicit SubstrateEditor(TDataModule1& module);

    /// Adds a substrate named "?" with four zeros under the largest id plus 1; gives that id.
    qint64 addRecord();
    /// Adds a substrate with `values` (their id is not used) under the largest id plus 1, in
    /// one transaction: values that fail SubstrateValues::check() are refused and nothing is
    /// written. Gives the new id.
    qint64 add(SubstrateValues values);
    /// Writes the five values into the substrate with the values' id; other rows stay. Values
    /// that fail SubstrateValues::check() are refused and nothing is written.
    void update(const SubstrateValues& values);
    /// How many treatments refer to the substrate.
    int treatmentsUsing(qint64 id) const;
    /// Deletes the substrate unless treatments use it, and gives how many do (0: deleted).
    /// A treatment must never end up pointing at another substrate that later gets the id.
    int remove(qint64 id);

private:
    TDataModule1& m_module;
};

} // namespace tarno
