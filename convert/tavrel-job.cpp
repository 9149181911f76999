// tavrel-job: converts books one at a time for one slot of a run and puts each PDF in place.
//
// The program starts one of these per slot and hands it books on its standard input. The
// converter writes only inside the book's job folder, in the private run folder; the PDF then
// reaches the output folder through descriptors held here: the folder is opened once, a new
// unnamed file made in it (or, where the file system can't, a new hidden one), the PDF copied
// in and synced, and only then given the final name by rename. So no other user can redirect
// the output, a PDF never appears half-written, an existing one is never lost to a failed
// conversion, and a run stopped any way at all leaves nothing in the output folder.
//
// With a warm converter (the worker script under calibre-debug, see WarmWorker.h) one converter
// process serves many books. A book it fails in a way that may be its own fault is converted
// again with the launcher before it is named, and the worker replaced; where it can't start or
// keeps failing, each book runs the launcher as before, with a line in the run's log.
#include "convert/CheckedFile.h"
#include "convert/JobMessages.h"
#include "convert/JobProtocol.h"
#include "convert/ProcessGroup.h"
#include "convert/ProcessTable.h"
#include "convert/WarmWorker.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <string>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{

using namespace JobProtocol;
using namespace ProcessGroup;

volatile std::sig_atomic_t g_stopSignal = 0;

void OnStop(int signal)
{
    g_stopSignal = signal;
}

void OnChildEnded(int) {}

double Now()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

std::string Folder(const std::string& path)
{
    const std::size_t at = path.rfind('/');
    if (at == std::string::npos)
        return ".";
    return at == 0 ? "/" : path.substr(0, at);
}

std::string BaseName(const std::string& path)
{
    const std::size_t at = path.rfind('/');
    return at == std::string::npos ? path : path.substr(at + 1);
}

bool WriteAll(int fd, const std::string& text)
{
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    return true;
}

bool ParseNumber(const char* text, unsigned long long& value)
{
    if (!text || !*text)
        return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtoull(text, &end, 10);
    return errno == 0 && end && *end == '\0';
}

void SetWorkFolder(const std::string& temporary)
{
    ::setenv("TMPDIR", temporary.c_str(), 1);
    ::setenv("CALIBRE_TEMP_DIR", temporary.c_str(), 1);
}

std::string RandomHiddenName()
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char bytes[6] = {};
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        const unsigned seed =
            static_cast<unsigned>(::getpid()) ^ static_cast<unsigned>(Now() * 1e6);
        for (std::size_t i = 0; i < sizeof bytes; ++i)
            bytes[i] = static_cast<unsigned char>(seed >> (i * 5));
    }
    std::string name = TemporaryOutput;
    const std::size_t at = name.find("XXXXXX");
    for (std::size_t i = 0; i < sizeof bytes; ++i)
        name[at + i] = letters[bytes[i] % (sizeof letters - 1)];
    return name;
}

// How a converter's run for one book ended.
struct Ran {
    enum class Kind { Exited, Signaled, Stopped, Unresponsive, StartFailed, HelpersGone };
    Kind kind = Kind::Exited;
    int number = 0;
    std::string text;
};

// The answer for one book.
struct Answer {
    const char* kind = Converted;
    long number = 0;
    std::string text;
};

// The output folder, held open from before the conversion until the PDF has its name.
class OutputPlace
{
public:
    ~OutputPlace()
    {
        if (m_file >= 0)
            ::close(m_file);
        if (m_folder >= 0)
            ::close(m_folder);
    }

    // Opens the folder and makes the unnamed file there, so a folder that can't be written
    // is known before the converter runs. 0 or the errno.
    int open(const std::string& finalOutput)
    {
        m_finalOutput = finalOutput;
        m_finalName = BaseName(finalOutput);
        m_folder = ::open(Folder(finalOutput).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (m_folder < 0)
            return errno;
        const mode_t mask = ::umask(0);
        ::umask(mask);
        m_mode = 0666 & ~mask;
        m_file = ::openat(m_folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, m_mode);
        if (m_file >= 0)
            return 0;
        // Some file systems have no unnamed files; a hidden one is made when the PDF is ready.
        if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)
            return ::faccessat(m_folder, ".", W_OK, AT_EACCESS) == 0 ? 0 : errno;
        return errno;
    }

    // Copies the finished PDF in and gives it its final name; "" when done, else the reason.
    std::string place(int source, std::string& hidden)
    {
        if (m_file < 0) {
            for (int attempt = 0; attempt < 100 && m_file < 0; ++attempt) {
                hidden = RandomHiddenName();
                m_file = ::openat(m_folder, hidden.c_str(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, m_mode);
                if (m_file < 0 && errno != EEXIST)
                    break;
            }
            if (m_file < 0)
                return Failed("the PDF could not be written in the output folder");
        }
        if (!Copy(source, m_file) || ::fsync(m_file) != 0)
            return Failed("the PDF could not be written in the output folder");
        if (hidden.empty()) {
            const std::string self = "/proc/self/fd/" + std::to_string(m_file);
            bool linked = false;
            for (int attempt = 0; attempt < 100 && !linked; ++attempt) {
                hidden = RandomHiddenName();
                linked = ::linkat(AT_FDCWD, self.c_str(), m_folder, hidden.c_str(),
                                  AT_SYMLINK_FOLLOW) == 0;
                if (!linked && errno != EEXIST)
                    break;
            }
            if (!linked) {
                hidden.clear();
                return Failed("the PDF could not be put in place");
            }
        }
        if (::renameat(m_folder, hidden.c_str(), m_folder, m_finalName.c_str()) != 0)
            return Failed("the PDF could not be put in place");
        hidden.clear();
        ::fsync(m_folder);
        return {};
    }

    // Removes the hidden name after a failed placing.
    void discard(const std::string& hidden)
    {
        if (!hidden.empty() && m_folder >= 0)
            ::unlinkat(m_folder, hidden.c_str(), 0);
    }

private:
    static bool Copy(int from, int to)
    {
        if (::lseek(from, 0, SEEK_SET) != 0)
            return false;
        char buffer[65536];
        for (;;) {
            const ssize_t got = ::read(from, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                return false;
            if (got == 0)
                return true;
            if (!WriteAll(to, std::string(buffer, static_cast<std::size_t>(got))))
                return false;
        }
    }

    std::string Failed(const char* what) const
    {
        return std::string(what) + ": " + std::strerror(errno) + ": " + m_finalOutput;
    }

    int m_folder = -1;
    int m_file = -1;
    mode_t m_mode = 0644;
    std::string m_finalOutput;
    std::string m_finalName;
};

// The PDF as the converter left it: "" when it is whole, else why not.
std::string CheckProduced(int fd)
{
    struct stat info {
    };
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size == 0)
        return NoPdfWritten;
    char head[5] = {};
    if (::pread(fd, head, sizeof head, 0) != static_cast<ssize_t>(sizeof head) ||
        std::memcmp(head, "%PDF-", sizeof head) != 0)
        return DamagedPdf;
    const off_t tailSize = info.st_size < 1024 ? info.st_size : 1024;
    std::string tail(static_cast<std::size_t>(tailSize), '\0');
    if (::pread(fd, tail.data(), tail.size(), info.st_size - tailSize) != tailSize ||
        tail.find("%%EOF") == std::string::npos)
        return DamagedPdf;
    return {};
}

// The requests on the standard input: the job's folder, the book and the final PDF.
class Requests
{
public:
    enum class Got { Request, End, Stop };

    Got next(std::vector<std::string>& request)
    {
        for (;;) {
            if (m_decoder.next(request))
                return Got::Request;
            if (m_ended)
                return Got::End;
            if (g_stopSignal != 0)
                return Got::Stop;
            if (!WaitSlice(STDIN_FILENO, 1.0))
                continue;
            char buffer[4096];
            const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (got < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (got <= 0)
                m_ended = true;
            else
                m_decoder.feed(buffer, static_cast<std::size_t>(got));
        }
    }

private:
    JobMessages::Decoder m_decoder{3};
    bool m_ended = false;
};

class Supervisor
{
public:
    Supervisor(std::string slotFolder, CheckedFile launcher, CheckedFile worker, std::string host)
        : m_launcher(std::move(launcher)), m_warm(!worker.path.empty()),
          m_worker(std::move(worker), std::move(host), std::move(slotFolder), &g_stopSignal),
          m_hideStart(
              WarmWorker::HideStart(WarmWorker::Processors(), WarmWorker::AvailableMemory()))
    {
    }

    Answer convert(const std::string& jobFolder, const std::string& input,
                   const std::string& finalOutput)
    {
        m_log = ::open((jobFolder + "/" + LogName).c_str(),
                       O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
        if (m_log < 0)
            return {StartFailed, errno, std::strerror(errno)};
        Answer answer = convertLogged(jobFolder, input, finalOutput);
        // The converter's own last line stays last where it tells about the book.
        if (std::strcmp(answer.kind, Stopped) == 0 || std::strcmp(answer.kind, Signaled) == 0 ||
            answer.text == Unresponsive || answer.text.rfind("cannot write", 0) == 0)
            say(answer.text);
        ::close(m_log);
        m_log = -1;
        return answer;
    }

private:
    void say(const std::string& text)
    {
        if (m_log >= 0)
            WriteAll(m_log, text + "\n");
    }

    // A line in the run's log, which is this process's error output.
    static void tell(const std::string& text)
    {
        WriteAll(STDERR_FILENO,
                 "warm converter " + std::to_string(::getpid()) + ": " + text + "\n");
    }

    // The slot's books run the launcher from now on.
    void giveUpWarm(const std::string& why)
    {
        tell(why + "; this slot's books run the launcher from now on");
        m_worker.retire();
        m_workerBroken = true;
    }

    // Whether this book goes to a ready worker. A worker is started when there is none; where
    // the start can be hidden, the book in hand runs the launcher while it loads.
    bool warmReady()
    {
        if (!m_warm || m_workerBroken)
            return false;
        if (m_worker.state() == WarmWorker::State::Ready) {
            if (m_worker.helpersAlive())
                return true;
            tell("its web engine helpers have gone; it is replaced");
            m_worker.retire();
        }
        std::string why;
        if (m_worker.state() == WarmWorker::State::None) {
            if (!m_worker.start(why)) {
                giveUpWarm(why);
                return false;
            }
            if (m_hideStart)
                return false;
        }
        // Bounded by the ready limit.
        if (m_worker.awaitReady(1e9, STDERR_FILENO, why))
            return true;
        if (!why.empty())
            giveUpWarm(why);
        return false;
    }

    // Why a warm book failed in a way that may be the worker's: the book is converted again
    // with the launcher, and the worker retired where it is to blame.
    Ran healed(const std::string& jobFolder, const std::string& input, const std::string& produced,
               const WarmWorker::Failure& failure)
    {
        const bool fresh = m_worker.books() == 0;
        // Broken for sure: gone, its helpers gone, or unable to render.
        const bool broken =
            m_worker.state() != WarmWorker::State::Ready || WarmWorker::Broken(failure);
        if (broken)
            m_worker.retire();
        say("The warm converter failed this book; it is converted again with the launcher.");
        ::unlink(produced.c_str());
        const Ran cold = runCold(jobFolder, input, produced);
        const bool coldConverted = cold.kind == Ran::Kind::Exited && cold.number == 0;
        if (!broken && coldConverted)
            m_worker.retire();
        if (broken || coldConverted) {
            tell(WarmWorker::Describe(failure) +
                 (coldConverted ? ", which the launcher converted" : "") + "; it is retired");
            m_freshFaults = fresh ? m_freshFaults + 1 : 0;
            if (m_freshFaults >= 2)
                giveUpWarm("two fresh ones in a row failed books for reasons of their own");
        }
        return cold;
    }

    Answer convertLogged(const std::string& jobFolder, const std::string& input,
                         const std::string& finalOutput)
    {
        OutputPlace place;
        if (const int error = place.open(finalOutput); error != 0) {
            return {NoOutput, error,
                    std::string("cannot write in the output folder: ") + std::strerror(error) +
                        ": " + Folder(finalOutput)};
        }
        const std::string produced = jobFolder + "/" + ProducedName;
        Ran ran;
        if (warmReady()) {
            bool replied = false;
            ran = runWarm(input, produced, jobFolder + "/" + LogName, replied);
            if (ran.kind != Ran::Kind::Stopped) {
                WarmWorker::Failure failure{replied, ran.kind != Ran::Kind::HelpersGone,
                                            WarmWorker::LogLastLine(m_log, input)};
                if (ran.kind == Ran::Kind::Exited && ran.number == 0 && producedWhole(produced)) {
                    m_freshFaults = 0;
                    if (m_worker.bookDone())
                        m_worker.retire();
                } else if (WarmWorker::Judge(failure) == WarmWorker::Blame::Worker) {
                    ran = healed(jobFolder, input, produced, failure);
                }
            }
        } else {
            ran = runCold(jobFolder, input, produced);
        }

        Answer answer;
        switch (ran.kind) {
        case Ran::Kind::Stopped:
            answer = {Stopped, ran.number, "stopped by signal " + std::to_string(ran.number)};
            break;
        case Ran::Kind::Unresponsive:
        case Ran::Kind::HelpersGone:
            answer = {NoOutput, 0, Unresponsive};
            break;
        case Ran::Kind::StartFailed:
            answer = {StartFailed, ran.number, ran.text};
            break;
        case Ran::Kind::Signaled:
            answer = {Signaled, ran.number, "stopped by signal " + std::to_string(ran.number)};
            break;
        case Ran::Kind::Exited:
            answer =
                ran.number != 0 ? Answer{Exited, ran.number, {}} : placeProduced(place, produced);
            break;
        }
        ::unlink(produced.c_str());
        return answer;
    }

    static bool producedWhole(const std::string& produced)
    {
        const int source = ::open(produced.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (source < 0)
            return false;
        const bool whole = CheckProduced(source).empty();
        ::close(source);
        return whole;
    }

    Answer placeProduced(OutputPlace& place, const std::string& produced)
    {
        const int source = ::open(produced.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (source < 0)
            return {NoOutput, errno, NoPdfWritten};
        const std::string problem = CheckProduced(source);
        if (!problem.empty()) {
            ::close(source);
            return {NoOutput, 0, problem};
        }
        std::string hidden;
        const std::string failed = place.place(source, hidden);
        const int error = errno;
        ::close(source);
        if (!failed.empty()) {
            place.discard(hidden);
            return {NoOutput, error, failed};
        }
        return {Converted, 0, {}};
    }

    // Waits for the group's leader to end, for a stop request, or for its log to fall quiet;
    // for a warm book also for the worker's answer, and for its helpers to go. A worker's
    // output goes to the book's log while it converts, to the run's log while it loads.
    Ran waitFor(pid_t leader, bool warmBook, int& code, bool& replied)
    {
        replied = false;
        const PidFd end(leader);
        const double limit = QuietLimit();
        struct stat info {
        };
        off_t logSize = ::fstat(m_log, &info) == 0 ? info.st_size : 0;
        double lastGrowth = Now();
        double helpersSeen = Now();
        for (;;) {
            if (g_stopSignal != 0) {
                StopGroup(leader);
                return {Ran::Kind::Stopped, g_stopSignal, {}};
            }
            bool answersEnded = false;
            if (warmBook && m_worker.readReply(code, answersEnded) && !answersEnded) {
                m_worker.forwardOutput(m_log);
                replied = true;
                return {Ran::Kind::Exited, code, {}};
            }
            m_worker.forwardOutput(warmBook ? m_log : STDERR_FILENO);
            int status = 0;
            const pid_t ended = ::waitpid(leader, &status, WNOHANG);
            if (ended == leader) {
                ::kill(-leader, SIGKILL);
                if (WIFSIGNALED(status))
                    return {Ran::Kind::Signaled, WTERMSIG(status), {}};
                return {Ran::Kind::Exited, WEXITSTATUS(status), {}};
            }
            const double now = Now();
            if (warmBook && now - helpersSeen >= 1.0) {
                helpersSeen = now;
                if (!m_worker.helpersAlive()) {
                    StopGroup(leader);
                    return {Ran::Kind::HelpersGone, 0, {}};
                }
            }
            if (::fstat(m_log, &info) == 0 && info.st_size != logSize) {
                logSize = info.st_size;
                lastGrowth = now;
            }
            if (now - lastGrowth >= limit) {
                StopGroup(leader);
                return {Ran::Kind::Unresponsive, 0, {}};
            }
            // Wakes when the leader ends, the worker answers or writes, or a signal comes; the
            // log is looked at once a second.
            WaitAny({end.fd(), warmBook ? m_worker.replies() : -1, m_worker.output()}, 1.0);
        }
    }

    static double QuietLimit()
    {
        unsigned long long seconds = 0;
        if (ParseNumber(std::getenv(QuietLimitVariable), seconds) && seconds > 0)
            return double(seconds);
        return QuietLimitSeconds;
    }

    Ran runCold(const std::string& jobFolder, const std::string& input, const std::string& produced)
    {
        int report[2];
        if (::pipe2(report, O_CLOEXEC) != 0)
            return {Ran::Kind::StartFailed, errno, std::strerror(errno)};
        const std::string temporary = jobFolder + "/" + TemporaryName;
        const pid_t child = ::fork();
        if (child < 0) {
            const int error = errno;
            ::close(report[0]);
            ::close(report[1]);
            return {Ran::Kind::StartFailed, error, std::strerror(error)};
        }
        if (child == 0) {
            PrepareChild();
            const int null = ::open("/dev/null", O_RDONLY);
            ::dup2(null, STDIN_FILENO);
            ::dup2(m_log, STDOUT_FILENO);
            ::dup2(m_log, STDERR_FILENO);
            int failure[2] = {0, 0};
            if (::chdir(jobFolder.c_str()) != 0) {
                failure[0] = errno;
            } else {
                SetWorkFolder(temporary);
                bool replaced = false;
                // Without close-on-exec: a launcher script is read by its interpreter through it.
                const int fd = OpenChecked(m_launcher, replaced);
                if (fd >= 0) {
                    char* arguments[] = {const_cast<char*>(m_launcher.path.c_str()),
                                         const_cast<char*>(input.c_str()),
                                         const_cast<char*>(produced.c_str()), nullptr};
                    ::fexecve(fd, arguments, environ);
                }
                failure[0] = replaced ? 0 : errno;
                failure[1] = replaced ? 1 : 0;
            }
            WriteAll(report[1],
                     std::string(reinterpret_cast<const char*>(failure), sizeof failure));
            ::_exit(127);
        }
        ::setpgid(child, child);
        ::close(report[1]);
        int failure[2] = {0, 0};
        ssize_t got = 0;
        do {
            got = ::read(report[0], failure, sizeof failure);
        } while (got < 0 && errno == EINTR);
        ::close(report[0]);
        if (got == static_cast<ssize_t>(sizeof failure)) {
            while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
            }
            const std::string text = failure[1] ? "the converter was replaced after it was checked"
                                                : std::string(std::strerror(failure[0]));
            say("cannot start the converter: " + text);
            return {Ran::Kind::StartFailed, failure[0], text};
        }
        int code = 0;
        bool replied = false;
        return waitFor(child, false, code, replied);
    }

    Ran runWarm(const std::string& input, const std::string& produced, const std::string& log,
                bool& replied)
    {
        replied = false;
        // One that went away between books is judged as one that failed the book.
        if (!m_worker.send(input, produced, log))
            return {Ran::Kind::StartFailed, EPIPE, std::strerror(EPIPE)};
        int code = 0;
        const Ran ran = waitFor(m_worker.pid(), true, code, replied);
        // Ended, stopped or fallen silent: what is left of it goes.
        if (!replied)
            m_worker.forget();
        return ran;
    }

    CheckedFile m_launcher;
    bool m_warm = false;
    WarmWorker m_worker;
    bool m_hideStart = false;
    bool m_workerBroken = false;
    // Fresh workers that failed their first book for reasons of their own, in a row.
    int m_freshFaults = 0;
    int m_log = -1;
};

void Tell(const Answer& answer)
{
    // Nobody may be listening any more; the book is placed all the same.
    WriteAll(STDOUT_FILENO,
             JobMessages::Encode({answer.kind, std::to_string(answer.number), answer.text}));
}

} // namespace

int main(int argc, char* argv[])
{
    // The window may be gone, and its terminal with it; the books in hand are finished all the
    // same.
    ::signal(SIGHUP, SIG_IGN);
    ::signal(SIGPIPE, SIG_IGN);
    struct sigaction stop {
    };
    stop.sa_handler = OnStop;
    sigemptyset(&stop.sa_mask);
    for (int signal : {SIGTERM, SIGINT, SIGQUIT})
        ::sigaction(signal, &stop, nullptr);
    struct sigaction childEnded {
    };
    childEnded.sa_handler = OnChildEnded;
    sigemptyset(&childEnded.sa_mask);
    childEnded.sa_flags = SA_NOCLDSTOP;
    ::sigaction(SIGCHLD, &childEnded, nullptr);
    HoldSignals({SIGCHLD, SIGTERM, SIGINT, SIGQUIT});

    unsigned long long lock = 0;
    unsigned long long device = 0;
    unsigned long long inode = 0;
    unsigned long long workerDevice = 0;
    unsigned long long workerInode = 0;
    const bool warm = argc == WarmArgumentCount;
    if ((argc != ColdArgumentCount && !warm) || !ParseNumber(argv[LockDescriptor], lock) ||
        !ParseNumber(argv[Device], device) || !ParseNumber(argv[Inode], inode) ||
        (warm && (!ParseNumber(argv[WorkerDevice], workerDevice) ||
                  !ParseNumber(argv[WorkerInode], workerInode)))) {
        WriteAll(STDERR_FILENO, "usage: tavrel-job LOCK-FD SLOT-FOLDER DEVICE INODE CONVERTER "
                                "[WORKER-DEVICE WORKER-INODE WORKER HOST]\n");
        return Usage;
    }
    // The run's lock stays open here and in the converters until all have ended.
    (void)lock;
    CheckedFile launcher{argv[Converter], static_cast<dev_t>(device), static_cast<ino_t>(inode)};
    CheckedFile worker;
    std::string host;
    if (warm) {
        worker = {argv[Worker], static_cast<dev_t>(workerDevice), static_cast<ino_t>(workerInode)};
        host = argv[WorkerHost];
    }
    Supervisor supervisor(argv[SlotFolder], launcher, worker, host);
    Requests requests;
    for (;;) {
        std::vector<std::string> request;
        switch (requests.next(request)) {
        case Requests::Got::Request:
            break;
        case Requests::Got::End:
            return 0;
        case Requests::Got::Stop:
            return SignalBase + g_stopSignal;
        }
        const Answer answer = supervisor.convert(request[0], request[1], request[2]);
        Tell(answer);
        if (std::strcmp(answer.kind, Stopped) == 0)
            return SignalBase + static_cast<int>(answer.number);
    }
}
