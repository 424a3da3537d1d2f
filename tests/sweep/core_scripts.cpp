// Sweep scripts of the life cycle, handle information and adapter
// identification.
#include <string.h>

#include <string>

#include "ScriptSupport.h"
#include "qelwlanapi.h"
#include "sim/world.h"

namespace qel::sweep {
namespace {

std::string NarrowGuidText() {
  std::string text;
  for (char16_t c : qel::wlanapi::test::GuidText(qel::sim::World::DefaultAdapterGuid())) {
    text.push_back(static_cast<char>(c));
  }
  return text;
}

void HandleInfoScript(Recorder& r) {
  Session s(r);
  if (!s.Open()) return;
  QELWLAN_HANDLE_INFO info{};
  info.Size = sizeof(info);
  if (r.Call("QelWlanHandleInfo", [&] { return QelWlanHandleInfo(s.Handle(), &info); }) !=
      QELWLANERR_OK) {
    return;
  }
  r.Detail("flags=" + std::to_string(info.Flags) + " version=" +
           std::string(info.Version, ::strnlen(info.Version, sizeof(info.Version))));
  const std::string guid = NarrowGuidText();
  std::uint32_t index = 0;
  if (r.Call("QelWlanGetBsscfgIdxFromGuid",
             [&] { return QelWlanGetBsscfgIdxFromGuid(s.Handle(), guid.c_str(), &index); }) ==
      QELWLANERR_OK) {
    r.Detail("bsscfg=" + std::to_string(index));
  }
}

std::optional<Expectation> HandleInfoOracle(const Site& site) {
  if (site.step == "QelWlanGetBsscfgIdxFromGuid" && site.kind == FaultKind::Heap) {
    // The adapter list could not be read: no adapter is known by that GUID.
    Expectation e;
    e.status = QELWLANERR_NORESOURCE;
    return e;
  }
  return std::nullopt;
}

// A second open of the same interface while the first handle holds it is
// refused with QELWLANERR_NORESOURCE; the first handle keeps working.
void SecondOpenScript(Recorder& r) {
  Session s(r);
  if (!s.Open()) return;
  const std::u16string guid = qel::wlanapi::test::GuidText(qel::sim::World::DefaultAdapterGuid());
  QELWLAN_HANDLE second = nullptr;
  r.Call("QelWlanOpen (held)", [&] {
    const QELWLAN_STATUS status = QelWlanOpen(guid.c_str(), &second);
    return status == QELWLANERR_NORESOURCE ? QELWLANERR_OK : status;
  });
  QELWLAN_HANDLE_INFO info{};
  info.Size = sizeof(info);
  r.Call("QelWlanHandleInfo", [&] { return QelWlanHandleInfo(s.Handle(), &info); });
}

// Two handles on two interfaces; the second is closed first.
void AddSecondAdapter() {
  qel::sim::World::Instance()
      .AddAdapter(qel::wlanapi::test::kSecondGuid, {0x02, 0x5E, 0xC0, 0x0D, 0x00, 0x02})
      .SetTextVariable("ver", "second adapter");
}

void TwoInterfacesScript(Recorder& r) {
  Session s(r);
  if (!s.Open()) return;
  const std::u16string guid = qel::wlanapi::test::GuidText(qel::wlanapi::test::kSecondGuid);
  QELWLAN_HANDLE second = nullptr;
  if (r.Call("QelWlanOpen", [&] { return QelWlanOpen(guid.c_str(), &second); }) != QELWLANERR_OK) {
    return;
  }
  QELWLAN_HANDLE_INFO info{};
  info.Size = sizeof(info);
  r.Call("QelWlanHandleInfo", [&] { return QelWlanHandleInfo(second, &info); });
  r.Call("QelWlanClose", [&] { return QelWlanClose(second); });
}

const ScriptRegistrar kHandleInfo{{"HandleInfoAndBsscfgIndex", nullptr, HandleInfoScript, HandleInfoOracle}};
const ScriptRegistrar kSecondOpen{{"SecondOpenOfAHeldInterface", nullptr, SecondOpenScript, nullptr}};
const ScriptRegistrar kTwoInterfaces{{"TwoInterfaces", AddSecondAdapter, TwoInterfacesScript, nullptr}};

}  // namespace
}  // namespace qel::sweep
