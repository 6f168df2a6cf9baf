#include "tests/support/PeerProcess.h"
#include "tests/support/TiedChild.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

PeerProcess::PeerProcess(const std::vector<std::string>& arguments)
{
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
        return;
    // A peer ends with this process too, however it ends: SIGKILL, as the destructor does.
    pid = spawnTiedChild(arguments, {{in[0], STDIN_FILENO}, {out[1], STDOUT_FILENO}}, SIGKILL);
    close(in[0]);
    close(out[1]);
    input = in[1];
    output = out[0];
    // A child that dies must not take us with it through SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
}

PeerProcess::~PeerProcess()
{
    if (pid > 0)
    {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    if (input >= 0)
        close(input);
    if (output >= 0)
        close(output);
}

bool PeerProcess::readLine(const std::string& prefix, std::string& line, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;)
    {
        size_t newline;
        while ((newline = buffered.find('\n')) != std::string::npos)
        {
            line = buffered.substr(0, newline);
            buffered.erase(0, newline + 1);
            if (line.rfind(prefix, 0) == 0)
                return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0 || output < 0)
            return false;
        pollfd p{output, POLLIN, 0};
        if (poll(&p, 1, int(left.count())) <= 0)
            return false;
        char chunk[4096];
        const ssize_t n = read(output, chunk, sizeof(chunk));
        if (n <= 0)
            return false;
        buffered.append(chunk, size_t(n));
    }
}

void PeerProcess::writeLine(const std::string& line)
{
    const std::string text = line + "\n";
    if (input >= 0)
        (void)!write(input, text.data(), text.size());
}

int PeerProcess::wait(int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (pid > 0)
    {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
        {
            pid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (std::chrono::steady_clock::now() >= end)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}
