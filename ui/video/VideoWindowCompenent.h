#pragma once
#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <vector>

// Content of the "Video Wall" window: owns one tile per remote stream, lays them out on
// one grid of cells (up to three per row) filling the wall, and repaints 25 times a second.
class VideoWindowCompenent : public juce::AnimatedAppComponent
{
public:
    VideoWindowCompenent();

    // Cell of tile index (0-based) among count tiles over area: positions and sizes come
    // from the same grid, so every tile lies inside the area.
    static juce::Rectangle<int> tileCell(int index, int count, juce::Rectangle<int> area);

    // A new tile, owned and shown by the wall, not yet placed.
    juce::ImageComponent* addTile();
    // The tiles in use, in display order: each placed in its cell; owned tiles not among
    // them are deleted.
    void showTiles(const std::vector<juce::ImageComponent*>& ordered);
    int getTileCount() const { return tiles.size(); }

    void paint(juce::Graphics& g) override;
    void update() override {}
    void resized() override;

private:
    void placeTiles();

    juce::OwnedArray<juce::ImageComponent> tiles;
    std::vector<juce::ImageComponent*> order;
};
