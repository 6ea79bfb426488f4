// The fitting window's lists: the rows the data module hands on become checkable items with
// their ids, a later binding replaces an earlier one, and a failing read leaves a list as it was.
#include "core/errors.h"
#include "db/datamodule.h"
#include "gui/fittinglists.h"
#include "guitestutil.h"

#include <QListWidget>
#include <QtTest>
#include <memory>

using namespace tarno;

// Runs showFittingLists() against a scratch database and reads the outcome from two plain
// QListWidgets. Before each test, init() opens the database, creates the two lists and binds them
// to DataModule1; the binding alone shows nothing, so each test calls initialize() to have the
// rows read and handed on. The tests share only that binding and the two lists, and they change
// the tables, the binding or a list's lifetime between reads. Text, id, check state and tooltip
// are checked on the items themselves, with the id kept under Qt::UserRole.
class TestFittingLists : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void rowsBecomeUncheckedItemsWithTheirIds();
    void laterBindingReplacesTheEarlierOne();
    void listThatIsGoneIsLeftAlone();
    void failingReadLeavesTheModelListAsItWas();

private:
    static QStringList texts(const QListWidget& list);
    std::unique_ptr<test::ScratchDatabase> m_db;
    std::unique_ptr<QListWidget> m_treatments;
    std::unique_ptr<QListWidget> m_models;
};

void TestFittingLists::init()
{
    m_db = std::make_unique<test::ScratchDatabase>();
    m_treatments = std::make_unique<QListWidget>();
    m_models = std::make_unique<QListWidget>();
    showFittingLists(*DataModule1, m_treatments.get(), m_models.get());
}

void TestFittingLists::cleanup()
{
    // Takes the lists down before the database, the reverse of the order in init(), so no list
    // outlives the database it was filled from.
    m_treatments.reset();
    m_models.reset();
    m_db.reset();
}

QStringList TestFittingLists::texts(const QListWidget& list)
{
    QStringList result;
    for (int i = 0; i < list.count(); ++i)
        result << list.item(i)->text();
    return result;
}

void TestFittingLists::rowsBecomeUncheckedItemsWithTheirIds()
{
    // Rows already in the lists must vanish: initialize() replaces the contents and does not
    // append to them.
    m_treatments->addItem(QStringLiteral("stale"));
    m_models->addItem(QStringLiteral("stale"));
    // Id 3 goes in before id 1, yet id 1 is expected first, so the list follows the ids and not
    // the order of insertion. The empty long_name must show as an empty text; the short name 'a'
    // does not stand in for it.
    test::exec("insert into master_treatments (ID, trtmnt, long_name) values "
               "(3, 'b', 'a long name that a narrow column cuts'), (1, 'a', '')");
    DataModule1->initialize();

    QCOMPARE(texts(*m_treatments), (QStringList{"", "a long name that a narrow column cuts"}));
    QCOMPARE(texts(*m_models),
             (QStringList{"CCB", "CTOOL", "ICBM", "ROTHC", "YASSO", "CENTURY", "CNP"}));
    // The ids skip 7, so an id cannot be worked out from its row: CNP sits in row 6 and carries id
    // 8.
    const QList<int> modelIds = {1, 2, 3, 4, 5, 6, 8};
    for (int i = 0; i < m_models->count(); ++i)
        QCOMPARE(m_models->item(i)->data(Qt::UserRole).toInt(), modelIds[i]);
    QCOMPARE(m_treatments->item(0)->data(Qt::UserRole).toInt(), 1);
    QCOMPARE(m_treatments->item(1)->data(Qt::UserRole).toInt(), 3);
    for (const QListWidget* list : {m_treatments.get(), m_models.get()})
        for (int i = 0; i < list->count(); ++i) {
            const QListWidgetItem* item = list->item(i);
            QVERIFY(item->flags() & Qt::ItemIsUserCheckable);
            QCOMPARE(item->checkState(), Qt::Unchecked);
            // The whole text, however narrow the column that shows it.
            QCOMPARE(item->toolTip(), item->text());
        }

    // A second initialize() on the same rows lists each row once, unchecked again.
    m_models->item(0)->setCheckState(Qt::Checked);
    DataModule1->initialize();
    QCOMPARE(m_models->count(), 7);
    QCOMPARE(m_models->item(0)->checkState(), Qt::Unchecked);
}

void TestFittingLists::laterBindingReplacesTheEarlierOne()
{
    // These lists die at the end of the test while still bound; the next init() binds a new pair.
    QListWidget treatments;
    QListWidget models;
    showFittingLists(*DataModule1, &treatments, &models);
    DataModule1->initialize();
    QCOMPARE(models.count(), 7);
    QCOMPARE(m_models->count(), 0);
}

void TestFittingLists::listThatIsGoneIsLeftAlone()
{
    // The list is destroyed after it was bound and before the read, so initialize() has to notice
    // that it is gone and still fill the other one.
    m_treatments.reset();
    DataModule1->initialize();
    QCOMPARE(m_models->count(), 7);
}

void TestFittingLists::failingReadLeavesTheModelListAsItWas()
{
    DataModule1->initialize();
    test::exec("insert into master_treatments (ID, trtmnt, long_name) values (1, 'a', 'new')");
    // Only the model read can fail now. The treatments are read first and already show the new row
    // when the error is thrown, while the models keep the seven rows of the first initialize().
    test::exec("drop table master_mod_list");
    QVERIFY_THROWS_EXCEPTION(DbError, DataModule1->initialize());
    QCOMPARE(texts(*m_treatments), QStringList{"new"});
    QCOMPARE(m_models->count(), 7);
}

QTEST_MAIN(TestFittingLists)
#include "test_fittinglists.moc"
