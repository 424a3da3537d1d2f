// The map of the medium laid out: every host's mark, every group's line and
// every label with its place on the picture, in pixels (x to the right, y
// downwards, as in SVG). Renderers draw this layout and nothing else, so all
// of them show the same picture; tests check its geometry.
//
// What the layout keeps to:
// - no label overlaps another label, a host's mark or a line (a group's
//   line, or the thin leader line from a label that stands off to what it
//   names);
// - a group's line passes through no host's mark but its two hosts': it
//   bends around the others;
// - every name is shown whole (a long device name goes to a line of its
//   own) and the canvas holds every label;
// - an empty stretch of the room that would squeeze the hosts on either
//   side of it into a blob is drawn as a narrow grey band, a broken scale,
//   labelled with its true length. Hosts closer than their marks' width are
//   drawn apart by as much; their labels keep the true positions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "sim/medium.h"

namespace qel::sim {

struct MapPoint {
  double x = 0;
  double y = 0;
};

struct MapBox {
  double left = 0;
  double top = 0;
  double width = 0;
  double height = 0;
  double Right() const { return left + width; }
  double Bottom() const { return top + height; }
};

struct MapTextLine {
  std::string text;  // UTF-8 as shown: control bytes and bad sequences replaced
  double fontSize = 14;
  double baseline = 0;  // from the top of the label's box
  bool bold = false;
  bool faint = false;  // secondary text (a position), drawn in grey
};

struct MapLabel {
  MapBox box;  // holds the glyphs of every line (an estimate erring wide)
  std::vector<MapTextLine> lines;
  // From what the label names to the label's edge, when the label stands
  // off from it: empty, or two points.
  std::vector<MapPoint> leader;
};

struct MediumMapLayout {
  struct Host {
    std::string name;
    MapPoint centre;
    double radius = 0;
    bool wfd = false;
    double rangePixels = 0;  // the range circle's radius; 0: not drawn
    MapLabel label;
  };
  struct Group {
    std::size_t owner = 0;  // indexes into `hosts`
    std::size_t client = 0;
    // From the owner's centre to the client's, with the points where it
    // bends around other hosts in between.
    std::vector<MapPoint> path;
    MapLabel label;  // signal and channel
  };
  // An empty stretch drawn shorter than to scale: a band across the hosts'
  // part of the picture (vertical for a stretch along x), its true length
  // in its label.
  struct Break {
    bool vertical = true;
    MapBox band;
    double metres = 0;
    MapLabel label;
  };

  double width = 0;
  double height = 0;
  double pixelsPerMetre = 0;  // outside the breaks
  // The hosts' part of the picture (marks, lines, their labels), between
  // the title and the scale bar; range circles are drawn only inside it.
  MapBox area;
  MapLabel title;
  MapLabel legend;
  MapPoint scaleFrom;  // the scale bar
  MapPoint scaleTo;
  MapLabel scaleLabel;
  std::vector<Host> hosts;  // in the snapshot's order
  std::vector<Group> groups;
  std::vector<Break> breaks;
};

MediumMapLayout LayOutMediumMap(const MediumSnapshot& snapshot);

// The layout as an SVG document.
std::string MediumMapSvg(const MediumMapLayout& layout);

// The width the layout reserves for `text` (UTF-8) in the map's font: the
// advance widths of DejaVu Sans, the widest of the common sans-serif faces
// (the SVG asks for it first), and a full em for East Asian wide letters.
double MapTextWidth(std::string_view text, double fontSize, bool bold = false);

}  // namespace qel::sim
