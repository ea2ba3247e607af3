// The program's side of the sealed evaluator: the helper process
// "orlix-sealed" that runs the expressions of untrusted documents inside a
// seccomp filter, so that what slips past the safety check (a fault in the
// array library, a way around the name rules) still cannot open a file, start
// a process or reach the network.
//
// One helper serves the whole program. It is started on the first request
// and again after it crashed, overran its time or memory, or broke the
// protocol; the request that met the failure fails with the reason. When
// the helper cannot start or cannot confine itself, every request fails
// with that reason: untrusted code never runs unsealed.
#pragma once

#include "document/sealedprotocol.h"

#include <QString>

#include <memory>

namespace sealed {

class SealedEvaluator {
public:
    // The process-wide helper.
    static SealedEvaluator& instance();
    ~SealedEvaluator();

    // The helper program; by default "orlix-sealed" beside the program.
    void setProgram(const QString& path);
    QString program() const;
    // CPU seconds one request may use (whole seconds, at least one); the
    // helper is stopped when a request overruns it.
    void setTimeLimit(int seconds);
    int timeLimit() const;
    // Address space the helper may use beyond what it holds after start-up.
    void setMemoryLimit(std::size_t bytes);
    // Start later helpers with the hooks for tests (the test flags of a
    // request are ignored otherwise). The program never does this.
    void setTestHooks(bool on);

    // Runs one request; `answer` answers the helper's questions on the way.
    // Never throws: failures come back with status Failed and the reason as
    // message.
    Reply evaluate(const Request& req, const Answerer& answer = {});

    // Starts the helper in the background when none runs, so that its
    // start-up overlaps the caller's work; the first request then waits only
    // for what is left of it. Failures show at that request.
    void prestart();

    // Stops the helper; the next request starts a new one.
    void stop();
    // The process id of the running helper, 0 when none.
    long pid() const;

private:
    SealedEvaluator();
    struct Private;
    std::unique_ptr<Private> d_;
};

} // namespace sealed
