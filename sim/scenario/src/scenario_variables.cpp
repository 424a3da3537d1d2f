// "variables" and "bsscfg_variables" of an adapter: the variables the
// driver stores as they are given, with defaults for the ones that the
// library's discovery, handle information, frame and peer calls read. A
// variable that the driver model answers itself cannot be given: its value
// would never be seen.
#include <map>

#include "scenario_sections.h"
#include "sim/bytes.h"

namespace qel::sim {

using namespace scenario_json;

namespace {

std::vector<std::uint8_t> TextValue(std::string_view text) {
  std::vector<std::uint8_t> value;
  AppendText(value, text);
  value.push_back(0);
  return value;
}

std::vector<std::uint8_t> U32Value(std::uint32_t v) {
  std::vector<std::uint8_t> value;
  AppendLe32(value, v);
  return value;
}

// The variables an adapter has unless its "variables" give them (or remove
// them with null): those of the embedded default scenario's adapter.
std::vector<VariableSpec> DefaultVariables() {
  return {
      {"ver", TextValue("7.35.180.11 (r1) QV-DRV"), std::nullopt, true},
      {"qel_ndp2p", U32Value(0), 4, false},
      {"p2p_dev", U32Value(1), 4, true},
      {"event_msgs", std::vector<std::uint8_t>(16, 0), 16, false},
      {"scb_probe", {0x3c, 0, 0, 0, 0x0a, 0, 0, 0, 0x05, 0, 0, 0}, 12, false},
  };
}

// Variables that the driver model answers from a part of its own, and the
// scenario key that sets what they answer.
const std::map<std::string, const char*, std::less<>> kModelVariables = {
    {"ampdumac", "link_params"},       {"wme_tx_params", "link_params"},
    {"ampdu_retry_limit_tid", "link_params"}, {"chanspec", "link_params"},
    {"p2p_vndr_ie", "vendor_elements"}, {"p2p_if", "interfaces"},
    {"sta_info", "stations"},           {"autho_sta_list", "stations"},
};

void RefuseModelVariable(const std::string& name, const std::string& path) {
  if (const auto it = kModelVariables.find(name); it != kModelVariables.end())
    Fail(path, std::string("set in \"") + it->second + "\", not as a variable");
}

// {"type": "u32"|"text"|"hex", "value": ..., "size": n, "readonly": bool}
VariableSpec ParseVariable(const std::string& name, const Json& j, const std::string& path) {
  CheckKeys(j, path, {"type", "value", "size", "readonly"});
  VariableSpec v;
  v.name = VariableName(name, path);
  const std::string type = Text(Member(j, path, "type"), path + ".type");
  const Json& value = Member(j, path, "value");
  const std::string vpath = path + ".value";
  if (type == "u32") {
    AppendLe32(v.value, Code32(value, vpath));
    v.fixedSize = 4;
  } else if (type == "text") {
    const std::string s = Text(value, vpath);
    if (s.size() + 1 > limits::kMaxValueBytes) Fail(vpath, "text too long");
    AppendText(v.value, s);
    v.value.push_back(0);
  } else if (type == "hex") {
    v.value = Hex(value, vpath, limits::kMaxValueBytes);
  } else {
    Fail(path + ".type", "expected \"u32\", \"text\" or \"hex\"");
  }
  if (const auto it = j.find("size"); it != j.end()) {
    v.fixedSize = static_cast<std::size_t>(Unsigned(*it, path + ".size", limits::kMaxValueBytes));
    if (v.value.size() != *v.fixedSize) Fail(path + ".size", "the value does not have this size");
  }
  if (const auto it = j.find("readonly"); it != j.end()) v.readOnly = Bool(*it, path + ".readonly");
  return v;
}

}  // namespace

void ParseVariables(const Json& adapter, const std::string& path, AdapterSpec* spec) {
  std::vector<VariableSpec> variables;
  const auto given = adapter.find("variables");
  if (given != adapter.end()) {
    const std::string vpath = path + ".variables";
    if (!given->is_object()) Fail(vpath, "expected an object of variables");
    if (given->size() > limits::kMaxVariables) Fail(vpath, "more than " + std::to_string(limits::kMaxVariables) + " variables");
  }
  for (VariableSpec& d : DefaultVariables()) {
    if (given == adapter.end() || !given->contains(d.name)) variables.push_back(std::move(d));
  }
  if (given != adapter.end()) {
    for (const auto& item : given->items()) {
      const std::string ipath = path + ".variables." + item.key();
      RefuseModelVariable(item.key(), ipath);
      // null: the driver does not have this variable (also one with a default).
      if (item.value().is_null()) {
        VariableName(item.key(), ipath);
        continue;
      }
      variables.push_back(ParseVariable(item.key(), item.value(), ipath));
    }
  }
  spec->variables = std::move(variables);

  const auto it = adapter.find("bsscfg_variables");
  if (it == adapter.end()) return;
  const std::string bpath = path + ".bsscfg_variables";
  Array(*it, bpath, limits::kMaxVariables, "variables");
  for (std::size_t i = 0; i < it->size(); ++i) {
    const Json& e = (*it)[i];
    const std::string epath = Item(bpath, i);
    CheckKeys(e, epath, {"bsscfg", "name", "type", "value"});
    BsscfgVariableSpec b;
    b.bsscfg = static_cast<std::uint32_t>(
        Unsigned(Member(e, epath, "bsscfg"), epath + ".bsscfg", limits::kMaxBsscfg));
    const std::string name = Text(Member(e, epath, "name"), epath + ".name");
    RefuseModelVariable(name, epath + ".name");
    Json typed = Json::object();
    typed["type"] = Member(e, epath, "type");
    typed["value"] = Member(e, epath, "value");
    VariableSpec v = ParseVariable(name, typed, epath);
    b.name = std::move(v.name);
    b.value = std::move(v.value);
    spec->bsscfgVariables.push_back(std::move(b));
  }
}

}  // namespace qel::sim
