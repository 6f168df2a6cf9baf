#pragma once

#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

// Starts a program (searched in PATH when its name has no slash) as a child that ends with this
// process however this process ends: by its destructors, exit(), an abort, a crash or SIGKILL at a
// test's time-out. The kernel sends the child deathSignal when its parent dies (PR_SET_PDEATHSIG),
// so a JACK server or a reference service never outlives the test that started it.
//
// The kernel takes the thread that forked for the parent: a child started from a thread that ends
// before the process would get its signal then. Only the main thread lives as long as the process,
// so only the main thread may start a child (GoogleTest runs tests and fixtures there, the UI tests
// run on the message thread, which is the main thread); from any other thread this fails.
//
// redirects: (fd, target) pairs that the child dup2()s in order before the program starts;
// environment: "NAME=value" entries, or null for this process's environment.
// The process id, or -1 when the program could not be started (a message says why).
pid_t spawnTiedChild(const std::vector<std::string>& arguments, const std::vector<std::pair<int, int>>& redirects,
                     int deathSignal, const std::vector<std::string>* environment = nullptr);
