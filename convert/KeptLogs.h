#pragma once

#include <QDateTime>
#include <QHash>
#include <QString>

// The converter's logs of the books that failed, kept after the run folder has gone:
// <state>/tavrel-converter/logs/<date and time of the run>/<book's file name>.log, where <state>
// is $XDG_STATE_HOME (when absolute) or ~/.local/state. The run's folder is made with its first
// log; a run with no failure writes nothing. Every folder on the way must pass the run folder's
// check (RunFolder::CheckBase); from there on everything is written through held descriptors,
// each log to a new temporary name and linked under its own when whole.
class KeptLogs
{
public:
    // Runs older than this are removed when a later run keeps its first log.
    static constexpr int KeepDays = 30;

    explicit KeptLogs(QDateTime started = QDateTime::currentDateTime());
    ~KeptLogs();
    KeptLogs(const KeptLogs&) = delete;
    KeptLogs& operator=(const KeptLogs&) = delete;

    // The folder the runs' folders go in, as the environment names it now.
    static QString Folder();
    // The name of a run's folder: its local date and time, "2026-12-13_15-09-30".
    static QString RunName(const QDateTime& started);

    // Copies the log of the book (its file name) into the run's folder; a second book of the
    // same name gets " (2)" and so on, without end. The kept log's path, or "" when it could not be
    // kept (the book's failure stands without it).
    QString keep(const QString& bookName, const QString& logPath);

    // This run's folder once a log was kept; "" before.
    QString runFolder() const { return m_runPath; }

    // Removes the runs' folders in the folder held open as logsFd whose date is more than
    // days before now; folders not named as runs are left alone.
    static void Prune(int logsFd, const QDateTime& now, int days = KeepDays);

private:
    bool openRunFolder();

    QDateTime m_started;
    bool m_tried = false;
    int m_runFd = -1;
    // The logs' folder, held to remove the run's folder when no log could be kept in it.
    int m_logsFd = -1;
    QString m_runPath;
    QString m_runName;
    int m_kept = 0;
    int m_written = 0;
    // The copy number each book name's next log starts trying at.
    QHash<QString, int> m_copies;
};
