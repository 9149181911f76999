#pragma once

// The converting of one slot's books, one at a time: each book's converter (the warm worker
// when it serves, else the launcher) runs in its own process group inside the book's job
// folder, is watched until it ends, falls quiet or is stopped, and its PDF is put in place
// through the output folder the program holds (Placement). A book a warm worker may have
// failed is converted again with the launcher before it is named. Plain C++.
#include "job/CheckedFile.h"
#include "job/JobRequests.h"

#include <csignal>
#include <memory>
#include <string>

class Supervisor
{
public:
    // A worker with no path: every book runs the launcher. hiddenStart: the first book runs
    // the launcher while the worker loads. A signal that sets *stop stops the book in hand.
    Supervisor(std::string slotFolder, CheckedFile launcher, CheckedFile worker, std::string host,
               bool hiddenStart, const volatile std::sig_atomic_t* stop);
    ~Supervisor();
    Supervisor(const Supervisor&) = delete;
    Supervisor& operator=(const Supervisor&) = delete;

    // Converts the book into the job's folder, with calibre's options for what the request asks
    // of the PDF, and places its PDF as the final output, through the held output folder ("" for
    // none); the answer the program is given.
    JobRequests::Answer convert(const JobRequests::Request& request);
    // Called about once a second while it waits for the next book: the warm worker is watched
    // between books too.
    void idle();

private:
    class Slot;
    std::unique_ptr<Slot> m_slot;
};
