// The map of the medium: its layout (sim/medium_map.h) and the SVG picture
// drawn from it.
#include "sim/medium_map.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <numeric>
#include <optional>
#include <queue>
#include <unordered_map>
#include <utility>

#include "sim/medium_control.h"

namespace qel::sim {
// The helpers have a namespace of their own: the folder's files are compiled
// together (docs/testing.md), and names such as Line or Move are common.
namespace map_drawing {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Sizes, in pixels.
constexpr double kMarkRadius = 7;
// A line keeps this far from the edge of a mark it does not join.
constexpr double kLineClearance = 8;
// Labels keep this far from each other, from marks and from lines.
constexpr double kLabelPad = 2;
// The hosts' part of the picture before labels: at most this wide and high.
constexpr double kArea = 640;
// At most this many pixels per metre (a room of a few metres).
constexpr double kMaxScale = 48;
// A broken stretch is drawn this wide.
constexpr double kBreakPixels = 56;
// A stretch shorter than this is never broken.
constexpr double kMinBreakMetres = 20;
// A stretch is broken when it is longer than this many times the rest of
// the room along its axis: the rest would otherwise take under a quarter of
// the picture.
constexpr double kBreakRatio = 3;
// Marks closer than this (centre to centre) are drawn apart.
constexpr double kMinMarkDistance = 2 * kMarkRadius + 8;
// A label farther than this from what it names gets a leader line.
constexpr double kLeaderFrom = 18;
// A host's name and its device name go to two lines above this width.
constexpr double kWrapWidth = 200;
constexpr double kMargin = 20;

constexpr double kHostFont = 14;
constexpr double kPositionFont = 11;
constexpr double kGroupFont = 13;
constexpr double kTitleFont = 16;
constexpr double kLegendFont = 12;
constexpr double kBreakFont = 11;

// Advance widths of DejaVu Sans (book and bold) for U+0020 to U+007E, in ems.
constexpr std::array<double, 95> kBook = {
    0.318, 0.401, 0.460, 0.838, 0.636, 0.950, 0.780, 0.275, 0.390, 0.390, 0.500, 0.838, 0.318, 0.361,
    0.318, 0.337, 0.636, 0.636, 0.636, 0.636, 0.636, 0.636, 0.636, 0.636, 0.636, 0.636, 0.337, 0.337,
    0.838, 0.838, 0.838, 0.531, 1.000, 0.684, 0.686, 0.698, 0.770, 0.632, 0.575, 0.775, 0.752, 0.295,
    0.295, 0.656, 0.557, 0.863, 0.748, 0.787, 0.603, 0.787, 0.695, 0.635, 0.611, 0.732, 0.684, 0.989,
    0.685, 0.611, 0.685, 0.390, 0.337, 0.390, 0.838, 0.500, 0.500, 0.613, 0.635, 0.550, 0.635, 0.615,
    0.352, 0.635, 0.634, 0.278, 0.278, 0.579, 0.278, 0.974, 0.634, 0.612, 0.635, 0.635, 0.411, 0.521,
    0.392, 0.634, 0.592, 0.818, 0.592, 0.592, 0.525, 0.636, 0.337, 0.636, 0.838};
constexpr std::array<double, 95> kBold = {
    0.348, 0.456, 0.521, 0.838, 0.696, 1.002, 0.872, 0.306, 0.457, 0.457, 0.523, 0.838, 0.380, 0.415,
    0.380, 0.365, 0.696, 0.696, 0.696, 0.696, 0.696, 0.696, 0.696, 0.696, 0.696, 0.696, 0.400, 0.400,
    0.838, 0.838, 0.838, 0.580, 1.000, 0.774, 0.762, 0.734, 0.830, 0.683, 0.683, 0.821, 0.837, 0.372,
    0.372, 0.775, 0.637, 0.995, 0.837, 0.850, 0.733, 0.850, 0.770, 0.720, 0.682, 0.812, 0.774, 1.103,
    0.771, 0.724, 0.725, 0.457, 0.365, 0.457, 0.838, 0.500, 0.500, 0.675, 0.716, 0.593, 0.716, 0.678,
    0.435, 0.716, 0.712, 0.343, 0.343, 0.665, 0.343, 1.042, 0.712, 0.687, 0.716, 0.716, 0.493, 0.595,
    0.478, 0.712, 0.652, 0.924, 0.645, 0.652, 0.582, 0.712, 0.365, 0.712, 0.838};
// The line box of a text line, and where its baseline sits in it, in ems:
// DejaVu Sans rises 0.93 em above the baseline and falls 0.24 em below.
constexpr double kLineHeight = 1.2;
constexpr double kAscent = 0.95;

// The code points of UTF-8 text; a bad sequence is one U+FFFD.
std::vector<char32_t> CodePoints(std::string_view text) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    int length = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    char32_t c = length == 1 ? b : length == 2 ? (b & 0x1Fu) : length == 3 ? (b & 0x0Fu) : (b & 0x07u);
    bool good = length > 0 && i + static_cast<std::size_t>(length) <= text.size();
    for (int k = 1; good && k < length; ++k) {
      const auto n = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
      good = (n >> 6) == 0x2;
      c = (c << 6) | (n & 0x3Fu);
    }
    // Overlong forms, surrogates and values past U+10FFFF are bad too.
    good = good && !(length == 2 && c < 0x80) && !(length == 3 && c < 0x800) &&
           !(length == 4 && (c < 0x10000 || c > 0x10FFFF)) && !(c >= 0xD800 && c <= 0xDFFF);
    if (!good) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    out.push_back(c);
    i += static_cast<std::size_t>(length);
  }
  return out;
}

void PutUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Text as a label shows it: control characters, which XML cannot carry,
// and bad UTF-8 become U+FFFD.
std::string Shown(std::string_view text) {
  std::string out;
  for (char32_t c : CodePoints(text)) {
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) || c == 0xFFFE || c == 0xFFFF) c = 0xFFFD;
    PutUtf8(out, c);
  }
  return out;
}

bool Wide(char32_t c) {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
         (c >= 0xFFE0 && c <= 0xFFE6) || c >= 0x1F000;
}

std::string Escaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

// A number with one decimal.
std::string N(double v) {
  char text[48];
  std::snprintf(text, sizeof text, "%.1f", v);
  return text;
}

std::string Whole(double v) {
  char text[48];
  std::snprintf(text, sizeof text, "%.0f", v);
  return text;
}

std::string Attr(const char* name, const std::string& value) {
  return std::string(" ") + name + "=\"" + value + "\"";
}

std::string Counted(std::size_t n, const char* thing) {
  return std::to_string(n) + " " + thing + (n == 1 ? "" : "s");
}

// --- geometry ---------------------------------------------------------------

MapPoint Plus(MapPoint a, MapPoint b) { return {a.x + b.x, a.y + b.y}; }
MapPoint Minus(MapPoint a, MapPoint b) { return {a.x - b.x, a.y - b.y}; }
MapPoint Times(MapPoint a, double k) { return {a.x * k, a.y * k}; }
double Length(MapPoint a) { return std::sqrt(a.x * a.x + a.y * a.y); }

double DistanceToSegment(MapPoint p, MapPoint a, MapPoint b) {
  const MapPoint ab = Minus(b, a);
  const double squared = ab.x * ab.x + ab.y * ab.y;
  double t = squared > 0 ? ((p.x - a.x) * ab.x + (p.y - a.y) * ab.y) / squared : 0;
  t = std::clamp(t, 0.0, 1.0);
  return Length(Minus(p, Plus(a, Times(ab, t))));
}

MapBox Grown(const MapBox& b, double by) {
  return {b.left - by, b.top - by, b.width + 2 * by, b.height + 2 * by};
}

bool Overlap(const MapBox& a, const MapBox& b) {
  return a.left < b.Right() && b.left < a.Right() && a.top < b.Bottom() && b.top < a.Bottom();
}

// Whether the circle reaches into the box.
bool CircleMeetsBox(MapPoint c, double r, const MapBox& b) {
  const double x = std::clamp(c.x, b.left, b.Right());
  const double y = std::clamp(c.y, b.top, b.Bottom());
  return std::hypot(c.x - x, c.y - y) < r;
}

// Whether the segment reaches into the box (a separating-axis test).
bool SegmentMeetsBox(MapPoint a, MapPoint b, const MapBox& box) {
  if (std::max(a.x, b.x) <= box.left || std::min(a.x, b.x) >= box.Right() ||
      std::max(a.y, b.y) <= box.top || std::min(a.y, b.y) >= box.Bottom())
    return false;
  const MapPoint d = Minus(b, a);
  const std::array<MapPoint, 4> corners = {MapPoint{box.left, box.top}, MapPoint{box.Right(), box.top},
                                           MapPoint{box.left, box.Bottom()},
                                           MapPoint{box.Right(), box.Bottom()}};
  bool above = false, below = false;
  for (const MapPoint& c : corners) {
    const double side = d.x * (c.y - a.y) - d.y * (c.x - a.x);
    above = above || side > 0;
    below = below || side < 0;
  }
  return above && below;
}

// The point of the box nearest to p.
MapPoint NearestInBox(MapPoint p, const MapBox& b) {
  return {std::clamp(p.x, b.left, b.Right()), std::clamp(p.y, b.top, b.Bottom())};
}

void Extend(MapBox& bounds, bool& any, const MapBox& b) {
  if (!any) {
    bounds = b;
    any = true;
    return;
  }
  const double left = std::min(bounds.left, b.left), top = std::min(bounds.top, b.top);
  const double right = std::max(bounds.Right(), b.Right()), bottom = std::max(bounds.Bottom(), b.Bottom());
  bounds = {left, top, right - left, bottom - top};
}

// --- text ---------------------------------------------------------------------

MapTextLine Line(std::string text, double size, bool bold = false, bool faint = false) {
  MapTextLine line;
  line.text = Shown(text);
  line.fontSize = size;
  line.bold = bold;
  line.faint = faint;
  return line;
}

// A label of these lines, stacked, its box at (0, 0).
MapLabel Label(std::vector<MapTextLine> lines) {
  MapLabel label;
  double y = 0, width = 0;
  for (MapTextLine& line : lines) {
    line.baseline = y + kAscent * line.fontSize;
    y += kLineHeight * line.fontSize;
    width = std::max(width, MapTextWidth(line.text, line.fontSize, line.bold));
  }
  label.lines = std::move(lines);
  label.box = {0, 0, std::ceil(width), std::ceil(y)};
  return label;
}

void Move(MapLabel& label, double dx, double dy) {
  label.box.left += dx;
  label.box.top += dy;
  for (MapPoint& p : label.leader) p = {p.x + dx, p.y + dy};
}

// --- the scale ------------------------------------------------------------------

// One axis of the room: the hosts' distinct coordinates and, between each
// two, whether the stretch is broken.
struct Axis {
  std::vector<double> stops;
  std::vector<bool> broken;  // one per stretch between two stops
  std::vector<double> offsets;  // pixels from the first stop, once scaled

  explicit Axis(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    for (double v : values) {
      if (stops.empty() || v - stops.back() > 1e-9) stops.push_back(v);
    }
    broken.assign(stops.empty() ? 0 : stops.size() - 1, false);
    // Break the longest stretch while it dwarfs the rest of the axis.
    for (;;) {
      double rest = 0, longest = 0;
      std::size_t which = 0;
      for (std::size_t i = 0; i < broken.size(); ++i) {
        if (broken[i]) continue;
        const double gap = stops[i + 1] - stops[i];
        rest += gap;
        if (gap > longest) longest = gap, which = i;
      }
      rest -= longest;
      if (longest < kMinBreakMetres || rest <= 0 || longest <= kBreakRatio * rest) break;
      broken[which] = true;
    }
  }
  double Unbroken() const {
    double sum = 0;
    for (std::size_t i = 0; i < broken.size(); ++i) {
      if (!broken[i]) sum += stops[i + 1] - stops[i];
    }
    return sum;
  }
  std::size_t Breaks() const { return static_cast<std::size_t>(std::count(broken.begin(), broken.end(), true)); }
  void Scale(double pixelsPerMetre) {
    offsets.assign(stops.size(), 0);
    for (std::size_t i = 0; i + 1 < stops.size(); ++i) {
      offsets[i + 1] = offsets[i] + (broken[i] ? kBreakPixels : (stops[i + 1] - stops[i]) * pixelsPerMetre);
    }
  }
  double Pixels(double v) const {
    const auto it = std::lower_bound(stops.begin(), stops.end(), v - 1e-9);
    const auto i = static_cast<std::size_t>(std::min<std::ptrdiff_t>(
        it - stops.begin(), static_cast<std::ptrdiff_t>(stops.size()) - 1));
    return offsets.empty() ? 0 : offsets[i];
  }
  double Span() const { return offsets.empty() ? 0 : offsets.back(); }
};

// Hosts whose marks would touch are pushed apart, each by half the overlap,
// a few rounds at most: the picture then shows them as two.
void DrawApart(std::vector<MapPoint>& centres) {
  for (int round = 0; round < 64; ++round) {
    bool moved = false;
    for (std::size_t i = 0; i < centres.size(); ++i) {
      for (std::size_t j = i + 1; j < centres.size(); ++j) {
        MapPoint d = Minus(centres[j], centres[i]);
        const double distance = Length(d);
        if (distance >= kMinMarkDistance - 1e-6) continue;
        if (distance < 1e-9) {
          // The same place: apart along a direction of their own.
          const double angle = static_cast<double>(j) * 2.399963;  // the golden angle
          d = {std::cos(angle), std::sin(angle)};
        } else {
          d = Times(d, 1 / distance);
        }
        const double push = (kMinMarkDistance - distance) / 2 + 0.01;
        centres[i] = Minus(centres[i], Times(d, push));
        centres[j] = Plus(centres[j], Times(d, push));
        moved = true;
      }
    }
    if (!moved) return;
  }
}

// Things on the picture by the square cells their bounds touch, so that a
// check looks only at what is near (a map of 1,000 hosts has thousands).
class Grid {
 public:
  void Add(const MapBox& bounds, std::size_t id) {
    Cells(bounds, [&](std::int64_t key) { cells_[key].push_back(id); });
  }
  // Calls f(id) for what lies in the cells `query` touches; an id may come
  // more than once.
  template <typename F>
  bool Any(const MapBox& query, F f) const {
    bool found = false;
    Cells(query, [&](std::int64_t key) {
      if (found) return;
      const auto it = cells_.find(key);
      if (it == cells_.end()) return;
      for (const std::size_t id : it->second) {
        if (f(id)) {
          found = true;
          return;
        }
      }
    });
    return found;
  }

 private:
  static constexpr double kCell = 64;
  template <typename F>
  static void Cells(const MapBox& b, F f) {
    const auto cell = [](double v) { return static_cast<std::int64_t>(std::floor(v / kCell)); };
    const std::int64_t x0 = cell(b.left), x1 = cell(b.Right()), y0 = cell(b.top), y1 = cell(b.Bottom());
    for (std::int64_t y = y0; y <= y1; ++y) {
      for (std::int64_t x = x0; x <= x1; ++x) f(y * (std::int64_t{1} << 32) + x);
    }
  }
  std::unordered_map<std::int64_t, std::vector<std::size_t>> cells_;
};

MapBox Around(MapPoint p, double r) { return {p.x - r, p.y - r, 2 * r, 2 * r}; }

MapBox SpanOf(MapPoint a, MapPoint b, double grow) {
  return {std::min(a.x, b.x) - grow, std::min(a.y, b.y) - grow, std::fabs(a.x - b.x) + 2 * grow,
          std::fabs(a.y - b.y) + 2 * grow};
}

// --- lines --------------------------------------------------------------------

// A path from a's centre to b's that keeps kLineClearance from every other
// mark: straight when it can, else the shortest path through points around
// the marks in the way (a visibility graph).
class Router {
 public:
  explicit Router(const std::vector<MapPoint>& marks) : marks_(marks) {
    for (std::size_t m = 0; m < marks_.size(); ++m) grid_.Add(Around(marks_[m], kMarkRadius), m);
  }

  std::vector<MapPoint> Route(std::size_t a, std::size_t b) const {
    const MapPoint from = marks_[a], to = marks_[b];
    // A map of hundreds of hosts could take seconds to route: past a budget
    // of checks, lines are drawn straight.
    if (Clear(from, to, a, b) || checks_ > kCheckBudget) return {from, to};
    // Points around each mark near the way, just outside its clearance:
    // the corners of an octagon around the circle a line must not enter.
    const double corner = (kMarkRadius + kLineClearance + 1) / std::cos(kPi / 8);
    // Marks ever farther from the straight line, until a way is found; a
    // room so crowded that the way needs more points than kMostNodes is
    // drawn straight.
    constexpr std::size_t kMostNodes = 480;
    for (const double corridor : {3 * corner, 8 * corner, 24 * corner, std::numeric_limits<double>::infinity()}) {
      std::vector<MapPoint> nodes = {from, to};
      for (std::size_t m = 0; m < marks_.size() && nodes.size() <= kMostNodes; ++m) {
        if (m == a || m == b || DistanceToSegment(marks_[m], from, to) > corridor) continue;
        for (int k = 0; k < 8; ++k) {
          const double angle = kPi / 8 + k * kPi / 4;
          const MapPoint p = Plus(marks_[m], {corner * std::cos(angle), corner * std::sin(angle)});
          if (Free(p, a, b)) nodes.push_back(p);
        }
      }
      if (nodes.size() > kMostNodes) break;
      std::vector<MapPoint> path = Shortest(nodes, a, b);
      if (!path.empty()) return path;
    }
    return {from, to};  // enclosed: nothing better to draw
  }

  // Whether the segment keeps clear of every mark but a's and b's.
  bool Clear(MapPoint p, MapPoint q, std::size_t a, std::size_t b) const {
    ++checks_;
    return !grid_.Any(SpanOf(p, q, kMarkRadius + kLineClearance), [&](std::size_t m) {
      return m != a && m != b && DistanceToSegment(marks_[m], p, q) < kMarkRadius + kLineClearance;
    });
  }

 private:
  bool Free(MapPoint p, std::size_t a, std::size_t b) const {
    const double r = kMarkRadius + kLineClearance + 0.5;
    return !grid_.Any(Around(p, r), [&](std::size_t m) {
      return m != a && m != b && Length(Minus(p, marks_[m])) < r;
    });
  }

  // A* from nodes[0] to nodes[1] (the straight distance left as the
  // estimate), edges checked as they are reached.
  std::vector<MapPoint> Shortest(const std::vector<MapPoint>& nodes, std::size_t a, std::size_t b) const {
    struct State {
      double cost = std::numeric_limits<double>::infinity();
      std::size_t previous = 0;
      bool done = false;
    };
    const std::size_t n = nodes.size();
    std::vector<State> states(n);
    const MapPoint goal = nodes.at(1);
    using Entry = std::pair<double, std::size_t>;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<>> open;
    states.front().cost = 0;
    open.push({Length(Minus(goal, nodes.front())), 0});
    while (!open.empty()) {
      const std::size_t i = open.top().second;
      open.pop();
      State& here = states[i];
      if (here.done) continue;
      here.done = true;
      if (i == 1) break;
      for (std::size_t j = 0; j < n; ++j) {
        State& there = states[j];
        if (there.done) continue;
        const double through = here.cost + Length(Minus(nodes[j], nodes[i]));
        if (through >= there.cost || !Clear(nodes[i], nodes[j], a, b)) continue;
        there.cost = through;
        there.previous = i;
        open.push({through + Length(Minus(goal, nodes[j])), j});
      }
    }
    if (!states[1].done) return {};
    std::vector<MapPoint> path;
    for (std::size_t i = 1; i != 0; i = states[i].previous) path.push_back(nodes[i]);
    path.push_back(nodes.front());
    std::reverse(path.begin(), path.end());
    return path;
  }

  static constexpr std::size_t kCheckBudget = 300000;
  const std::vector<MapPoint>& marks_;
  Grid grid_;
  mutable std::size_t checks_ = 0;
};

// --- labels -------------------------------------------------------------------

constexpr std::size_t kNoGroup = static_cast<std::size_t>(-1);

struct Segment {
  MapPoint a;
  MapPoint b;
  std::size_t group = kNoGroup;  // the group whose line it is; kNoGroup: a leader
};

// The distance between a segment and a box that it does not enter.
double SegmentToBox(const Segment& s, const MapBox& b) {
  if (SegmentMeetsBox(s.a, s.b, b)) return 0;
  const auto inBox = [&](MapPoint p) { return Length(Minus(p, NearestInBox(p, b))); };
  double d = std::min(inBox(s.a), inBox(s.b));
  for (const MapPoint c : {MapPoint{b.left, b.top}, MapPoint{b.Right(), b.top}, MapPoint{b.left, b.Bottom()},
                           MapPoint{b.Right(), b.Bottom()}}) {
    d = std::min(d, DistanceToSegment(c, s.a, s.b));
  }
  return d;
}

// What labels must keep clear of, and the labels placed so far.
class Placer {
 public:
  Placer(const std::vector<MapPoint>& marks, std::vector<Segment> lines)
      : marks_(marks) {
    for (std::size_t m = 0; m < marks_.size(); ++m) {
      Extend(bounds_, any_, Around(marks_[m], kMarkRadius));
      markGrid_.Add(Around(marks_[m], kMarkRadius), m);
    }
    for (const Segment& line : lines) AddLine(line);
  }

  // Places `label` near a host's mark: the first ring of places around the
  // mark that has a free one, and there the place that grows the picture
  // least, the right of the mark first.
  void PlaceByMark(MapLabel& label, std::size_t mark) {
    const MapPoint c = marks_[mark];
    const double w = label.box.width, h = label.box.height;
    // Directions in the order of preference (degrees, counter-clockwise
    // from east).
    static constexpr std::array<double, 16> kAngles = {0,   180, 30,  -30, 150, -150, 90,  -90,
                                                       60,  -60, 120, -120, 15, -15,  165, -165};
    Choose(label, [&](double gap, std::vector<Candidate>& out) {
      for (std::size_t k = 0; k < kAngles.size(); ++k) {
        const double t = kAngles[k] * kPi / 180;
        const MapPoint p = Plus(c, {(kMarkRadius + gap) * std::cos(t), -(kMarkRadius + gap) * std::sin(t)});
        const MapBox box = {p.x - w * (1 - std::cos(t)) / 2, p.y - h * (1 + std::sin(t)) / 2, w, h};
        out.push_back({box, c, 0.4 * static_cast<double>(k), mark, kNoGroup});
      }
    });
  }

  // Places a group's label beside its path, near the middle first.
  void PlaceByPath(MapLabel& label, const std::vector<MapPoint>& path, std::size_t group) {
    const double w = label.box.width, h = label.box.height;
    double total = 0;
    for (std::size_t i = 0; i + 1 < path.size(); ++i) total += Length(Minus(path[i + 1], path[i]));
    Choose(label, [&](double gap, std::vector<Candidate>& out) {
      double along = 0;
      for (std::size_t i = 0; i + 1 < path.size(); ++i) {
        const MapPoint d = Minus(path[i + 1], path[i]);
        const double length = Length(d);
        if (length < 1e-9) continue;
        const MapPoint normal = {-d.y / length, d.x / length};
        for (const double t : {0.5, 0.4, 0.6, 0.3, 0.7, 0.2, 0.8, 0.1, 0.9}) {
          const MapPoint m = Plus(path[i], Times(d, t));
          const double fromMiddle = std::fabs(along + t * length - total / 2);
          for (const double side : {-1.0, 1.0}) {
            const MapPoint n = Times(normal, side);
            const double half = std::fabs(n.x) * w / 2 + std::fabs(n.y) * h / 2 + kLabelPad + 1;
            const MapPoint centre = Plus(m, Times(n, gap + half));
            out.push_back({{centre.x - w / 2, centre.y - h / 2, w, h}, m, fromMiddle / 40 + (side > 0 ? 0.2 : 0),
                           marks_.size(), group});
          }
        }
        along += length;
      }
    });
  }

  const MapBox& Bounds() const { return bounds_; }

 private:
  struct Candidate {
    MapBox box;
    MapPoint anchor;  // what the label names: the leader's end
    double preference;
    std::size_t mark;   // the mark it names (marks_.size(): none)
    std::size_t group;  // the group it names (kNoGroup: none)
  };

  template <typename Generate>
  void Choose(MapLabel& label, Generate generate) {
    std::optional<Candidate> best;
    double bestCost = 0;
    std::vector<MapPoint> bestLeader;
    std::vector<Candidate> candidates;
    // Rings of growing gaps between the label and what it names; from the
    // first ring with a free place, two more rings are weighed too, so that
    // a place a little farther but clear of other lines and labels can win.
    double gap = 3;
    int ringsLeft = 3;
    for (int ring = 0; ring < 48 && ringsLeft > 0; ++ring) {
      candidates.clear();
      generate(gap, candidates);
      for (const Candidate& c : candidates) {
        std::vector<MapPoint> leader;
        if (gap > kLeaderFrom) {
          const MapPoint end = NearestInBox(c.anchor, c.box);
          MapPoint start = c.anchor;
          if (c.mark < marks_.size()) {
            const MapPoint d = Minus(end, start);
            start = Plus(start, Times(d, (kMarkRadius + 1) / std::max(Length(d), 1e-9)));
          }
          leader = {start, end};
        }
        if (!Free(c, leader)) continue;
        const double cost = c.preference + Growth(c.box) / 8 + Crowding(c) + gap / 5;
        if (!best || cost < bestCost) {
          best = c;
          bestCost = cost;
          bestLeader = leader;
        }
      }
      if (best) --ringsLeft;
      gap += ring < 8 ? 6 : ring < 20 ? 12 : 24;
    }
    if (best) {
      Take(label, best->box, bestLeader);
      return;
    }
    // Nowhere free within reach (a room more crowded than a picture can
    // show): the last ring's first place.
    Take(label, candidates.front().box, {});
  }

  bool Free(const Candidate& c, const std::vector<MapPoint>& leader) const {
    const MapBox padded = Grown(c.box, kLabelPad);
    if (placedGrid_.Any(padded, [&](std::size_t i) { return Overlap(padded, placed_[i]); })) return false;
    if (markGrid_.Any(padded, [&](std::size_t m) { return CircleMeetsBox(marks_[m], kMarkRadius, padded); }))
      return false;
    if (lineGrid_.Any(padded, [&](std::size_t i) { return SegmentMeetsBox(lines_[i].a, lines_[i].b, padded); }))
      return false;
    if (leader.size() == 2) {
      const MapPoint a = leader[0], b = leader[1];
      const double r = kMarkRadius + kLineClearance;
      if (markGrid_.Any(SpanOf(a, b, r),
                        [&](std::size_t m) { return m != c.mark && DistanceToSegment(marks_[m], a, b) < r; }))
        return false;
      if (placedGrid_.Any(SpanOf(a, b, kLabelPad),
                          [&](std::size_t i) { return SegmentMeetsBox(a, b, Grown(placed_[i], kLabelPad)); }))
        return false;
    }
    return true;
  }

  // A label close to what it does not name reads as if it named that:
  // places with room around them come first.
  double Crowding(const Candidate& c) const {
    constexpr double kRoom = 16;
    const MapBox around = Grown(c.box, kRoom);
    double nearest = kRoom;
    lineGrid_.Any(around, [&](std::size_t i) {
      const Segment& line = lines_[i];
      if (line.group == kNoGroup || line.group != c.group) nearest = std::min(nearest, SegmentToBox(line, c.box));
      return false;
    });
    markGrid_.Any(around, [&](std::size_t m) {
      if (m != c.mark) {
        const MapPoint p = marks_[m];
        nearest = std::min(nearest, Length(Minus(p, NearestInBox(p, c.box))) - kMarkRadius);
      }
      return false;
    });
    placedGrid_.Any(around, [&](std::size_t i) {
      const MapBox& placed = placed_[i];
      const double gapX = std::max({0.0, placed.left - c.box.Right(), c.box.left - placed.Right()});
      const double gapY = std::max({0.0, placed.top - c.box.Bottom(), c.box.top - placed.Bottom()});
      nearest = std::min(nearest, std::hypot(gapX, gapY));
      return false;
    });
    return (kRoom - std::max(nearest, 0.0)) * 0.4;
  }

  void AddLine(const Segment& line) {
    lineGrid_.Add(SpanOf(line.a, line.b, 0), lines_.size());
    lines_.push_back(line);
  }

  // How much the box widens and heightens what is placed so far.
  double Growth(const MapBox& b) const {
    return std::max(0.0, bounds_.left - b.left) + std::max(0.0, b.Right() - bounds_.Right()) +
           std::max(0.0, bounds_.top - b.top) + std::max(0.0, b.Bottom() - bounds_.Bottom());
  }

  void Take(MapLabel& label, const MapBox& box, std::vector<MapPoint> leader) {
    label.box = box;
    label.leader = std::move(leader);
    placedGrid_.Add(box, placed_.size());
    placed_.push_back(box);
    if (label.leader.size() == 2) AddLine({label.leader[0], label.leader[1]});
    Extend(bounds_, any_, box);
  }

  const std::vector<MapPoint>& marks_;
  std::vector<Segment> lines_;
  std::vector<MapBox> placed_;
  Grid markGrid_, lineGrid_, placedGrid_;
  MapBox bounds_;
  bool any_ = false;
};

// The label lines of a host: its name and device name (two lines when they
// are long together), and its position.
std::vector<MapTextLine> HostLines(const MediumSnapshot::HostView& h) {
  std::vector<MapTextLine> lines;
  const std::string both = h.name + " (" + h.deviceName + ")";
  if (h.deviceName == h.name) {
    lines.push_back(Line(h.name, kHostFont));
  } else if (MapTextWidth(Shown(both), kHostFont) <= kWrapWidth) {
    lines.push_back(Line(both, kHostFont));
  } else {
    lines.push_back(Line(h.name, kHostFont));
    lines.push_back(Line("(" + h.deviceName + ")", kHostFont));
  }
  lines.push_back(Line(N(h.position.x) + ", " + N(h.position.y) + " m", kPositionFont, false, true));
  return lines;
}

// A round length for the scale bar: 1, 2 or 5 times a power of ten metres,
// at most `pixels` long.
double RoundMetres(double pixels, double pixelsPerMetre) {
  const double most = pixels / pixelsPerMetre;
  double bar = std::pow(10.0, std::floor(std::log10(std::max(most, 1e-3))));
  if (bar * 5 <= most) bar *= 5;
  else if (bar * 2 <= most) bar *= 2;
  return bar;
}

}  // namespace
}  // namespace map_drawing

double MapTextWidth(std::string_view text, double fontSize, bool bold) {
  using namespace map_drawing;
  double ems = 0;
  for (const char32_t c : CodePoints(text)) {
    if (c >= 0x20 && c < 0x7F) ems += (bold ? kBold : kBook)[c - 0x20];
    else ems += Wide(c) ? 1.0 : 0.8;
  }
  // A little more, for faces a little wider than the one measured.
  return ems * fontSize * 1.04;
}

MediumMapLayout LayOutMediumMap(const MediumSnapshot& s) {
  using namespace map_drawing;
  MediumMapLayout map;
  // The scale: each axis with its broken stretches, one scale for both.
  std::vector<double> xs, ys;
  for (const auto& h : s.hosts) {
    xs.push_back(h.position.x);
    ys.push_back(h.position.y);
  }
  Axis ax(xs), ay(ys);
  // Many hosts need more room for their labels: the hosts' part grows with
  // the square root of their number, and so may the scale of a small room.
  const double crowd = std::sqrt(static_cast<double>(s.hosts.size()) / 8);
  const double area = std::clamp(kArea * crowd, kArea, 4 * kArea);
  double scale = kMaxScale * std::clamp(crowd, 1.0, 4.0);
  for (const Axis* axis : {&ax, &ay}) {
    const double unbroken = axis->Unbroken();
    const double room = std::max(area - static_cast<double>(axis->Breaks()) * kBreakPixels, area / 4);
    if (unbroken > 0) scale = std::min(scale, room / unbroken);
  }
  ax.Scale(scale);
  ay.Scale(scale);
  map.pixelsPerMetre = scale;

  // Marks: north up.
  std::vector<MapPoint> centres;
  for (const auto& h : s.hosts) centres.push_back({ax.Pixels(h.position.x), ay.Span() - ay.Pixels(h.position.y)});
  DrawApart(centres);

  // Group lines, around the marks in their way.
  std::vector<std::size_t> index(s.hosts.size());
  std::iota(index.begin(), index.end(), 0);
  const auto find = [&](const std::string& name) {
    for (std::size_t i = 0; i < s.hosts.size(); ++i) {
      if (s.hosts[i].name == name) return i;
    }
    return s.hosts.size();
  };
  const Router router(centres);
  std::vector<Segment> lines;
  for (const auto& g : s.groups) {
    const std::size_t o = find(g.owner), c = find(g.client);
    if (o == s.hosts.size() || c == s.hosts.size()) continue;
    MediumMapLayout::Group group;
    group.owner = o;
    group.client = c;
    group.path = router.Route(o, c);
    for (std::size_t i = 0; i + 1 < group.path.size(); ++i) {
      lines.push_back({group.path[i], group.path[i + 1], map.groups.size()});
    }
    group.label = Label({Line(N(g.signalDbm) + " dBm, channel " + std::to_string(g.channel), kGroupFont)});
    map.groups.push_back(std::move(group));
  }

  // Labels: the hosts', the most crowded first, and the groups'.
  Placer placer(centres, lines);
  for (std::size_t i = 0; i < s.hosts.size(); ++i) {
    MediumMapLayout::Host host;
    host.name = s.hosts[i].name;
    host.centre = centres[i];
    host.radius = kMarkRadius;
    host.wfd = s.hosts[i].wfd;
    host.label = Label(HostLines(s.hosts[i]));
    map.hosts.push_back(std::move(host));
  }
  std::vector<std::size_t> neighbours(centres.size(), 0);
  for (std::size_t i = 0; i < centres.size(); ++i) {
    for (std::size_t j = 0; j < centres.size(); ++j) {
      if (i != j && Length(Minus(centres[i], centres[j])) < 120) ++neighbours[i];
    }
  }
  std::stable_sort(index.begin(), index.end(),
                   [&](std::size_t a, std::size_t b) { return neighbours[a] > neighbours[b]; });
  // A short line leaves its label few places, a long one many: the labels
  // of short lines go first, those of long ones after the hosts'.
  std::vector<std::pair<double, std::size_t>> byLength;
  for (std::size_t i = 0; i < map.groups.size(); ++i) {
    double length = 0;
    const auto& path = map.groups[i].path;
    for (std::size_t k = 0; k + 1 < path.size(); ++k) length += Length(Minus(path[k + 1], path[k]));
    byLength.push_back({length, i});
  }
  std::sort(byLength.begin(), byLength.end());
  constexpr double kShortLine = 160;
  for (const auto& [length, i] : byLength) {
    if (length < kShortLine) placer.PlaceByPath(map.groups[i].label, map.groups[i].path, i);
  }
  for (const std::size_t i : index) placer.PlaceByMark(map.hosts[i].label, i);
  for (const auto& [length, i] : byLength) {
    if (length >= kShortLine) placer.PlaceByPath(map.groups[i].label, map.groups[i].path, i);
  }

  // The broken stretches, as bands between their two stops.
  for (const auto& [axis, vertical] : {std::pair{&ax, true}, std::pair{&ay, false}}) {
    for (std::size_t i = 0; i < axis->broken.size(); ++i) {
      if (!axis->broken[i]) continue;
      MediumMapLayout::Break band;
      band.vertical = vertical;
      const double a = axis->offsets[i], b = axis->offsets[i + 1];
      // Between the marks on either side, clear of them.
      const double from = (vertical ? a : ay.Span() - b) + kMarkRadius + 4;
      const double to = (vertical ? b : ay.Span() - a) - kMarkRadius - 4;
      band.band = vertical ? MapBox{from, 0, to - from, 0} : MapBox{0, from, 0, to - from};
      band.metres = axis->stops[i + 1] - axis->stops[i];
      band.label = Label({Line(Whole(band.metres) + " m", kBreakFont, false, true)});
      map.breaks.push_back(std::move(band));
    }
  }

  // Where everything of the hosts' part lies, and the picture around it.
  MapBox content = {0, 0, 0, 0};
  bool any = false;
  for (const auto& h : map.hosts) {
    Extend(content, any, {h.centre.x - h.radius, h.centre.y - h.radius, 2 * h.radius, 2 * h.radius});
    Extend(content, any, h.label.box);
  }
  for (const auto& g : map.groups) Extend(content, any, g.label.box);
  for (const Segment& l : lines) {
    Extend(content, any, {std::min(l.a.x, l.b.x), std::min(l.a.y, l.b.y), std::fabs(l.a.x - l.b.x),
                          std::fabs(l.a.y - l.b.y)});
  }

  map.title = Label({Line("The medium: " + Counted(s.hosts.size(), "host") + ", " +
                              Counted(map.groups.size(), "group"),
                          kTitleFont, true)});
  Move(map.title, kMargin, 14);
  const double top = map.title.box.Bottom() + 16;
  // Labels of horizontal bands stand left of the hosts' part.
  double leftColumn = 0;
  for (const auto& b : map.breaks) {
    if (!b.vertical) leftColumn = std::max(leftColumn, b.label.box.width + 8);
  }
  const double dx = kMargin + leftColumn - content.left, dy = top - content.top;
  for (auto& h : map.hosts) {
    h.centre = {h.centre.x + dx, h.centre.y + dy};
    Move(h.label, dx, dy);
  }
  for (auto& g : map.groups) {
    for (MapPoint& p : g.path) p = {p.x + dx, p.y + dy};
    Move(g.label, dx, dy);
  }
  content.left += dx;
  content.top += dy;
  map.area = Grown(content, 6);
  double y = content.Bottom() + 6;
  bool verticalBands = false;
  for (auto& b : map.breaks) {
    if (b.vertical) {
      b.band = {b.band.left + dx, content.top, b.band.width, content.height};
      Move(b.label, b.band.left + b.band.width / 2 - b.label.box.width / 2, y);
      verticalBands = true;
    } else {
      b.band = {content.left, b.band.top + dy, content.width, b.band.height};
      Move(b.label, kMargin, b.band.top + b.band.height / 2 - b.label.box.height / 2);
    }
  }
  if (verticalBands) y += Label({Line("0", kBreakFont)}).box.height + 4;

  // The legend: what the circles, colours, lines and bands are.
  double range = s.hosts.empty() ? 0 : s.hosts.front().rangeMetres;
  bool sameRange = true;
  for (const auto& h : s.hosts) sameRange = sameRange && std::fabs(h.rangeMetres - range) < 0.05;
  std::vector<MapTextLine> legend;
  if (s.hosts.empty()) {
    legend.push_back(Line("No hosts: this world has no positions to draw", kLegendFont));
  } else if (!map.breaks.empty()) {
    const std::string ranges = sameRange ? ": " + N(range) + " m" : std::string();
    legend.push_back(Line("Each host's range" + ranges +
                              " (no circles: grey bands break the scale, each labelled with the metres it "
                              "stands for)",
                          kLegendFont));
  } else {
    // A circle wider than the hosts' part's diagonal has no arc in it.
    bool visible = false;
    for (const auto& h : s.hosts) {
      visible = visible || h.rangeMetres * scale < std::hypot(map.area.width, map.area.height);
    }
    const std::string ranges = sameRange ? " (" + N(range) + " m)" : std::string();
    legend.push_back(Line("Dashed circles: each host's range" + ranges +
                              (visible ? std::string() : std::string(", beyond this picture")),
                          kLegendFont));
  }
  if (!s.hosts.empty()) {
    legend.push_back(Line("Green: Wi-Fi Display; blue: other hosts; orange lines: groups, with signal and channel",
                          kLegendFont));
  }
  map.legend = Label(std::move(legend));

  // The scale bar, right-aligned above the legend.
  const double bar = RoundMetres(std::min(200.0, std::max(content.width, 60.0)), scale);
  map.scaleLabel = Label({Line(Whole(bar) + " m", kHostFont)});
  if (bar < 1) map.scaleLabel = Label({Line(N(bar) + " m", kHostFont)});
  const double barPixels = bar * scale;
  double width = std::max({content.Right() + kMargin, map.title.box.Right() + kMargin,
                           kMargin + map.legend.box.width + kMargin,
                           kMargin + std::max(barPixels, map.scaleLabel.box.width) + kMargin, 480.0});
  for (const auto& b : map.breaks) width = std::max(width, b.label.box.Right() + kMargin);
  width = std::ceil(width);
  Move(map.scaleLabel, width - kMargin - map.scaleLabel.box.width, y);
  y = map.scaleLabel.box.Bottom() + 4;
  map.scaleFrom = {width - kMargin - barPixels, y};
  map.scaleTo = {width - kMargin, y};
  y += 8;
  Move(map.legend, kMargin, y);
  for (std::size_t i = 0; i < map.hosts.size(); ++i) {
    map.hosts[i].rangePixels = map.breaks.empty() ? s.hosts[i].rangeMetres * scale : 0;
  }
  map.width = width;
  map.height = std::ceil(map.legend.box.Bottom() + kMargin / 2);
  return map;
}

namespace map_drawing {
namespace {

std::string TextElement(const MapLabel& label, const char* fill, const char* anchor = nullptr) {
  std::string out;
  for (const MapTextLine& line : label.lines) {
    const double x = anchor != nullptr ? label.box.Right() : label.box.left;
    out += "<text" + Attr("x", N(x)) + Attr("y", N(label.box.top + line.baseline)) +
           Attr("font-size", N(line.fontSize)) + Attr("fill", line.faint ? "#6b6b6b" : fill);
    if (anchor != nullptr) out += Attr("text-anchor", anchor);
    if (line.bold) out += " font-weight=\"bold\"";
    out += ">" + Escaped(line.text) + "</text>\n";
  }
  return out;
}

std::string Leader(const MapLabel& label) {
  if (label.leader.size() != 2) return "";
  return "<line" + Attr("x1", N(label.leader[0].x)) + Attr("y1", N(label.leader[0].y)) +
         Attr("x2", N(label.leader[1].x)) + Attr("y2", N(label.leader[1].y)) +
         " stroke=\"#8a8a8a\" stroke-width=\"1\" stroke-dasharray=\"2 2\"/>\n";
}

}  // namespace
}  // namespace map_drawing

std::string MediumMapSvg(const MediumMapLayout& map) {
  using namespace map_drawing;
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\"" + Attr("width", Whole(map.width)) +
                    Attr("height", Whole(map.height)) +
                    Attr("viewBox", "0 0 " + Whole(map.width) + " " + Whole(map.height)) +
                    " font-family=\"DejaVu Sans, Verdana, sans-serif\" font-size=\"14\">\n";
  svg += "<rect" + Attr("width", Whole(map.width)) + Attr("height", Whole(map.height)) +
         " fill=\"#fbfbf8\"/>\n";
  for (const auto& b : map.breaks) {
    svg += "<rect" + Attr("x", N(b.band.left)) + Attr("y", N(b.band.top)) + Attr("width", N(b.band.width)) +
           Attr("height", N(b.band.height)) + " fill=\"#e6e6e1\"/>\n";
  }
  // Range circles stay in the hosts' part, off the title and the legend.
  svg += "<clipPath id=\"hosts\"><rect" + Attr("x", N(map.area.left)) + Attr("y", N(map.area.top)) +
         Attr("width", N(map.area.width)) + Attr("height", N(map.area.height)) + "/></clipPath>\n";
  for (const auto& h : map.hosts) {
    if (h.rangePixels <= 0) continue;
    svg += "<circle" + Attr("cx", N(h.centre.x)) + Attr("cy", N(h.centre.y)) + Attr("r", N(h.rangePixels)) +
           " fill=\"none\" stroke=\"#9db9e0\" stroke-dasharray=\"6 4\" clip-path=\"url(#hosts)\"/>\n";
  }
  for (const auto& g : map.groups) {
    std::string points;
    for (const MapPoint& p : g.path) points += (points.empty() ? "" : " ") + N(p.x) + "," + N(p.y);
    svg += "<polyline" + Attr("points", points) +
           " fill=\"none\" stroke=\"#d8603b\" stroke-width=\"3\" stroke-linejoin=\"round\"/>\n";
  }
  for (const auto& h : map.hosts) svg += Leader(h.label);
  for (const auto& g : map.groups) svg += Leader(g.label);
  for (const auto& h : map.hosts) {
    svg += "<circle" + Attr("cx", N(h.centre.x)) + Attr("cy", N(h.centre.y)) + Attr("r", N(h.radius)) +
           Attr("fill", h.wfd ? "#2e8b57" : "#1f4e9a") + "/>\n";
  }
  for (const auto& g : map.groups) svg += TextElement(g.label, "#a8401b");
  for (const auto& h : map.hosts) svg += TextElement(h.label, "#111");
  for (const auto& b : map.breaks) svg += TextElement(b.label, "#555");
  svg += TextElement(map.title, "#111");
  svg += "<line" + Attr("x1", N(map.scaleFrom.x)) + Attr("y1", N(map.scaleFrom.y)) + Attr("x2", N(map.scaleTo.x)) +
         Attr("y2", N(map.scaleTo.y)) + " stroke=\"#444\" stroke-width=\"2\"/>\n";
  svg += TextElement(map.scaleLabel, "#444");
  svg += TextElement(map.legend, "#555");
  svg += "</svg>\n";
  return svg;
}

std::string MediumMapSvg(const MediumSnapshot& snapshot) { return MediumMapSvg(LayOutMediumMap(snapshot)); }

}  // namespace qel::sim
