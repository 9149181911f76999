// Converts the same eight small books once through "Start Converting" (offscreen, answers
// scripted) and once with a plain shell loop of ebook-convert, and prints the ratio. Also times
// the converter's deployment and its removal on their own.
//
//   bench_conversion [rounds]      (default 1; the rounds alternate the two ways)
#include "ScriptedDialogs.h"
#include "TestSupport.h"
#include "app/Form1.h"
#include "base/ErrorReport.h"
#include "convert/Deployment.h"
#include "filelist/FileListView.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QRadioButton>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace
{

constexpr int BookCount = 8;

QStringList MakeBooks(const QString& folder)
{
    // The project's test books, repeated up to eight.
    QDir source(QStringLiteral(TAVREL_BINARY_DIR "/testbooks"));
    const QStringList found = source.entryList({QStringLiteral("*.mobi")}, QDir::Files, QDir::Name);
    QStringList books;
    if (found.isEmpty())
        return books;
    for (int i = 0; i < BookCount; ++i) {
        const QString path = folder + QStringLiteral("/book%1.mobi").arg(i + 1);
        QFile::copy(source.filePath(found[i % found.size()]), path);
        books << path;
    }
    return books;
}

qint64 ShellLoop(const QStringList& books, const QString& out)
{
    QProcess shell;
    if (::geteuid() == 0) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
        shell.setProcessEnvironment(environment);
    }
    shell.setStandardOutputFile(QProcess::nullDevice());
    shell.setStandardErrorFile(QProcess::nullDevice());
    const QString script = QStringLiteral("out=$1; shift; for f in \"$@\"; do b=${f##*/}; "
                                          "ebook-convert \"$f\" \"$out/${b%.*}.pdf\"; done");
    QElapsedTimer clock;
    clock.start();
    shell.start(QStringLiteral("/bin/sh"),
                QStringList{QStringLiteral("-c"), script, QStringLiteral("sh"), out} + books);
    shell.waitForFinished(-1);
    return clock.elapsed();
}

qint64 ThroughProgram(Form1& form, ScriptedDialogs& dialogs, const QString& out)
{
    dialogs.shown.clear();
    TestSupport::Control<QRadioButton>(form, "Option1")->setChecked(true);
    TestSupport::Control<QLineEdit>(form, "Text1")->setText(out);
    QElapsedTimer clock;
    clock.start();
    form.PushButton2_Click();
    const qint64 elapsed = clock.elapsed();
    if (dialogs.messages() != QStringList{QStringLiteral("Done.")})
        std::fprintf(stderr, "unexpected: %s\n",
                     qPrintable(dialogs.messages().join(QLatin1Char('|'))));
    return elapsed;
}

double Median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0.0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;

    QTemporaryDir work;
    qputenv("TEMP", QFile::encodeName(work.filePath(QStringLiteral("temp"))));
    QDir().mkdir(work.filePath(QStringLiteral("temp")));
    QFile::setPermissions(work.filePath(QStringLiteral("temp")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QDir().mkdir(work.filePath(QStringLiteral("books")));
    const QStringList books = MakeBooks(work.filePath(QStringLiteral("books")));
    if (books.isEmpty()) {
        std::fprintf(stderr, "no test books: build the target tavrel_testbooks first\n");
        return 1;
    }
    TestSupport::FreshStart();

    // Deployment and removal on their own.
    ScriptedDialogs quiet;
    QList<double> deploy;
    QList<double> removal;
    for (int i = 0; i < 20; ++i) {
        Handler h(quiet, Tag::StartConverting);
        QElapsedTimer clock;
        clock.start();
        std::optional<Deployment::Deployed> deployed = Deployment::Deploy(h);
        deploy << clock.nsecsElapsed() / 1e6;
        clock.restart();
        Deployment::Remove(h, deployed);
        removal << clock.nsecsElapsed() / 1e6;
    }
    std::printf("deployment: %.2f ms, removal: %.2f ms (median of 20)\n", Median(deploy),
                Median(removal));

    ScriptedDialogs dialogs;
    Form1 form(dialogs);
    form.Form_Load();
    for (const QString& book : books)
        TestSupport::Control<FileListView>(form, "ListView1")->AddRow(book);

    QList<double> ratios;
    qint64 loopTotal = 0;
    qint64 programTotal = 0;
    for (int round = 0; round < rounds; ++round) {
        QTemporaryDir loopOut;
        QTemporaryDir programOut;
        qint64 loop = 0;
        qint64 program = 0;
        // Alternate which way goes first, so that warming up favours neither.
        if (round % 2 == 0) {
            loop = ShellLoop(books, loopOut.path());
            program = ThroughProgram(form, dialogs, programOut.path());
        } else {
            program = ThroughProgram(form, dialogs, programOut.path());
            loop = ShellLoop(books, loopOut.path());
        }
        loopTotal += loop;
        programTotal += program;
        ratios << double(program) / double(loop);
        std::printf("round %d: shell loop %lld ms, program %lld ms, ratio %.3f\n", round + 1,
                    static_cast<long long>(loop), static_cast<long long>(program), ratios.last());
    }
    std::printf("%d books, %d round(s): shell loop %lld ms, program %lld ms, ratio %.3f "
                "(median %.3f; goal at most 1.03)\n",
                BookCount, rounds, static_cast<long long>(loopTotal),
                static_cast<long long>(programTotal), double(programTotal) / double(loopTotal),
                Median(ratios));
    return 0;
}
