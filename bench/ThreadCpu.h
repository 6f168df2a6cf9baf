#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

// utime + stime in seconds of a /proc stat file (a process's or a thread's); -1 when it
// cannot be read.
inline double cpuSeconds(const std::string& statPath)
{
    std::ifstream in(statPath);
    std::string text;
    if (!std::getline(in, text))
        return -1;
    // Fields after the command name, which is in parentheses and may hold spaces.
    std::istringstream rest(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i)
    {
        if (i == 14)
            utime = std::stoull(field);
        if (i == 15)
            stime = std::stoull(field);
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}
