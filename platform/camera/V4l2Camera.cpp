/*
 * Finds a Video4Linux2 capture device, agrees a format and size with its driver and passes its
 * pictures to a listener as BGR. openFirst() returns a camera that is configured and has its
 * buffers mapped; start() queues these, switches streaming on and starts the thread, which
 * dequeues a filled buffer, converts it, calls the listener and queues the buffer again. stop()
 * ends that thread through an atomic flag plus an eventfd that interrupts its poll.
 */
#include "platform/camera/V4l2Camera.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/Platform.h"
#include "platform/camera/PixelConversion.h"

namespace
{
constexpr unsigned bufferCount = 4;

int xioctl(int fd, unsigned long request, void* arg)
{
    int r;
    do
        r = ioctl(fd, request, arg);
    while (r == -1 && errno == EINTR);
    return r;
}

// The numbers N of deviceDir's "videoN" entries, ascending.
std::vector<int> videoDeviceNumbers(const std::string& deviceDir)
{
    std::vector<int> numbers;
    DIR* dir = opendir(deviceDir.c_str());
    if (dir == nullptr)
        return numbers;
    while (const dirent* entry = readdir(dir))
    {
        const char* name = entry->d_name;
        // A bare "video" is refused here because strtol would read it as 0 with nothing left over.
        if (std::strncmp(name, "video", 5) != 0 || name[5] == '\0')
            continue;
        char* end = nullptr;
        const long n = std::strtol(name + 5, &end, 10);
        if (*end == '\0' && n >= 0 && n < 1000000)
            numbers.push_back(static_cast<int>(n));
    }
    closedir(dir);
    // By number, not by name, so video2 comes before video10.
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

bool isCaptureDevice(int fd)
{
    v4l2_capability caps{};
    if (xioctl(fd, VIDIOC_QUERYCAP, &caps) == -1)
        return false;
    // capabilities covers the whole physical device, device_caps the node that was opened; a
    // camera's metadata node could pass by the former.
    const uint32_t c = (caps.capabilities & V4L2_CAP_DEVICE_CAPS) ? caps.device_caps : caps.capabilities;
    return (c & V4L2_CAP_VIDEO_CAPTURE) && (c & V4L2_CAP_STREAMING);
}

// YUYV when offered, else MJPEG; 0 when neither.
uint32_t choosePixelFormat(int fd)
{
    bool mjpeg = false;
    v4l2_fmtdesc desc{};
    desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    for (desc.index = 0; xioctl(fd, VIDIOC_ENUM_FMT, &desc) == 0; ++desc.index)
    {
        if (desc.pixelformat == V4L2_PIX_FMT_YUYV)
            return V4L2_PIX_FMT_YUYV;
        // Merely noted, as YUYV may still follow in the driver's list.
        mjpeg = mjpeg || desc.pixelformat == V4L2_PIX_FMT_MJPEG;
    }
    return mjpeg ? V4L2_PIX_FMT_MJPEG : 0;
}

bool withinLimits(uint32_t w, uint32_t h)
{
    return w >= V4l2Camera::minWidth && h >= V4l2Camera::minHeight && w <= V4l2Camera::maxWidth
        && h <= V4l2Camera::maxHeight;
}

// The largest size within the limits that the camera offers for the format; 640 x 480
// when it does not list its sizes.
void chooseSize(int fd, uint32_t format, uint32_t& w, uint32_t& h)
{
    w = 640;
    h = 480;
    uint64_t best = 0;
    v4l2_frmsizeenum size{};
    size.pixel_format = format;
    for (size.index = 0; xioctl(fd, VIDIOC_ENUM_FRAMESIZES, &size) == 0; ++size.index)
    {
        uint32_t cw = 0;
        uint32_t ch = 0;
        if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE)
        {
            cw = size.discrete.width;
            ch = size.discrete.height;
        }
        else
        {
            // One entry describes the whole range, so its upper end is cut to the limits: up to
            // 1920 x 1080 gives 1024 x 768. The step is not applied; configure() takes over the
            // size the driver makes of it.
            cw = std::min<uint32_t>(size.stepwise.max_width, V4l2Camera::maxWidth);
            ch = std::min<uint32_t>(size.stepwise.max_height, V4l2Camera::maxHeight);
        }
        // Of 640 x 480, 800 x 600 and 1280 x 720 this keeps 800 x 600: 480000 pixels beat 307200,
        // and the last is too wide. Of equal areas the first listed stays.
        if (withinLimits(cw, ch) && uint64_t(cw) * ch > best)
        {
            best = uint64_t(cw) * ch;
            w = cw;
            h = ch;
        }
        if (size.type != V4L2_FRMSIZE_TYPE_DISCRETE)
            break;
    }
}
}

std::unique_ptr<V4l2Camera> V4l2Camera::openFirst(const std::string& deviceDir)
{
    for (int n : videoDeviceNumbers(deviceDir))
    {
        const std::string path = deviceDir + "/video" + std::to_string(n);
        // Non-blocking, so that a dequeue with no picture ready returns at once and cannot hold up
        // stop().
        const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd == -1)
            continue;
        if (!isCaptureDevice(fd))
        {
            ::close(fd);
            continue;
        }
        // The camera owns fd from here on: when a step below fails, its destructor closes it and
        // undoes what was mapped.
        std::unique_ptr<V4l2Camera> camera(new V4l2Camera(fd));
        if (camera->configure() && camera->mapBuffers())
            return camera;
        Platform::debugOutput("camera: " + path + " offers no picture format in use here");
    }
    return nullptr;
}

V4l2Camera::V4l2Camera(int deviceFd) : fd(deviceFd)
{
}

V4l2Camera::~V4l2Camera()
{
    // The thread uses the mappings and both descriptors, so it has to end before they go.
    stop();
    unmapBuffers();
    if (wakeFd != -1)
        ::close(wakeFd);
    ::close(fd);
}

bool V4l2Camera::configure()
{
    const uint32_t format = choosePixelFormat(fd);
    if (format == 0)
        return false;
    uint32_t w = 0;
    uint32_t h = 0;
    chooseSize(fd, format, w, h);
    v4l2_format f{};
    f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    f.fmt.pix.width = w;
    f.fmt.pix.height = h;
    f.fmt.pix.pixelformat = format;
    f.fmt.pix.field = V4L2_FIELD_NONE;
    if (xioctl(fd, VIDIOC_S_FMT, &f) == -1 || f.fmt.pix.pixelformat != format)
        return false;
    // The driver may adjust the size; what it reports is bounded before anything is sized by it.
    if (f.fmt.pix.width < 1 || f.fmt.pix.height < 1 || f.fmt.pix.width > uint32_t(MjpegDecoder::maxDimension)
        || f.fmt.pix.height > uint32_t(MjpegDecoder::maxDimension))
        return false;
    pixelFormat = format;
    width = static_cast<int>(f.fmt.pix.width);
    height = static_cast<int>(f.fmt.pix.height);
    // Kept between the width * 2 bytes of a YUYV row and 16384: a reported 0 at width 640 becomes
    // 1280.
    lineStride = std::max<int>(static_cast<int>(std::min<uint32_t>(f.fmt.pix.bytesperline, 4 * 4096)), width * 2);
    bgr.resize(static_cast<size_t>(width) * height * 3);
    wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return wakeFd != -1;
}

bool V4l2Camera::mapBuffers()
{
    v4l2_requestbuffers request{};
    request.count = bufferCount;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    if (xioctl(fd, VIDIOC_REQBUFS, &request) == -1 || request.count < 1)
        return false;
    // The driver may grant another number than bufferCount, so the loop goes by its answer.
    // Mappings made before a failure are left to the destructor.
    for (uint32_t i = 0; i < request.count; ++i)
    {
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        buffer.index = i;
        if (xioctl(fd, VIDIOC_QUERYBUF, &buffer) == -1)
            return false;
        void* start = mmap(nullptr, buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, buffer.m.offset);
        if (start == MAP_FAILED)
            return false;
        buffers.push_back({start, buffer.length});
    }
    return true;
}

void V4l2Camera::unmapBuffers()
{
    for (const Mapping& m : buffers)
        munmap(m.start, m.length);
    buffers.clear();
}

bool V4l2Camera::start(CameraFrameListener* listener)
{
    if (running.load() || listener == nullptr)
        return false;
    // Streaming off takes the buffers out of the driver's queue, so a new start has to queue them
    // again.
    for (uint32_t i = 0; i < buffers.size(); ++i)
    {
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        buffer.index = i;
        if (xioctl(fd, VIDIOC_QBUF, &buffer) == -1)
            return false;
    }
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(fd, VIDIOC_STREAMON, &type) == -1)
        return false;
    // Set before the thread exists, or run() could see false and return at once.
    running.store(true);
    thread = std::thread([this, listener] { run(listener); });
    return true;
}

void V4l2Camera::stop()
{
    // Asks for the thread and not for running: a thread that left its loop by itself must still be
    // joined, and running cleared, before start() can work again.
    if (!thread.joinable())
        return;
    running.store(false);
    const uint64_t one = 1;
    // Wakes poll() at once instead of at its 1000 ms timeout. The join below rules out calling
    // stop() from cameraFrame().
    [[maybe_unused]] const ssize_t written = ::write(wakeFd, &one, sizeof one);
    thread.join();
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    xioctl(fd, VIDIOC_STREAMOFF, &type);
    // Resets the eventfd, which would otherwise keep the next run's poll from waiting.
    uint64_t drained = 0;
    [[maybe_unused]] const ssize_t read = ::read(wakeFd, &drained, sizeof drained);
}

void V4l2Camera::run(CameraFrameListener* listener)
{
    while (running.load())
    {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        const int ready = poll(fds, 2, 1000);
        if (ready == -1 && errno != EINTR)
            break;
        // A timeout, a signal and the wake-up from stop() all lead back to the test of running.
        if (ready <= 0 || !(fds[0].revents & POLLIN))
        {
            if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL))
            {
                Platform::debugOutput("camera: the device stopped delivering pictures");
                break;
            }
            continue;
        }
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        if (xioctl(fd, VIDIOC_DQBUF, &buffer) == -1)
            continue;
        if (buffer.index < buffers.size() && !(buffer.flags & V4L2_BUF_FLAG_ERROR))
        {
            const Mapping& m = buffers[buffer.index];
            deliver(listener, static_cast<const uint8_t*>(m.start), std::min<size_t>(buffer.bytesused, m.length));
        }
        // Queued again after the listener has returned, as the driver may overwrite the buffer
        // from then on. Damaged pictures come here too, or the driver would run out of buffers.
        xioctl(fd, VIDIOC_QBUF, &buffer);
    }
}

// Runs on the camera's thread. A YUYV picture needs height - 1 strides plus one bare row, as the
// last row may lack padding: 640 x 480 at stride 1280 makes 479 * 1280 + 1280 = 614400 bytes. An
// MJPEG picture is passed on at its own decoded size, which may differ from getWidth() and
// getHeight().
void V4l2Camera::deliver(CameraFrameListener* listener, const uint8_t* data, size_t bytesUsed)
{
    if (pixelFormat == V4L2_PIX_FMT_YUYV)
    {
        // A short buffer (a truncated picture) is dropped rather than read past.
        if (bytesUsed < static_cast<size_t>(height - 1) * lineStride + static_cast<size_t>(width) * 2)
            return;
        yuyvToBgr(data, width, height, lineStride, bgr.data(), width * 3);
        listener->cameraFrame(bgr.data(), width, height, width * 3);
    }
    else if (jpeg.decode(data, bytesUsed))
    {
        listener->cameraFrame(jpeg.pixels(), jpeg.width(), jpeg.height(), jpeg.width() * 3);
    }
}
