#pragma once

// The one thread that reads the output of every local run, however many run at once (the
// threads of the process: utils/work_pool.h). A run's pipes are read as data comes, straight
// into the run's arrays, so the UI thread neither copies nor faults in a byte of the output; a
// run that prints nothing for minutes (`sleep 300`) costs a descriptor in a poll, not a thread.
// The reader only reads: a large output's UTF-8 check goes to the work pool, a small one's is
// done here.

#include <QByteArray>
#include <QPromise>

#include <memory>

// What a run and the reader share. The reader alone touches the arrays until the run's promise
// is finished; from then on they are the run's.
struct RunStreams {
    int out = -1;  // the pipes' read ends, non-blocking
    int err = -1;
    int stop = -1; // eventfd: the child has ended, or the run is gone
    QByteArray standardOutput;
    QByteArray standardError;
    bool outOfMemory = false;
    int readError = 0;
    qsizetype outInvalid = -1; // the UTF-8 check of each stream, once read
    qsizetype errInvalid = -1;

    RunStreams() = default;
    RunStreams(const RunStreams &) = delete;
    RunStreams &operator=(const RunStreams &) = delete;
    ~RunStreams(); // closes the descriptors
};

class OutputReader {
public:
    // A larger pipe than the system's 64 KiB wakes the reader less often; the runner asks for it
    // (where the system refuses, the pipe keeps its size). A read takes at most half of it.
    static constexpr int kPipeBytes = 1 << 20;

    // Reads both pipes of the run into its arrays until both have ended, or until `stop` is
    // signalled: then it takes what the pipes hold at that moment and stops, without waiting for
    // an end of file that a left-behind grandchild could hold back forever. Then checks both
    // arrays as UTF-8 (the output first; the error only when the output passes) and finishes
    // `done`. An array that cannot grow ends the run with outOfMemory, a failed read with
    // readError; both arrays are then emptied. 0, or the errno of a failure to start the reader
    // thread, which the first run starts; nothing is read then.
    static int read(std::shared_ptr<RunStreams> run, QPromise<void> done);
};
