#pragma once

// Told by the VideoThread after each pass over the video receivers, on that thread.
class VideoThreadObserver
{
public:
    // The result is not used.
    virtual bool videoCycleFinished() = 0;

protected:
    ~VideoThreadObserver() = default;
};
