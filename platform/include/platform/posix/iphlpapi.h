// IP Helper: GetAdaptersAddresses and the part of its adapter record that the
// library reads. Answered by the simulated world (libqelsim); on Windows the
// same names come from the system.
#pragma once

#include "platform/posix/wintypes.h"
#include "platform/posix/winerror.h"

#define AF_UNSPEC 0
#define AF_INET 2
#define AF_INET6 23

#define GAA_FLAG_SKIP_UNICAST 0x0001
#define GAA_FLAG_SKIP_ANYCAST 0x0002
#define GAA_FLAG_SKIP_MULTICAST 0x0004
#define GAA_FLAG_SKIP_DNS_SERVER 0x0008

#define MAX_ADAPTER_ADDRESS_LENGTH 8

#define IF_TYPE_OTHER 1
#define IF_TYPE_ETHERNET_CSMACD 6
#define IF_TYPE_SOFTWARE_LOOPBACK 24
#define IF_TYPE_IEEE80211 71

using PWCHAR = WCHAR*;
using IF_INDEX = ULONG;
using IFTYPE = ULONG;

enum IF_OPER_STATUS {
  IfOperStatusUp = 1,
  IfOperStatusDown = 2,
  IfOperStatusTesting = 3,
  IfOperStatusUnknown = 4,
  IfOperStatusDormant = 5,
  IfOperStatusNotPresent = 6,
  IfOperStatusLowerLayerDown = 7,
};

// The address lists are never filled here (the callers skip them).
struct IP_ADAPTER_UNICAST_ADDRESS;
struct IP_ADAPTER_ANYCAST_ADDRESS;
struct IP_ADAPTER_MULTICAST_ADDRESS;
struct IP_ADAPTER_DNS_SERVER_ADDRESS;

struct IP_ADAPTER_ADDRESSES {
  __extension__ union {
    ULONGLONG Alignment;
    __extension__ struct {
      ULONG Length;
      IF_INDEX IfIndex;
    };
  };
  IP_ADAPTER_ADDRESSES* Next;
  PCHAR AdapterName;
  IP_ADAPTER_UNICAST_ADDRESS* FirstUnicastAddress;
  IP_ADAPTER_ANYCAST_ADDRESS* FirstAnycastAddress;
  IP_ADAPTER_MULTICAST_ADDRESS* FirstMulticastAddress;
  IP_ADAPTER_DNS_SERVER_ADDRESS* FirstDnsServerAddress;
  PWCHAR DnsSuffix;
  PWCHAR Description;
  PWCHAR FriendlyName;
  BYTE PhysicalAddress[MAX_ADAPTER_ADDRESS_LENGTH];
  ULONG PhysicalAddressLength;
  ULONG Flags;
  ULONG Mtu;
  IFTYPE IfType;
  IF_OPER_STATUS OperStatus;
};
using PIP_ADAPTER_ADDRESSES = IP_ADAPTER_ADDRESSES*;

// Windows' buffer protocol: every record and its strings are laid out inside
// the caller's buffer. Too small (or no buffer): ERROR_BUFFER_OVERFLOW with
// the needed size in *SizePointer; no SizePointer: ERROR_INVALID_PARAMETER;
// no adapters: ERROR_NO_DATA.
ULONG WINAPI GetAdaptersAddresses(ULONG Family, ULONG Flags, PVOID Reserved,
                                  PIP_ADAPTER_ADDRESSES AdapterAddresses, PULONG SizePointer);
