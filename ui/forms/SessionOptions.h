#pragma once

#include <string>

// The create options a running session was started with, as the create form restores them.
struct SessionOptions
{
    bool publicSession = false;
    std::string description;
};
