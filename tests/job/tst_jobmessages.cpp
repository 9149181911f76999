/*
 * Tests JobMessages, a framing where every field ends in a NUL byte. Encode writes the fields. A
 * Decoder takes bytes in chunks of any size through feed and hands out only complete messages
 * through next, with hasPartial reporting leftover bytes of an unfinished message. The tests build
 * a Decoder with 3 for three-field messages and with 0 for Records. A Record is a list of
 * name=value fields closed by an empty field, built with add and queried with has, value and
 * values.
 */
#include "job/JobMessages.h"

#include <QtTest>

using Message = QList<QByteArray>;

class TestJobMessages : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void encodeEndsEachField();
    void decode_data();
    void decode();
    void byteByByte();
    void records_data();
    void records();
    void recordValues();
};

namespace
{

// The bytes of a literal, its inner NULs too.
template <std::size_t N> QByteArray Bytes(const char (&text)[N])
{
    // N counts the literal's closing NUL, so N - 1 keeps every byte before it, inner NULs
    // included. A plain const char* constructor would stop at the first NUL.
    return QByteArray(text, N - 1);
}

// Converts a decoded message into the QList form the data rows are written in.
Message ToMessage(const std::vector<std::string>& fields)
{
    Message message;
    for (const std::string& field : fields)
        message << QByteArray::fromStdString(field);
    return message;
}

} // namespace

void TestJobMessages::encodeEndsEachField()
{
    // Each field ends in its own NUL, so the empty last field is just a NUL, and the message ends
    // in two NULs in a row.
    QCOMPARE(JobMessages::Encode({"converted", "0", ""}), Bytes("converted\0"
                                                                "0\0\0")
                                                              .toStdString());
    // No fields give no bytes at all, not even a lone NUL.
    QCOMPARE(JobMessages::Encode({}), std::string());
}

void TestJobMessages::decode_data()
{
    QTest::addColumn<QList<QByteArray>>("reads");
    QTest::addColumn<QList<Message>>("expected");
    QTest::addColumn<bool>("partialLeft");

    // Each is one whole three-field message, ending on the third field's NUL.
    const QByteArray one = Bytes("/run/job-1\0/books/a.mobi\0/out/a.pdf\0");
    const QByteArray two = Bytes("/run/job-2\0/books/b.mobi\0/out/b.pdf\0");
    const Message first{"/run/job-1", "/books/a.mobi", "/out/a.pdf"};
    const Message second{"/run/job-2", "/books/b.mobi", "/out/b.pdf"};

    QTest::newRow("one message, one read")
        << QList<QByteArray>{one} << QList<Message>{first} << false;
    // "/run/job-1" is 10 bytes with its NUL at index 10. left(5) stops inside that field, and
    // mid(5, 6) ends exactly on the NUL.
    QTest::newRow("split inside a field and at a field's end")
        << QList<QByteArray>{one.left(5), one.mid(5, 6), one.mid(11)} << QList<Message>{first}
        << false;
    QTest::newRow("several in one read")
        << QList<QByteArray>{one + two + one} << QList<Message>{first, second, first} << false;
    // Of the second message, 11 bytes make its first field, so left(20) stops nine bytes into its
    // second field.
    QTest::newRow("the second split across reads")
        << QList<QByteArray>{one + two.left(20), two.mid(20)} << QList<Message>{first, second}
        << false;
    // Newlines are ordinary bytes here; only NUL ends a field.
    QTest::newRow("a field holding newlines")
        << QList<QByteArray>{Bytes("/run/j\0/books/a\nb.mobi\0/out/\n.pdf\0")}
        << QList<Message>{{"/run/j", "/books/a\nb.mobi", "/out/\n.pdf"}} << false;
    QTest::newRow("empty fields") << QList<QByteArray>{Bytes("output\0"
                                                             "0\0\0")}
                                  << QList<Message>{{"output", "0", ""}} << false;
    // The second message's first two fields take 25 bytes, so 26 adds one byte of the third. Only
    // the first message comes out, and hasPartial stays true.
    QTest::newRow("a message cut short at the end of the input")
        << QList<QByteArray>{one + two.left(26)} << QList<Message>{first} << true;
    // Bytes with no NUL at all produce no message but still count as a partial one.
    QTest::newRow("fields without their NUL")
        << QList<QByteArray>{QByteArray("abc")} << QList<Message>{} << true;
    QTest::newRow("nothing") << QList<QByteArray>{} << QList<Message>{} << false;
}

void TestJobMessages::decode()
{
    QFETCH(QList<QByteArray>, reads);
    QFETCH(QList<Message>, expected);
    QFETCH(bool, partialLeft);

    // Messages are drained after every feed, so a read that completes a message hands it out at
    // once.
    JobMessages::Decoder decoder(3);
    QList<Message> got;
    std::vector<std::string> message;
    for (const QByteArray& read : reads) {
        decoder.feed(read.constData(), static_cast<std::size_t>(read.size()));
        while (decoder.next(message))
            got << ToMessage(message);
    }
    QCOMPARE(got, expected);
    QCOMPARE(decoder.hasPartial(), partialLeft);
    // Once everything is drained, next returns false again rather than repeating the last message.
    QVERIFY(!decoder.next(message));
}

void TestJobMessages::byteByByte()
{
    // What Encode writes, the decoder gives back whole only once its last byte is in.
    const std::vector<std::string> sent{"a\nb", "", "\xff\x01 c"};
    // The fields mix a newline, an empty field and bytes that are not text, so no byte other than
    // NUL may end a field.
    const std::string bytes = JobMessages::Encode(sent);
    JobMessages::Decoder decoder(3);
    std::vector<std::string> message;
    // Every byte but the last is fed alone. Even after the empty middle field's NUL completes two
    // fields, next must still refuse.
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
        decoder.feed(bytes.data() + i, 1);
        QVERIFY2(!decoder.next(message), qPrintable(QString::number(i)));
    }
    // The final NUL closes the third field and with it the message.
    decoder.feed(bytes.data() + bytes.size() - 1, 1);
    QVERIFY(decoder.next(message));
    QCOMPARE(ToMessage(message), ToMessage(sent));
    QVERIFY(!decoder.hasPartial());
}

void TestJobMessages::records_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("fields"); // "name=value", in order
    QTest::addColumn<bool>("partialLeft");

    // A value is everything after the first '=', so "output=/r/x=y.pdf" keeps "/r/x=y.pdf". The
    // empty field after the last NUL ends the record.
    QTest::newRow("named fields, an empty one ends the record")
        << Bytes("book=/b/a.mobi\0output=/r/x=y.pdf\0\0")
        << QStringList{QStringLiteral("book=/b/a.mobi"), QStringLiteral("output=/r/x=y.pdf")}
        << false;
    QTest::newRow("a name more than once, in order")
        << Bytes("option=--paper-size\0option=a4\0\0")
        << QStringList{QStringLiteral("option=--paper-size"), QStringLiteral("option=a4")} << false;
    // A field with no '=' reads as that name with an empty value, the same as "held=".
    QTest::newRow("an empty value and a field without =")
        << Bytes("held=\0odd\0\0") << QStringList{QStringLiteral("held="), QStringLiteral("odd=")}
        << false;
    // A lone NUL is the ending empty field straight away: a complete record with no fields.
    QTest::newRow("an empty record") << Bytes("\0") << QStringList{} << false;
    // Without the closing empty field, the record stays partial.
    QTest::newRow("not ended yet") << Bytes("book=/b/a.mobi\0") << QStringList{} << true;
}

void TestJobMessages::records()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, fields);
    QFETCH(bool, partialLeft);

    JobMessages::Record expected;
    for (const QString& field : fields)
        expected.add(field.section(QLatin1Char('='), 0, 0).toStdString(),
                     field.section(QLatin1Char('='), 1).toStdString());
    // Byte by byte: whole only once its last byte is in.
    JobMessages::Decoder decoder(0);
    JobMessages::Record record;
    bool whole = false;
    // whole is checked before every byte, so a record handed out before its last byte fails the
    // row.
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        QVERIFY(!whole);
        decoder.feed(bytes.constData() + i, 1);
        whole = decoder.next(record);
    }
    QCOMPARE(whole, !partialLeft);
    QCOMPARE(decoder.hasPartial(), partialLeft);
    if (!whole)
        return;
    QVERIFY(record == expected);
    // What encode writes reads back the same.
    decoder.feed(expected.encode());
    // The same decoder is reused after the byte-by-byte pass, so this also shows that nothing from
    // that pass lingers in it.
    QVERIFY(decoder.next(record));
    QVERIFY(record == expected);
}

// value gives the first of a repeated name and values gives all of them in order. An absent name
// reads as an empty string rather than failing.
void TestJobMessages::recordValues()
{
    JobMessages::Record record;
    record.add("book", "/b/a.mobi");
    record.add("option", "--paper-size");
    record.add("option", "a4");
    QVERIFY(record.has("book"));
    QVERIFY(!record.has("held"));
    QCOMPARE(record.value("option"), std::string("--paper-size"));
    QCOMPARE(record.value("held"), std::string());
    QCOMPARE(record.values("option"), (std::vector<std::string>{"--paper-size", "a4"}));
}

QTEST_GUILESS_MAIN(TestJobMessages)
#include "tst_jobmessages.moc"
