#include "convert/ConversionRun.h"

#include "base/Activity.h"
#include "base/Dialogs.h"
#include "base/ErrorReport.h"
#include "base/FileRows.h"
#include "base/Main.h"
#include "base/PointerHost.h"
#include "base/ProgramFolders.h"
#include "base/ProgressView.h"
#include "base/RuntimeError.h"
#include "convert/Conversion.h"
#include "convert/Deployment.h"
#include "convert/JobEngine.h"
#include "convert/JobSettings.h"
#include "convert/PdfSettings.h"
#include "convert/modProcess.h"

#include <QTimer>
#include <algorithm>
#include <memory>

namespace
{

constexpr int DivisionByZero = 11;

double RowPosition(int row, int rows)
{
    // Rows can be added while a run goes on, so the count is read again for every row.
    if (rows == 0)
        Raise(DivisionByZero, QStringLiteral("Division by zero"));
    return static_cast<double>(row) / rows * 100.0;
}

// After the converter turned out replaced: the rows from this one on are not converted.
void NameRemainingRows(const FileRows& rows, int from, int to, JobEngine& engine)
{
    for (int row = from; row <= to; ++row) {
        QString name;
        try {
            name = Main::FileNameFromPath(rows.RowText(row));
        } catch (const RuntimeError&) {
        }
        engine.addFailure(row, {name, QStringLiteral("not converted: the converter was replaced")});
    }
}

} // namespace

namespace ConversionRun
{

// The run's states, in their order; each returns to the event loop before the next.
//   Rows      line 128 for the next row, or Draining when none is left
//   RowStart  lines 138 to 154: the row handed to the engine
//   Waiting   the row's wait in passes (line 154), until the next row may start
//   Draining  the jobs still running and the walks still adding rows, without the bar
//   Closing   lines 158 to 172, the closing message once no other box is open
class Run::Steps
{
public:
    Steps(Run& owner, const ConversionViews& views)
        : m_owner(owner), m_views(views), m_handler(views.dialogs, Tag::StartConverting),
          m_rows(views.rows), m_bar(views.bar), m_hold(views.rows)
    {
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, &m_owner, [this] { advance(); });
    }

    ~Steps()
    {
        m_timer.stop();
        if (!m_engine)
            return;
        if (m_leaving) {
            // The supervisors finish their books; the folder goes at a later run's sweep.
            m_engine->leaveRunning();
            m_engine.reset();
            if (m_deployed && m_deployed->folder)
                m_deployed->folder->leave();
        }
    }

    // No further row starts: the program is ending.
    void leaveRunning()
    {
        m_leaving = true;
        m_stopRows = true;
    }
    bool hasEnded() const { return m_state == State::Ended; }

    // Lines 106 to 126, at the press: the converter deployed when a save option is selected,
    // the rows counted; the first row follows from the event loop.
    void begin()
    {
        bool anyOption = true;
        m_handler.step(106,
                       [&] { anyOption = m_views.saveToFolder() || m_views.saveBesideOriginal(); });
        if (anyOption)
            deploy();
        if (!m_deploymentFailed)
            m_handler.step(126, [&] { m_rowCount = m_rows.RowCount(); });
        // One book at a time unless "Jobs" says more; rows start as slots free up. The count
        // is read again before each row, so rows added meanwhile are converted too: no row
        // is left unconverted without a word.
        m_slots = Jobs::FromSettings();
        m_warm = Jobs::WarmFromSettings();
        m_engine = std::make_unique<JobEngine>(m_slots);
        // A job's end ends its pass at once, as the wait on the process did.
        QObject::connect(m_engine.get(), &JobEngine::jobFinished, &m_owner,
                         [this](const JobEngine::Outcome&) { poke(); });
        listNewRows();
        m_row = 1;
        go(State::Rows, 0);
    }

private:
    enum class State { Rows, RowStart, Waiting, Draining, Closing, Ended };

    void go(State state, int milliseconds)
    {
        m_state = state;
        m_timer.start(milliseconds);
    }

    // A job ended: a wait looks again at once.
    void poke()
    {
        if (m_state == State::Waiting || m_state == State::Draining)
            m_timer.start(0);
    }

    void advance()
    {
        // A box a step shows runs the event loop: the run goes on after the step, not in it.
        if (m_advancing)
            return;
        m_advancing = true;
        switch (m_state) {
        case State::Rows:
            nextRow();
            break;
        case State::RowStart:
            startRow();
            break;
        case State::Waiting:
            waitPass();
            break;
        case State::Draining:
            drain();
            break;
        case State::Closing:
            close();
            break;
        case State::Ended:
            break;
        }
        m_advancing = false;
        // Told from the event loop, so that whoever hears it may destroy the run.
        if (m_state == State::Ended)
            QMetaObject::invokeMethod(
                &m_owner, [owner = &m_owner] { Q_EMIT owner->ended(); }, Qt::QueuedConnection);
    }

    // 108 to 124, once. Nothing is deployed, and nothing written, while no save option is
    // selected.
    bool deploy()
    {
        if (!m_deployed && !m_deploymentFailed) {
            m_deployed = Deployment::Deploy(m_handler);
            m_deploymentFailed = !m_deployed;
        }
        return m_deployed.has_value();
    }

    int lastRowNow() const { return m_rowCount > 0 ? m_rows.RowCount() : 0; }

    // The books listed: no PDF of the run takes one's place, those added while it runs
    // included (looked for at every pass).
    void listNewRows()
    {
        QStringList added;
        for (; m_listedRows < m_rows.RowCount(); ++m_listedRows)
            added << Conversion::AbsoluteInput(m_rows.RowText(m_listedRows + 1));
        if (!added.isEmpty())
            m_engine->listBooks(added);
    }

    // Line 128 (the window's events have just run) to 136 for row m_row.
    void nextRow()
    {
        const int i = m_row;
        if (m_deploymentFailed || m_stopRows || i > lastRowNow()) {
            go(State::Draining, 0);
            return;
        }
        m_lastRow = i;
        m_handler.step(130, [&] { m_views.pointer.setMousePointer(Pointer::Hourglass); });
        m_handler.step(132, [&] { m_input = m_rows.RowText(i); });
        m_handler.step(134, [&] { m_bar.setPosition(RowPosition(i, m_rows.RowCount())); });
        m_handler.step(136, [&] {
            m_bar.setText(QStringLiteral("Processing: ") + Main::FileNameFromPath(m_input));
        });
        // Line 138: the window's events run before the row starts.
        go(State::RowStart, 0);
    }

    // 140 to 148: where the row's PDF goes, the options read again for every row.
    QString outputFor()
    {
        Conversion::OutputChoice choice;
        if (m_handler.test(140, [&] { return m_views.saveToFolder(); })) {
            m_handler.step(142, [&] {
                choice = {Conversion::OutputChoice::Place::Folder, m_views.outputFolder()};
            });
        } else if (m_handler.test(144, [&] { return m_views.saveBesideOriginal(); })) {
            m_handler.step(146, [&] { choice = {Conversion::OutputChoice::Place::BesideBook}; });
        }
        QString output;
        m_handler.step(148, [&] { output = Conversion::OutputPath(choice, m_input); });
        return output;
    }

    // 140 to 154 for row m_row: the row handed to the engine, then its wait.
    void startRow()
    {
        const int i = m_row;
        if (m_views.rowStarted)
            m_views.rowStarted(i, lastRowNow());

        const QString output = outputFor();
        if (!output.isEmpty()) {
            if (!deploy()) {
                go(State::Draining, 0);
                return;
            }
            DeployedConverter converter = m_deployed->converter;
            if (!m_warm)
                converter.worker.clear();
            m_engine->setConverter(*m_deployed->folder, converter);
        }
        // Never a converter of an earlier row: a failing check leaves none.
        if (!output.isEmpty() &&
            !m_handler.step(150, [&] { Deployment::Recheck(m_deployed->converter); })) {
            NameRemainingRows(m_rows, i, lastRowNow(), *m_engine);
            m_lastRow = std::max(m_lastRow, lastRowNow());
            m_stopRows = true;
            go(State::Draining, 0);
            return;
        }
        listNewRows();
        JobEngine::Row row{i, {}, output};
        m_handler.step(152, [&] { row.input = Conversion::AbsoluteInput(m_input); });
        row.pdf = readPdfSettings();
        // The rows listed now: rows added later may still start a slot warm.
        m_engine->expectBooks(lastRowNow() - i + 1);
        // 154: the row's job started, then waited on with the bar.
        m_passes.emplace(&m_bar, m_bar.text(), modProcess::RoundHalfEven(m_bar.position()),
                         m_rows.RowCount());
        m_engine->add(row);
        // A row that ended at once (no output path, say) waits no pass.
        go(State::Waiting, readyForNext() ? 0 : modProcess::PassMilliseconds);
    }

    // What the PDF is asked for, read again for every row as the options are; a stored value
    // that can't be read is named once at the end.
    PdfOptions readPdfSettings()
    {
        const PdfSettings::Stored pdf = PdfSettings::Read();
        for (const QString& unreadable : pdf.unreadable)
            if (!m_unreadablePdfSettings.contains(unreadable))
                m_unreadablePdfSettings << unreadable;
        return pdf.options;
    }

    // Until the next row may start, or every job has ended when none is left. With one slot
    // both mean: until this book's job has ended.
    bool readyForNext()
    {
        listNewRows();
        return m_row < lastRowNow() ? m_engine->hasFreeSlot() : m_engine->running() == 0;
    }

    // One pass of the row's wait (line 154).
    void waitPass()
    {
        const bool ready = readyForNext();
        bool over = false;
        if (!m_handler.step(154, [&] { over = m_passes->pass(ready); })) {
            // One book at a time: the book is given up, as its wait was. Side by side the wait
            // goes on without the bar.
            if (m_slots <= 1)
                m_engine->abandon(m_row, Conversion::WaitInterrupted);
            m_passes.emplace(nullptr, QString(), 0, 1);
        }
        if (!over) {
            go(State::Waiting, modProcess::PassMilliseconds);
            return;
        }
        m_passes.reset();
        ++m_row; // 156
        go(State::Rows, 0);
    }

    // The rows added meanwhile go on; the run folder goes only after every job in it has ended
    // and no walk adds rows any more.
    void drain()
    {
        listNewRows();
        if (!m_deploymentFailed && !m_stopRows && m_lastRow < lastRowNow() &&
            m_engine->hasFreeSlot()) {
            m_row = m_lastRow + 1;
            go(State::Rows, 0);
            return;
        }
        if (m_engine->running() > 0 || m_views.activity.walking()) {
            go(State::Draining, modProcess::PassMilliseconds);
            return;
        }
        end();
        go(State::Closing, 0);
    }

    // 158 to 164: the deployment removed and the bar set back.
    void end()
    {
        m_failures = m_engine->failures();
        m_engine.reset();

        Deployment::Remove(m_handler, m_deployed); // 158
        m_handler.step(160, [&] { m_views.pointer.setMousePointer(Pointer::Default); });
        m_handler.step(162, [&] { m_bar.setPosition(0); });
        m_handler.step(164, [&] { m_bar.setText(QStringLiteral("Progress Bar")); });
    }

    // 166 once no other box is open, then 172.
    void close()
    {
        // A failed deployment was told by its one report.
        if (!m_deploymentFailed) {
            if (m_views.dialogs.boxOpen()) {
                go(State::Closing, modProcess::PassMilliseconds);
                return;
            }
            m_handler.step(166, [&] {
                const int ran = m_lastRow;
                if (m_views.runEnded)
                    m_views.runEnded(ran, int(m_failures.size()));
                QString closing = Conversion::ClosingMessage(ran, m_failures);
                if (!m_unreadablePdfSettings.isEmpty())
                    closing += QStringLiteral("\n\n") +
                               PdfSettings::UnreadableNote(m_unreadablePdfSettings);
                m_views.dialogs.messageWithDetails(closing, m_views.title, Dialogs::Icon::None,
                                                   Conversion::ClosingDetails(m_failures));
            });
        }
        m_handler.step(172, [&] { m_views.activity.setConverting(false); });
        m_state = State::Ended;
    }

    Run& m_owner;
    const ConversionViews m_views;
    Handler m_handler;
    FileRows& m_rows;
    ProgressView& m_bar;
    // Rows are read by number as the run gets to them: none may move or go until it ends.
    const FileRows::Hold m_hold;
    QTimer m_timer;
    State m_state = State::Rows;
    bool m_advancing = false;
    bool m_leaving = false;
    std::optional<Deployment::Deployed> m_deployed;
    bool m_deploymentFailed = false;
    // The converter turned out replaced: no further row starts.
    bool m_stopRows = false;
    int m_rowCount = 0;
    int m_slots = 1;
    bool m_warm = false;
    std::unique_ptr<JobEngine> m_engine;
    std::optional<modProcess::WaitPasses> m_passes;
    int m_listedRows = 0;
    // The row in hand, and the last row the run got to.
    int m_row = 1;
    int m_lastRow = 0;
    // The row being converted; a failing read leaves the one before.
    QString m_input;
    QStringList m_unreadablePdfSettings;
    QList<Conversion::Failure> m_failures;
};

Run::Run(const ConversionViews& views) : m_steps(std::make_unique<Steps>(*this, views)) {}

Run::~Run() = default;

void Run::leaveRunning()
{
    m_steps->leaveRunning();
}

bool Run::hasEnded() const
{
    return m_steps->hasEnded();
}

std::unique_ptr<Run> StartConverting(const ConversionViews& v)
{
    Handler h(v.dialogs, Tag::StartConverting);
    FileRows& rows = v.rows;

    if (v.activity.converting()) // 100
        return nullptr;
    h.step(102, [&] { v.activity.setConverting(true); });

    if (h.test(104, [&] { return rows.RowCount() >= 1; })) {
        if (h.test(106, [&] {
                return Main::IsFolderTrue(FromStartFolder(v.outputFolder())) ||
                       v.saveBesideOriginal();
            })) {
            h.step(106, [&] { v.pointer.setMousePointer(Pointer::Hourglass); });
            std::unique_ptr<Run> run(new Run(v));
            run->m_steps->begin();
            return run;
        }
        h.step(168, [&] {
            v.dialogs.message(
                QStringLiteral("Folder does not exist. Please select another folder."), v.title,
                Dialogs::Icon::None);
        });
    } else {
        h.step(170, [&] {
            v.dialogs.message(QStringLiteral("No files added."), v.title, Dialogs::Icon::None);
        });
    }
    h.step(172, [&] { v.activity.setConverting(false); });
    return nullptr;
}

} // namespace ConversionRun
