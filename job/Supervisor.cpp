#include "job/Supervisor.h"

#include "job/EnvironmentSeconds.h"
#include "job/FileSizes.h"
#include "job/JobMessages.h"
#include "job/PdfOptions.h"
#include "job/Placement.h"
#include "job/ProcessGroup.h"
#include "job/WarmWorker.h"
#include "job/WriteAll.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace JobProtocol;
using namespace ProcessGroup;
using JobRequests::Answer;

namespace
{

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

// How a converter's run for one book ended.
struct Ran {
    enum class Kind {
        Exited,
        Signaled,
        Stopped,
        Unresponsive,
        StartFailed,
        TooLarge,
        HelpersGone,
        Stalled
    };
    Kind kind = Kind::Exited;
    int number = 0;
    std::string text;
};

// Closes the output folder when the book is done.
class HeldFolder
{
public:
    explicit HeldFolder(int fd) : m_fd(fd) {}
    ~HeldFolder() { ::close(m_fd); }
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;

private:
    int m_fd;
};

} // namespace

class Supervisor::Slot
{
public:
    Slot(std::string slotFolder, CheckedFile launcher, CheckedFile worker, std::string host,
         bool hiddenStart, const volatile std::sig_atomic_t* stop)
        : m_stop(stop), m_launcher(std::move(launcher)), m_warm(!worker.path.empty()),
          m_worker(std::move(worker), std::move(host), std::move(slotFolder), stop),
          m_hideStart(hiddenStart)
    {
    }

    Answer convert(const JobRequests::Request& request)
    {
        m_log = ::open((request.jobFolder + "/" + LogName).c_str(),
                       O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
        if (m_log < 0)
            return {StartFailed, errno, std::strerror(errno)};
        // The same options for the launcher and the warm converter: a book gives the same PDF.
        m_options = PdfOption::CalibreArguments(request.pdf);
        Answer answer = convertLogged(request.jobFolder, request.input, request.finalOutput,
                                      request.heldFolder);
        // The converter's own last line stays last where it tells about the book.
        if (std::strcmp(answer.kind, Stopped) == 0 || std::strcmp(answer.kind, Signaled) == 0 ||
            answer.text == Unresponsive || answer.text == FileTooLarge ||
            answer.text.rfind("cannot write", 0) == 0)
            say(answer.text);
        ::close(m_log);
        m_log = -1;
        return answer;
    }

    // Between books: the worker's output goes to the run's log, and one whose helper died is
    // replaced now rather than found broken by the next book.
    void idle()
    {
        if (m_worker.state() == WarmWorker::State::None)
            return;
        m_worker.forwardOutput(STDERR_FILENO);
        if (m_worker.state() == WarmWorker::State::Ready)
            replaceIfHelperDied("while it waited for a book");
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

    // A ready worker one of whose processes died is retired and a fresh one started; false
    // when all of them live.
    bool replaceIfHelperDied(const std::string& when)
    {
        const std::string dead = m_worker.deadHelper();
        if (dead.empty())
            return false;
        tell("its web engine helpers have gone (" + dead + ") " + when +
             "; it is retired and a fresh one started");
        m_worker.retire();
        std::string why;
        if (!m_worker.start(why))
            giveUpWarm(why);
        return true;
    }

    // Whether this book goes to a ready worker. A worker is started when there is none; where
    // the start can be hidden, the book in hand runs the launcher while it loads.
    bool warmReady()
    {
        if (!m_warm || m_workerBroken)
            return false;
        if (m_worker.state() == WarmWorker::State::Ready &&
            !replaceIfHelperDied("before its next book"))
            return true;
        if (m_workerBroken)
            return false;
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
                         const std::string& finalOutput, const std::string& heldFolder)
    {
        // The folder the program holds for the run, reopened as that very folder; without one
        // the final PDF's folder, never through a link.
        const auto cannotWrite = [&finalOutput](int error) {
            return Answer{NoOutput, error,
                          std::string("cannot write in the output folder: ") +
                              std::strerror(error) + ": " + Folder(finalOutput)};
        };
        const int folder = heldFolder.empty()
                               ? Placement::HoldFolder(Folder(finalOutput))
                               : ::open(heldFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0)
            return cannotWrite(errno);
        const HeldFolder held(folder);
        // The PDF is as private as its book.
        struct stat book {
        };
        const mode_t bookMode = ::stat(input.c_str(), &book) == 0 ? book.st_mode : 0600;
        Placement::OutputPlace place(folder, BaseName(finalOutput), bookMode);
        if (const int error = place.prepare(); error != 0)
            return cannotWrite(error);
        const std::string produced = jobFolder + "/" + ProducedName;
        m_jobFolder = jobFolder;
        Ran ran;
        if (warmReady()) {
            bool replied = false;
            ran = runWarm(input, produced, jobFolder + "/" + LogName, replied);
            if (ran.kind != Ran::Kind::Stopped) {
                WarmWorker::Failure failure{replied, ran.kind != Ran::Kind::HelpersGone,
                                            WarmWorker::LogLastLine(m_log, input), ran.text};
                if (ran.kind == Ran::Kind::Exited && ran.number == 0 && producedWhole(produced)) {
                    m_freshFaults = 0;
                    if (m_worker.bookDone())
                        m_worker.retire();
                    else
                        replaceIfHelperDied("after it converted a book");
                } else {
                    // A book failed by a renderer's death names it, and is the worker's: the
                    // worker saw it (and said so last), or the watch does now.
                    if (!replied && ran.kind == Ran::Kind::Exited &&
                        ran.number == WarmWorker::RendererDied) {
                        failure.detail = failure.lastLine;
                        failure.helpersAlive = false;
                    } else if (failure.helpersAlive && replied) {
                        failure.detail = m_worker.deadHelper();
                        failure.helpersAlive = failure.detail.empty();
                    }
                    if (WarmWorker::Judge(failure) == WarmWorker::Blame::Worker)
                        ran = healed(jobFolder, input, produced, failure);
                }
            }
        } else {
            ran = runCold(jobFolder, input, produced);
        }

        // A converter that failed on a file it could not write whole says something else.
        if ((ran.kind == Ran::Kind::Exited && ran.number != 0) || ran.kind == Ran::Kind::Signaled ||
            ran.kind == Ran::Kind::Unresponsive) {
            if (FileSizes::AtLimit(jobFolder))
                ran = {Ran::Kind::TooLarge, EFBIG, {}};
        }
        Answer answer;
        switch (ran.kind) {
        case Ran::Kind::Stopped:
            answer = {Stopped, ran.number, "stopped by signal " + std::to_string(ran.number)};
            break;
        case Ran::Kind::Unresponsive:
        case Ran::Kind::HelpersGone:
        case Ran::Kind::Stalled:
            answer = {NoOutput, 0, Unresponsive};
            break;
        case Ran::Kind::TooLarge:
            answer = {NoOutput, EFBIG, FileTooLarge};
            break;
        case Ran::Kind::StartFailed:
            answer = {StartFailed, ran.number, ran.text};
            break;
        case Ran::Kind::Signaled:
            answer = ran.number == SIGXFSZ
                         ? Answer{NoOutput, EFBIG, FileTooLarge}
                         : Answer{Signaled, ran.number,
                                  "stopped by signal " + std::to_string(ran.number)};
            break;
        case Ran::Kind::Exited:
            answer = ran.number != 0 ? Answer{Exited, ran.number, {}}
                                     : placeProduced(place, folder, finalOutput, produced);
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
        const bool whole = Placement::CheckProduced(source).empty();
        ::close(source);
        return whole;
    }

    Answer placeProduced(Placement::OutputPlace& place, int folder, const std::string& finalOutput,
                         const std::string& produced)
    {
        const int source = ::open(produced.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (source < 0)
            return {NoOutput, errno, NoPdfWritten};
        const std::string problem = Placement::CheckProduced(source);
        if (!problem.empty()) {
            ::close(source);
            return {NoOutput, 0, problem};
        }
        // A folder moved or replaced since the run began gets nothing: the PDF would not be
        // where the user looks, or would go where nobody meant it to.
        if (!Placement::StillAt(folder, Folder(finalOutput))) {
            ::close(source);
            // Still linked somewhere: moved, not gone, whatever is at its name now.
            struct stat held {
            };
            const bool gone = ::fstat(folder, &held) == 0 && held.st_nlink == 0;
            return {NoOutput, ENOENT,
                    std::string("the PDF could not be put in place: the output folder ") +
                        (gone ? "is gone: " : "was moved or replaced: ") + Folder(finalOutput)};
        }
        const int error = place.place(source);
        ::close(source);
        if (error != 0) {
            return {NoOutput, error,
                    Placement::PlacingProblem(error, place.failedNaming()) + ": " + finalOutput};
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
        if (warmBook)
            m_worker.startBook();
        for (;;) {
            if (*m_stop != 0) {
                StopGroup(leader);
                return {Ran::Kind::Stopped, *m_stop, {}};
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
            // Any of its processes that died, seen before calibre waits on it for good; and a
            // wait inside calibre that nothing will end, seen long before the log's limit.
            if (warmBook && now - helpersSeen >= 1.0) {
                helpersSeen = now;
                if (std::string dead = m_worker.deadHelper(); !dead.empty()) {
                    // One that saw its renderer die ends by itself, saying which: its helpers
                    // then go with it.
                    const int stopped = StopGroup(leader);
                    if (WIFEXITED(stopped) && WEXITSTATUS(stopped) == WarmWorker::RendererDied)
                        return {Ran::Kind::Exited, WarmWorker::RendererDied, {}};
                    return {Ran::Kind::HelpersGone, 0, dead};
                }
                if (m_worker.stalled()) {
                    StopGroup(leader);
                    return {Ran::Kind::Stalled, 0,
                            "its processes stood still for " +
                                std::to_string(static_cast<int>(WarmWorker::StillLimit())) + " s"};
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
            // Writes past the limit fail (the converter ignores SIGXFSZ) and it stalls: told
            // at once instead of when it falls quiet.
            if (FileSizes::AtLimit(m_jobFolder)) {
                StopGroup(leader);
                return {Ran::Kind::TooLarge, EFBIG, {}};
            }
            // Wakes when the leader ends, the worker answers or writes, or a signal comes; the
            // log is looked at once a second.
            WaitAny({end.fd(), warmBook ? m_worker.replies() : -1, m_worker.output()}, 1.0);
        }
    }

    static double QuietLimit() { return SecondsFrom(QuietLimitVariable, QuietLimitSeconds); }

    Ran runCold(const std::string& jobFolder, const std::string& input, const std::string& produced)
    {
        int report[2];
        if (::pipe2(report, O_CLOEXEC) != 0)
            return {Ran::Kind::StartFailed, errno, std::strerror(errno)};
        const std::string temporary = jobFolder + "/" + TemporaryName;
        // The book, the PDF, then calibre's options for it; made before the fork.
        std::vector<char*> arguments{const_cast<char*>(m_launcher.path.c_str()),
                                     const_cast<char*>(input.c_str()),
                                     const_cast<char*>(produced.c_str())};
        for (const std::string& option : m_options)
            arguments.push_back(const_cast<char*>(option.c_str()));
        arguments.push_back(nullptr);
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
                UseTemporaryFolder(temporary.c_str());
                bool replaced = false;
                // Without close-on-exec: a launcher script is read by its interpreter through it.
                const int fd = OpenChecked(m_launcher, replaced);
                if (fd >= 0)
                    ::fexecve(fd, arguments.data(), environ);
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
        if (!m_worker.send(input, produced, log, m_options))
            return {Ran::Kind::StartFailed, EPIPE, std::strerror(EPIPE)};
        int code = 0;
        const Ran ran = waitFor(m_worker.pid(), true, code, replied);
        // Ended, stopped or fallen silent: what is left of it goes.
        if (!replied)
            m_worker.forget();
        return ran;
    }

    const volatile std::sig_atomic_t* m_stop;
    CheckedFile m_launcher;
    bool m_warm = false;
    WarmWorker m_worker;
    bool m_hideStart = false;
    bool m_workerBroken = false;
    // Fresh workers that failed their first book for reasons of their own, in a row.
    int m_freshFaults = 0;
    int m_log = -1;
    std::string m_jobFolder;
    // calibre's options for the book in hand, after the book and the PDF.
    std::vector<std::string> m_options;
};

Supervisor::Supervisor(std::string slotFolder, CheckedFile launcher, CheckedFile worker,
                       std::string host, bool hiddenStart, const volatile std::sig_atomic_t* stop)
    : m_slot(std::make_unique<Slot>(std::move(slotFolder), std::move(launcher), std::move(worker),
                                    std::move(host), hiddenStart, stop))
{
}

Supervisor::~Supervisor() = default;

void Supervisor::idle()
{
    m_slot->idle();
}

Answer Supervisor::convert(const JobRequests::Request& request)
{
    return m_slot->convert(request);
}
