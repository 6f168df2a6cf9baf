#include "engine/video/VideoThread.h"

#include "engine/video/VideoDecodingSession.h"
#include "engine/video/VideoThreadObserver.h"

VideoThread* VideoThread::getInstance()
{
    static VideoThread* const instance = new VideoThread();
    return instance;
}

bool VideoThread::start(const std::shared_ptr<VideoDecodingSession>& session)
{
    ScopedCriticalSection guard(&lock);
    served = session;
    if (leaving)
    {
        // run() has returned or is about to; nothing of it touches this object once the
        // running flag drops.
        while (isRunning())
            sleep(1);
        leaving = false;
    }
    return PLThread::start();
}

void VideoThread::waitForRelease(const VideoDecodingSession* session)
{
    while (isRunning())
    {
        {
            ScopedCriticalSection guard(&lock);
            if (served.lock().get() != session)
                return;
        }
        sleep(1);
    }
}

void VideoThread::run()
{
    for (;;)
    {
        bool decoded = false;
        {
            // The handle keeps the session and its receivers alive for the pass, even when
            // it is stopped meanwhile.
            std::shared_ptr<VideoDecodingSession> session;
            {
                ScopedCriticalSection guard(&lock);
                session = served.lock();
                if (!session || !session->isSessionThreadRunning())
                {
                    leaving = true;
                    return;
                }
            }
            decoded = session->decodeVideoFrames();
        }
        if (VideoThreadObserver* o = observer.load())
            o->videoCycleFinished();
        if (!decoded)
            sleep(10);
    }
}
