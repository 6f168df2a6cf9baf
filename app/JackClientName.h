#pragma once
// The name under which this process opens its JACK clients. JUCE takes it from
// JUCE_JACK_CLIENT_NAME, defined here: app/CMakeLists.txt compiles the JUCE modules with this
// header included first.
//
// JACK 2 keys a client's socket by the client's name alone (/dev/shm/jack_<name>_<uid>_0), not by
// its server: two processes that open clients of one name at once, each on a server of its own,
// take each other's socket. So each process's client has a name of its own, "<program>-<process
// id>" (e.g. "ui_AudioSetupJack_test-4711"), unless the process names it: the program names it
// after itself, "pellimore-app", which a musician sees in every JACK patchbay.

#include <string>

namespace pellimore
{
// JACK 1 takes client names of up to 32 characters, JACK 2 of up to 64 (jack_client_name_size()
// less its terminating zero), and JACK 2 adds "-01" to a name already on its server only where
// the name leaves room for it. Names are cut to this length.
constexpr int maxJackClientNameLength = 32;

// The name this process's JACK clients open under: the one given to setJackClientName, else
// processJackClientName(the program's file name, this process's id).
const char* jackClientName();

// Names the JACK clients this process opens from now on, cut to maxJackClientNameLength.
void setJackClientName(const std::string& name);

// The name a process of that program takes unless it is given one: "<program>-<pid>", the
// program's name cut so that the whole fits maxJackClientNameLength (a ':', which separates a
// client's name from its port's, becomes '_').
std::string processJackClientName(const std::string& program, long pid);
} // namespace pellimore

#define JUCE_JACK_CLIENT_NAME ::pellimore::jackClientName()
