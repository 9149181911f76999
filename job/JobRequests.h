#pragma once

// What the program and a job supervisor say to each other: the supervisor's arguments, the
// books it is handed on its standard input and the answers it gives on its output (each a
// JobMessages message; the fields are JobProtocol's). Plain C++, for the job supervisor.
#include "job/CheckedFile.h"
#include "job/JobMessages.h"
#include "job/JobProtocol.h"
#include "job/PdfOptions.h"

#include <csignal>
#include <functional>
#include <string>
#include <vector>

namespace JobRequests
{

// A whole decimal number and nothing else.
bool ParseNumber(const char* text, unsigned long long& value);

// The supervisor's command line: the run's lock, the slot's folder, the checked launcher and,
// for a warm slot, the checked worker script, the program that runs it and how it starts.
struct Arguments {
    std::string slotFolder;
    CheckedFile launcher;
    CheckedFile worker; // no path for a cold slot
    std::string host;
    // The slot's first book runs the launcher while the worker loads.
    bool hiddenStart = false;
};
// False when the command line is not one the program gives.
bool ParseArguments(int argc, const char* const argv[], Arguments& arguments);

// The answer for one book.
struct Answer {
    const char* kind = JobProtocol::Converted;
    long number = 0;
    std::string text;
};
// Nobody may be listening any more; the book is placed all the same.
void Tell(int fd, const Answer& answer);

// One book for the supervisor (JobProtocol::RequestField).
struct Request {
    std::string jobFolder;
    std::string input;
    std::string finalOutput;
    // "" for none.
    std::string heldFolder = {};
    PdfOptions pdf = {};
};
JobMessages::Record ToRecord(const Request& request);
// False, with the problem, when a field the supervisor needs is missing or can't be read.
bool FromRecord(const JobMessages::Record& record, Request& request, std::string& problem);

// The requests on a descriptor. Waits without polling; a stop request (a signal that set
// *stop) ends the wait.
class Requests
{
public:
    enum class Got { Request, End, Stop };

    Requests(int fd, const volatile std::sig_atomic_t* stop) : m_fd(fd), m_stop(stop) {}
    // waiting, when given, is called about once a second while no request comes.
    Got next(JobMessages::Record& request, const std::function<void()>& waiting = {});

private:
    int m_fd;
    const volatile std::sig_atomic_t* m_stop;
    JobMessages::Decoder m_decoder{0};
    bool m_ended = false;
};

} // namespace JobRequests
