#pragma once
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

#include "platform/camera/CameraSource.h"

class CameraPicture;

// The camera as the user interface sees it: opened by index, it hands every picture as a
// juce::Image (RGB: blue, green, red in memory) to its listeners on the camera's own thread.
class CameraDevice : private CameraFrameListener
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        // Camera thread; the camera's listener lock is held during the call.
        virtual void imageReceived(const juce::Image& image) = 0;
    };

    // Where cameras come from; by default the Video4Linux2 devices (only index 0, the first).
    using SourceFactory = std::function<std::unique_ptr<CameraSource>(int index)>;

    // The camera at the index, already delivering; null when there is no such camera.
    static std::unique_ptr<CameraDevice> openDevice(int index);
    // Replaces where cameras come from (tests); an empty factory restores the default.
    static void setSourceFactory(SourceFactory factory);

    // Stops the camera: no listener is called once this returns.
    ~CameraDevice();

    void addListener(Listener* listener);
    // Waits for a delivery to this listener in progress.
    void removeListener(Listener* listener);

    // A component that shows the camera's latest picture. It may outlive the camera.
    std::unique_ptr<juce::Component> createViewerComponent();

private:
    explicit CameraDevice(std::unique_ptr<CameraSource> source);
    void cameraFrame(const uint8_t* bgr, int width, int height, int lineStride) override;

    std::unique_ptr<CameraSource> source;
    juce::CriticalSection listenerLock;
    juce::Array<Listener*> listeners;
    std::shared_ptr<CameraPicture> latest;
};
