// The CNP record statement, line by line as it is joined, and the export file's name.
#include "results/cnprecord.h"

#include "core/errors.h"
#include "db/datamodule.h"
#include "db/owntables.h"
#include "results/csvexport.h"
#include "results/displaytextmodel.h"

#include <QStringList>

namespace tarno {

namespace {

// Line 8 ends in "a.id=": the treatment id follows directly, then the ninth line.
const QStringList CNP_RECORD_SQL = {
    QStringLiteral(" select true as oram, tmt_name as name , dm/100 dm, c_dm, cnr, cnr as cnr_alt, "
                   "0 as mor, cpr ,"),
    QStringLiteral(" kfom as k, eta, -99 as rosix, 0 as pmor ,-plts as pop, experiment as comment "
                   "from   "),
    QStringLiteral("(select  a.id tmt_id, long_name tmt_name, k12,k10,plts,s.substrat_id,"
                   "substrate,  "),
    QStringLiteral(" k12/(k12+k10) eta, (k10+k12) kfom , s.dm,s.c_dm,s.cnr,s.cpr,m.experiment "
                   "from   "),
    QStringLiteral("(select id,pname,pval k12,error from cink_varprm cv where model='CNP' and "
                   "pname='k12') a,    "),
    QStringLiteral("(select id,pname,pval k10,error from cink_varprm cv where model='CNP' and "
                   "pname='k10')b,     "),
    QStringLiteral("(select id,pname,pval plts,error from cink_varprm cv where model='CNP' and "
                   "pname='plts') c,    "),
    QStringLiteral("master_treatments m, master_substrate s where a.id=b.id and a.id=c.id and "
                   "m.\"ID\" =a.id and a.id="),
    QStringLiteral(" and s.substrat_id=m.substrat_id) ")};

} // namespace

QString CnpRecord::statement(int treatmentId)
{
    // A working copy: the shared list stays without an id, so each call starts from the same nine
    // lines.
    QStringList lines = CNP_RECORD_SQL;
    // Index 7 is the eighth line, which ends in "a.id="; for treatment 12 it becomes "a.id=12",
    // and the line break added by the join parts the number from the " and" of the ninth line.
    lines[7] += QString::number(treatmentId);
    return lines.join(QLatin1Char('\n'));
}

QString CnpRecord::statement(TDataModule1& module, int treatmentId)
{
    // The swap below matches the literal text " from cink_varprm cv ", spaces included, and hits
    // all three subqueries (k12, k10 and plts), so the parameters come from one and the same fit.
    // Rewording or rewrapping those lines in the list must keep that text whole, or the
    // replacement silently does nothing.
    QString sql = statement(treatmentId);
    // While CNP is being fitted its parameter rows hold the start values: the record is the
    // earlier fit's, from the copy of its rows kept until the fit has ended.
    if (FitSnapshots(module).isKept(treatmentId, QStringLiteral("CNP")))
        sql.replace(QStringLiteral(" from cink_varprm cv "),
                    QStringLiteral(" from %1 cv ")
                        .arg(OwnTables::keptCopyOf(QStringLiteral("cink_varprm"))));
    return sql;
}

// Replaces one character by one, so the length stays and a non-empty name never becomes empty:
// "a/b:c" gives "a_b_c". Different names can give the same result, as "a/b" and "a:b" do.
QString CnpRecord::safeFileName(const QString& name)
{
    static const QString forbidden = QStringLiteral("\\/:*?\"<>|");
    QString result = name;
    for (QChar& c : result)
        if (forbidden.contains(c) || c.category() == QChar::Other_Control)
            c = QLatin1Char('_');
    return result;
}

QString CnpRecord::fileName(const QString& workingFolder, const QString& name, int treatmentId)
{
    // Trimmed before the replacement, so a name of blanks alone ends up empty and falls back to
    // the id, while a tab inside the name becomes "_".
    QString base = safeFileName(name.trimmed());
    if (base.isEmpty())
        base = QString::number(treatmentId);
    // No separator is inserted, so the folder must already end in one: "out/" and treatment 7
    // without a name give "out/7.csv".
    return workingFolder + base + QStringLiteral(".csv");
}

QString CnpRecord::save(TDataModule1& module, int treatmentId, const QString& workingFolder,
                        const QString& target)
{
    // Declared before the text model that points to it, so it is destroyed after it.
    FixedFieldModel record;
    module.openInto(record, statement(module, treatmentId));
    DisplayTextModel text;
    text.setSourceModel(&record);
    if (text.rowCount() == 0)
        throw Error(QStringLiteral("no cnp-record for treatment %1: its CNP parameters or its "
                                   "substrate are missing, no file written")
                        .arg(treatmentId));
    // "name" is the alias the statement's first line gives to tmt_name; renaming it there breaks
    // this lookup.
    const int nameColumn = CsvExport::headers(text).indexOf(QStringLiteral("name"));
    const QString name = text.index(0, nameColumn).data().toString();
    // A given target is taken as it stands, without the working folder or any character
    // replacement.
    const QString file = target.isEmpty() ? fileName(workingFolder, name, treatmentId) : target;
    CsvExport::save(&text, file, QLatin1Char(';'));
    return file;
}

} // namespace tarno
