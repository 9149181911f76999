/*
 * Tests JobRequests, which sits on top of JobMessages. ParseNumber and ParseArguments read the
 * command line strictly. ToRecord and FromRecord carry a Request and its PDF options through a
 * Record, and FromRecord refuses a record that lacks required fields or holds unreadable values,
 * explaining why. Requests reads records from a descriptor until the writer closes it or the stop
 * flag is set, calling an optional waiting callback while nothing comes. Tell writes three-field
 * answers. The reading tests write into one end of a Pipe with WriteAll and read from the other
 * end.
 */
#include "job/JobMessages.h"
#include "job/JobRequests.h"
#include "job/WriteAll.h"

#include <QtTest>
#include <unistd.h>

class TestJobRequests : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void parseNumber_data();
    void parseNumber();
    void arguments_data();
    void arguments();
    void requestsComeWholeWhateverTheReads();
    void requestRoundTrip_data();
    void requestRoundTrip();
    void badRequests_data();
    void badRequests();
    void endAndStop();
    void waitingIsCalledWhileNothingComes();
    void answersAreMessages();
};

namespace
{

// A pipe whose ends close with the test.
struct Pipe {
    // Without both ends no test here can run, so a failed pipe ends the run.
    Pipe()
    {
        if (::pipe(fds) != 0)
            qFatal("no pipe");
    }
    // Closes whichever write end is still open, then the read end.
    ~Pipe()
    {
        closeWrite();
        ::close(fds[0]);
    }
    // Setting fds[1] to -1 makes any later call, and the destructor, skip the close. Tests call it
    // to give the reader end-of-file.
    void closeWrite()
    {
        if (fds[1] >= 0)
            ::close(fds[1]);
        fds[1] = -1;
    }
    // fds[0] is the read end and fds[1] the write end, as pipe() fills them.
    int fds[2] = {-1, -1};
};

} // namespace

void TestJobRequests::parseNumber_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<qulonglong>("value");
    QTest::newRow("zero") << QByteArray("0") << true << qulonglong(0);
    QTest::newRow("device") << QByteArray("66306") << true << qulonglong(66306);
    // The largest value an unsigned long long holds is accepted.
    QTest::newRow("largest") << QByteArray("18446744073709551615") << true
                             << qulonglong(18446744073709551615ULL);
    // One above the largest 64-bit value must be refused rather than wrapped around to 0.
    QTest::newRow("too large") << QByteArray("18446744073709551616") << false << qulonglong(0);
    QTest::newRow("empty") << QByteArray("") << false << qulonglong(0);
    // Only bare decimal digits are accepted. Texts that strtoull would take, like "-1", "+1", " 1"
    // or "12ab", are all refused.
    QTest::newRow("minus") << QByteArray("-1") << false << qulonglong(0);
    QTest::newRow("plus") << QByteArray("+1") << false << qulonglong(0);
    QTest::newRow("space first") << QByteArray(" 1") << false << qulonglong(0);
    QTest::newRow("trailing letters") << QByteArray("12ab") << false << qulonglong(0);
}

void TestJobRequests::parseNumber()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, valid);
    QFETCH(qulonglong, value);
    unsigned long long parsed = 0;
    // parsed is compared only for valid rows; nothing is asserted about it after a failure.
    QCOMPARE(JobRequests::ParseNumber(text.constData(), parsed), valid);
    if (valid)
        QCOMPARE(qulonglong(parsed), value);
}

void TestJobRequests::arguments_data()
{
    QTest::addColumn<QStringList>("words");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<bool>("warm");
    QTest::addColumn<bool>("hidden");
    // Six words make a cold start: the program name, a lock word, the slot folder, then the
    // launcher's device, inode and path, in the order arguments checks them.
    const QStringList cold = {"tavrel-job", "3", "/run/slot", "2049", "1234", "/opt/launcher"};
    QTest::newRow("cold") << cold << true << false << false;
    // A warm start adds four words, ending with the worker's inode, the worker's path and the host
    // path. It also needs an eleventh word naming how it starts.
    const QStringList warm = cold + QStringList{"2049", "99", "/opt/worker.py", "/usr/bin/host"};
    QTest::newRow("warm, worker first") << (warm + QStringList{"first"}) << true << true << false;
    QTest::newRow("warm, hidden start") << (warm + QStringList{"hidden"}) << true << true << true;
    // Ten words are refused, and so is any last word but "first" or "hidden". Both the word count
    // and the start word decide.
    QTest::newRow("warm, no start") << warm << false << false << false;
    QTest::newRow("warm, unknown start")
        << (warm + QStringList{"later"}) << false << false << false;
    QTest::newRow("one word short") << cold.mid(0, 5) << false << false << false;
    // Seven words fall between the two accepted counts of 6 and 11.
    QTest::newRow("between cold and warm")
        << (cold + QStringList{"2049"}) << false << false << false;
    QStringList badInode = cold;
    badInode[4] = QStringLiteral("12x");
    QTest::newRow("inode not a number") << badInode << false << false << false;
    QStringList badLock = cold;
    // An empty lock word is refused even though the count is right.
    badLock[1] = QString();
    QTest::newRow("no lock") << badLock << false << false << false;
    // All eleven words are present but the worker's inode is "-", so the number check, not the
    // count, refuses it.
    QTest::newRow("worker inode not a number")
        << (cold + QStringList{"2049", "-", "/opt/worker.py", "/usr/bin/host", "first"}) << false
        << false << false;
}

void TestJobRequests::arguments()
{
    QFETCH(QStringList, words);
    QFETCH(bool, valid);
    QFETCH(bool, warm);
    QFETCH(bool, hidden);
    // The UTF-8 buffers get a vector of their own so the pointers taken into argv stay valid while
    // ParseArguments runs. argv ends in a null pointer as main's does, with argc given as the word
    // count.
    std::vector<QByteArray> bytes;
    for (const QString& word : words)
        bytes.push_back(word.toUtf8());
    std::vector<const char*> argv;
    for (const QByteArray& word : bytes)
        argv.push_back(word.constData());
    argv.push_back(nullptr);

    JobRequests::Arguments arguments;
    QCOMPARE(JobRequests::ParseArguments(int(words.size()), argv.data(), arguments), valid);
    if (!valid)
        return;
    QCOMPARE(arguments.slotFolder, std::string("/run/slot"));
    QCOMPARE(arguments.launcher.path, std::string("/opt/launcher"));
    QCOMPARE(qulonglong(arguments.launcher.device), qulonglong(2049));
    QCOMPARE(qulonglong(arguments.launcher.inode), qulonglong(1234));
    // A warm start is recognised by a non-empty worker path; in cold rows it stays empty.
    QCOMPARE(!arguments.worker.path.empty(), warm);
    if (warm) {
        QCOMPARE(arguments.worker.path, std::string("/opt/worker.py"));
        QCOMPARE(qulonglong(arguments.worker.inode), qulonglong(99));
        QCOMPARE(arguments.host, std::string("/usr/bin/host"));
    }
    QCOMPARE(arguments.hiddenStart, hidden);
}

void TestJobRequests::requestsComeWholeWhateverTheReads()
{
    Pipe pipe;
    // stop is the flag Requests checks, and 0 means no stop was asked. Being volatile
    // sig_atomic_t, it may be set from a signal handler.
    volatile std::sig_atomic_t stop = 0;
    JobRequests::Requests requests(pipe.fds[0], &stop);
    // This request carries a fourth path, the held folder; the second request has none.
    const std::string first =
        JobRequests::ToRecord({"/run/job-1", "/books/a\nb.mobi", "/out/a\nb.pdf", "/proc/7/fd/9"})
            .encode();
    const std::string second =
        JobRequests::ToRecord({"/run/job-2", "/books/c.mobi", "/out/c.pdf"}).encode();
    // The first in two writes cut inside a field, the second whole behind it.
    QVERIFY(WriteAll(pipe.fds[1], first.substr(0, 15)));
    // Both records are written before any next call, so next has to find where the first record
    // ends inside this second write and keep the rest for the following call.
    QVERIFY(WriteAll(pipe.fds[1], first.substr(15) + second));
    JobMessages::Record record;
    JobRequests::Request request;
    std::string problem;
    // next fills record only with a whole record. FromRecord then checks it, converts it, and on
    // failure puts its reason into problem.
    QCOMPARE(requests.next(record), JobRequests::Requests::Got::Request);
    QVERIFY(JobRequests::FromRecord(record, request, problem));
    QCOMPARE(request.jobFolder, std::string("/run/job-1"));
    QCOMPARE(request.input, std::string("/books/a\nb.mobi"));
    QCOMPARE(request.finalOutput, std::string("/out/a\nb.pdf"));
    QCOMPARE(request.heldFolder, std::string("/proc/7/fd/9"));
    QCOMPARE(requests.next(record), JobRequests::Requests::Got::Request);
    QVERIFY(JobRequests::FromRecord(record, request, problem));
    QCOMPARE(request.jobFolder, std::string("/run/job-2"));
    // The same Request object is reused, so an empty held folder shows FromRecord doesn't keep the
    // previous request's value.
    QCOMPARE(request.heldFolder, std::string());
}

void TestJobRequests::requestRoundTrip_data()
{
    QTest::addColumn<QString>("pageSize");
    QTest::addColumn<QString>("margins"); // "" for none
    QTest::addColumn<bool>("pageNumbers");

    QTest::newRow("nothing asked") << QString() << QString() << false;
    QTest::newRow("a named paper") << QStringLiteral("a4") << QString() << false;
    // "locale" is kept as a kind of its own. The paper it means is looked up only when the
    // converter's arguments are built.
    QTest::newRow("the locale's") << QStringLiteral("locale") << QString() << false;
    QTest::newRow("everything") << QStringLiteral("157x209.5") << QStringLiteral("2.5") << true;
    // A margin of "0" is different from no margin: zero is sent, while an empty text sends
    // nothing.
    QTest::newRow("no margins") << QStringLiteral("legal") << QStringLiteral("0") << false;
}

void TestJobRequests::requestRoundTrip()
{
    QFETCH(QString, pageSize);
    QFETCH(QString, margins);
    QFETCH(bool, pageNumbers);
    JobRequests::Request sent{"/run/job-1", "/books/a.mobi", "/out/a.pdf", "/proc/7/fd/9"};
    // Dereferenced without a check because every page size in the data parses; the empty text
    // gives the default kind.
    sent.pdf.pageSize = *PdfOption::ParsePageSize(pageSize.toStdString());
    if (!margins.isEmpty())
        sent.pdf.marginsMm = PdfOption::ParseMillimetres(margins.toStdString());
    sent.pdf.pageNumbers = pageNumbers;

    // Decoder(0) reads records, which is the form ToRecord(...).encode() produces.
    JobMessages::Decoder decoder(0);
    decoder.feed(JobRequests::ToRecord(sent).encode());
    JobMessages::Record record;
    QVERIFY(decoder.next(record));
    JobRequests::Request got;
    std::string problem;
    QVERIFY2(JobRequests::FromRecord(record, got, problem), problem.c_str());
    QCOMPARE(got.jobFolder, sent.jobFolder);
    QCOMPARE(got.input, sent.input);
    QCOMPARE(got.finalOutput, sent.finalOutput);
    QCOMPARE(got.heldFolder, sent.heldFolder);
    // The whole PDF options value is compared, so any field dropped or changed on the way fails
    // the row.
    QVERIFY(got.pdf == sent.pdf);
    // Only what was asked travels.
    QCOMPARE(record.has(JobProtocol::RequestField::PageSize), !pageSize.isEmpty());
    QCOMPARE(record.has(JobProtocol::RequestField::Margins), !margins.isEmpty());
    // Page numbers that are off leave the field out entirely rather than sending a false value.
    QCOMPARE(record.has(JobProtocol::RequestField::PageNumbers), pageNumbers);
}

void TestJobRequests::badRequests_data()
{
    QTest::addColumn<QStringList>("fields"); // "name=value"
    QTest::addColumn<QString>("problem");

    // These are the three fields a request needs. Each row drops one, empties one, or adds an
    // option that can't be read.
    const QStringList paths{QStringLiteral("job=/run/job-1"), QStringLiteral("book=/b/a.mobi"),
                            QStringLiteral("pdf=/out/a.pdf")};
    QTest::newRow("no book") << QStringList{paths[0], paths[2]}
                             << QStringLiteral("the request names no book");
    // An empty value counts as missing: "job=" gets the same kind of message as a record with no
    // book.
    QTest::newRow("an empty job folder") << QStringList{QStringLiteral("job="), paths[1], paths[2]}
                                         << QStringLiteral("the request names no job");
    // An unreadable option's text is quoted after the colon, so the message shows exactly what
    // arrived.
    QTest::newRow("a page size nobody knows")
        << (paths + QStringList{QStringLiteral("page-size=a9")})
        << QStringLiteral("the request's page size can't be read: a9");
    QTest::newRow("margins below nothing")
        << (paths + QStringList{QStringLiteral("margins=-1")})
        << QStringLiteral("the request's margins can't be read: -1");
}

void TestJobRequests::badRequests()
{
    QFETCH(QStringList, fields);
    QFETCH(QString, problem);
    JobMessages::Record record;
    // Each field is split at its first '=', the same way the decoder splits named fields.
    for (const QString& field : fields)
        record.add(field.section(QLatin1Char('='), 0, 0).toStdString(),
                   field.section(QLatin1Char('='), 1).toStdString());
    JobRequests::Request request;
    std::string why;
    QVERIFY(!JobRequests::FromRecord(record, request, why));
    QCOMPARE(QString::fromStdString(why), problem);
}

void TestJobRequests::endAndStop()
{
    {
        // The program closed its end: the requests end, a cut-off one is not handed out.
        Pipe pipe;
        volatile std::sig_atomic_t stop = 0;
        JobRequests::Requests requests(pipe.fds[0], &stop);
        // The 34 bytes are two fields with their NULs (15 + 19) but not the empty field that ends
        // a record, so the record is unfinished.
        QVERIFY(WriteAll(pipe.fds[1], std::string("job=/run/job-1\0book=/books/a.mobi\0", 34)));
        pipe.closeWrite();
        JobMessages::Record request;
        // Closing the writer gives End; the cut-off record is dropped, not handed out.
        QCOMPARE(requests.next(request), JobRequests::Requests::Got::End);
    }
    {
        // A stop that came while nothing was asked ends the wait at once.
        Pipe pipe;
        // The write end stays open and nothing is ever written, so next must return Stop from the
        // flag instead of blocking on a read that would never finish.
        volatile std::sig_atomic_t stop = SIGTERM;
        JobRequests::Requests requests(pipe.fds[0], &stop);
        JobMessages::Record request;
        QCOMPARE(requests.next(request), JobRequests::Requests::Got::Stop);
    }
}

void TestJobRequests::waitingIsCalledWhileNothingComes()
{
    // The supervisor watches its warm converter between books through it.
    Pipe pipe;
    volatile std::sig_atomic_t stop = 0;
    JobRequests::Requests requests(pipe.fds[0], &stop);
    int calls = 0;
    JobMessages::Record request;
    // The callback runs while next waits with no data. On its second call it sets stop, so next
    // returns Stop, and calls equal to 2 shows it ran exactly twice.
    QCOMPARE(requests.next(request,
                           [&] {
                               if (++calls == 2)
                                   stop = SIGTERM;
                           }),
             JobRequests::Requests::Got::Stop);
    QCOMPARE(calls, 2);
}

void TestJobRequests::answersAreMessages()
{
    Pipe pipe;
    // An answer has three fields: a kind, a number sent as decimal text, and a text that may hold
    // newlines.
    JobRequests::Tell(pipe.fds[1], {JobProtocol::NoOutput, 28, "no space\nleft"});
    // A default answer goes out as Converted with "0" and an empty text.
    JobRequests::Tell(pipe.fds[1], {});
    // Closing the write end lets the read loop stop at end-of-file instead of blocking.
    pipe.closeWrite();
    std::string bytes;
    char buffer[256];
    ssize_t got = 0;
    while ((got = ::read(pipe.fds[0], buffer, sizeof buffer)) > 0)
        bytes.append(buffer, std::size_t(got));
    // Each answer has three fields, hence Decoder(3).
    JobMessages::Decoder decoder(3);
    decoder.feed(bytes);
    std::vector<std::string> answer;
    QVERIFY(decoder.next(answer));
    QCOMPARE(answer, (std::vector<std::string>{JobProtocol::NoOutput, "28", "no space\nleft"}));
    QVERIFY(decoder.next(answer));
    QCOMPARE(answer, (std::vector<std::string>{JobProtocol::Converted, "0", ""}));
    QVERIFY(!decoder.hasPartial());
}

QTEST_APPLESS_MAIN(TestJobRequests)
#include "tst_jobrequests.moc"
