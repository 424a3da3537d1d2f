// The map of the medium stays readable: for the shipped scenarios, a
// crowded room of 30 hosts, a far host and odd names, the layout's own
// geometry shows no two labels overlapping, no label on a mark or a line,
// no line through a host it does not join, every name whole inside the
// canvas, and the SVG draws exactly the layout.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sim/medium_control.h"
#include "sim/medium_map.h"
#include "sim/world.h"
#include "test_paths.h"

namespace qel::sim {
namespace medium_map_test {

using ::testing::HasSubstr;

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The test's own geometry, independent of the layout's.
struct Seg {
  MapPoint a;
  MapPoint b;
  const char* what;
};

double PointToSegment(MapPoint p, MapPoint a, MapPoint b) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double l2 = dx * dx + dy * dy;
  const double t = l2 == 0 ? 0 : std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / l2, 0.0, 1.0);
  return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

bool BoxesMeet(const MapBox& a, const MapBox& b) {
  return a.left < b.left + b.width && b.left < a.left + a.width && a.top < b.top + b.height &&
         b.top < a.top + a.height;
}

bool InBox(MapPoint p, const MapBox& b) {
  return p.x > b.left && p.x < b.left + b.width && p.y > b.top && p.y < b.top + b.height;
}

// Whether segment pq crosses segment rs (proper or touching).
bool SegmentsCross(MapPoint p, MapPoint q, MapPoint r, MapPoint s) {
  const auto cross = [](MapPoint o, MapPoint a, MapPoint b) {
    return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
  };
  const double d1 = cross(r, s, p), d2 = cross(r, s, q), d3 = cross(p, q, r), d4 = cross(p, q, s);
  return ((d1 > 0) != (d2 > 0)) && ((d3 > 0) != (d4 > 0)) && d1 != 0 && d2 != 0 && d3 != 0 && d4 != 0;
}

// Whether the segment enters the box's interior: an end inside, or a
// crossing of one of its sides.
bool SegmentInBox(const Seg& s, const MapBox& b) {
  if (InBox(s.a, b) || InBox(s.b, b)) return true;
  const MapPoint tl{b.left, b.top}, tr{b.left + b.width, b.top}, bl{b.left, b.top + b.height},
      br{b.left + b.width, b.top + b.height};
  return SegmentsCross(s.a, s.b, tl, tr) || SegmentsCross(s.a, s.b, tr, br) ||
         SegmentsCross(s.a, s.b, br, bl) || SegmentsCross(s.a, s.b, bl, tl);
}

bool CircleInBox(MapPoint c, double r, const MapBox& b) {
  const double x = std::clamp(c.x, b.left, b.left + b.width), y = std::clamp(c.y, b.top, b.top + b.height);
  return std::hypot(c.x - x, c.y - y) < r;
}

std::string Joined(const MapLabel& label) {
  std::string text;
  for (const auto& line : label.lines) text += line.text + "\n";
  return text;
}

std::string EscapedForSvg(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (c == '"') out += "&quot;";
    else if (c == '\'') out += "&apos;";
    else out += c;
  }
  return out;
}

// Every rule of the layout, on one snapshot.
void ExpectReadable(const MediumSnapshot& snapshot) {
  const MediumMapLayout map = LayOutMediumMap(snapshot);
  ASSERT_EQ(map.hosts.size(), snapshot.hosts.size());

  struct Named {
    MapBox box;
    std::string what;
  };
  std::vector<Named> labels = {{map.title.box, "the title"}, {map.legend.box, "the legend"},
                               {map.scaleLabel.box, "the scale's label"}};
  for (const auto& h : map.hosts) labels.push_back({h.label.box, "the label of " + h.name});
  for (const auto& g : map.groups) {
    labels.push_back({g.label.box, "the label of the group of " + map.hosts[g.owner].name});
  }
  for (const auto& b : map.breaks) labels.push_back({b.label.box, "the label of a break"});

  // Lines: the groups' paths, the leaders and the scale bar; which marks
  // each may touch.
  struct Line {
    Seg seg;
    std::vector<std::size_t> joins;
  };
  std::vector<Line> lines;
  for (const auto& g : map.groups) {
    ASSERT_GE(g.path.size(), 2u);
    EXPECT_NEAR(g.path.front().x, map.hosts[g.owner].centre.x, 1e-9);
    EXPECT_NEAR(g.path.front().y, map.hosts[g.owner].centre.y, 1e-9);
    EXPECT_NEAR(g.path.back().x, map.hosts[g.client].centre.x, 1e-9);
    EXPECT_NEAR(g.path.back().y, map.hosts[g.client].centre.y, 1e-9);
    for (std::size_t i = 0; i + 1 < g.path.size(); ++i) {
      lines.push_back({{g.path[i], g.path[i + 1], "a group's line"}, {g.owner, g.client}});
    }
    if (!g.label.leader.empty()) {
      ASSERT_EQ(g.label.leader.size(), 2u);
      lines.push_back({{g.label.leader[0], g.label.leader[1], "a group label's leader"}, {}});
    }
  }
  for (std::size_t i = 0; i < map.hosts.size(); ++i) {
    const auto& leader = map.hosts[i].label.leader;
    if (leader.empty()) continue;
    ASSERT_EQ(leader.size(), 2u);
    lines.push_back({{leader[0], leader[1], "a host label's leader"}, {i}});
  }
  lines.push_back({{map.scaleFrom, map.scaleTo, "the scale bar"}, {}});

  for (std::size_t i = 0; i < labels.size(); ++i) {
    const MapBox& b = labels[i].box;
    // Inside the canvas.
    EXPECT_GE(b.left, 0) << labels[i].what;
    EXPECT_GE(b.top, 0) << labels[i].what;
    EXPECT_LE(b.left + b.width, map.width) << labels[i].what;
    EXPECT_LE(b.top + b.height, map.height) << labels[i].what;
    for (std::size_t j = i + 1; j < labels.size(); ++j) {
      EXPECT_FALSE(BoxesMeet(b, labels[j].box)) << labels[i].what << " overlaps " << labels[j].what;
    }
    for (const auto& h : map.hosts) {
      EXPECT_FALSE(CircleInBox(h.centre, h.radius, b)) << labels[i].what << " lies on the mark of " << h.name;
    }
    for (const Line& l : lines) {
      EXPECT_FALSE(SegmentInBox(l.seg, b)) << l.seg.what << " strikes through " << labels[i].what;
    }
  }
  for (const Line& l : lines) {
    for (std::size_t m = 0; m < map.hosts.size(); ++m) {
      if (std::find(l.joins.begin(), l.joins.end(), m) != l.joins.end()) continue;
      EXPECT_GT(PointToSegment(map.hosts[m].centre, l.seg.a, l.seg.b), map.hosts[m].radius)
          << l.seg.what << " passes through the mark of " << map.hosts[m].name;
    }
  }
  for (std::size_t i = 0; i < map.hosts.size(); ++i) {
    const auto& h = map.hosts[i];
    for (std::size_t j = i + 1; j < map.hosts.size(); ++j) {
      const auto& o = map.hosts[j];
      EXPECT_GE(std::hypot(h.centre.x - o.centre.x, h.centre.y - o.centre.y), h.radius + o.radius)
          << "the marks of " << h.name << " and " << o.name << " overlap";
    }
    EXPECT_GE(h.centre.x - h.radius, 0) << h.name;
    EXPECT_LE(h.centre.x + h.radius, map.width) << h.name;
    // Names whole: the host's name and device name, in full, on its label.
    const std::string text = Joined(h.label);
    EXPECT_THAT(text, HasSubstr(h.name));
    const std::string device = snapshot.hosts[i].deviceName;
    if (device.find_first_of("\x01\x1b") == std::string::npos) {
      EXPECT_THAT(text, HasSubstr(device)) << h.name;
    }
  }

  // The hosts' part, where range circles are drawn, leaves the title, the
  // scale and the legend alone.
  for (const MapBox& b : {map.title.box, map.legend.box, map.scaleLabel.box}) {
    EXPECT_FALSE(BoxesMeet(map.area, b));
  }

  // The title counts right, singular or plural.
  const auto count = [](std::size_t n, const std::string& thing) {
    return std::to_string(n) + " " + thing + (n == 1 ? "" : "s");
  };
  EXPECT_EQ(Joined(map.title),
            "The medium: " + count(snapshot.hosts.size(), "host") + ", " + count(map.groups.size(), "group") + "\n");

  // The picture draws the layout: its size, every mark and every line of text.
  const std::string svg = MediumMapSvg(snapshot);
  char size[96];
  std::snprintf(size, sizeof size, "width=\"%.0f\" height=\"%.0f\"", map.width, map.height);
  EXPECT_THAT(svg, HasSubstr(size));
  for (const auto& h : map.hosts) {
    char mark[96];
    std::snprintf(mark, sizeof mark, "<circle cx=\"%.1f\" cy=\"%.1f\" r=\"%.1f\"", h.centre.x, h.centre.y, h.radius);
    EXPECT_THAT(svg, HasSubstr(mark)) << h.name;
  }
  std::vector<const MapLabel*> all = {&map.title, &map.legend, &map.scaleLabel};
  for (const auto& h : map.hosts) all.push_back(&h.label);
  for (const auto& g : map.groups) all.push_back(&g.label);
  for (const auto& b : map.breaks) all.push_back(&b.label);
  for (const MapLabel* label : all) {
    for (const auto& line : label->lines) {
      EXPECT_THAT(svg, HasSubstr(">" + EscapedForSvg(line.text) + "</text>"));
    }
  }
}

class MediumMapTest : public ::testing::Test {
 protected:
  void TearDown() override { World::Instance().Reset(); }

  static void LoadFile(const std::string& path) {
    std::string error;
    ASSERT_TRUE(World::Instance().LoadScenarioFile(path, &error)) << error;
  }
  static Medium& TheMedium() { return World::Instance().GetMedium(); }
  static std::string Shipped(const char* name) { return std::string(kScenariosDir) + "/" + name + ".json"; }
};

TEST_F(MediumMapTest, EveryShippedScenarioDrawsReadably) {
  for (const char* name : {"living-room", "laptop-and-tv", "walk-away"}) {
    SCOPED_TRACE(name);
    LoadFile(Shipped(name));
    ExpectReadable(TheMedium().Snapshot());
  }
  // The living room of the docs' picture: two groups whose lines cross near
  // the laptop.
  LoadFile(Shipped("living-room"));
  ASSERT_EQ(TheMedium().Connect({"laptop", "tv", "tv"}), "");
  ASSERT_EQ(TheMedium().Connect({"printer", "phone", "phone"}), "");
  {
    SCOPED_TRACE("living room, two groups");
    ExpectReadable(TheMedium().Snapshot());
    const MediumMapLayout map = LayOutMediumMap(TheMedium().Snapshot());
    EXPECT_EQ(map.groups.size(), 2u);
    EXPECT_TRUE(map.breaks.empty());
  }
  // Walk-away, at every step of its timeline: the group's label and the
  // hosts' labels apart while they are 3 m apart, and at 48 m, without it.
  LoadFile(Shipped("walk-away"));
  for (const double x : {3.0, 12.0, 21.0, 30.0, 39.0, 48.0}) {
    SCOPED_TRACE("walk-away, the tv at " + std::to_string(x) + " m");
    ASSERT_EQ(TheMedium().Move("tv", x, 0), "");
    ExpectReadable(TheMedium().Snapshot());
  }
}

TEST_F(MediumMapTest, ACrowdedRoomOf30HostsDrawsReadably) {
  LoadFile(kCrowdedRoomScenario);
  const MediumSnapshot snapshot = TheMedium().Snapshot();
  ASSERT_EQ(snapshot.hosts.size(), 30u);
  ASSERT_GE(snapshot.groups.size(), 8u);
  ExpectReadable(snapshot);
  // Some of its lines had to bend: the room is crowded enough to show it.
  const MediumMapLayout map = LayOutMediumMap(snapshot);
  EXPECT_TRUE(std::any_of(map.groups.begin(), map.groups.end(), [](const auto& g) { return g.path.size() > 2; }));
}

// A host far off breaks the scale instead of squeezing the rest: the near
// hosts keep the room they have without it.
TEST_F(MediumMapTest, AFarHostBreaksTheScaleAndLeavesTheRestTheirRoom) {
  LoadFile(Shipped("living-room"));
  ASSERT_EQ(TheMedium().Connect({"laptop", "tv", "tv"}), "");
  const MediumMapLayout near = LayOutMediumMap(TheMedium().Snapshot());
  for (const auto& [x, y] : {std::pair{400.0, -2.0}, std::pair{3.0, -900.0}, std::pair{-5000.0, 7000.0}}) {
    SCOPED_TRACE("the phone at " + std::to_string(x) + ", " + std::to_string(y));
    ASSERT_EQ(TheMedium().Move("phone", x, y), "");
    const MediumSnapshot snapshot = TheMedium().Snapshot();
    ExpectReadable(snapshot);
    const MediumMapLayout far = LayOutMediumMap(snapshot);
    ASSERT_FALSE(far.breaks.empty());
    // The laptop and the tv as far apart as with the phone nearby.
    const auto apart = [](const MediumMapLayout& m) {
      return std::hypot(m.hosts[0].centre.x - m.hosts[1].centre.x, m.hosts[0].centre.y - m.hosts[1].centre.y);
    };
    EXPECT_NEAR(apart(far), apart(near), 1.0);
    for (const auto& b : far.breaks) EXPECT_THAT(Joined(b.label), HasSubstr(" m"));
  }
}

TEST_F(MediumMapTest, OddHostsDrawReadably) {
  const auto host = [](std::string name, double x, double y, std::string device = "") {
    MediumSnapshot::HostView h;
    h.name = std::move(name);
    h.position = {x, y};
    h.deviceName = device.empty() ? h.name : std::move(device);
    h.rangeMetres = 42;
    return h;
  };
  struct Case {
    const char* what;
    MediumSnapshot snapshot;
  };
  MediumSnapshot longNames;
  longNames.hosts = {host(std::string(32, 'W'), 0, 0, std::string(32, 'M')),
                     host("b" + std::string(31, 'x'), 1, 0, "Conference Room Display West Wi"),
                     host("c", 0.5, 0.5, "\xc3\xa9\xe2\x80\x99\xe6\xbc\xa2\xe5\xad\x97 & <tag> \"q\"")};
  longNames.groups = {{longNames.hosts[0].name, longNames.hosts[1].name, -40, 6}};
  MediumSnapshot onOneSpot;
  for (int i = 0; i < 6; ++i) onOneSpot.hosts.push_back(host("spot-" + std::to_string(i), 2, 2));
  onOneSpot.groups = {{"spot-0", "spot-5", -30, 1}, {"spot-1", "spot-4", -30, 11}};
  MediumSnapshot inARow;  // a line from end to end with hosts right on it
  for (int i = 0; i < 8; ++i) inARow.hosts.push_back(host("row-" + std::to_string(i), i, 0));
  inARow.groups = {{"row-0", "row-7", -50, 6}, {"row-1", "row-6", -50, 6}};
  MediumSnapshot controlBytes;
  controlBytes.hosts = {host("ctl", 0, 0, "a\x01" "b\x1b[31m\xff")};
  const Case cases[] = {
      {"long names", longNames},
      {"hosts on one spot", onOneSpot},
      {"hosts in a row", inARow},
      {"control bytes in a device name", controlBytes},
      {"one host", MediumSnapshot{{host("alone", 5, 5)}, {}}},
      {"no hosts", MediumSnapshot{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectReadable(c.snapshot);
  }
  // Control bytes, which XML cannot carry, are shown as U+FFFD.
  const std::string svg = MediumMapSvg(controlBytes);
  EXPECT_EQ(svg.find('\x01'), std::string::npos);
  EXPECT_EQ(svg.find('\x1b'), std::string::npos);
  EXPECT_THAT(svg, HasSubstr("a\xef\xbf\xbd" "b\xef\xbf\xbd[31m\xef\xbf\xbd"));
  // Lines in a row bend around the hosts between their ends.
  const MediumMapLayout row = LayOutMediumMap(inARow);
  for (const auto& g : row.groups) EXPECT_GT(g.path.size(), 2u);
}

}  // namespace medium_map_test
}  // namespace qel::sim
