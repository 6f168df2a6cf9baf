/*
 * Connects a camera source to the user interface. Opening a device starts its source with the
 * device as frame listener; each frame is then copied into an image that goes to the picture
 * shared with the viewers and after that to the listeners.
 */
#include "ui/video/CameraDevice.h"

#include <cstring>
#include <mutex>

#include "platform/camera/V4l2Camera.h"
#include "ui/video/CameraViewerComponent.h"

namespace
{
std::mutex factoryMutex;
CameraDevice::SourceFactory& factory()
{
    static CameraDevice::SourceFactory f;
    return f;
}
}

std::unique_ptr<CameraDevice> CameraDevice::openDevice(int index)
{
    std::unique_ptr<CameraSource> source;
    {
        std::lock_guard<std::mutex> guard(factoryMutex);
        // A factory that is set answers for every index, and its null is final: the default source
        // is not tried.
        if (factory())
            source = factory()(index);
        else if (index == 0)
            source = V4l2Camera::openFirst();
    }
    if (source == nullptr)
        return nullptr;
    std::unique_ptr<CameraDevice> device(new CameraDevice(std::move(source)));
    // On failure the device is destroyed here, which also calls stop on the source.
    if (!device->source->start(device.get()))
        return nullptr;
    return device;
}

void CameraDevice::setSourceFactory(SourceFactory newFactory)
{
    std::lock_guard<std::mutex> guard(factoryMutex);
    factory() = std::move(newFactory);
}

CameraDevice::CameraDevice(std::unique_ptr<CameraSource> source_)
    : source(std::move(source_)), latest(std::make_shared<CameraPicture>())
{
}

CameraDevice::~CameraDevice()
{
    source->stop();
}

void CameraDevice::addListener(Listener* listener)
{
    const juce::ScopedLock guard(listenerLock);
    listeners.addIfNotAlreadyThere(listener);
}

void CameraDevice::removeListener(Listener* listener)
{
    const juce::ScopedLock guard(listenerLock);
    listeners.removeAllInstancesOf(listener);
}

std::unique_ptr<juce::Component> CameraDevice::createViewerComponent()
{
    return std::make_unique<CameraViewerComponent>(latest);
}

void CameraDevice::cameraFrame(const uint8_t* bgr, int width, int height, int lineStride)
{
    if (width < 1 || height < 1)
        return;
    // Each frame gets an image of its own, because copies of a juce::Image share pixels and a
    // viewer or listener may still hold the previous one.
    juce::Image image(juce::Image::RGB, width, height, false, juce::SoftwareImageType());
    {
        const juce::Image::BitmapData pixels(image, juce::Image::BitmapData::writeOnly);
        // Rows are copied singly as the two line strides may differ; a row 640 pixels wide is 1920
        // bytes.
        for (int row = 0; row < height; ++row)
            std::memcpy(pixels.getLinePointer(row), bgr + static_cast<size_t>(row) * lineStride,
                        static_cast<size_t>(width) * 3);
    }
    latest->set(image);
    const juce::ScopedLock guard(listenerLock);
    for (Listener* listener : listeners)
        listener->imageReceived(image);
}
