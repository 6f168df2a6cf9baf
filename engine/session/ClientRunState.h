#pragma once

// The session client's stop state.
enum class ClientRunState : int
{
    NotStarted = -1,
    Running = 0,
    StopRequested = 1,
};
