// Sweep script of the information element lists: a peer's element list,
// fetched from the IHV service, enumerated and destroyed.
#include <string>

#include "ScriptSupport.h"
#include "qelwlanapi.h"
#include "sim/world.h"

namespace qel::sweep {
namespace {

constexpr char kCreate[] = "QelWlanCreateIeInfoList";

void ElementListScript(Recorder& r) {
  Session s(r);
  if (!s.Open()) return;
  const auto peers = qel::sim::World::Instance().DefaultAdapter().Peers();
  if (peers.empty()) return;
  // Beacon and probe response elements of the peer.
  const QELWLAN_IE_FILTER filter = {1, 0x03};
  QELWLAN_IE_INFO_LIST_PARAMS params{};
  params.Size = sizeof(params);
  params.Filters = &filter;
  params.FilterCount = 1;
  params.PeerAddress = peers.front().address.data();
  QELWLAN_IE_INFO_LIST list = nullptr;
  if (r.Call(kCreate, [&] { return QelWlanCreateIeInfoList(s.Handle(), &params, &list); }) !=
      QELWLANERR_OK) {
    return;
  }
  std::string sets;
  r.Call("QelWlanGetIeInfoListEnum", [&] {
    QELWLAN_IE_INFO info{};
    info.Size = sizeof(info);
    for (std::uint32_t index = 0;; ++index) {
      const QELWLAN_STATUS status = QelWlanGetIeInfoListEnum(list, &info, index);
      if (status == QELWLANERR_BUFOVERFLOW) return QELWLANERR_OK;
      if (status != QELWLANERR_OK) return status;
      sets += " " + std::to_string(info.FrameFlags) + ":" + std::to_string(info.Length);
    }
  });
  r.Detail("sets" + sets);
  r.Call("QelWlanDestroyIeInfoList", [&] { return QelWlanDestroyIeInfoList(list); });
}

// The size query refused for lack of room with no length named is a service
// that holds nothing for the peer; the fetch refused so means the elements
// grew, and the list is fetched again from a fresh size query.
std::optional<Expectation> ElementListOracle(const Site& site) {
  if (site.step != kCreate || site.kind != FaultKind::IhvRequest) return std::nullopt;
  if (site.error != ERROR_INSUFFICIENT_BUFFER && site.error != ERROR_MORE_DATA) return std::nullopt;
  Expectation e;
  e.status = site.occurrence == 0 ? QELWLANERR_BADSTATE : QELWLANERR_OK;
  return e;
}

const ScriptRegistrar kElementList{{"ElementList", nullptr, ElementListScript, ElementListOracle}};

}  // namespace
}  // namespace qel::sweep
