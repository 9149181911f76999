#pragma once

#include <QString>
#include <memory>

// The private folder one run deploys the converter into and works in.
//
// It is made with mkdtemp inside the base folder (TEMP, else TMPDIR, else /tmp; a relative one
// is taken against the folder the program was started from) after the base and every folder
// above it passed the check below.
// A lock file inside is held for the run's life, and handed on to the converter processes, so
// that a later run removes the folder only once nothing of this run is alive any more. The lock
// file's content signs the folder as a run's (the program, the folder's own name, the run's
// start): a later run removes only a folder so signed, or an empty one.
class RunFolder
{
public:
    // Name prefix of every run folder; leftovers are found by it.
    static constexpr const char* Prefix = "tavrel-run-";
    static constexpr const char* LockName = "lock";

    ~RunFolder();
    RunFolder(const RunFolder&) = delete;
    RunFolder& operator=(const RunFolder&) = delete;

    // The base folder as named by the environment, made absolute against the start folder and
    // otherwise unchanged (a trailing separator stays).
    static QString BasePath();

    // Follows the path from the root one name at a time, links included, and fails with a
    // RuntimeError naming the folder and the reason unless every folder passed on the way is
    // owned by root or this user and not writable by group or others (sticky ones excepted).
    // Returns the resolved folder.
    static QString CheckBase(const QString& base);

    // Checks the base, removes this user's leftover run folders whose lock is free, and makes
    // a new run folder (mode 0700 whatever the umask) holding its lock. Fails with a
    // RuntimeError naming the folder.
    static std::unique_ptr<RunFolder> Create(const QString& base = BasePath());

    // Removes every leftover run folder of this user in the resolved base whose lock is free
    // and whose content proves a run made it.
    static void RemoveLeftovers(const QString& resolvedBase);

    // The lock file's content for the folder of that name, made at that time (seconds since
    // the epoch).
    static QByteArray LockSignature(const QByteArray& folderName, qint64 started);

    QString path() const { return m_path; }
    QString filePath(const QString& name) const;
    // The descriptor holding the lock; close-on-exec, a job hands it on explicitly.
    int lockDescriptor() const { return m_lock; }

    // A new folder for one job below the run folder, mode 0700.
    QString makeJobFolder() const;

    // Removes the folder with everything in it and lets go of the lock.
    void remove();
    // Lets go of the lock and leaves the folder: the program ends while supervisors still work
    // in it (they hold the lock on), and a later run's sweep removes it once they are done.
    void leave();

    // A folder made with exactly that mode, whatever the umask; fails when the name is taken.
    static void MakeFolder(const QString& path, unsigned mode = 0700);

private:
    RunFolder(QString path, int lock) : m_path(std::move(path)), m_lock(lock) {}

    QString m_path;
    int m_lock = -1;
};
