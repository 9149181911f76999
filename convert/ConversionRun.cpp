#include "convert/ConversionRun.h"

#include "base/Dialogs.h"
#include "base/DoEvents.h"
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

// One "Start Converting" run from the deployment to the closing message: what its rows share.
class RowRun
{
public:
    RowRun(Handler& handler, const ConversionViews& views)
        : m_handler(handler), m_views(views), m_rows(views.rows), m_bar(views.bar)
    {
    }

    // Deploys the converter now when a save option is selected (106, then 108 to 124).
    void deployIfAnyOption()
    {
        bool anyOption = true;
        m_handler.step(106,
                       [&] { anyOption = m_views.saveToFolder() || m_views.saveBesideOriginal(); });
        if (anyOption)
            deploy();
    }

    // 126 to 156: every row, the rows added meanwhile included, then the jobs still running.
    void convertRows()
    {
        if (!m_deploymentFailed)
            m_handler.step(126, [&] { m_rowCount = m_rows.RowCount(); });

        // One book at a time unless "Jobs" says more; rows start as slots free up. The count
        // is read again before each row, so rows added meanwhile are converted too: no row
        // is left unconverted without a word.
        m_slots = Jobs::FromSettings();
        m_warm = Jobs::WarmFromSettings();
        m_engine = std::make_unique<JobEngine>(m_slots);
        listNewRows();
        for (int i = 1; !m_deploymentFailed && i <= lastRowNow(); ++i) {
            if (!convertRow(i))
                break;
        } // 156
        // The run folder goes only after every job in it has ended.
        if (m_engine->running() > 0)
            waitQuietly([&] {
                listNewRows();
                return m_engine->running() == 0;
            });
    }

    // 158 to 166: the deployment removed, the bar set back and the outcome told.
    void end()
    {
        const QList<Conversion::Failure> failures = m_engine->failures();
        m_engine.reset();

        Deployment::Remove(m_handler, m_deployed); // 158
        m_handler.step(160, [&] { m_views.pointer.setMousePointer(Pointer::Default); });
        m_handler.step(162, [&] { m_bar.setPosition(0); });
        m_handler.step(164, [&] { m_bar.setText(QStringLiteral("Progress Bar")); });
        // A failed deployment was told by its one report.
        if (!m_deploymentFailed)
            m_handler.step(166, [&] {
                const int ran = m_lastRow;
                if (m_views.runEnded)
                    m_views.runEnded(ran, int(failures.size()));
                QString closing = Conversion::ClosingMessage(ran, failures);
                if (!m_unreadablePdfSettings.isEmpty())
                    closing += QStringLiteral("\n\n") +
                               PdfSettings::UnreadableNote(m_unreadablePdfSettings);
                m_views.dialogs.messageWithDetails(closing, m_views.title, Dialogs::Icon::None,
                                                   Conversion::ClosingDetails(failures));
            });
    }

private:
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

    // Until the next row may start, or every job has ended when none is left. With one slot
    // both mean: until this book's job has ended.
    std::function<bool()> readyAfter(int i)
    {
        return [this, i] {
            listNewRows();
            return i < lastRowNow() ? m_engine->hasFreeSlot() : m_engine->running() == 0;
        };
    }

    // Without the bar, when its wait was given up.
    void waitQuietly(const std::function<bool()>& ready)
    {
        modProcess::WaitInPasses(
            ready, [this](int milliseconds) { m_engine->waitForAny(milliseconds); }, nullptr, {}, 0,
            1);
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

    // 128 to 154 for row i; false when the run stops at this row.
    bool convertRow(int i)
    {
        m_lastRow = i;
        m_handler.step(128, [] { DoEvents(); });
        m_handler.step(130, [&] { m_views.pointer.setMousePointer(Pointer::Hourglass); });
        m_handler.step(132, [&] { m_input = m_rows.RowText(i); });
        m_handler.step(134, [&] { m_bar.setPosition(RowPosition(i, m_rows.RowCount())); });
        m_handler.step(136, [&] {
            m_bar.setText(QStringLiteral("Processing: ") + Main::FileNameFromPath(m_input));
        });
        m_handler.step(138, [] { DoEvents(); });
        if (m_views.rowStarted)
            m_views.rowStarted(i, lastRowNow());

        const QString output = outputFor();
        if (!output.isEmpty()) {
            if (!deploy())
                return false;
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
            return false;
        }
        listNewRows();
        JobEngine::Row row{i, {}, output};
        m_handler.step(152, [&] { row.input = Conversion::AbsoluteInput(m_input); });
        row.pdf = readPdfSettings();
        runRow(i, row);
        return true;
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

    // 154: the row's job started and waited on with the bar.
    void runRow(int i, const JobEngine::Row& row)
    {
        JobEngine& jobs = *m_engine;
        // The rows listed now: rows added later may still start a slot warm.
        jobs.expectBooks(lastRowNow() - i + 1);
        const auto ready = readyAfter(i);
        const bool waited = m_handler.step(154, [&] {
            RunAndWait(jobs, row, ready, &m_bar, m_bar.text(),
                       modProcess::RoundHalfEven(m_bar.position()), m_rows.RowCount());
        });
        if (!waited) {
            // One book at a time: the book is given up, as its wait was. Side by side the wait
            // goes on without the bar.
            if (m_slots <= 1)
                jobs.abandon(i, Conversion::WaitInterrupted);
            waitQuietly(ready);
        }
    }

    Handler& m_handler;
    const ConversionViews& m_views;
    FileRows& m_rows;
    ProgressView& m_bar;
    std::optional<Deployment::Deployed> m_deployed;
    bool m_deploymentFailed = false;
    int m_rowCount = 0;
    int m_slots = 1;
    bool m_warm = false;
    std::unique_ptr<JobEngine> m_engine;
    int m_listedRows = 0;
    int m_lastRow = 0;
    // The row being converted; a failing read leaves the one before.
    QString m_input;
    QStringList m_unreadablePdfSettings;
};

} // namespace

namespace ConversionRun
{

void StartConverting(const ConversionViews& v)
{
    Handler h(v.dialogs, Tag::StartConverting);
    FileRows& rows = v.rows;

    if (v.converting) // 100
        return;
    h.step(102, [&] { v.converting = true; });
    // Rows are read by number as the run gets to them: none may move or go until it ends.
    const FileRows::Hold hold(rows);

    if (h.test(104, [&] { return rows.RowCount() >= 1; })) {
        if (h.test(106, [&] {
                return Main::IsFolderTrue(FromStartFolder(v.outputFolder())) ||
                       v.saveBesideOriginal();
            })) {
            h.step(106, [&] { v.pointer.setMousePointer(Pointer::Hourglass); });
            RowRun run(h, v);
            run.deployIfAnyOption();
            run.convertRows();
            run.end();
        } else {
            h.step(168, [&] {
                v.dialogs.message(
                    QStringLiteral("Folder does not exist. Please select another folder."), v.title,
                    Dialogs::Icon::None);
            });
        }
    } else {
        h.step(170, [&] {
            v.dialogs.message(QStringLiteral("No files added."), v.title, Dialogs::Icon::None);
        });
    }
    h.step(172, [&] { v.converting = false; });
}

} // namespace ConversionRun
