// The map of the medium as an SVG picture.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "sim/medium_control.h"

namespace qel::sim {

namespace {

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

}  // namespace

std::string MediumMapSvg(const MediumSnapshot& s) {
  constexpr double kWidth = 800;
  constexpr double kMargin = 60;
  constexpr double kLabelRoom = 200;  // right of the hosts, for their names
  double minX = 0, maxX = 10, minY = 0, maxY = 10;
  if (!s.hosts.empty()) {
    minX = maxX = s.hosts.front().position.x;
    minY = maxY = s.hosts.front().position.y;
  }
  for (const auto& h : s.hosts) {
    minX = std::min(minX, h.position.x);
    maxX = std::max(maxX, h.position.x);
    minY = std::min(minY, h.position.y);
    maxY = std::max(maxY, h.position.y);
  }
  const double span = std::max({maxX - minX, maxY - minY, 10.0});
  const double scale = (kWidth - 2 * kMargin - kLabelRoom) / span;  // pixels per metre
  const double height = (maxY - minY) * scale + 2 * kMargin + 60;
  auto px = [&](double x) { return N(kMargin + (x - minX) * scale); };
  auto py = [&](double y) { return N(kMargin + 30 + (maxY - y) * scale); };
  auto pxv = [&](double x) { return kMargin + (x - minX) * scale; };
  auto pyv = [&](double y) { return kMargin + 30 + (maxY - y) * scale; };

  std::map<std::string, const MediumSnapshot::HostView*> byName;
  for (const auto& h : s.hosts) byName[h.name] = &h;

  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\"" + Attr("width", Whole(kWidth)) +
                    Attr("height", Whole(height)) +
                    Attr("viewBox", "0 0 " + Whole(kWidth) + " " + Whole(height)) +
                    " font-family=\"sans-serif\" font-size=\"14\">\n";
  svg += "<rect" + Attr("width", Whole(kWidth)) + Attr("height", Whole(height)) +
         " fill=\"#fbfbf8\"/>\n";
  svg += "<text" + Attr("x", Whole(kMargin)) + " y=\"24\" font-size=\"16\" font-weight=\"bold\">" +
         "The medium: " + std::to_string(s.hosts.size()) + " hosts, " +
         std::to_string(s.groups.size()) + " groups</text>\n";
  // A scale bar of a round number of metres.
  double bar = 1;
  while (bar * 10 * scale < kWidth / 3) bar *= 10;
  if (bar * 5 * scale < kWidth / 3) bar *= 5;
  // Above the legend's line, so the two never overlap.
  svg += "<line" + Attr("x1", N(kWidth - kMargin - bar * scale)) + Attr("y1", N(height - 40)) +
         Attr("x2", N(kWidth - kMargin)) + Attr("y2", N(height - 40)) +
         " stroke=\"#444\" stroke-width=\"2\"/>\n";
  svg += "<text" + Attr("x", N(kWidth - kMargin)) + Attr("y", N(height - 46)) +
         " text-anchor=\"end\" fill=\"#444\">" + Whole(bar) + " m</text>\n";
  for (const auto& h : s.hosts) {
    svg += "<circle" + Attr("cx", px(h.position.x)) + Attr("cy", py(h.position.y)) +
           Attr("r", N(h.rangeMetres * scale)) +
           " fill=\"none\" stroke=\"#9db9e0\" stroke-dasharray=\"6 4\"/>\n";
  }
  for (const auto& g : s.groups) {
    const auto o = byName.find(g.owner);
    const auto c = byName.find(g.client);
    if (o == byName.end() || c == byName.end()) continue;
    const Position a = o->second->position;
    const Position b = c->second->position;
    svg += "<line" + Attr("x1", px(a.x)) + Attr("y1", py(a.y)) + Attr("x2", px(b.x)) +
           Attr("y2", py(b.y)) + " stroke=\"#d8603b\" stroke-width=\"3\"/>\n";
    svg += "<text" + Attr("x", N((pxv(a.x) + pxv(b.x)) / 2)) +
           Attr("y", N((pyv(a.y) + pyv(b.y)) / 2 - 8)) +
           " text-anchor=\"middle\" fill=\"#a8401b\">" + N(g.signalDbm) + " dBm, channel " +
           std::to_string(g.channel) + "</text>\n";
  }
  for (const auto& h : s.hosts) {
    svg += "<circle" + Attr("cx", px(h.position.x)) + Attr("cy", py(h.position.y)) +
           " r=\"7\"" + Attr("fill", h.wfd ? "#2e8b57" : "#1f4e9a") + "/>\n";
    svg += "<text" + Attr("x", N(pxv(h.position.x) + 11)) + Attr("y", N(pyv(h.position.y) + 2)) +
           ">" + Escaped(h.name);
    if (h.deviceName != h.name) svg += " (" + Escaped(h.deviceName) + ")";
    svg += "</text>\n";
    svg += "<text" + Attr("x", N(pxv(h.position.x) + 11)) + Attr("y", N(pyv(h.position.y) + 16)) +
           " fill=\"#777\" font-size=\"11\">" + N(h.position.x) + ", " + N(h.position.y) +
           " m</text>\n";
  }
  // What the dashed circles are, also when they reach beyond the picture.
  if (!s.hosts.empty()) {
    double range = s.hosts.front().rangeMetres;
    bool same = true;
    for (const auto& h : s.hosts) same = same && std::fabs(h.rangeMetres - range) < 0.05;
    // A range wider than the picture draws no visible arc: say so rather
    // than leave the reader looking for circles.
    bool anyVisible = false;
    for (const auto& h : s.hosts) anyVisible = anyVisible || h.rangeMetres * scale < kWidth;
    svg += "<text" + Attr("x", Whole(kMargin)) + Attr("y", N(height - 12)) +
           " fill=\"#555\" font-size=\"12\">Dashed circles: each host's range" +
           (same ? " (" + N(range) + " m)" : std::string()) +
           (anyVisible ? std::string() : std::string(", beyond this picture")) +
           "; green: Wi-Fi Display; lines: groups</text>\n";
  }
  svg += "</svg>\n";
  return svg;
}

}  // namespace qel::sim
