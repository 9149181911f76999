/*
 * Checks how the number of converters run side by side is worked out from the "Jobs" setting.
 * Jobs::Slots takes the setting text and a Jobs::Machine, which holds a processor count and
 * optional free memory. Jobs::MemAvailable reads free memory out of meminfo-style text.
 * Jobs::FromSettings reads the stored setting and gives one slot when it is absent, bad or
 * unreadable. The last test applies the same rules to the machine the test runs on.
 */
#include "TestSupport.h"
#include "base/RuntimeError.h"
#include "base/Settings.h"
#include "convert/JobSettings.h"

#include <QDir>
#include <QFile>
#include <QtTest>
#include <limits>

namespace
{

// MB is qint64, so products such as 16000 * MB are computed in 64 bits rather than overflowing
// int.
constexpr qint64 MB = 1024 * 1024;

} // namespace

class TestJobs : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void slots_data();
    void slots();
    void memAvailable_data();
    void memAvailable();
    void storedSetting_data();
    void storedSetting();
    void unreadableStoreCountsAsOne();
    void thisMachine();
};

void TestJobs::slots_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<int>("processors");
    QTest::addColumn<qint64>("available"); // -1: the kernel doesn't tell
    QTest::addColumn<int>("expected");

    // Any text other than a plain unsigned whole number, blanks aside, gives one slot. A valid
    // number is taken as it is, even above the processor count, as the row "16" on 2 processors
    // shows.
    QTest::newRow("empty") << "" << 8 << 16000 * MB << 1;
    QTest::newRow("1") << "1" << 8 << 16000 * MB << 1;
    QTest::newRow("2") << "2" << 1 << 100 * MB << 2;
    QTest::newRow("N above the processors") << "16" << 2 << 1000 * MB << 16;
    QTest::newRow("blanks around") << " 3 " << 8 << 16000 * MB << 3;
    QTest::newRow("leading zero") << "04" << 8 << 16000 * MB << 4;
    // A number past int's range is held at std::numeric_limits<int>::max() rather than falling
    // back to one.
    QTest::newRow("too large to hold")
        << "99999999999999999999" << 8 << 16000 * MB << std::numeric_limits<int>::max();
    QTest::newRow("negative") << "-2" << 8 << 16000 * MB << 1;
    QTest::newRow("plus sign") << "+2" << 8 << 16000 * MB << 1;
    QTest::newRow("fraction") << "2.5" << 8 << 16000 * MB << 1;
    QTest::newRow("word") << "many" << 8 << 16000 * MB << 1;
    QTest::newRow("number and word") << "2 jobs" << 8 << 16000 * MB << 1;
    QTest::newRow("Boolean") << "True" << 8 << 16000 * MB << 1;

    // With "0" the rows fit one converter per 400 MB of available memory, held to the processor
    // count and never below one: 1300 MB gives 3, exactly 800 MB gives 2, one byte less gives 1,
    // and 100 MB or none still gives 1.
    QTest::newRow("0: processors, memory to spare") << "0" << 2 << 8000 * MB << 2;
    QTest::newRow("0: eight processors") << "0" << 8 << 8000 * MB << 8;
    QTest::newRow("0: memory caps") << "0" << 8 << 1300 * MB << 3;
    QTest::newRow("0: exactly two converters' worth") << "0" << 8 << 800 * MB << 2;
    QTest::newRow("0: just under two") << "0" << 8 << 800 * MB - 1 << 1;
    QTest::newRow("0: too little memory still runs one") << "0" << 4 << 100 * MB << 1;
    QTest::newRow("0: no memory at all") << "0" << 4 << qint64(0) << 1;
    // When the memory is unknown only the processors count; with zero processors the result is
    // still one.
    QTest::newRow("0: memory unknown") << "0" << 4 << qint64(-1) << 4;
    QTest::newRow("0: processors unknown") << "0" << 0 << 8000 * MB << 1;
}

void TestJobs::slots()
{
    QFETCH(QString, setting);
    QFETCH(int, processors);
    QFETCH(qint64, available);
    QFETCH(int, expected);
    Jobs::Machine machine;
    machine.processors = processors;
    // A negative column value leaves availableBytes unset, which is how a Machine says the memory
    // is unknown.
    if (available >= 0)
        machine.availableBytes = available;
    QCOMPARE(Jobs::Slots(setting, machine), expected);
}

void TestJobs::memAvailable_data()
{
    QTest::addColumn<QByteArray>("meminfo");
    QTest::addColumn<qint64>("expected"); // -1: none
    // The value comes from the MemAvailable line, in kB, scaled by 1024: 23525100 kB becomes
    // 24089702400 bytes.
    QTest::newRow("kernel text") << QByteArray("MemTotal:       24684312 kB\n"
                                               "MemFree:        22744944 kB\n"
                                               "MemAvailable:   23525100 kB\n"
                                               "Buffers:           89004 kB\n")
                                 << 23525100LL * 1024;
    QTest::newRow("last line, no newline")
        << QByteArray("MemTotal: 10 kB\nMemAvailable: 5 kB") << 5LL * 1024;
    // No MemAvailable line, a value that is not a number, or empty text all give no value.
    QTest::newRow("old kernel without it")
        << QByteArray("MemTotal: 10 kB\nMemFree: 5 kB\n") << -1LL;
    QTest::newRow("garbled") << QByteArray("MemAvailable: lots kB\n") << -1LL;
    QTest::newRow("empty") << QByteArray() << -1LL;
}

void TestJobs::memAvailable()
{
    QFETCH(QByteArray, meminfo);
    QFETCH(qint64, expected);
    const std::optional<qint64> found = Jobs::MemAvailable(meminfo);
    QCOMPARE(found.value_or(-1), expected);
}

void TestJobs::storedSetting_data()
{
    QTest::addColumn<bool>("stored");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("expected"); // 0: as many as this machine takes
    // Absent, empty and bad stored text all read as one slot. A stored "0" is compared with what
    // this machine takes, so the row holds on any host.
    QTest::newRow("absent") << false << QString() << 1;
    QTest::newRow("empty") << true << QString() << 1;
    QTest::newRow("3") << true << QStringLiteral("3") << 3;
    QTest::newRow("0") << true << QStringLiteral("0") << 0;
    QTest::newRow("bad") << true << QStringLiteral("fast") << 1;
}

void TestJobs::storedSetting()
{
    QFETCH(bool, stored);
    QFETCH(QString, text);
    QFETCH(int, expected);
    // Each row starts from fresh settings, so an earlier row's stored value can't carry over.
    TestSupport::FreshStart();
    if (stored)
        Settings::SaveSetting(SettingsKey::Jobs, text);
    QCOMPARE(Jobs::FromSettings(),
             expected == 0 ? Jobs::MachineSlots(Jobs::Machine::Now()) : expected);
}

void TestJobs::unreadableStoreCountsAsOne()
{
    TestSupport::FreshStart();
    // A folder where the settings file belongs can't be read, whoever runs the test.
    const QString file = qEnvironmentVariable("XDG_CONFIG_HOME") +
                         QStringLiteral("/Brindlewick/Tavrel Converter.ini");
    // Any settings file already there is removed so that a folder can be made in its place.
    QFile::remove(file);
    QVERIFY(QDir().mkpath(file));
    // Reading the setting directly throws, yet FromSettings must absorb that failure and give one
    // slot.
    QVERIFY_THROWS_EXCEPTION(RuntimeError, Settings::GetSetting(SettingsKey::Jobs, QString()));
    const int slots = Jobs::FromSettings();
    // The folder is removed before the comparison, because a failing QCOMPARE returns early and
    // would leave it behind.
    QDir(file).removeRecursively();
    QCOMPARE(slots, 1);
}

void TestJobs::thisMachine()
{
    // The real machine: at least one, never more than its processors.
    const Jobs::Machine machine = Jobs::Machine::Now();
    // On the real host Now() must report at least one processor and positive free memory, and the
    // slots for "0" must stay between 1 and the processor count.
    QVERIFY(machine.processors >= 1);
    QVERIFY(machine.availableBytes.has_value());
    QVERIFY(*machine.availableBytes > 0);
    const int slots = Jobs::MachineSlots(machine);
    QVERIFY(slots >= 1);
    QVERIFY(slots <= machine.processors);
}

QTEST_MAIN(TestJobs)
#include "tst_jobsettings.moc"
