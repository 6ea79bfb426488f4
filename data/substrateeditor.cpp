// Reading the substrate editor's texts and the statements that add, change and delete
// substrates; a substrate still in use is never deleted.
#include "data/substrateeditor.h"

#include "core/errors.h"
#include "data/csvreader.h"
#include "data/inputcheck.h"
#include "db/datamodule.h"

#include <cmath>

namespace tarno {

namespace {

// Turns the editor's typed texts into checked numbers and keeps the rows of master_substrate.
// Texts go through SubstrateValues::read(), which holds each number to its field's rule; add() and
// update() run check() again, since values can also be filled in without read(). add() inserts a
// blank row to obtain an id and then overwrites it, both in one transaction. remove() counts the
// treatments that refer to a substrate before it deletes the row.
const QString NEXT_ID_SQL =
    QStringLiteral("select coalesce(max(substrat_id),0) as ix from master_substrate");
const QString USED_BY_SQL =
    QStringLiteral("select count(*) from master_treatments where substrat_id = :id");
const QString DELETE_SQL = QStringLiteral("delete from master_substrate where substrat_id = :id");

double regional(const QString& text, const FieldRule& rule, const RegionalNumber& reader)
{
    const std::optional<double> value = reader.read(text);
    if (!value)
        throw Error(QStringLiteral("%1: \"%2\" is not a number; nothing was written")
                        .arg(rule.field(), excerpt(text)));
    rule.check(*value, text);
    return *value;
}

// addRecord() and update() both bind this list, so the insert and the update statement have to
// keep the same placeholder names.
Params substrateParams(qint64 id, const QString& name, double dm, double cdm, double cnr,
                       double cpr)
{
    return {{QStringLiteral("id"), id},   {QStringLiteral("subst"), name},
            {QStringLiteral("dm"), dm},   {QStringLiteral("cdm"), cdm},
            {QStringLiteral("cnr"), cnr}, {QStringLiteral("cpr"), cpr}};
}

} // namespace

bool SubstrateInput::holdsValues() const
{
    const QString n = name.trimmed();
    if (!n.isEmpty() && n != QLatin1String("?"))
        return true;
    // "0", "0,0" and "0.00" all read as zero and are passed over like a blank, while "abc" counts
    // as typed although it is no number, so a mistyped entry is not taken for an untouched row.
    for (const QString* value : {&dm, &cdm, &cnr, &cpr}) {
        const QString v = value->trimmed();
        if (v.isEmpty())
            continue;
        bool number = false;
        const double x =
            QLocale::c().toDouble(QString(v).replace(QLatin1Char(','), QLatin1Char('.')), &number);
        if (!number || x != 0)
            return true;
    }
    return false;
}

SubstrateValues SubstrateValues::read(const SubstrateInput& input, const QLocale& locale)
{
    SubstrateValues values;
    bool ok = false;
    values.id = input.id.trimmed().toLongLong(&ok);
    if (!ok)
        throw Error(QStringLiteral("substrate id \"%1\" is not a whole number; nothing was written")
                        .arg(excerpt(input.id)));
    const RegionalNumber reader(locale);
    values.name = input.name;
    values.dm = regional(input.dm, rules::dryMatter(), reader);
    values.cdm = regional(input.cdm, rules::carbonInDryMatter(), reader);
    values.cnr = regional(input.cnr, rules::cnRatio(), reader);
    values.cpr = regional(input.cpr, rules::cpRatio(), reader);
    return values;
}

void SubstrateValues::check() const
{
    const QList<std::pair<double, FieldRule>> fields = {{dm, rules::dryMatter()},
                                                        {cdm, rules::carbonInDryMatter()},
                                                        {cnr, rules::cnRatio()},
                                                        {cpr, rules::cpRatio()}};
    for (const auto& [value, rule] : fields)
        rule.check(value, numberText(value, QLocale::c()));
}

SubstrateEditor::SubstrateEditor(TDataModule1& module) : m_module(module) {}

// Goes straight to the insert statement, because the zeros of a blank row would fail check(),
// whose two ratio rules demand more than 0. An empty table gives id 1. It opens no transaction
// itself; add() calls it inside its own.
qint64 SubstrateEditor::addRecord()
{
    // Ids are whole numbers in a real column; the floor keeps a new id above every id in use.
    const qint64 id = qint64(std::floor(m_module.scalar(NEXT_ID_SQL).toDouble())) + 1;
    m_module.ins_sbst.execSQL(substrateParams(id, QStringLiteral("?"), 0, 0, 0, 0));
    return id;
}

qint64 SubstrateEditor::add(SubstrateValues values)
{
    values.check();
    TDataModule1::Transaction transaction(m_module);
    values.id = addRecord();
    // Finds the blank row through the id set just before; without that assignment the values would
    // go to whatever id the caller passed in.
    update(values);
    transaction.commit();
    return values.id;
}

void SubstrateEditor::update(const SubstrateValues& values)
{
    values.check();
    m_module.upd_sbst.execSQL(
        substrateParams(values.id, values.name, values.dm, values.cdm, values.cnr, values.cpr));
}

int SubstrateEditor::treatmentsUsing(qint64 id) const
{
    return m_module.scalar(USED_BY_SQL, {{QStringLiteral("id"), id}}).toInt();
}

int SubstrateEditor::remove(qint64 id)
{
    TDataModule1::Transaction transaction(m_module);
    // Counted in the same transaction as the delete, so that the answer still holds when the row
    // goes. With users left, the early return skips commit(), as nothing was changed.
    const int users = treatmentsUsing(id);
    if (users > 0)
        return users;
    m_module.exec(DELETE_SQL, {{QStringLiteral("id"), id}});
    transaction.commit();
    return 0;
}

} // namespace tarno
