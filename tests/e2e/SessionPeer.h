#pragma once

#include "tests/e2e/PeerReport.h"
#include "tests/support/PeerProcess.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// A session_peer program driven through its standard input and output: it prints
// "SESSION <id>" once its session runs, answers "report" with a "REPORT ..." line (printed here
// too, so that a test's output shows the figures) and ends on "quit".
class SessionPeer
{
public:
    explicit SessionPeer(const std::vector<std::string>& arguments) : process(arguments) {}

    std::string waitForSession()
    {
        std::string line;
        return process.readLine("SESSION ", line, 30000) ? line.substr(8) : std::string();
    }

    Report report()
    {
        process.writeLine("report");
        std::string line;
        if (!process.readLine("REPORT ", line, 10000))
            return {};
        std::printf("%s\n", line.c_str());
        return parseReport(line);
    }

    // The report once the condition holds, polled for up to that long; the last one otherwise.
    Report reportWhen(const std::function<bool(const Report&)>& done, int seconds)
    {
        Report r;
        for (int i = 0; i < seconds * 4; ++i)
        {
            r = report();
            if (r.empty() || done(r))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
        return r;
    }

    // The report once the figure reaches the target or has stopped growing for a second:
    // the last of what was sent may still be on its way.
    Report reportWhenSettled(const std::string& figure, double target)
    {
        Report r = report();
        for (double before = -1; !r.empty() && r.at(figure) < target && r.at(figure) != before;)
        {
            before = r.at(figure);
            std::this_thread::sleep_for(std::chrono::milliseconds(1000));
            r = report();
        }
        return r;
    }

    // A command line for the peer, such as "camera 363".
    void command(const std::string& line) { process.writeLine(line); }

    int quit()
    {
        process.writeLine("quit");
        return process.wait(20000);
    }

private:
    PeerProcess process;
};
