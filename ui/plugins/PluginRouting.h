#pragma once

// How a chain feeds one plug-in; the values are also the item ids of the routing box.
// A plug-in without a routing counts as 0: encoded to mid/side before, not decoded after.
struct PluginRouting
{
    enum Value : int
    {
        LeftRight = 1, // "L/R": left and right as they are
        MidSide = 2,   // "M/S": encoded to mid and side before, decoded after
        Mid = 3,       // "M": as M/S, but the side output is the side signal it was given
        Side = 4,      // "S": as M/S, but the mid output is the mid signal it was given
        Bypass = 5     // "Bypass": the plug-in is not called
    };
};
