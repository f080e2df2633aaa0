#include "CoreGraphics/Geometry.h"

namespace CoreGraphics {

CGRect aligned(CGSize size, const CGRect& bounds, Alignment alignment) {
    double x = bounds.x, y = bounds.y;
    switch (alignment.horizontal) {
    case HorizontalAlignment::leading: break;
    case HorizontalAlignment::center: x += (bounds.width - size.width) / 2; break;
    case HorizontalAlignment::trailing: x += bounds.width - size.width; break;
    }
    switch (alignment.vertical) {
    case VerticalAlignment::top: break;
    case VerticalAlignment::center: y += (bounds.height - size.height) / 2; break;
    case VerticalAlignment::bottom: y += bounds.height - size.height; break;
    }
    return {x, y, size.width, size.height};
}

}  // namespace CoreGraphics
