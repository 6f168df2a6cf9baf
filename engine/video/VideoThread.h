#pragma once
#include <atomic>
#include <memory>

#include "engine/core/PLCriticalSection.h"
#include "engine/core/PLThread.h"

class VideoDecodingSession;
class VideoThreadObserver;

// The process-wide thread that decodes the remote video streams of the session client:
// one frame per stream and pass, for as long as the network thread of the session it
// serves runs.
class VideoThread : public PLThread
{
public:
    // Made on first use and never deleted (a session may still be ending when the
    // process does).
    static VideoThread* getInstance();

    // Starts decoding for the session whose network thread has just started;
    // a thread still running serves that session from its next pass on. A thread that is
    // just leaving because the last session ended is let finish and started anew, so a
    // quick stop and start never leaves a session without its decoding.
    bool start(const std::shared_ptr<VideoDecodingSession>& session);

    // Returns once the thread no longer serves this session (it has ended, or serves a
    // newer one): the session's end waits for it before the session goes.
    void waitForRelease(const VideoDecodingSession* session);

    void setObserver(VideoThreadObserver* newObserver) { observer.store(newObserver); }

protected:
    void run() override;

private:
    VideoThread() = default;

    std::atomic<VideoThreadObserver*> observer{nullptr};
    PLCriticalSection lock;
    // Guarded by lock: the session served, and whether run() has decided to return.
    std::weak_ptr<VideoDecodingSession> served;
    bool leaving = false;
};
