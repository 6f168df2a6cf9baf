/*
 * Runs a type's device scan, for JACK while holding an exclusive file lock whose lifetime is that
 * of a local ScanLock.
 */
#include "ui/setup/DeviceScan.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace
{
constexpr auto lockWait = std::chrono::seconds(5);

class ScanLock
{
public:
    ScanLock()
    {
        const std::string path = "/dev/shm/pellimore-jack-scan-" + std::to_string(getuid());
        fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        // If the file cannot be opened, the scan goes ahead without the lock.
        if (fd < 0)
            return;
        const auto limit = std::chrono::steady_clock::now() + lockWait;
        // flock has no timeout of its own, so a non-blocking attempt is repeated every 5 ms until
        // it succeeds or the limit passes.
        while (flock(fd, LOCK_EX | LOCK_NB) != 0 && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    ~ScanLock()
    {
        // Closing lets go of the lock.
        if (fd >= 0)
            close(fd);
    }

    ScanLock(const ScanLock&) = delete;
    ScanLock& operator=(const ScanLock&) = delete;

private:
    int fd = -1;
};
}

void scanDevices(juce::AudioIODeviceType& type)
{
    if (type.getTypeName() != "JACK")
    {
        type.scanForDevices();
        return;
    }
    ScanLock lock;
    type.scanForDevices();
}
