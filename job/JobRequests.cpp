/*
 * Handles the supervisor's side of the exchange with the program: the command line, each book's
 * request record, the answers and the stream of requests on standard input. A request travels as a
 * JobMessages::Record built by ToRecord and read back by FromRecord. Requests feeds bytes read
 * from the descriptor into a record decoder, hands out whole records one at a time, and waits in
 * one-second slices between reads.
 */
#include "job/JobRequests.h"

#include "job/ProcessGroup.h"
#include "job/WarmStart.h"
#include "job/WriteAll.h"

#include <cerrno>
#include <cstdlib>
#include <unistd.h>

namespace JobRequests
{

using namespace JobProtocol;

bool ParseNumber(const char* text, unsigned long long& value)
{
    // The first character must be a digit, because strtoull would also accept leading blanks and a
    // sign, and "-1" would wrap round to a huge value.
    if (!text || !*text || *text < '0' || *text > '9')
        return false;
    char* end = nullptr;
    // errno is cleared so that an out-of-range number, reported as ERANGE, is caught; the end must
    // be the text's own end, so "12x" fails.
    errno = 0;
    value = std::strtoull(text, &end, 10);
    return errno == 0 && end && *end == '\0';
}

bool ParseArguments(int argc, const char* const argv[], Arguments& arguments)
{
    // By the enum's values the count is 6 for a cold slot and 11 for a warm one. Any other count
    // fails before argv is indexed, so every index read below exists.
    const bool warm = argc == WarmArgumentCount;
    unsigned long long lock = 0;
    unsigned long long device = 0;
    unsigned long long inode = 0;
    unsigned long long workerDevice = 0;
    unsigned long long workerInode = 0;
    WarmStart::Start start = WarmStart::Start::WorkerFirst;
    // The run's lock is only checked: it stays open here and in the converters until all end.
    if ((argc != ColdArgumentCount && !warm) || !ParseNumber(argv[LockDescriptor], lock) ||
        !ParseNumber(argv[Device], device) || !ParseNumber(argv[Inode], inode) ||
        (warm && (!ParseNumber(argv[WorkerDevice], workerDevice) ||
                  !ParseNumber(argv[WorkerInode], workerInode) ||
                  !WarmStart::FromWord(argv[WorkerStart], start))))
        return false;
    arguments.slotFolder = argv[SlotFolder];
    arguments.launcher = {argv[Converter], static_cast<dev_t>(device), static_cast<ino_t>(inode)};
    // Worker and host are reset so that an Arguments reused for a cold slot keeps nothing of a
    // warm one; a cold slot's start stays WorkerFirst, so hiddenStart is false.
    arguments.worker = {};
    arguments.host.clear();
    arguments.hiddenStart = start == WarmStart::Start::Hidden;
    if (warm) {
        arguments.worker = {argv[Worker], static_cast<dev_t>(workerDevice),
                            static_cast<ino_t>(workerInode)};
        arguments.host = argv[WorkerHost];
    }
    return true;
}

void Tell(int fd, const Answer& answer)
{
    WriteAll(fd, JobMessages::Encode({answer.kind, std::to_string(answer.number), answer.text}));
}

JobMessages::Record ToRecord(const Request& request)
{
    JobMessages::Record record;
    record.add(RequestField::JobFolder, request.jobFolder);
    record.add(RequestField::Book, request.input);
    record.add(RequestField::Pdf, request.finalOutput);
    // An empty held folder is left out, and FromRecord reads its absence back as "".
    if (!request.heldFolder.empty())
        record.add(RequestField::HeldFolder, request.heldFolder);
    // Only what was asked travels: an old request reads the same.
    if (const std::string size = PdfOption::PageSizeText(request.pdf.pageSize); !size.empty())
        record.add(RequestField::PageSize, size);
    if (request.pdf.marginsMm)
        record.add(RequestField::Margins, PdfOption::MillimetresText(*request.pdf.marginsMm));
    if (request.pdf.pageNumbers)
        record.add(RequestField::PageNumbers, "1");
    return record;
}

bool FromRecord(const JobMessages::Record& record, Request& request, std::string& problem)
{
    for (const char* needed : {RequestField::JobFolder, RequestField::Book, RequestField::Pdf}) {
        if (record.value(needed).empty()) {
            problem = std::string("the request names no ") + needed;
            return false;
        }
    }
    // Assigning a fresh Request also resets pdf, so absent fields keep their defaults. An absent
    // page size reads as "", which parses as the default size.
    request = {record.value(RequestField::JobFolder), record.value(RequestField::Book),
               record.value(RequestField::Pdf), record.value(RequestField::HeldFolder)};
    const auto size = PdfOption::ParsePageSize(record.value(RequestField::PageSize));
    if (!size) {
        problem = "the request's page size can't be read: " + record.value(RequestField::PageSize);
        return false;
    }
    request.pdf.pageSize = *size;
    if (record.has(RequestField::Margins)) {
        request.pdf.marginsMm = PdfOption::ParseMillimetres(record.value(RequestField::Margins));
        if (!request.pdf.marginsMm) {
            problem = "the request's margins can't be read: " + record.value(RequestField::Margins);
            return false;
        }
    }
    // Only the exact text "1" asks for page numbers.
    request.pdf.pageNumbers = record.value(RequestField::PageNumbers) == "1";
    return true;
}

Requests::Got Requests::next(JobMessages::Record& request, const std::function<void()>& waiting)
{
    for (;;) {
        // Records already buffered are handed out before End or Stop is reported, so nothing that
        // was read is lost.
        if (m_decoder.next(request))
            return Got::Request;
        if (m_ended)
            return Got::End;
        if (m_stop && *m_stop != 0)
            return Got::Stop;
        // waiting runs only when a whole second has passed without input; a slice cut short goes
        // round again without calling it.
        const double slice = ProcessGroup::Now() + 1.0;
        if (!ProcessGroup::WaitSlice(m_fd, 1.0)) {
            if (waiting && ProcessGroup::Now() >= slice)
                waiting();
            continue;
        }
        char buffer[4096];
        const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
        // An interrupted or would-block read is retried. End of input or any other error marks the
        // input ended, and bytes of a cut message stay in the decoder.
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got <= 0)
            m_ended = true;
        else
            m_decoder.feed(buffer, static_cast<std::size_t>(got));
    }
}

} // namespace JobRequests
