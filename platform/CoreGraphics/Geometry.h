#pragma once
#include <limits>
#include <optional>

namespace CoreGraphics {

inline constexpr double infinity = std::numeric_limits<double>::infinity();

struct CGSize {
    double width = 0;
    double height = 0;
    bool operator==(const CGSize&) const = default;
};

struct CGPoint {
    double x = 0;
    double y = 0;
};

struct CGRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool contains(CGPoint p) const { return p.x >= x && p.x <= x + width && p.y >= y && p.y <= y + height; }
    double midX() const { return x + width / 2; }
    double midY() const { return y + height / 2; }
    bool operator==(const CGRect&) const = default;
};

// What a parent offers a child: a dimension left open (none) asks for the child's ideal size.
struct ProposedSize {
    std::optional<double> width;
    std::optional<double> height;
    static ProposedSize unspecified() { return {}; }
    static ProposedSize of(CGSize size) { return {size.width, size.height}; }
};

enum class HorizontalAlignment { leading, center, trailing };
enum class VerticalAlignment { top, center, bottom };

struct Alignment {
    HorizontalAlignment horizontal = HorizontalAlignment::center;
    VerticalAlignment vertical = VerticalAlignment::center;
    static constexpr Alignment center() { return {}; }
    static constexpr Alignment topLeading() { return {HorizontalAlignment::leading, VerticalAlignment::top}; }
};

struct EdgeInsets {
    double top = 0;
    double leading = 0;
    double bottom = 0;
    double trailing = 0;
};

// Where a child of `size` goes inside `bounds` for an alignment.
CGRect aligned(CGSize size, const CGRect& bounds, Alignment alignment);

}  // namespace CoreGraphics
