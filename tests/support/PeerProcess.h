#pragma once
#include <string>
#include <sys/types.h>
#include <vector>

// A child process with a pipe to its standard input and one from its standard output;
// its standard error goes to ours. Killed when the object dies while it still runs.
class PeerProcess
{
public:
    explicit PeerProcess(const std::vector<std::string>& arguments);
    ~PeerProcess();

    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    bool running() const { return pid > 0; }
    pid_t processId() const { return pid; }
    // The next line that starts with the prefix, waiting up to timeoutMs; other lines are skipped.
    bool readLine(const std::string& prefix, std::string& line, int timeoutMs);
    void writeLine(const std::string& line);
    // Waits up to timeoutMs for the exit; the exit code, or -1 (then the process is killed).
    int wait(int timeoutMs);

private:
    pid_t pid = -1;
    int input = -1;
    int output = -1;
    std::string buffered;
};
