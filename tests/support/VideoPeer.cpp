/*
 * Drives a child process by lines of text: a command goes in, and the answer is the line with the
 * expected prefix. When a wait runs out, the caller gets an empty id or report.
 */
#include "tests/support/VideoPeer.h"

#include <chrono>
#include <sstream>
#include <thread>

namespace
{
std::vector<std::string> arguments(const std::string& program, const std::vector<std::string>& role)
{
    std::vector<std::string> a = {program};
    a.insert(a.end(), role.begin(), role.end());
    return a;
}
}

VideoPeer::VideoPeer(const std::string& program, const std::vector<std::string>& role)
    : process(arguments(program, role))
{
}

std::string VideoPeer::waitForSession()
{
    std::string line;
    // Eight is the length of the prefix: "SESSION ab" gives "ab".
    return process.readLine("SESSION ", line, 30000) ? line.substr(8) : std::string();
}

VideoPeer::Report VideoPeer::report()
{
    process.writeLine("report");
    std::string line;
    Report r;
    if (!process.readLine("REPORT ", line, 10000))
        return r;
    std::istringstream in(line.substr(7));
    std::string item;
    while (in >> item)
    {
        // "width=640" becomes r["width"] = 640; an item without '=' is skipped, and stod throws on
        // a value that is no number.
        const size_t eq = item.find('=');
        if (eq != std::string::npos)
            r[item.substr(0, eq)] = std::stod(item.substr(eq + 1));
    }
    return r;
}

VideoPeer::Report VideoPeer::waitForPictures(long pictures)
{
    Report r;
    for (int i = 0; i < 60; ++i)
    {
        r = report();
        // An empty report means no answer, so polling again is pointless. A report without
        // "pictures" counts as 0.
        if (r.empty() || r["pictures"] >= pictures)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    return r;
}

int VideoPeer::quit()
{
    process.writeLine("quit");
    return process.wait(40000);
}
