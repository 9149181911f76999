// tavrel-job: converts books one at a time for one slot of a run and puts each PDF in place.
//
// The program starts one of these per slot and hands it books on its standard input. The
// converter writes only inside the book's job folder, in the private run folder; the PDF then
// reaches the output folder through descriptors (Placement): the folder the program holds for
// the run is reopened here, a new unnamed file made in it (or, where the file system can't, a
// new hidden one, locked), the PDF copied in and synced, and only then given the final name by
// rename. So no other user can redirect the output, a PDF never appears half-written, an
// existing one is never lost to a failed conversion, and a run stopped any way at all leaves
// nothing in the output folder that the next run into it does not remove.
//
// With a warm converter (the worker script under calibre-debug, see WarmWorker.h) one converter
// process serves many books. A book it fails in a way that may be its own fault is converted
// again with the launcher before it is named, and the worker replaced; where it can't start or
// keeps failing, each book runs the launcher as before, with a line in the run's log.
#include "job/JobRequests.h"
#include "job/Liveness.h"
#include "job/ProcessGroup.h"
#include "job/SignalAction.h"
#include "job/Supervisor.h"
#include "job/WriteAll.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

volatile std::sig_atomic_t g_stopSignal = 0;

void OnStop(int signal)
{
    g_stopSignal = signal;
}

void OnChildEnded(int) {}

} // namespace

int main(int argc, char* argv[])
{
    // The window may be gone, and its terminal with it; the books in hand are finished all the
    // same.
    ::signal(SIGHUP, SIG_IGN);
    ::signal(SIGPIPE, SIG_IGN);
    // A write past the size limit fails with EFBIG, which is told, instead of ending this.
    ::signal(SIGXFSZ, SIG_IGN);
    for (int signal : {SIGTERM, SIGINT, SIGQUIT})
        SetSignalAction(signal, OnStop);
    SetSignalAction(SIGCHLD, OnChildEnded, SA_NOCLDSTOP);
    ProcessGroup::HoldSignals({SIGCHLD, SIGTERM, SIGINT, SIGQUIT});

    JobRequests::Arguments arguments;
    if (!JobRequests::ParseArguments(argc, argv, arguments)) {
        WriteAll(STDERR_FILENO, "usage: tavrel-job LOCK-FD SLOT-FOLDER DEVICE INODE CONVERTER "
                                "[WORKER-DEVICE WORKER-INODE WORKER HOST first|hidden]\n");
        return JobProtocol::Usage;
    }
    Supervisor supervisor(arguments.slotFolder, arguments.launcher, arguments.worker,
                          arguments.host, arguments.hiddenStart, &g_stopSignal);
    JobRequests::Requests requests(STDIN_FILENO, &g_stopSignal);
    const auto tell = [](const JobRequests::Answer& answer) {
        const std::lock_guard<std::mutex> output(Liveness::OutputLock());
        JobRequests::Tell(STDOUT_FILENO, answer);
    };
    // The program stops and replaces a supervisor that falls silent (frozen, say).
    const Liveness::Beacon beacon(STDOUT_FILENO);
    for (;;) {
        JobMessages::Record record;
        switch (requests.next(record, [&supervisor] { supervisor.idle(); })) {
        case JobRequests::Requests::Got::Request:
            break;
        case JobRequests::Requests::Got::End:
            return 0;
        case JobRequests::Requests::Got::Stop:
            return JobProtocol::SignalBase + g_stopSignal;
        }
        tell({JobProtocol::Taken, 0, {}});
        JobRequests::Request request;
        std::string problem;
        if (!JobRequests::FromRecord(record, request, problem)) {
            tell({JobProtocol::StartFailed, EINVAL, problem});
            continue;
        }
        const JobRequests::Answer answer = supervisor.convert(request);
        tell(answer);
        if (std::strcmp(answer.kind, JobProtocol::Stopped) == 0)
            return JobProtocol::SignalBase + static_cast<int>(answer.number);
    }
}
