// Sweep script of the adapter's own vendor elements: one added, the list read
// back, the element removed.
#include <string>
#include <vector>

#include "ScriptSupport.h"
#include "qelwlanapi.h"

namespace qel::sweep {
namespace {

constexpr char kUpdate[] = "QelWlanUpdateVndrIes";

void VendorElementScript(Recorder& r) {
  Session s(r);
  if (!s.Open()) return;
  static const std::uint8_t kBody[] = {0x0A, 0x0B, 0x0C, 0x0D};
  QELWLAN_VNDR_IE element{};
  element.FrameClass = 1;
  element.FrameFlags = 0x02;  // probe responses
  element.Oui[0] = 0x00;
  element.Oui[1] = 0x11;
  element.Oui[2] = 0x22;
  element.Data = kBody;
  element.Length = sizeof(kBody);
  // The first pointer and count are the elements to remove, the second pair those to add; here
  // nothing is removed. A failed add ends the script before the read and the delete.
  if (r.Call(kUpdate, [&] { return QelWlanUpdateVndrIes(s.Handle(), nullptr, 0, &element, 1); }) !=
      QELWLANERR_OK) {
    return;
  }
  std::vector<std::uint8_t> buffer(2048);
  // A failed read does not return, so the delete below still runs for the element added above.
  if (r.Call("QelWlanGetVndrIEs", [&] {
        return QelWlanGetVndrIEs(s.Handle(), buffer.data(), static_cast<std::uint32_t>(buffer.size()));
      }) == QELWLANERR_OK) {
    std::uint32_t count = 0;
    // The list starts with its count, least significant byte first. Going from index 3 down to 0,
    // the bytes 02 01 00 00 become 0x102, which is 258.
    for (int i = 3; i >= 0; --i) count = count << 8 | buffer[static_cast<std::size_t>(i)];
    r.Detail("count=" + std::to_string(count));
  }
  r.Call(kUpdate + std::string(" (delete)"),
         [&] { return QelWlanUpdateVndrIes(s.Handle(), &element, 1, nullptr, 0); });
}

const ScriptRegistrar kVendor{{"VendorElements", nullptr, VendorElementScript, nullptr}};

}  // namespace
}  // namespace qel::sweep
