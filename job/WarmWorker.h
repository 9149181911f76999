#pragma once

// The job supervisor's side of a warm converter: converter-worker.py under calibre-debug, one
// process (and the web engine's helpers it starts) serving many books of a slot. Started in a
// process group of its own, it says "ready" once calibre is loaded, then takes one book at a
// time and answers each with its exit status. Plain C++, no Qt.
//
// Its standard output and error (its traceback, the web engine helpers' messages) come through
// one pipe that the supervisor passes on: to the book's log while a book converts, to the run's
// log otherwise. Its decisions are static, so they can be tested without a converter.
#include "job/CheckedFile.h"

#include <csignal>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

class WarmWorker
{
public:
    // Whose a failed warm book is: the book's when it would fail cold too, else it may be the
    // worker's, and the book is converted again with the launcher.
    enum class Blame { Book, Worker };
    // Its exit status when a renderer of its web engine died while it converted a book; its
    // last line says which and how.
    static constexpr int RendererDied = 5;
    struct Failure {
        // The worker answered for the book; not when it died, was stopped or fell silent.
        bool replied = true;
        // Its web engine helpers were all still there.
        bool helpersAlive = true;
        // The book log's last line, without the book's name.
        std::string lastLine;
        // Which helper died and how, or how long it stood still; "" for neither.
        std::string detail;
    };
    static Blame Judge(const Failure& failure);
    // Whether the failure shows the worker can serve no more books: it did not answer, its
    // helpers went, or its web engine could not render.
    static bool Broken(const Failure& failure);
    // The failure in a few words, for the run's log.
    static std::string Describe(const Failure& failure);

    // The processors this process may run on, and the memory the kernel says is available
    // (MemAvailable, in bytes; 0 when it doesn't tell): what WarmStart chooses from.
    static int Processors();
    static long long AvailableMemory();

    // The last line that holds more than blanks; "" when none does.
    static std::string LastLine(const std::string& text);
    // The last line of a log, read through its descriptor, without the book's name.
    static std::string LogLastLine(int log, const std::string& input);

    // How long a worker gets to say "ready": 60 s, or what the environment variable sets.
    static double ReadyLimit();
    // How long a worker converting a book may stand still (its processes next to no processor
    // time) before it is judged stuck: 20 s, or what the environment variable sets.
    static double StillLimit();
    // How a process with this wait status ended, in a few words.
    static std::string Ended(int status);

    // stop, when given, is looked at while it waits: once set, waits give up.
    WarmWorker(CheckedFile script, std::string host, std::string slotFolder,
               const volatile std::sig_atomic_t* stop = nullptr);
    ~WarmWorker();
    WarmWorker(const WarmWorker&) = delete;
    WarmWorker& operator=(const WarmWorker&) = delete;

    enum class State { None, Loading, Ready };
    State state() const { return m_state; }
    pid_t pid() const { return m_pid; }
    // The pipe its answers come through, and the one its output comes through; -1 when none.
    int replies() const { return m_replies; }
    int output() const { return m_output; }
    int books() const { return m_books; }

    // Starts a worker; it is Loading until awaitReady sees "ready". False, with why, when it
    // could not be started.
    bool start(std::string& why);
    // Waits up to seconds (0: only looks) for "ready", passing its output to outputTarget.
    // Ready: true. When it ended, said something else or the ready limit from its start has
    // passed, it is retired and why says so; while it is still within the limit why stays "".
    bool awaitReady(double seconds, int outputTarget, std::string& why);

    // Hands it a book, with calibre's options after the book and the PDF; false when it is
    // gone (it is then forgotten).
    bool send(const std::string& input, const std::string& produced, const std::string& log,
              const std::vector<std::string>& options = {});
    // Reads what it answered, without waiting. True when its answer for the book came (code
    // set) or its answers have ended (ended set).
    bool readReply(int& code, bool& ended);
    // Passes on whatever output is waiting, to target (-1: dropped).
    void forwardOutput(int target);

    // The helpers it has started now are remembered (done once it is ready: the web engine's
    // zygotes, which start every renderer; a child that comes and goes within a book is none);
    // helpersAlive() is false once one of them is gone.
    void noteHelpers();
    bool helpersAlive() const;
    // Which of its processes died, and how: a remembered helper gone, or any process of its
    // tree (a renderer the zygotes forked) that ended by a signal or with an error and waits to
    // be reaped; "" while none did. A renderer ends cleanly after each book.
    std::string deadHelper() const;
    // Looked at while it converts a book, about once a second: true once its processes have
    // used next to no processor time for StillLimit() (it waits on what will not come: a page
    // whose renderer is gone never loads). startBook() begins the count afresh.
    void startBook();
    bool stalled();

    // A book it converted: true when it should be replaced before the next (books, memory or
    // its temporary folder over their bounds).
    bool bookDone();

    // Stops its whole process group now and forgets it.
    void retire();
    // Once its leader has been reaped: what is left of its group is killed and it is
    // forgotten.
    void forget();

private:
    bool readLine(std::string& line, bool& ended);

    CheckedFile m_script;
    std::string m_host;
    std::string m_slotFolder;
    const volatile std::sig_atomic_t* m_stop = nullptr;
    State m_state = State::None;
    pid_t m_pid = -1;
    int m_requests = -1;
    int m_replies = -1;
    int m_output = -1;
    int m_books = 0;
    double m_started = 0;
    std::string m_folder;
    std::string m_replyBuffer;
    struct Helper {
        long pid = 0;
        // What the web engine calls it ("zygote"), or "helper".
        std::string kind;
    };
    std::vector<Helper> m_helpers;
    // The processor time of its processes at the last look, and since when they stand still.
    std::map<long, long long> m_cpuTicks;
    long long m_stillTicks = 0;
    double m_stillSince = 0;
};
