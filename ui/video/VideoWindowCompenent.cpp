/*
 * Tiles are created first and shown second: addTile makes them, then showTiles drops the unwanted
 * ones and stores the display order, which each later resize reuses to lay out the grid.
 */
#include "ui/video/VideoWindowCompenent.h"

#include <algorithm>

VideoWindowCompenent::VideoWindowCompenent()
{
    setOpaque(true);
    setFramesPerSecond(25);
}

juce::Rectangle<int> VideoWindowCompenent::tileCell(int index, int count, juce::Rectangle<int> area)
{
    const int columns = std::min(count, 3);
    // Rounds up, so 7 tiles give 6 / 3 + 1 = 3 rows; count must be at least 1, as 0 would divide
    // by zero columns.
    const int rows = (count - 1) / 3 + 1;
    const int cellWidth = area.getWidth() / columns;
    const int cellHeight = area.getHeight() / rows;
    return { area.getX() + (index % 3) * cellWidth, area.getY() + (index / 3) * cellHeight, cellWidth, cellHeight };
}

juce::ImageComponent* VideoWindowCompenent::addTile()
{
    auto* tile = tiles.add(new juce::ImageComponent());
    addAndMakeVisible(tile);
    return tile;
}

void VideoWindowCompenent::showTiles(const std::vector<juce::ImageComponent*>& ordered)
{
    // Runs backwards because remove deletes the tile and shifts later ones down.
    for (int i = tiles.size(); --i >= 0;)
        if (std::find(ordered.begin(), ordered.end(), tiles[i]) == ordered.end())
            tiles.remove(i);
    // Replaces pointers to tiles just deleted before placeTiles follows them.
    order = ordered;
    placeTiles();
}

void VideoWindowCompenent::paint(juce::Graphics& g)
{
    // Opaque: every pixel not under a tile is painted too.
    g.fillAll(juce::Colours::black);
}

void VideoWindowCompenent::resized()
{
    placeTiles();
}

void VideoWindowCompenent::placeTiles()
{
    const int count = static_cast<int>(order.size());
    for (int k = 0; k < count; ++k)
        order[static_cast<size_t>(k)]->setBounds(tileCell(k, count, getLocalBounds()));
}
