/*
 * Hands the newest camera image to the viewer under a short lock; the viewer fetches it when
 * painting and runs its refresh timer only while showing.
 */
#include "ui/video/CameraViewerComponent.h"

void CameraPicture::set(const juce::Image& newImage)
{
    const juce::SpinLock::ScopedLockType guard(lock);
    // Copying a juce::Image shares its pixels, so the spin lock is held only briefly.
    image = newImage;
}

juce::Image CameraPicture::get() const
{
    const juce::SpinLock::ScopedLockType guard(lock);
    return image;
}

CameraViewerComponent::CameraViewerComponent(std::shared_ptr<CameraPicture> picture_) : picture(std::move(picture_))
{
    // Opaque holds because paint fills the whole area first.
    setOpaque(true);
}

void CameraViewerComponent::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colours::black);
    const juce::Image image = picture->get();
    if (image.isValid())
        g.drawImageWithin(image, 0, 0, getWidth(), getHeight(), juce::RectanglePlacement::centred);
}

void CameraViewerComponent::visibilityChanged()
{
    followShowing();
}

void CameraViewerComponent::parentHierarchyChanged()
{
    followShowing();
}

void CameraViewerComponent::followShowing()
{
    if (isShowing())
        startTimer(40);
    else
        stopTimer();
}
