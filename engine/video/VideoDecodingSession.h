#pragma once

// The session the VideoThread decodes for: its remote pictures are decoded while its
// network thread runs.
class VideoDecodingSession
{
public:
    virtual bool isSessionThreadRunning() const = 0;
    // One decode step on every remote stream; true when any decoded a picture.
    virtual bool decodeVideoFrames() = 0;

protected:
    ~VideoDecodingSession() = default;
};
