#include "app/JackClientName.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <unistd.h>

namespace pellimore
{
namespace
{
std::mutex nameLock;
// Empty until the name is first asked for or given. Once given, the name keeps its storage
// until the next call of setJackClientName: JUCE uses it at once, while opening or listing.
std::string name;

std::string cut(std::string text)
{
    std::replace(text.begin(), text.end(), ':', '_');
    if (text.size() > size_t(maxJackClientNameLength))
        text.resize(size_t(maxJackClientNameLength));
    return text;
}
} // namespace

std::string processJackClientName(const std::string& program, long pid)
{
    const std::string suffix = "-" + std::to_string(pid);
    const size_t room = size_t(maxJackClientNameLength) - std::min(suffix.size(), size_t(maxJackClientNameLength));
    return cut(program.substr(0, room) + suffix);
}

const char* jackClientName()
{
    std::lock_guard<std::mutex> guard(nameLock);
    if (name.empty())
        name = processJackClientName(program_invocation_short_name, long(getpid()));
    return name.c_str();
}

void setJackClientName(const std::string& given)
{
    std::lock_guard<std::mutex> guard(nameLock);
    name = cut(given);
}
} // namespace pellimore
