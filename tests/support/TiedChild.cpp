#include "tests/support/TiedChild.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
// The program's path as execve() takes it; empty when PATH has no executable of that name.
std::string locate(const std::string& name)
{
    if (name.find('/') != std::string::npos)
        return name;
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    for (;;)
    {
        const size_t end = folders.find(':', start);
        const std::string folder = folders.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (end == std::string::npos)
            return std::string();
        start = end + 1;
    }
}
}

pid_t spawnTiedChild(const std::vector<std::string>& arguments, const std::vector<std::pair<int, int>>& redirects,
                     int deathSignal, const std::vector<std::string>* environment)
{
    if (arguments.empty())
        return -1;
    if (gettid() != getpid())
    {
        std::fprintf(stderr, "%s: a child that ends with this process is started from the main thread only\n",
                     arguments[0].c_str());
        return -1;
    }
    const std::string program = locate(arguments[0]);
    if (program.empty())
    {
        std::fprintf(stderr, "%s: not found\n", arguments[0].c_str());
        return -1;
    }
    std::vector<char*> argv;
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    if (environment != nullptr)
    {
        for (const std::string& e : *environment)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
    }

    // The child reports a failed exec through this pipe; a successful one closes it.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        return -1;
    const pid_t starter = getpid();
    const pid_t pid = fork();
    if (pid == 0)
    {
        // Only async-signal-safe calls from here to execve: another thread may have held a lock
        // (the allocator's, stdio's) at the fork, and it stays held in the child.
        int error = 0;
        if (prctl(PR_SET_PDEATHSIG, deathSignal) != 0)
            error = errno;
        // A starter that died before prctl() sent no signal: the child is an orphan already.
        else if (getppid() != starter)
            _exit(127);
        for (size_t i = 0; error == 0 && i < redirects.size(); ++i)
        {
            const int from = redirects[i].first, to = redirects[i].second;
            // dup2 onto itself keeps close-on-exec: clear it by hand.
            if ((from == to ? fcntl(to, F_SETFD, 0) : dup2(from, to)) < 0)
                error = errno;
        }
        if (error == 0)
        {
            execve(program.c_str(), argv.data(), environment != nullptr ? envp.data() : environ);
            error = errno;
        }
        (void)!write(report[1], &error, sizeof error);
        _exit(127);
    }
    close(report[1]);
    if (pid < 0)
    {
        close(report[0]);
        std::fprintf(stderr, "%s: fork failed: %s\n", program.c_str(), std::strerror(errno));
        return -1;
    }
    int error = 0;
    ssize_t n;
    while ((n = read(report[0], &error, sizeof error)) < 0 && errno == EINTR)
    {
    }
    close(report[0]);
    if (n > 0)
    {
        waitpid(pid, nullptr, 0);
        std::fprintf(stderr, "%s: cannot start: %s\n", program.c_str(), std::strerror(error));
        return -1;
    }
    return pid;
}
