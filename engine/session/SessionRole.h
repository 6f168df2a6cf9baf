#pragma once

// What the network thread does when it starts.
enum class SessionRole : int
{
    None = 1,
    Creator = 2,
    Joiner = 3,
};
