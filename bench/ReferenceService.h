#pragma once

#include "tests/support/PeerProcess.h"

#include <cstdio>
#include <cstdlib>
#include <string>

// The loopback reference service in a process of its own, on a free port, made the engine's
// service for the rest of the benchmark.
class ReferenceService
{
public:
    ReferenceService()
        : process({"/usr/bin/python3", PELLIMORE_SOURCE_DIR "/tests/refservice/refservice.py", "--port", "0"})
    {
        std::string line;
        started = process.readLine("HTTP ", line, 30000);
        if (started)
            setenv("PELLIMORE_API_URL", ("http://127.0.0.1:" + line.substr(5)).c_str(), 1);
        else
            std::fprintf(stderr, "the reference service did not start\n");
    }

    bool started = false;

private:
    PeerProcess process;
};
