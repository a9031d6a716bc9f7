#pragma once
// Reads a frame of avatar labels for what makes one person's line read as
// another's: blocks (each person's name and words, where their labels say
// they were drawn) that meet or leave the window, a run of text on a row
// (text pixels at most kWordGap apart, as a reader joins words) reaching
// from one person's block into another's, text outside every block, and a
// block that shows no text of its own. Each fault found is one line.

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "tests/objects/avatars/LabelBox.h"

namespace avatars_test {

// Text pixels on a row this close read as one run (a space is narrower).
constexpr int kWordGap = 6;
// Text pixels a block shows at least (a name of a few letters).
constexpr int kLeastText = 40;

// `text(x, y)`: the window pixel (top-left origin) is a label's text.
inline std::vector<std::string> labelBlockFaults(const std::vector<LabelBox>& blocks,
                                                 const std::vector<std::string>& whose, int width, int height,
                                                 const std::function<bool(int, int)>& text)
{
    std::vector<std::string> faults;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const LabelBox& block = blocks[i];
        if (block.empty() || block.left < 0 || block.top < 0 || block.right > width || block.bottom > height)
            faults.push_back(whose[i] + "'s block is not whole in the window");
        for (std::size_t j = i + 1; j < blocks.size(); ++j)
            if (block.meets(blocks[j]))
                faults.push_back("the blocks of " + whose[i] + " and " + whose[j] + " meet");
    }
    std::vector<bool> pixels(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels[static_cast<std::size_t>(y) * width + x] = text(x, y);
    const auto at = [&](int x, int y) { return bool(pixels[static_cast<std::size_t>(y) * width + x]); };
    std::vector<int> inBlock(blocks.size(), 0);
    int stray = 0;
    for (int y = 0; y < height; ++y) {
        int x = 0;
        while (x < width) {
            if (!at(x, y)) {
                ++x;
                continue;
            }
            const int start = x;
            int end = x;
            for (int gap = 0; x < width && gap <= kWordGap; ++x) {
                gap = at(x, y) ? 0 : gap + 1;
                if (!gap)
                    end = x;
            }
            x = end + 1;
            std::vector<std::size_t> owners;
            for (int px = start; px <= end; ++px) {
                if (!at(px, y))
                    continue;
                bool owned = false;
                for (std::size_t b = 0; b < blocks.size(); ++b)
                    if (blocks[b].contains(px, y)) {
                        owned = true;
                        ++inBlock[b];
                        if (std::find(owners.begin(), owners.end(), b) == owners.end())
                            owners.push_back(b);
                    }
                stray += !owned;
            }
            if (owners.size() > 1) {
                std::string across;
                for (const std::size_t b : owners)
                    across += (across.empty() ? "" : ", ") + whose[b];
                faults.push_back("a run of text on row " + std::to_string(y) + " from x " + std::to_string(start) +
                                 " to " + std::to_string(end) + " reads across the labels of " + across);
            }
        }
    }
    if (stray)
        faults.push_back(std::to_string(stray) + " pixels of text outside every block");
    for (std::size_t b = 0; b < blocks.size(); ++b)
        if (inBlock[b] < kLeastText)
            faults.push_back(whose[b] + "'s block shows " + std::to_string(inBlock[b]) + " pixels of text");
    return faults;
}

} // namespace avatars_test
