#include "MainComponent.h"

#include "BinaryData.h"

MainComponent::MainComponent()
{
    buildLayout();
}

MainComponent::~MainComponent() = default;

void MainComponent::buildLayout()
{
    constrainer.setSizeLimits(660, 740, 1060, 740);
    addAndMakeVisible(resizer);
    setSize(660, 740);
}

void MainComponent::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xff111111));
    const auto banner = juce::ImageCache::getFromMemory(BinaryData::banner_png, BinaryData::banner_pngSize);
    if (banner.isValid())
        g.drawImageAt(banner, 0, 0);
}

void MainComponent::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    resizer.setBounds(w - 16, h - 16, 16, 16);
}
