/*
 * Splits a peer's text line at whitespace into numbers looked up by name.
 */
#pragma once

#include <map>
#include <sstream>
#include <string>

// The key=value figures of a peer program's "REPORT ..." line.
using Report = std::map<std::string, double>;

inline Report parseReport(const std::string& line)
{
    Report r;
    // Without a space, npos + 1 wraps to 0 and the whole line is read.
    std::istringstream in(line.substr(line.find(' ') + 1));
    std::string item;
    while (in >> item)
    {
        const size_t eq = item.find('=');
        // A repeated key keeps its last value; stod throws on non-numeric text.
        if (eq != std::string::npos)
            r[item.substr(0, eq)] = std::stod(item.substr(eq + 1));
    }
    return r;
}
