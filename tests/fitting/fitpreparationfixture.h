// What the tests of a pair's preparation share: a scratch database of two treatments of one
// substrate in a folder of its own, every row a pair holds, and the CNP record.
#pragma once

#include "db/datamodule.h"
#include "db/owntables.h"
#include "results/cnprecord.h"
#include "testutil.h"

#include <QFile>
#include <QSqlQuery>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

namespace tarno::test {

inline QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

/// A database in a temporary folder with treatments 1 and 2 (56 days at 20 °C, straw on loam)
/// and their substrate, set as the program's DataModule1.
class PreparationFixture
{
protected:
    void setUpDatabase()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_folder = m_dir->path() + '/';
        m_module = std::make_unique<TDataModule1>();
        DataModule1 = m_module.get();
        m_module->setDatabaseFile(test::makeDatabase(m_folder + "inkubation.sqlite"));
        test::exec("insert into master_substrate values (1, 'wheat straw', 90, 45, 80, 400)");
        for (int id : {1, 2})
            test::exec(
                "insert into master_treatments (ID, wdh, trtmnt, substrat, experiment, dauer, "
                "ink_temp, state, clay, silt, klasse, soc_soil, long_name, substrat_id, c_fom) "
                "values (:id, 1, 'S', 'S', 'experiment', 56, 20, -99, 15, 40, 'klasse', 5, "
                "'straw on loam', 1, 100)",
                {{"id", id}});
    }

    void tearDownDatabase()
    {
        DataModule1 = nullptr;
        m_module.reset();
        m_dir.reset();
    }

    /// Every row of (1, model) in every per-pair table, in rowid order, with each value's
    /// storage class.
    QStringList pairRows(const QString& model)
    {
        QStringList rows;
        for (const QString& table : OwnTables::perPairTables()) {
            if (test::scalar("select count(*) from sqlite_master where name = :t", {{"t", table}})
                    .toInt() == 0)
                continue;
            QStringList columns;
            for (QSqlQuery q = m_module->query("pragma table_info(" + table + ")"); q.next();)
                columns << QStringLiteral("typeof(%1) || ':' || coalesce(%1, 'null')")
                               .arg(q.value(1).toString());
            // When a fit took place is no part of its results.
            columns.removeIf([](const QString& c) { return c.contains("fitted_at"); });
            for (const QString& row :
                 test::queryRows("select " + columns.join(", ") + " from " + table +
                                     " where id = 1 and model = :model order by rowid",
                                 {{"model", model}}))
                rows << table + ": " + row;
        }
        return rows;
    }
    QStringList cnpRecord() { return test::queryRows(CnpRecord::statement(1)); }

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_folder;
    std::unique_ptr<TDataModule1> m_module;
};

} // namespace tarno::test
