#pragma once

#include "tests/e2e/PeerReport.h"
#include "tests/support/PeerProcess.h"

#include <cstdio>
#include <string>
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
