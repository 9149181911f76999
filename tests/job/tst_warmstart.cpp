// How a slot's converter starts, from the machine and the books the slot is to convert.
#include "job/WarmStart.h"

#include <QtTest>

Q_DECLARE_METATYPE(WarmStart::Start)

class TestWarmStart : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void choose_data();
    void choose();
    void booksPerSlot_data();
    void booksPerSlot();
    void words();
};

namespace
{

constexpr long long GiB = 1024LL * 1024 * 1024;

} // namespace

void TestWarmStart::choose_data()
{
    QTest::addColumn<int>("processors");
    QTest::addColumn<long long>("available");
    QTest::addColumn<int>("slots");
    QTest::addColumn<int>("books");
    QTest::addColumn<double>("load");
    QTest::addColumn<WarmStart::Start>("start");
    using S = WarmStart::Start;
    // One book can't repay a worker's start, whatever the machine.
    QTest::newRow("one book, idle processor") << 2 << 8 * GiB << 1 << 1 << 0.0 << S::Cold;
    QTest::newRow("one book, one processor") << 1 << 8 * GiB << 1 << 1 << 0.0 << S::Cold;
    QTest::newRow("one book, busy machine") << 2 << 8 * GiB << 1 << 1 << 6.0 << S::Cold;
    QTest::newRow("two slots, one book each") << 2 << 8 * GiB << 2 << 1 << 0.0 << S::Cold;
    // One slot on two quiet processors: the second is idle for the worker.
    QTest::newRow("two books, idle processor") << 2 << 8 * GiB << 1 << 2 << 0.0 << S::Hidden;
    QTest::newRow("many books, idle processor") << 2 << 8 * GiB << 1 << 300 << 0.5 << S::Hidden;
    QTest::newRow("just enough memory") << 2 << GiB << 1 << 4 << 0.0 << S::Hidden;
    QTest::newRow("two slots on four") << 4 << 8 * GiB << 2 << 2 << 1.0 << S::Hidden;
    // No processor to spare: the worker is loaded first.
    QTest::newRow("one processor") << 1 << 8 * GiB << 1 << 2 << 0.0 << S::WorkerFirst;
    QTest::newRow("two slots on two") << 2 << 8 * GiB << 2 << 4 << 0.0 << S::WorkerFirst;
    QTest::newRow("more slots than processors") << 2 << 8 * GiB << 4 << 8 << 0.0 << S::WorkerFirst;
    QTest::newRow("the other processor busy") << 2 << 8 * GiB << 1 << 4 << 1.0 << S::WorkerFirst;
    QTest::newRow("a shared machine") << 2 << 8 * GiB << 1 << 4 << 16.5 << S::WorkerFirst;
    // Too little memory for a worker loading beside a cold book.
    QTest::newRow("memory short") << 2 << GiB / 2 << 1 << 4 << 0.0 << S::WorkerFirst;
    QTest::newRow("memory unknown") << 2 << 0LL << 1 << 4 << 0.0 << S::WorkerFirst;
}

void TestWarmStart::choose()
{
    QFETCH(int, processors);
    QFETCH(long long, available);
    QFETCH(int, slots);
    QFETCH(int, books);
    QFETCH(double, load);
    QFETCH(WarmStart::Start, start);
    QCOMPARE(WarmStart::Choose({processors, available, slots, books, load}), start);
}

void TestWarmStart::booksPerSlot_data()
{
    QTest::addColumn<int>("books");
    QTest::addColumn<int>("slots");
    QTest::addColumn<int>("perSlot");
    QTest::newRow("one slot") << 8 << 1 << 8;
    QTest::newRow("even") << 8 << 2 << 4;
    QTest::newRow("the busiest slot's share") << 7 << 2 << 4;
    QTest::newRow("fewer books than slots") << 1 << 4 << 1;
    QTest::newRow("none") << 0 << 2 << 0;
    QTest::newRow("no slots counts as one") << 3 << 0 << 3;
}

void TestWarmStart::booksPerSlot()
{
    QFETCH(int, books);
    QFETCH(int, slots);
    QFETCH(int, perSlot);
    QCOMPARE(WarmStart::BooksPerSlot(books, slots), perSlot);
}

void TestWarmStart::words()
{
    // The supervisor is told a warm start by word, and takes only those it knows.
    for (const WarmStart::Start start : {WarmStart::Start::WorkerFirst, WarmStart::Start::Hidden}) {
        WarmStart::Start read = WarmStart::Start::Cold;
        QVERIFY(WarmStart::FromWord(WarmStart::Word(start), read));
        QCOMPARE(read, start);
    }
    WarmStart::Start read = WarmStart::Start::Hidden;
    for (const char* word : {"", "cold", "Hidden", "first "})
        QVERIFY2(!WarmStart::FromWord(word, read), word);
    QVERIFY(!WarmStart::FromWord(nullptr, read));
    QCOMPARE(read, WarmStart::Start::Hidden);
}

QTEST_APPLESS_MAIN(TestWarmStart)
#include "tst_warmstart.moc"
