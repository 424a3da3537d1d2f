// The scenario's JSON text into one value, in one pass over the text, with
// the checks that do not need the whole document applied as it is read.
//
// The JSON library's own parser with a callback (the only way it offers to
// see keys as they are read) searches the enclosing container for discarded
// values after every object, which makes a long array of objects quadratic:
// a 260,000-event timeline took 16 s before the count check refused it. This
// reader builds the value itself from the library's event interface, so each
// value costs the same whatever comes before it.
#include <array>
#include <string_view>
#include <vector>

#include "scenario_json.h"
#include "sim/medium.h"
#include "sim/scenario.h"
#include "sim/vendor_elements.h"

namespace qel::sim::scenario_json {

namespace {

// A list of the format whose length is checked as its entries are read, with
// the same words as the section reader's own check (Array()). `top` lists
// are keys of the top level only; the others are the key's lists anywhere.
struct ListRule {
  std::string_view parent;  // "" (the top level), "medium", or "*" (any object)
  std::string_view key;
  std::size_t max;
  const char* what;
};

constexpr std::array kListRules = {
    ListRule{"", "hosts", limits::kMaxHosts, "hosts"},
    ListRule{"", "groups", limits::kMaxGroups, "groups"},
    ListRule{"", "timeline", medium_limits::kMaxTimelineEvents, "timeline events"},
    ListRule{"medium", "pair_loss", limits::kMaxGroups, "pair loss rules"},
    ListRule{"*", "adapters", limits::kMaxAdapters, "adapters"},
    ListRule{"*", "network_adapters", limits::kMaxNetworkAdapters, "adapters"},
    ListRule{"*", "service_faults", limits::kMaxFaults, "fault rules"},
    ListRule{"*", "faults", limits::kMaxFaults, "fault rules"},
    ListRule{"*", "interfaces", limits::kMaxInterfaces, "interfaces"},
    ListRule{"*", "peers", limits::kMaxPeers, "peers"},
    ListRule{"*", "stations", limits::kMaxStations, "stations"},
    ListRule{"*", "device_nodes", limits::kMaxDeviceNodes, "device nodes"},
    ListRule{"*", "properties", limits::kMaxDeviceProperties, "properties"},
    ListRule{"*", "bsscfg_variables", limits::kMaxVariables, "variables"},
};

// Any other list: the longest list that the format allows anywhere (an
// adapter's vendor elements, 64 on each of 256 bsscfgs).
constexpr std::size_t kMaxAnyList = VendorElementList::kMaxElements * (limits::kMaxBsscfg + 1);
// The format nests at most 9 levels ($.hosts[].adapters[].peers[].elements.
// p2p.interface.interface_addresses[]); deeper text is not a scenario.
constexpr std::size_t kMaxDepth = 32;

// The library's number of a number too large for its floating point type.
constexpr int kNumberOverflow = 406;

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  Json Take() { return std::move(root_); }

  // The event interface of Json::sax_parse.
  bool null() { return Add(Json(nullptr)); }
  bool boolean(bool v) { return Add(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return Add(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return Add(Json(v)); }
  bool number_float(Json::number_float_t v, const Json::string_t& /*text*/) { return Add(Json(v)); }
  bool string(Json::string_t& v) { return Add(Json(std::move(v))); }
  bool binary(Json::binary_t& v) { return Add(Json::binary(std::move(v))); }
  bool start_object(std::size_t /*elements*/) { return Open(Json::object(), nullptr); }
  bool start_array(std::size_t /*elements*/) { return Open(Json::array(), RuleOfNext()); }
  bool end_object() { return Close(); }
  bool end_array() { return Close(); }
  bool key(Json::string_t& k) {
    OpenValue& top = open_.back();
    Json::object_t& object = top.value->get_ref<Json::object_t&>();
    // The library would keep the last of two equal keys; a scenario names
    // each key once, so a forgotten copy never silently wins.
    if (object.count(k) != 0) Fail(PathOf(open_.size() - 1), "\"" + k + "\" given twice");
    top.key = k;
    element_ = &object[std::move(k)];
    return true;
  }
  bool parse_error(std::size_t byte, const std::string& /*token*/,
                   const nlohmann::detail::exception& e) {
    if (e.id == kNumberOverflow) Fail(PathOfNext(), "a number beyond the range of any field");
    throw ScenarioError(WhereNotJson(byte));
  }

 private:
  struct OpenValue {
    Json* value = nullptr;
    std::string key;            // an object's key being read
    std::size_t entries = 0;    // an array's entries so far
    const ListRule* rule = nullptr;
  };

  // Puts a value where the parser is: the root, the next entry of an array,
  // or the value of the key just read.
  Json* Place(Json&& v) {
    if (open_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    OpenValue& top = open_.back();
    if (top.value->is_object()) {
      *element_ = std::move(v);
      return element_;
    }
    const std::size_t max = top.rule != nullptr ? top.rule->max : kMaxAnyList;
    if (top.entries == max) {
      const std::string most = "more than " + std::to_string(max);
      Fail(PathOf(open_.size() - 1), top.rule != nullptr
                                         ? most + " " + top.rule->what
                                         : most + " entries, the most any list of a scenario holds");
    }
    ++top.entries;
    Json::array_t& array = top.value->get_ref<Json::array_t&>();
    array.push_back(std::move(v));
    return &array.back();
  }

  bool Add(Json&& v) {
    Place(std::move(v));
    return true;
  }

  bool Open(Json&& container, const ListRule* rule) {
    if (open_.size() == kMaxDepth)
      Fail(PathOfNext(), "nested deeper than " + std::to_string(kMaxDepth) + " levels");
    Json* placed = Place(std::move(container));
    open_.push_back({placed, {}, 0, rule});
    return true;
  }

  bool Close() {
    open_.pop_back();
    return true;
  }

  // The rule of the list about to be read: one under a key of an object.
  const ListRule* RuleOfNext() const {
    if (open_.empty() || !open_.back().value->is_object()) return nullptr;
    const std::size_t depth = open_.size();
    for (const ListRule& r : kListRules) {
      if (r.key != open_.back().key) continue;
      if (r.parent == "*") return &r;
      if (r.parent.empty() && depth == 1) return &r;
      if (!r.parent.empty() && depth == 2 && open_[0].key == r.parent) return &r;
    }
    return nullptr;
  }

  // The JSON path of the open container at `depth` (0: the root).
  std::string PathOf(std::size_t depth) const {
    std::string path = "$";
    for (std::size_t i = 0; i < depth; ++i) {
      const OpenValue& o = open_[i];
      path += o.value->is_array() ? "[" + std::to_string(o.entries - 1) + "]" : "." + o.key;
    }
    return path;
  }

  // The JSON path of the value the parser reads next.
  std::string PathOfNext() const {
    if (open_.empty()) return "$";
    const OpenValue& top = open_.back();
    return PathOf(open_.size() - 1) +
           (top.value->is_array() ? "[" + std::to_string(top.entries) + "]" : "." + top.key);
  }

  // Where the parser stopped, in lines and columns of the text.
  std::string WhereNotJson(std::size_t byte) const {
    if (text_.find_first_not_of(" \t\r\n") == std::string_view::npos)
      return "empty: a scenario is a JSON object";
    const std::size_t end = std::min(byte == 0 ? 0 : byte - 1, text_.size());
    std::size_t line = 1;
    std::size_t lineStart = 0;
    for (std::size_t i = 0; i < end; ++i) {
      if (text_[i] == '\n') {
        ++line;
        lineStart = i + 1;
      }
    }
    if (byte > text_.size()) return "line " + std::to_string(line) + ": the JSON ends early";
    return "line " + std::to_string(line) + ", column " + std::to_string(end - lineStart + 1) +
           ": not valid JSON";
  }

  std::string_view text_;
  Json root_;
  std::vector<OpenValue> open_;
  Json* element_ = nullptr;
};

}  // namespace

Json ReadJson(std::string_view text) {
  Reader reader(text);
  Json::sax_parse(text.begin(), text.end(), &reader);
  return reader.Take();
}

}  // namespace qel::sim::scenario_json
