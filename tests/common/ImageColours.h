#pragma once
// How many colours a picture holds: a picture that shows something has many, a blank one
// a few.
#include <QImage>

#include <cstddef>
#include <unordered_set>

namespace testsupport {

inline size_t distinctColours(const QImage& image)
{
    std::unordered_set<QRgb> colours;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) colours.insert(image.pixel(x, y));
    return colours.size();
}

} // namespace testsupport
