// The IP Helper records of network adapters as GetAdaptersAddresses lays
// them out in the caller's buffer: by the embedded world and, with the
// service's answer, by the remote backend.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/posix/iphlpapi.h"
#include "sim/network_adapter.h"

namespace qel::sim::nativewifi {

// The bytes the records of `adapters` and their strings take.
std::size_t LayoutBytes(const std::vector<NetworkAdapter>& adapters);
// Writes them into `buffer`, which holds LayoutBytes(adapters).
void LayOut(const std::vector<NetworkAdapter>& adapters, PIP_ADAPTER_ADDRESSES buffer);

}  // namespace qel::sim::nativewifi
