/*
 * Tests the PDF options of a job. PdfOption parses and prints page sizes and margins, maps a
 * paper's whole millimetres to a name, reads the paper from the locale, and turns options into the
 * converter's command-line words. PdfSettings reads and saves those options through Settings and
 * names any stored value it can't read. Several tests parse a text, print it back and compare. The
 * locale and settings tests change process-wide state: environment variables are restored by
 * Environment, and each settings test begins with TestSupport::FreshStart.
 */
#include "ConvertTestSupport.h"
#include "TestSupport.h"
#include "base/Settings.h"
#include "convert/PdfSettings.h"
#include "job/PdfOptions.h"

#include <QtTest>

using Kind = PdfOptions::PageSize::Kind;

class TestPdfOptions : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void parsePageSize_data();
    void parsePageSize();
    void parseMillimetres_data();
    void parseMillimetres();
    void fromPaper_data();
    void fromPaper();
    void calibreArguments_data();
    void calibreArguments();
    void localePaper_data();
    void localePaper();
    void storedSettings_data();
    void storedSettings();
    void savedSettingsReadBack();
};

namespace
{

// Turns the converter's argument words into a QStringList so they can be compared with the data
// column.
QStringList Texts(const std::vector<std::string>& words)
{
    QStringList texts;
    for (const std::string& word : words)
        texts << QString::fromStdString(word);
    return texts;
}

// Sets an environment variable for one test row; unset when value is null.
class Environment
{
public:
    // Whether the variable was set, and its old value, are saved before any change, so the
    // destructor can tell an unset variable from an empty one. A null value unsets the variable.
    Environment(const char* name, const QByteArray& value)
        : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name))
    {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    // Runs on scope exit, so a row that fails a QCOMPARE still leaves the environment as it found
    // it.
    ~Environment()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }
    // A copy would restore the variable a second time, so copying is forbidden.
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;

private:
    // Only the pointer is kept, so the name must outlive the object, as the string literals used
    // here do.
    const char* m_name;
    bool m_had;
    QByteArray m_old;
};

} // namespace

void TestPdfOptions::parsePageSize_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("name");
    QTest::addColumn<double>("width");
    QTest::addColumn<double>("height");
    QTest::addColumn<QString>("readBack"); // PageSizeText of the value

    // Builds only the valid rows; the invalid rows further down fill the remaining columns with
    // zeros and empty text.
    const auto ok = [](const char* row, const QString& text, Kind kind, const QString& name,
                       double width, double height, const QString& readBack) {
        QTest::newRow(row) << text << true << int(kind) << name << width << height << readBack;
    };
    // Empty text is valid and means the default kind, with no name and no size; it prints back as
    // empty.
    ok("empty: calibre's own", QString(), Kind::Default, {}, 0, 0, {});
    ok("a4", QStringLiteral("a4"), Kind::Named, QStringLiteral("a4"), 0, 0, QStringLiteral("a4"));
    ok("a0", QStringLiteral("a0"), Kind::Named, QStringLiteral("a0"), 0, 0, QStringLiteral("a0"));
    ok("b6", QStringLiteral("b6"), Kind::Named, QStringLiteral("b6"), 0, 0, QStringLiteral("b6"));
    ok("letter", QStringLiteral("letter"), Kind::Named, QStringLiteral("letter"), 0, 0,
       QStringLiteral("letter"));
    // Names are matched regardless of case and stored in lowercase, so "Legal" reads back as
    // "legal".
    ok("Legal, capitals", QStringLiteral("Legal"), Kind::Named, QStringLiteral("legal"), 0, 0,
       QStringLiteral("legal"));
    ok("A5, capitals", QStringLiteral("A5"), Kind::Named, QStringLiteral("a5"), 0, 0,
       QStringLiteral("a5"));
    // "locale" in any case is a kind of its own rather than a paper name.
    ok("locale", QStringLiteral("locale"), Kind::Locale, {}, 0, 0, QStringLiteral("locale"));
    ok("LOCALE", QStringLiteral("LOCALE"), Kind::Locale, {}, 0, 0, QStringLiteral("locale"));
    ok("custom", QStringLiteral("157x210"), Kind::Custom, {}, 157, 210, QStringLiteral("157x210"));
    // The separator may be x or X, and it prints back as a lowercase x.
    ok("custom, a capital X", QStringLiteral("157X210"), Kind::Custom, {}, 157, 210,
       QStringLiteral("157x210"));
    // Fractions print back with just their own digits: 90.5 and 122.25 gain no padding.
    ok("custom with fractions", QStringLiteral("90.5x122.25"), Kind::Custom, {}, 90.5, 122.25,
       QStringLiteral("90.5x122.25"));
    // 2000 by 2000 is accepted, while a height of 2001 is among the refused rows.
    ok("custom, the largest", QStringLiteral("2000x2000"), Kind::Custom, {}, 2000, 2000,
       QStringLiteral("2000x2000"));

    // Every text here must be refused. The list covers names the parser doesn't know, such as a7
    // or tabloid, sizes with a side missing or a third side, and zero, signed or spaced numbers.
    // It also covers exponents, inf and nan, commas, dots without digits on both sides, and a side
    // above 2000.
    for (const char* bad : {"a7",
                            "b7",
                            "c4",
                            "a",
                            "letters",
                            "tabloid",
                            "x",
                            "157x",
                            "x210",
                            "157x210x3",
                            "0x210",
                            "157x0",
                            "-157x210",
                            "157x-210",
                            "+157x210",
                            "157 x 210",
                            " a4",
                            "a4 ",
                            "157x2001",
                            "1e3x210",
                            "infxinf",
                            "nanx210",
                            "157,5x210",
                            "157.x210",
                            ".5x210",
                            "1.2.3x210",
                            "157\xc3\x97"
                            "210",
                            "0x10x20"})
        QTest::newRow(bad) << QString::fromUtf8(bad) << false << 0 << QString() << 0.0 << 0.0
                           << QString();
}

void TestPdfOptions::parsePageSize()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    // An empty optional means the text was refused.
    const auto size = PdfOption::ParsePageSize(text.toStdString());
    QCOMPARE(size.has_value(), valid);
    if (!valid)
        return;
    QFETCH(int, kind);
    QFETCH(QString, name);
    QFETCH(double, width);
    QFETCH(double, height);
    QFETCH(QString, readBack);
    QCOMPARE(int(size->kind), kind);
    QCOMPARE(QString::fromStdString(size->name), name);
    QCOMPARE(size->widthMm, width);
    QCOMPARE(size->heightMm, height);
    QCOMPARE(QString::fromStdString(PdfOption::PageSizeText(*size)), readBack);
    // For each valid row, parsing the printed text must give back an equal value, so printing
    // loses nothing the parser reads.
    QVERIFY(PdfOption::ParsePageSize(readBack.toStdString()) == size);
}

void TestPdfOptions::parseMillimetres_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("readBack");

    QTest::newRow("0") << QStringLiteral("0") << true << 0.0 << QStringLiteral("0");
    QTest::newRow("5") << QStringLiteral("5") << true << 5.0 << QStringLiteral("5");
    QTest::newRow("2.5") << QStringLiteral("2.5") << true << 2.5 << QStringLiteral("2.5");
    // Leading zeros are accepted and dropped on printing: "007" reads as 7 and prints as "7".
    QTest::newRow("leading zeros") << QStringLiteral("007") << true << 7.0 << QStringLiteral("7");
    QTest::newRow("2000") << QStringLiteral("2000") << true << 2000.0 << QStringLiteral("2000");
    // These are all refused: empty text, signs, values over 2000, exponents, inf, nan, spaces,
    // units, commas, dots without digits on both sides, two dots, "0x10" and a huge number. The
    // empty text gets the row name "empty", since a row needs a name.
    for (const char* bad : {"", "-1", "+1", "2000.5", "1e2", "inf", "nan", " 5", "5 ", "5mm", "2,5",
                            ".5", "5.", "1.2.3", "0x10", "99999999999999999999999"})
        QTest::newRow(*bad ? bad : "empty")
            << QString::fromLatin1(bad) << false << 0.0 << QString();
}

void TestPdfOptions::parseMillimetres()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(double, value);
    QFETCH(QString, readBack);
    const auto parsed = PdfOption::ParseMillimetres(text.toStdString());
    QCOMPARE(parsed.has_value(), valid);
    if (!valid)
        return;
    QCOMPARE(*parsed, value);
    QCOMPARE(QString::fromStdString(PdfOption::MillimetresText(*parsed)), readBack);
}

void TestPdfOptions::fromPaper_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<QString>("size");

    // FromPaper takes whole millimetres, and exact A4 gives the name a4.
    QTest::newRow("A4 (de_DE, en_GB, C)") << 210 << 297 << QStringLiteral("a4");
    // 216 by 279 whole millimetres is taken as letter.
    QTest::newRow("Letter (en_US, en_CA)") << 216 << 279 << QStringLiteral("letter");
    // Any other size becomes a custom one, printed as width x height.
    QTest::newRow("anything else") << 216 << 356 << QStringLiteral("216x356");
    // Orientation counts: A4 turned on its side is the custom size 297x210, not a4.
    QTest::newRow("A4 turned") << 297 << 210 << QStringLiteral("297x210");
}

void TestPdfOptions::fromPaper()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(QString, size);
    QCOMPARE(QString::fromStdString(PdfOption::PageSizeText(PdfOption::FromPaper(width, height))),
             size);
}

void TestPdfOptions::calibreArguments_data()
{
    QTest::addColumn<QString>("pageSize");
    QTest::addColumn<QString>("margins"); // "" for none
    QTest::addColumn<bool>("pageNumbers");
    QTest::addColumn<QString>("localePaper"); // what LC_PAPER gives; "" for nothing
    QTest::addColumn<QStringList>("arguments");

    const QStringList zeroBody{QStringLiteral("--margin-left"), QStringLiteral("0")};
    // With nothing asked, no option is passed even though the locale would give a4; the locale
    // matters only for the "locale" kind.
    QTest::newRow("nothing asked: no option at all")
        << QString() << QString() << false << QStringLiteral("a4") << QStringList{};
    QTest::newRow("a named paper")
        << QStringLiteral("a4") << QString() << false << QString()
        << QStringList{QStringLiteral("--paper-size"), QStringLiteral("a4")};
    QTest::newRow("letter asked for is still said")
        << QStringLiteral("letter") << QString() << false << QString()
        << QStringList{QStringLiteral("--paper-size"), QStringLiteral("letter")};
    // A custom size goes out as --custom-size with --unit millimeter, so 157x209.5 passes
    // unchanged.
    QTest::newRow("a custom size in millimetres")
        << QStringLiteral("157x209.5") << QString() << false << QString()
        << QStringList{QStringLiteral("--custom-size"), QStringLiteral("157x209.5"),
                       QStringLiteral("--unit"), QStringLiteral("millimeter")};
    QTest::newRow("the locale's A4")
        << QStringLiteral("locale") << QString() << false << QStringLiteral("a4")
        << QStringList{QStringLiteral("--paper-size"), QStringLiteral("a4")};
    QTest::newRow("the locale's own size")
        << QStringLiteral("locale") << QString() << false << QStringLiteral("216x356")
        << QStringList{QStringLiteral("--custom-size"), QStringLiteral("216x356"),
                       QStringLiteral("--unit"), QStringLiteral("millimeter")};
    // When the locale gives nothing, "locale" adds no option, leaving the converter's own default.
    QTest::newRow("a locale that says nothing: calibre's own")
        << QStringLiteral("locale") << QString() << false << QString() << QStringList{};
    // The sides come in the order left, top, right, bottom. Each gets its page margin in points,
    // followed by its --margin- option set to 0.
    QStringList margins;
    for (const char* side : {"left", "top", "right", "bottom"})
        margins << QStringLiteral("--pdf-page-margin-") + QLatin1String(side)
                << QStringLiteral("72") << QStringLiteral("--margin-") + QLatin1String(side)
                << QStringLiteral("0");
    // 25.4 mm is one inch, which is 72 points, so each page margin is 72 while each inner margin
    // is 0.
    QTest::newRow("margins in points, calibre's inner margin none")
        << QString() << QStringLiteral("25.4") << false << QString() << margins;
    // none copies those words and zeroes every fourth word from index 1, which are the point
    // values. Zero margins therefore still send all eight options.
    QStringList none = margins;
    for (int i = 1; i < none.size(); i += 4)
        none[i] = QStringLiteral("0");
    QTest::newRow("no margins") << QString() << QStringLiteral("0") << false << QString() << none;
    QTest::newRow("page numbers") << QString() << QString() << true << QString()
                                  << QStringList{QStringLiteral("--pdf-page-numbers")};
    // The order of the words is the paper first, then the margins, then page numbers.
    QTest::newRow("everything") << QStringLiteral("a5") << QStringLiteral("25.4") << true
                                << QString()
                                << (QStringList{QStringLiteral("--paper-size"),
                                                QStringLiteral("a5")} +
                                    margins + QStringList{QStringLiteral("--pdf-page-numbers")});
}

void TestPdfOptions::calibreArguments()
{
    QFETCH(QString, pageSize);
    QFETCH(QString, margins);
    QFETCH(bool, pageNumbers);
    QFETCH(QString, localePaper);
    QFETCH(QStringList, arguments);
    PdfOptions options;
    options.pageSize = *PdfOption::ParsePageSize(pageSize.toStdString());
    if (!margins.isEmpty())
        options.marginsMm = PdfOption::ParseMillimetres(margins.toStdString());
    options.pageNumbers = pageNumbers;
    // The locale's paper is passed in explicitly, so these rows don't depend on the environment.
    std::optional<PdfOptions::PageSize> paper;
    if (!localePaper.isEmpty())
        paper = PdfOption::ParsePageSize(localePaper.toStdString());
    QCOMPARE(Texts(PdfOption::CalibreArguments(options, paper)), arguments);
}

void TestPdfOptions::localePaper_data()
{
    QTest::addColumn<QByteArray>("lcAll");
    QTest::addColumn<QByteArray>("lcPaper");
    QTest::addColumn<QByteArray>("lang");
    QTest::addColumn<QString>("size"); // "" for nothing

    // A null QByteArray, which Environment takes as a request to unset the variable.
    const QByteArray unset;
    QTest::newRow("German paper") << unset << QByteArray("de_DE.UTF-8") << unset
                                  << QStringLiteral("a4");
    QTest::newRow("American paper")
        << unset << QByteArray("en_US.UTF-8") << unset << QStringLiteral("letter");
    // With LC_PAPER unset, the paper comes from LANG.
    QTest::newRow("from LANG") << unset << unset << QByteArray("de_DE.UTF-8")
                               << QStringLiteral("a4");
    // LC_ALL wins over LC_PAPER.
    QTest::newRow("LC_ALL first") << QByteArray("en_US.UTF-8") << QByteArray("de_DE.UTF-8") << unset
                                  << QStringLiteral("letter");
    // No locale, C, POSIX or a locale that isn't installed all give no paper.
    QTest::newRow("no locale at all") << unset << unset << unset << QString();
    QTest::newRow("the C locale") << unset << QByteArray("C.UTF-8") << unset << QString();
    QTest::newRow("POSIX") << unset << QByteArray("POSIX") << unset << QString();
    QTest::newRow("not installed") << unset << QByteArray("xx_YY.UTF-8") << unset << QString();
}

void TestPdfOptions::localePaper()
{
    QFETCH(QByteArray, lcAll);
    QFETCH(QByteArray, lcPaper);
    QFETCH(QByteArray, lang);
    QFETCH(QString, size);
    // The expected papers come from these two locales, so the test is skipped when either is
    // missing rather than failing.
    for (const char* name : {"de_DE.UTF-8", "en_US.UTF-8"}) {
        if (!ConvertTest::LocaleInstalled(name))
            QSKIP(
                qPrintable(QStringLiteral("the locale %1 is not installed (scripts/install-deps.sh "
                                          "makes it)")
                               .arg(QLatin1String(name))));
    }
    // All three variables are set or unset for every row, so nothing from the test's own
    // environment leaks into the lookup.
    const Environment all("LC_ALL", lcAll);
    const Environment paper("LC_PAPER", lcPaper);
    const Environment language("LANG", lang);
    const auto found = PdfOption::LocalePaper();
    // No paper compares as an empty text.
    QCOMPARE(found ? QString::fromStdString(PdfOption::PageSizeText(*found)) : QString(), size);

    // "locale" gives calibre what the locale says.
    PdfOptions options;
    // For the Locale kind, the one-argument CalibreArguments must give the same words as passing
    // the paper LocalePaper found.
    options.pageSize.kind = Kind::Locale;
    QCOMPARE(Texts(PdfOption::CalibreArguments(options)),
             Texts(PdfOption::CalibreArguments(options, found)));
}

void TestPdfOptions::storedSettings_data()
{
    QTest::addColumn<QStringList>("stored"); // PageSize, PageMargins, PageNumbers; null: absent
    QTest::addColumn<QString>("pageSize");
    QTest::addColumn<QString>("margins");
    QTest::addColumn<bool>("pageNumbers");
    QTest::addColumn<QStringList>("unreadable");

    QTest::newRow("nothing stored") << QStringList{QString(), QString(), QString()} << QString()
                                    << QString() << false << QStringList{};
    // Empty texts read the same as nothing stored: defaults and no complaint.
    QTest::newRow("empty texts") << QStringList{QLatin1String(""), QLatin1String(""),
                                                QLatin1String("")}
                                 << QString() << QString() << false << QStringList{};
    // Stored texts are read loosely: "A4" as a4 and "True" as on.
    QTest::newRow("all three") << QStringList{QStringLiteral("A4"), QStringLiteral("3.5"),
                                              QStringLiteral("True")}
                               << QStringLiteral("a4") << QStringLiteral("3.5") << true
                               << QStringList{};
    QTest::newRow("numbers off, a custom size")
        << QStringList{QStringLiteral("157x209"), QString(), QStringLiteral("False")}
        << QStringLiteral("157x209") << QString() << false << QStringList{};
    // "1" also turns page numbers on.
    QTest::newRow("page numbers as a number")
        << QStringList{QString(), QString(), QStringLiteral("1")} << QString() << QString() << true
        << QStringList{};
    // Each unreadable value falls back to its default and is listed as its quoted key followed by
    // its quoted value.
    QTest::newRow("values it can't read: calibre's own, each named")
        << QStringList{QStringLiteral("A9"), QStringLiteral("thin"), QStringLiteral("maybe")}
        << QString() << QString() << false
        << QStringList{QStringLiteral("\"PageSize\" (\"A9\")"),
                       QStringLiteral("\"PageMargins\" (\"thin\")"),
                       QStringLiteral("\"PageNumbers\" (\"maybe\")")};
    // A bad value affects only its own setting: the "-3" margins are dropped while letter and True
    // are kept.
    QTest::newRow("one bad value, the others kept")
        << QStringList{QStringLiteral("letter"), QStringLiteral("-3"), QStringLiteral("True")}
        << QStringLiteral("letter") << QString() << true
        << QStringList{QStringLiteral("\"PageMargins\" (\"-3\")")};
}

void TestPdfOptions::storedSettings()
{
    QFETCH(QStringList, stored);
    QFETCH(QString, pageSize);
    QFETCH(QString, margins);
    QFETCH(bool, pageNumbers);
    QFETCH(QStringList, unreadable);
    // The "nothing stored" row depends on this leaving no value from an earlier row.
    TestSupport::FreshStart();
    const QStringList keys{SettingsKey::PageSize, SettingsKey::PageMargins,
                           SettingsKey::PageNumbers};
    // A null entry means the key is never saved, while an empty text is saved as empty.
    for (int i = 0; i < keys.size(); ++i)
        if (!stored[i].isNull())
            Settings::SaveSetting(keys[i], stored[i]);
    const PdfSettings::Stored read = PdfSettings::Read();
    QCOMPARE(QString::fromStdString(PdfOption::PageSizeText(read.options.pageSize)), pageSize);
    QCOMPARE(read.options.marginsMm
                 ? QString::fromStdString(PdfOption::MillimetresText(*read.options.marginsMm))
                 : QString(),
             margins);
    QCOMPARE(read.options.pageNumbers, pageNumbers);
    // unreadable keeps the order PageSize, PageMargins, PageNumbers, as the rows list it.
    QCOMPARE(read.unreadable, unreadable);
}

void TestPdfOptions::savedSettingsReadBack()
{
    TestSupport::FreshStart();
    PdfOptions options;
    // Each of these values must be stored as a text the parsers read back to the same value.
    options.pageSize = {Kind::Custom, {}, 119, 158.5};
    options.marginsMm = 0;
    options.pageNumbers = true;
    PdfSettings::Save(options);
    QCOMPARE(Settings::GetSetting(SettingsKey::PageSize, QString()), QStringLiteral("119x158.5"));
    QCOMPARE(Settings::GetSetting(SettingsKey::PageMargins, QString()), QStringLiteral("0"));
    QCOMPARE(Settings::GetSetting(SettingsKey::PageNumbers, QString()), QStringLiteral("True"));
    QVERIFY(PdfSettings::Read().options == options);
    // Saving the defaults writes empty texts for size and margins and "False" for page numbers.
    PdfSettings::Save({});
    // The "absent" default doesn't come back, so the key is still stored, holding an empty text.
    QCOMPARE(Settings::GetSetting(SettingsKey::PageSize, QStringLiteral("absent")), QString());
    QCOMPARE(Settings::GetSetting(SettingsKey::PageMargins, QStringLiteral("absent")), QString());
    QCOMPARE(Settings::GetSetting(SettingsKey::PageNumbers, QString()), QStringLiteral("False"));
    // Reading the defaults back gives options that count as default.
    QVERIFY(PdfSettings::Read().options.isDefault());
}

QTEST_GUILESS_MAIN(TestPdfOptions)
#include "tst_pdfoptions.moc"
