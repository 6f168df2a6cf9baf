#include "engine/video/VideoThread.h"

#include "engine/session/PellimoreClient.h"
#include "engine/video/VideoThreadObserver.h"

VideoThread* VideoThread::getInstance()
{
    static VideoThread* const instance = new VideoThread();
    return instance;
}

bool VideoThread::start(const std::shared_ptr<PellimoreClient>& session)
{
    ScopedCriticalSection guard(&lock);
    client = session;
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

void VideoThread::waitForRelease(const PellimoreClient* session)
{
    while (isRunning())
    {
        {
            ScopedCriticalSection guard(&lock);
            if (client.lock().get() != session)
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
            // The handle keeps the client and its receivers alive for the pass, even when
            // the session is stopped meanwhile.
            std::shared_ptr<PellimoreClient> session;
            {
                ScopedCriticalSection guard(&lock);
                session = client.lock();
                if (!session || !session->isRunning())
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
