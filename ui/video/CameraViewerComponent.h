#pragma once
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

// The latest picture of a camera, shared between the camera's thread and its viewer.
class CameraPicture
{
public:
    void set(const juce::Image& image);
    juce::Image get() const;

private:
    juce::SpinLock lock;
    juce::Image image;
};

// Shows a camera's latest picture, refreshed 25 times a second while it is on screen.
class CameraViewerComponent : public juce::Component, private juce::Timer
{
public:
    explicit CameraViewerComponent(std::shared_ptr<CameraPicture> picture);

    void paint(juce::Graphics& g) override;
    void visibilityChanged() override;
    void parentHierarchyChanged() override;

private:
    void timerCallback() override { repaint(); }
    void followShowing();

    const std::shared_ptr<CameraPicture> picture;
};
