// Fixture of the fitting window's tests: an experiment database in a folder of a chosen name,
// the data module on it, the window wired to it, and helpers to check items and run.
#pragma once

#include "core/appcontext.h"
#include "db/datamodule.h"
#include "gui/fittinglists.h"
#include "gui/tform3.h"
#include "guitestutil.h"

#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace tarno::test {

/// A database in `<temp>/<folderName>/inkubation.sqlite` with the window shown on it.
struct FitFixture
{
    explicit FitFixture(const QString& folderName = QStringLiteral("experiment"))
    {
        folder = dir.filePath(folderName) + QLatin1Char('/');
        QDir().mkpath(folder);
        databasePath = makeDatabase(folder + QStringLiteral("inkubation.sqlite"));
        module = std::make_unique<TDataModule1>();
        DataModule1 = module.get();
        module->setDatabaseFile(databasePath);
        mainValues().databasePath = databasePath;
        mainValues().rpath = rHome();
        form = std::make_unique<TForm3>();
        showFittingLists(*module, form->treatments, form->modsel);
        test::exec(
            QStringLiteral("insert into master_substrate values (1, 'wheat straw', 90, 45, 80, "
                           "400)"));
    }
    ~FitFixture()
    {
        form.reset();
        DataModule1 = nullptr;
        module.reset();
    }

    /// A treatment with substrate `substrate`, observed at `times` with `values`.
    void addTreatment(int id, const QString& longName, const QString& shortName,
                      const QList<double>& times = {}, const QList<double>& values = {},
                      int substrate = 1, double dauer = 56)
    {
        test::exec(
            QStringLiteral(
                "insert into master_treatments (ID, wdh, trtmnt, substrat, experiment, dauer, "
                "ink_temp, state, clay, silt, klasse, soc_soil, long_name, substrat_id, c_fom) "
                "values (:id, 1, :short, :short, 'experiment', :dauer, 20, -99, 15, 40, "
                "'klasse', 5, :long, :substrate, 100)"),
            {{QStringLiteral("ID"), id},
             {QStringLiteral("SHORT"), shortName},
             {QStringLiteral("DAUER"), dauer},
             {QStringLiteral("LONG"), longName},
             {QStringLiteral("SUBSTRATE"), substrate}});
        for (qsizetype i = 0; i < times.size(); ++i)
            test::exec(QStringLiteral("insert into master_inkres (id, time, s_ix, obsval) values "
                                      "(:id, :time, 5, :obs)"),
                       {{QStringLiteral("ID"), id},
                        {QStringLiteral("TIME"), times.at(i)},
                        {QStringLiteral("OBS"), values.at(i)}});
    }

    /// Checks exactly the items of `list` whose texts are given.
    static void check(QListWidget* list, const QStringList& texts)
    {
        for (int i = 0; i < list->count(); ++i)
            list->item(i)->setCheckState(texts.contains(list->item(i)->text()) ? Qt::Checked
                                                                               : Qt::Unchecked);
    }
    static QStringList lines(const QListWidget* list)
    {
        QStringList result;
        for (int i = 0; i < list->count(); ++i)
            result << list->item(i)->text();
        return result;
    }
    static QList<bool> checks(const QListWidget* list)
    {
        QList<bool> result;
        for (int i = 0; i < list->count(); ++i)
            result << (list->item(i)->checkState() == Qt::Checked);
        return result;
    }

    /// Clicks "start fitting procedure" and waits for the run's end.
    bool run(int timeoutMs = 60000)
    {
        QSignalSpy finished(form.get(), &TForm3::runFinished);
        QTest::mouseClick(form->Button5, Qt::LeftButton);
        return !finished.isEmpty() || finished.wait(timeoutMs);
    }

    /// The lines the stand-in recorded, one per call, split at tabs.
    QList<QStringList> calls() const
    {
        QList<QStringList> result;
        QFile file(folder + QStringLiteral("calls.txt"));
        if (file.open(QIODevice::ReadOnly | QIODevice::Text))
            while (!file.atEnd())
                result << QString::fromUtf8(file.readLine()).chopped(1).split(QLatin1Char('\t'));
        return result;
    }

    QTemporaryDir dir;
    QString folder; ///< with trailing separator
    QString databasePath;
    std::unique_ptr<TDataModule1> module;
    std::unique_ptr<TForm3> form;
};

} // namespace tarno::test
