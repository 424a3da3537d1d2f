// Every call and notification between programs and the shared simulated
// service, declared once: its fields with their wire keys, types, bounds and
// presence rules, and the note its trace line carries. From this one
// description both ends encode and decode (sim/protocol/messages.h), the
// service's frame refuses a request that is too short or lacks a field
// (DecodeCall), the table kOps takes each call's shortest encoding, and the
// world writes the trace notes (FormatNote). Also the size limits of the
// messages.
//
// Why a C++ table and not a definition file with a generator: the fields are
// few (about 60), the codec is a handful of templates over pointers to
// members, and the compiler checks every key against the struct it fills;
// a generator would add a build step and a second language for the same
// table, and a custom command's output used from another folder breaks the
// default generator. Plain C++ without the serialisation library, so that the
// world's call stand-ins can use the names and the notes on every platform.
#pragma once

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace qel::sim::protocol {

// Sent by the client in its hello; the service refuses any other. Version 2
// carries a message larger than kMaxInline in a sealed memory file passed
// with a small datagram (socket.h), and a large notification's data in a
// sealed memory file shared by every program that gets it.
inline constexpr std::uint32_t kVersion = 2;

// The largest binary payload of one request or reply (a driver request's
// input or answer, a property value).
inline constexpr std::size_t kMaxPayload = 96 * 1024;
// Room for the fields around a payload.
inline constexpr std::size_t kEnvelope = 4 * 1024;
inline constexpr std::size_t kMaxRequest = kMaxPayload + kEnvelope;
// The reply of a call that carries at most one payload.
inline constexpr std::size_t kMaxCallReply = kMaxPayload + kEnvelope;

// A message goes in one datagram up to this size; a longer one goes in a
// sealed memory file (socket.h), so that no reply or notification the world
// can produce is cut or refused for its size. The datagram form keeps the
// common small messages at one copy and one system call each way.
inline constexpr std::size_t kMaxInline = 64 * 1024;
// A datagram of a Unix SOCK_SEQPACKET socket must fit the sender's socket
// buffer; Linux grants at least this much without privileges.
inline constexpr std::size_t kSocketBuffer = 200 * 1024;
static_assert(kMaxInline + kEnvelope <= kSocketBuffer);

// The largest notification data the world raises: a discovery result of
// every other host of the largest world (1,023 hosts, each with 64 vendor
// elements of 255 bytes in both its beacon and its probe response elements,
// 16.5 KB each, about 33 KB a peer: about 32 MiB), beside the peers a
// scenario paints (bounded by the scenario's 16 MiB of text). Under this
// bound; the receiver refuses more.
inline constexpr std::size_t kMaxEventData = 64 * 1024 * 1024;
// An event's message without its data, which travels apart when large.
inline constexpr std::size_t kMaxEvent = kMaxInline + kEnvelope;
// The most data a notification carries inline ("data"): with the fields
// around it the message still fits one datagram. Longer data goes in a
// sealed memory file of its own ("data_size"), which the program's
// notification thread reads; a notification whose whole message were sealed
// instead would reach it as a marker it does not expand.
inline constexpr std::size_t kMaxInlineEventData = kMaxInline - kEnvelope;
// The largest reply: a status of the largest world (1,024 hosts of 16
// adapters: about 1.7 MiB of JSON text) or a map of it, with room to spare.
// The status says when it shows less than there is.
inline constexpr std::size_t kMaxReply = 32 * 1024 * 1024;
inline constexpr std::size_t kMaxStatusReply = 16 * 1024 * 1024;
static_assert(kMaxStatusReply <= kMaxReply);
static_assert(kMaxPayload <= 0xFFFFFFFFu, "payload sizes travel as DWORDs");
// The hello's reply: a refusal names the world's hosts (1,024 names of at
// most 64 bytes).
inline constexpr std::size_t kMaxHelloReply = 128 * 1024;

// Strings in requests (a SetupAPI enumerator) are short.
inline constexpr std::size_t kMaxText = 512;
// Lists in replies: interfaces of a host, network adapters of a host.
inline constexpr std::size_t kMaxInterfaces = 64;
inline constexpr std::size_t kMaxAdapters = 4096;
// An interface description: WLAN_MAX_NAME_LENGTH - 1 UTF-16 units.
inline constexpr std::size_t kMaxDescriptionBytes = 255 * 2;
// A network adapter's name, its UTF-16 texts and its physical address.
inline constexpr std::size_t kMaxAdapterName = 1024;
inline constexpr std::size_t kMaxAdapterText = 2048;
inline constexpr std::size_t kMaxAddressBytes = 8;
// A program's host name, and a host refusal in the hello's reply.
inline constexpr std::size_t kMaxHostName = 64;
// The TCP transport's token, as hex text (the service makes 64 digits).
inline constexpr std::size_t kMaxToken = 128;

enum class Op : std::uint8_t {
  Hello,
  WlanOpenHandle,
  WlanCloseHandle,
  WlanRegisterNotification,
  WlanIhvControl,
  WlanEnumInterfaces,
  GetAdaptersAddresses,
  SetupDiGetClassDevsW,
  SetupDiEnumDeviceInfo,
  SetupDiGetDevicePropertyW,
  SetupDiDestroyDeviceInfoList,
  NeverReturns,
  Status,
  Stop,
  Medium,
};

// ---------------------------------------------------------------------------
// Field descriptors.

using Bytes = std::vector<std::uint8_t>;
using Guid = std::array<std::uint8_t, 16>;

// The keys every message shares: a request's kind, a reply's result.
inline constexpr std::string_view kOpKey = "op";
inline constexpr std::string_view kResultKey = "ret";

enum class Presence : std::uint8_t {
  Required,   // always there
  Optional,   // there or not; read when there
  WhenFlag,   // there exactly when the flag field named by `flag` is true
  OnSuccess,  // in a reply: there when the result is 0 (ignored otherwise)
};

// One field of a message: its key, the member it fills, the largest size (a
// binary's or text's bytes, a list's entries) and when it is there. A
// member of a non-required field is a std::optional.
template <class S, class T>
struct Field {
  std::string_view key;
  T S::*member;
  std::size_t max = 0;
  Presence presence = Presence::Required;
  bool S::*flag = nullptr;
};

// The fields of a part (a struct of its own) written into the same map as
// its container's: a record that two requests share.
template <class S, class P>
struct Inline {
  P S::*member;
};

template <class S, class T>
constexpr Field<S, T> Req(std::string_view key, T S::*member, std::size_t max = 0) {
  return {key, member, max, Presence::Required, nullptr};
}
template <class S, class T>
constexpr Field<S, std::optional<T>> Opt(std::string_view key, std::optional<T> S::*member,
                                         std::size_t max = 0) {
  return {key, member, max, Presence::Optional, nullptr};
}
template <class S, class T>
constexpr Field<S, std::optional<T>> When(std::string_view key, std::optional<T> S::*member,
                                          bool S::*flag, std::size_t max = 0) {
  return {key, member, max, Presence::WhenFlag, flag};
}
template <class S, class T>
constexpr Field<S, std::optional<T>> OnOk(std::string_view key, std::optional<T> S::*member,
                                          std::size_t max = 0) {
  return {key, member, max, Presence::OnSuccess, nullptr};
}

// Every reply starts from its result (a Windows error code, 0: success),
// written under kResultKey.
struct Result {
  std::uint32_t ret = 0;
  static constexpr auto Fields() { return std::tuple<>{}; }
};

// A request without fields, a reply of its result alone.
struct Empty {
  static constexpr auto Fields() { return std::tuple<>{}; }
};
using EmptyResult = Result;

// ---------------------------------------------------------------------------
// Trace notes: "key=value" words joined by commas, in declared order.

enum class NoteFormat : std::uint8_t {
  Decimal,        // key=123
  Hex,            // key=0x1f
  SetOrNull,      // key=set / key=null (a pointer the caller passed or not)
  ZeroOne,        // key=1 / key=0
  DecimalOrDash,  // key=123, or key=- when absent
  Word,           // the key alone, when true
  Text,           // the text as it is, when not empty (an earlier note)
};

template <class S, class T>
struct NoteField {
  std::string_view key;
  T S::*member;
  NoteFormat format = NoteFormat::Decimal;
};

template <class S, class T>
constexpr NoteField<S, T> Note(std::string_view key, T S::*member,
                               NoteFormat format = NoteFormat::Decimal) {
  return {key, member, format};
}

// A trace note without fields.
struct NoNote {
  static constexpr auto NoteFields() { return std::tuple<>{}; }
};

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

inline void AppendNumber(std::string& out, std::uint64_t value, int base) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value, base).ptr;
  out.append(digits, end);
}

template <class T>
void AppendNoteValue(std::string& out, std::string_view key, const T& value, NoteFormat format) {
  auto begin = [&] {
    if (!out.empty()) out += ',';
  };
  if constexpr (IsOptional<T>::value) {
    if (value) {
      AppendNoteValue(out, key, *value, format);
    } else if (format == NoteFormat::DecimalOrDash) {
      begin();
      out.append(key).append("=-");
    }
  } else if constexpr (std::is_same_v<T, bool>) {
    if (format == NoteFormat::Word) {
      if (value) {
        begin();
        out.append(key);
      }
      return;
    }
    begin();
    out.append(key) += '=';
    if (format == NoteFormat::SetOrNull) {
      out += value ? "set" : "null";
    } else {
      out += value ? '1' : '0';
    }
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (value.empty()) return;
    begin();
    out += value;
  } else {
    static_assert(std::is_integral_v<T>, "a note value is a number, a flag or a text");
    begin();
    out.append(key) += '=';
    if (format == NoteFormat::Hex) {
      out += "0x";
      AppendNumber(out, static_cast<std::uint64_t>(value), 16);
    } else {
      AppendNumber(out, static_cast<std::uint64_t>(value), 10);
    }
  }
}

}  // namespace detail

// The note of a trace record, from a note struct's declared fields.
template <class N>
std::string FormatNote(const N& note) {
  std::string out;
  std::apply(
      [&](const auto&... f) {
        (detail::AppendNoteValue(out, f.key, note.*(f.member), f.format), ...);
      },
      N::NoteFields());
  return out;
}

// ---------------------------------------------------------------------------
// The calls. Each names its Op, its call name (as the trace and the fault
// rules write it), the largest reply the client accepts, its Request and
// Reply with their fields, and its trace Note. A flag "has_x" or "x" of a
// request says whether the caller passed that pointer; the service then
// calls the world with a pointer of its own, or null.

struct HelloCall {
  static constexpr Op kOp = Op::Hello;
  static constexpr const char* kName = "Hello";
  static constexpr std::size_t kMaxReply = kMaxHelloReply;
  struct Request {
    std::uint32_t version = 0;
    std::uint64_t pid = 0;
    // The program's host; without one the service puts it on the first.
    std::optional<std::string> host;
    // Over TCP only: the service's token from its address file, which proves
    // that the program runs as the service's user (docs/sim-service.md).
    std::optional<std::string> token;
    // Over TCP only: this connection is the event stream of the connection
    // whose hello's reply gave this key.
    std::optional<std::string> events;
    static constexpr auto Fields() {
      return std::tuple{Req("version", &Request::version), Req("pid", &Request::pid),
                        Opt("host", &Request::host, kMaxHostName),
                        Opt("token", &Request::token, kMaxToken),
                        Opt("events", &Request::events, kMaxToken)};
    }
  };
  struct Reply : Result {
    std::uint32_t version = 0;
    std::uint64_t pid = 0;
    // The service refused the connection: what kind of refusal
    // ("unknown_host", "version", "full", "evicted", "stopping", "token": a
    // TCP hello without the service's token) and why, in
    // a sentence for the program's user.
    std::optional<std::string> refused;
    std::optional<std::string> error;
    // Over TCP only: the key with which the program opens its event stream.
    std::optional<std::string> eventsKey;
    static constexpr auto Fields() {
      return std::tuple{Req("version", &Reply::version), Req("pid", &Reply::pid),
                        Opt("refused", &Reply::refused, kMaxText),
                        Opt("error", &Reply::error, kMaxHelloReply),
                        Opt("events_key", &Reply::eventsKey, kMaxToken)};
    }
  };
  using Note = NoNote;
};

struct WlanOpenHandleCall {
  static constexpr Op kOp = Op::WlanOpenHandle;
  static constexpr const char* kName = "WlanOpenHandle";
  static constexpr std::size_t kMaxReply = 256;
  struct Request {
    std::uint32_t version = 0;
    bool reserved = false;
    bool negotiated = false;
    bool handle = false;
    static constexpr auto Fields() {
      return std::tuple{Req("version", &Request::version), Req("reserved", &Request::reserved),
                        Req("negotiated", &Request::negotiated), Req("handle", &Request::handle)};
    }
  };
  struct Reply : Result {
    std::optional<std::uint64_t> handle;
    std::optional<std::uint32_t> negotiated;
    static constexpr auto Fields() {
      return std::tuple{OnOk("handle", &Reply::handle), OnOk("negotiated", &Reply::negotiated)};
    }
  };
  struct Note {
    std::uint32_t version = 0;
    std::optional<std::uint32_t> negotiated;  // on success
    static constexpr auto NoteFields() {
      return std::tuple{protocol::Note("version", &Note::version),
                        protocol::Note("negotiated", &Note::negotiated)};
    }
  };
};

struct WlanCloseHandleCall {
  static constexpr Op kOp = Op::WlanCloseHandle;
  static constexpr const char* kName = "WlanCloseHandle";
  static constexpr std::size_t kMaxReply = 256;
  struct Request {
    std::uint64_t handle = 0;
    bool reserved = false;
    static constexpr auto Fields() {
      return std::tuple{Req("handle", &Request::handle), Req("reserved", &Request::reserved)};
    }
  };
  using Reply = EmptyResult;
  // The close the service makes for a program that ended with the handle open.
  struct Note {
    bool programEnded = false;
    static constexpr auto NoteFields() {
      return std::tuple{protocol::Note("program_ended", &Note::programEnded, NoteFormat::Word)};
    }
  };
};

struct WlanRegisterNotificationCall {
  static constexpr Op kOp = Op::WlanRegisterNotification;
  static constexpr const char* kName = "WlanRegisterNotification";
  static constexpr std::size_t kMaxReply = 256;
  struct Request {
    std::uint64_t handle = 0;
    std::uint32_t source = 0;
    bool ignoreDuplicate = false;
    bool callback = false;
    bool reserved = false;
    bool previous = false;
    static constexpr auto Fields() {
      return std::tuple{Req("handle", &Request::handle), Req("source", &Request::source),
                        Req("ignore_duplicate", &Request::ignoreDuplicate),
                        Req("callback", &Request::callback), Req("reserved", &Request::reserved),
                        Req("previous", &Request::previous)};
    }
  };
  struct Reply : Result {
    std::optional<std::uint32_t> previous;  // when the request asked for it
    static constexpr auto Fields() { return std::tuple{Opt("previous", &Reply::previous)}; }
  };
  struct Note {
    std::uint32_t source = 0;
    bool ignoreDuplicate = false;
    bool callback = false;
    static constexpr auto NoteFields() {
      return std::tuple{protocol::Note("source", &Note::source, NoteFormat::Hex),
                        protocol::Note("ignore_duplicate", &Note::ignoreDuplicate,
                                       NoteFormat::ZeroOne),
                        protocol::Note("callback", &Note::callback, NoteFormat::SetOrNull)};
    }
  };
};

struct WlanIhvControlCall {
  static constexpr Op kOp = Op::WlanIhvControl;
  static constexpr const char* kName = "WlanIhvControl";
  static constexpr std::size_t kMaxReply = kMaxCallReply;
  struct Request {
    std::uint64_t handle = 0;
    bool hasInterface = false;
    std::optional<Guid> interfaceGuid;
    std::uint32_t type = 0;
    std::uint32_t inSize = 0;
    bool hasIn = false;
    std::optional<Bytes> in;
    // The caller's answer room, at most kMaxPayload.
    std::uint32_t outSize = 0;
    bool hasOut = false;
    // The answer goes into the input buffer.
    bool shared = false;
    // The answer buffer as the caller passed it (the driver may leave parts
    // of it as they were); there with an answer buffer of its own.
    std::optional<Bytes> out;
    bool hasReturned = false;
    std::uint32_t returned = 0;
    static constexpr auto Fields() {
      return std::tuple{Req("handle", &Request::handle),
                        Req("has_interface", &Request::hasInterface),
                        When("interface", &Request::interfaceGuid, &Request::hasInterface),
                        Req("type", &Request::type),
                        Req("in_size", &Request::inSize),
                        Req("has_in", &Request::hasIn),
                        When("in", &Request::in, &Request::hasIn, kMaxPayload),
                        Req("out_size", &Request::outSize),
                        Req("has_out", &Request::hasOut),
                        Req("shared", &Request::shared),
                        Opt("out", &Request::out, kMaxPayload),
                        Req("has_returned", &Request::hasReturned),
                        Req("returned", &Request::returned)};
    }
  };
  struct Reply : Result {
    std::uint32_t returned = 0;
    std::optional<Bytes> out;  // the whole answer room, with an answer buffer
    static constexpr auto Fields() {
      return std::tuple{Req("returned", &Reply::returned), Opt("out", &Reply::out, kMaxPayload)};
    }
  };
  // The request and its answer travel in the record's own fields.
  struct Note {
    std::optional<std::uint32_t> need;  // the length a short answer room needed
    static constexpr auto NoteFields() { return std::tuple{protocol::Note("need", &Note::need)}; }
  };
};

struct WlanEnumInterfacesCall {
  static constexpr Op kOp = Op::WlanEnumInterfaces;
  static constexpr const char* kName = "WlanEnumInterfaces";
  static constexpr std::size_t kMaxReply = kMaxCallReply;
  struct Request {
    std::uint64_t handle = 0;
    bool reserved = false;
    bool hasList = false;
    static constexpr auto Fields() {
      return std::tuple{Req("handle", &Request::handle), Req("reserved", &Request::reserved),
                        Req("has_list", &Request::hasList)};
    }
  };
  struct Interface {
    Guid guid{};
    Bytes description;  // UTF-16, without the terminating zero
    std::uint32_t state = 0;
    static constexpr auto Fields() {
      return std::tuple{Req("guid", &Interface::guid),
                        Req("description", &Interface::description, kMaxDescriptionBytes),
                        Req("state", &Interface::state)};
    }
  };
  struct Reply : Result {
    std::optional<std::vector<Interface>> interfaces;
    static constexpr auto Fields() {
      return std::tuple{OnOk("interfaces", &Reply::interfaces, kMaxInterfaces)};
    }
  };
  struct Note {
    std::optional<std::uint32_t> interfaces;  // on success
    static constexpr auto NoteFields() {
      return std::tuple{protocol::Note("interfaces", &Note::interfaces)};
    }
  };
};

struct GetAdaptersAddressesCall {
  static constexpr Op kOp = Op::GetAdaptersAddresses;
  static constexpr const char* kName = "GetAdaptersAddresses";
  static constexpr std::size_t kMaxReply = kMaxCallReply;
  struct Request {
    std::uint32_t family = 0;
    std::uint32_t flags = 0;
    bool reserved = false;
    bool hasBuffer = false;
    // The caller's buffer is aligned for the records.
    bool aligned = false;
    bool hasSize = false;
    std::uint32_t size = 0;
    static constexpr auto Fields() {
      return std::tuple{Req("family", &Request::family), Req("flags", &Request::flags),
                        Req("reserved", &Request::reserved), Req("has_buffer", &Request::hasBuffer),
                        Req("aligned", &Request::aligned), Req("has_size", &Request::hasSize),
                        Req("size", &Request::size)};
    }
  };
  // One record, laid out again in the caller's buffer.
  struct Adapter {
    Bytes name;  // the adapter name's bytes
    Bytes address;
    Bytes description;  // UTF-16 texts, without the terminating zero
    Bytes friendlyName;
    Bytes dnsSuffix;
    std::uint32_t ifIndex = 0;
    std::uint32_t ifType = 0;
    std::uint32_t mtu = 0;
    std::uint32_t operStatus = 0;
    static constexpr auto Fields() {
      return std::tuple{Req("name", &Adapter::name, kMaxAdapterName),
                        Req("address", &Adapter::address, kMaxAddressBytes),
                        Req("description", &Adapter::description, kMaxAdapterText),
                        Req("friendly_name", &Adapter::friendlyName, kMaxAdapterText),
                        Req("dns_suffix", &Adapter::dnsSuffix, kMaxAdapterText),
                        Req("if_index", &Adapter::ifIndex),
                        Req("if_type", &Adapter::ifType),
                        Req("mtu", &Adapter::mtu),
                        Req("oper_status", &Adapter::operStatus)};
    }
  };
  struct Reply : Result {
    // The caller's size, where the call changed it.
    std::optional<std::uint32_t> size;
    std::optional<std::vector<Adapter>> adapters;
    static constexpr auto Fields() {
      return std::tuple{Opt("size", &Reply::size),
                        OnOk("adapters", &Reply::adapters, kMaxAdapters)};
    }
  };
  struct Note {
    std::uint32_t family = 0;
    std::uint32_t flags = 0;
    std::uint32_t sizeIn = 0;
    std::optional<std::uint32_t> size;  // "-" without a size pointer
    std::uint64_t adapters = 0;
    static constexpr auto NoteFields() {
      return std::tuple{protocol::Note("family", &Note::family),
                        protocol::Note("flags", &Note::flags, NoteFormat::Hex),
                        protocol::Note("size_in", &Note::sizeIn),
                        protocol::Note("size", &Note::size, NoteFormat::DecimalOrDash),
                        protocol::Note("adapters", &Note::adapters)};
    }
  };
};

struct SetupDiGetClassDevsWCall {
  static constexpr Op kOp = Op::SetupDiGetClassDevsW;
  static constexpr const char* kName = "SetupDiGetClassDevsW";
  static constexpr std::size_t kMaxReply = 256;
  struct Request {
    std::uint32_t flags = 0;
    bool hasClass = false;
    std::optional<Guid> cls;
    bool hasEnumerator = false;
    // UTF-16 without the terminating zero; longer ones name no enumerator.
    std::optional<Bytes> enumerator;
    static constexpr auto Fields() {
      return std::tuple{Req("flags", &Request::flags), Req("has_class", &Request::hasClass),
                        When("class", &Request::cls, &Request::hasClass),
                        Req("has_enumerator", &Request::hasEnumerator),
                        When("enumerator", &Request::enumerator, &Request::hasEnumerator,
                             kMaxText)};
    }
  };
  struct Reply : Result {
    std::optional<std::uint64_t> set;
    static constexpr auto Fields() { return std::tuple{OnOk("set", &Reply::set)}; }
  };
  struct Note {
    std::uint32_t flags = 0;
    bool cls = false;
    bool enumerator = false;
    std::uint64_t members = 0;
    static constexpr auto NoteFields() {
      return std::tuple{protocol::Note("flags", &Note::flags, NoteFormat::Hex),
                        protocol::Note("class", &Note::cls, NoteFormat::SetOrNull),
                        protocol::Note("enumerator", &Note::enumerator, NoteFormat::SetOrNull),
                        protocol::Note("members", &Note::members)};
    }
  };
};

// A device information record (SP_DEVINFO_DATA) as the caller passed it.
struct DeviceRecord {
  bool hasData = false;
  std::optional<std::uint32_t> cbSize;
  std::optional<Guid> cls;
  std::optional<std::uint32_t> devInst;
  std::optional<std::uint64_t> reserved;
  static constexpr auto Fields() {
    return std::tuple{Req("has_data", &DeviceRecord::hasData),
                      When("cb_size", &DeviceRecord::cbSize, &DeviceRecord::hasData),
                      When("class", &DeviceRecord::cls, &DeviceRecord::hasData),
                      When("dev_inst", &DeviceRecord::devInst, &DeviceRecord::hasData),
                      When("reserved", &DeviceRecord::reserved, &DeviceRecord::hasData)};
  }
};

struct SetupDiEnumDeviceInfoCall {
  static constexpr Op kOp = Op::SetupDiEnumDeviceInfo;
  static constexpr const char* kName = "SetupDiEnumDeviceInfo";
  static constexpr std::size_t kMaxReply = 256;
  struct Request {
    std::uint64_t set = 0;
    std::uint32_t index = 0;
    DeviceRecord record;
    static constexpr auto Fields() {
      return std::tuple{Req("set", &Request::set), Req("index", &Request::index),
                        Inline<Request, DeviceRecord>{&Request::record}};
    }
  };
  // The record as the call filled it.
  struct Reply : Result {
    std::optional<Guid> cls;
    std::optional<std::uint32_t> devInst;
    std::optional<std::uint64_t> reserved;
    static constexpr auto Fields() {
      return std::tuple{OnOk("class", &Reply::cls), OnOk("dev_inst", &Reply::devInst),
                        OnOk("reserved", &Reply::reserved)};
    }
  };
  struct Note {
    std::uint32_t index = 0;
    std::optional<std::uint32_t> devInst;  // on success
    static constexpr auto NoteFields() {
      return std::tuple{protocol::Note("index", &Note::index),
                        protocol::Note("devinst", &Note::devInst)};
    }
  };
};

struct SetupDiGetDevicePropertyWCall {
  static constexpr Op kOp = Op::SetupDiGetDevicePropertyW;
  static constexpr const char* kName = "SetupDiGetDevicePropertyW";
  static constexpr std::size_t kMaxReply = kMaxCallReply;
  struct Request {
    std::uint64_t set = 0;
    DeviceRecord record;
    bool hasKey = false;
    std::optional<Guid> fmtid;
    std::optional<std::uint32_t> pid;
    bool hasType = false;
    bool hasBuffer = false;
    std::uint32_t bufferSize = 0;  // the caller's room, at most kMaxPayload
    bool hasRequired = false;
    std::uint32_t flags = 0;
    static constexpr auto Fields() {
      return std::tuple{Req("set", &Request::set),
                        Inline<Request, DeviceRecord>{&Request::record},
                        Req("has_key", &Request::hasKey),
                        When("fmtid", &Request::fmtid, &Request::hasKey),
                        When("pid", &Request::pid, &Request::hasKey),
                        Req("has_type", &Request::hasType),
                        Req("has_buffer", &Request::hasBuffer),
                        Req("buffer_size", &Request::bufferSize),
                        Req("has_required", &Request::hasRequired),
                        Req("flags", &Request::flags)};
    }
  };
  // What the call stored: the type and size on success or a short buffer,
  // the value on success.
  struct Reply : Result {
    std::optional<std::uint32_t> type;
    std::optional<std::uint32_t> required;
    std::optional<Bytes> value;
    static constexpr auto Fields() {
      return std::tuple{Opt("type", &Reply::type), Opt("required", &Reply::required),
                        Opt("value", &Reply::value, kMaxPayload)};
    }
  };
  struct Note {
    std::uint32_t pid = 0;
    std::uint32_t size = 0;
    std::optional<std::uint64_t> valueSize;  // on success or a short buffer
    static constexpr auto NoteFields() {
      return std::tuple{protocol::Note("pid", &Note::pid), protocol::Note("size", &Note::size),
                        protocol::Note("value_size", &Note::valueSize)};
    }
  };
};

struct SetupDiDestroyDeviceInfoListCall {
  static constexpr Op kOp = Op::SetupDiDestroyDeviceInfoList;
  static constexpr const char* kName = "SetupDiDestroyDeviceInfoList";
  static constexpr std::size_t kMaxReply = 256;
  struct Request {
    std::uint64_t set = 0;
    static constexpr auto Fields() { return std::tuple{Req("set", &Request::set)}; }
  };
  using Reply = EmptyResult;
  using Note = NoNote;
};

// A close or unregistration made inside a notification callback: traced,
// then the client stops (on Windows such a call never returns).
struct NeverReturnsCall {
  static constexpr Op kOp = Op::NeverReturns;
  static constexpr const char* kName = "NeverReturns";
  static constexpr std::size_t kMaxReply = 256;
  struct Request {
    std::string call;  // the call that was made
    std::uint64_t handle = 0;
    std::string note;  // that call's own note
    static constexpr auto Fields() {
      return std::tuple{Req("call", &Request::call, 64), Req("handle", &Request::handle),
                        Req("note", &Request::note, kMaxText)};
    }
  };
  using Reply = EmptyResult;
  // The record carries the call's name and its note, then this word.
  struct Note {
    std::string callNote;
    bool neverReturns = true;
    static constexpr auto NoteFields() {
      return std::tuple{protocol::Note("", &Note::callNote, NoteFormat::Text),
                        protocol::Note("inside_callback=never_returns", &Note::neverReturns,
                                       NoteFormat::Word)};
    }
  };
};

// Status of the service as a whole: the reply is a document of its own
// (docs/sim-service.md), beside the result.
struct StatusCall {
  static constexpr Op kOp = Op::Status;
  static constexpr const char* kName = "Status";
  static constexpr std::size_t kMaxReply = kMaxStatusReply;
  using Request = Empty;
  using Reply = EmptyResult;
  using Note = NoNote;
};

struct StopCall {
  static constexpr Op kOp = Op::Stop;
  static constexpr const char* kName = "Stop";
  static constexpr std::size_t kMaxReply = 256;
  using Request = Empty;
  using Reply = EmptyResult;
  using Note = NoNote;
};

// Control of the medium between hosts (sim/medium/include/sim/medium_control.h):
// the JSON text of a medium request, and its answer.
struct MediumCall {
  static constexpr Op kOp = Op::Medium;
  static constexpr const char* kName = "Medium";
  static constexpr std::size_t kMaxReply = protocol::kMaxReply;
  struct Request {
    std::string request;
    static constexpr auto Fields() {
      return std::tuple{Req("request", &Request::request, kMaxText)};
    }
  };
  struct Reply : Result {
    std::optional<std::string> reply;
    static constexpr auto Fields() {
      return std::tuple{OnOk("reply", &Reply::reply, protocol::kMaxReply)};
    }
  };
  using Note = NoNote;
};

// Every call, in the order of Op.
using Calls = std::tuple<HelloCall, WlanOpenHandleCall, WlanCloseHandleCall,
                         WlanRegisterNotificationCall, WlanIhvControlCall, WlanEnumInterfacesCall,
                         GetAdaptersAddressesCall, SetupDiGetClassDevsWCall,
                         SetupDiEnumDeviceInfoCall, SetupDiGetDevicePropertyWCall,
                         SetupDiDestroyDeviceInfoListCall, NeverReturnsCall, StatusCall, StopCall,
                         MediumCall>;
inline constexpr std::size_t kCallCount = std::tuple_size_v<Calls>;

template <Op op>
using CallOf = std::tuple_element_t<static_cast<std::size_t>(op), Calls>;

// ---------------------------------------------------------------------------
// The notifications the service sends on a program's event socket.

// A Native Wi-Fi notification for one of the program's handles. Data up to
// kMaxInline travels in "data"; longer data in a sealed memory file passed
// with the event, "data_size" bytes long (socket.h ReadSealed).
struct Notification {
  std::uint64_t handle = 0;
  std::uint32_t source = 0;
  std::uint32_t code = 0;
  Guid interfaceGuid{};
  std::optional<Bytes> data;
  std::optional<std::uint64_t> dataSize;
  static constexpr auto Fields() {
    return std::tuple{Req("handle", &Notification::handle), Req("source", &Notification::source),
                      Req("code", &Notification::code),
                      Req("interface", &Notification::interfaceGuid),
                      Opt("data", &Notification::data, kMaxInlineEventData),
                      Opt("data_size", &Notification::dataSize)};
  }
};

// The service dropped this many of the program's oldest notifications.
struct LostNotice {
  std::uint64_t lost = 0;
  static constexpr auto Fields() { return std::tuple{Req("lost", &LostNotice::lost)}; }
};

// ---------------------------------------------------------------------------
// Shortest encodings, derived from the declared fields.

namespace detail {

// MessagePack's shortest forms: a text of n bytes, a map of n entries.
constexpr std::size_t TextBytes(std::size_t n) {
  return n < 32 ? 1 + n : n < 256 ? 2 + n : n < 65536 ? 3 + n : 5 + n;
}
constexpr std::size_t MapHeaderBytes(std::size_t n) { return n < 16 ? 1 : n < 65536 ? 3 : 5; }

// The shortest value of a required field of type T.
template <class T>
constexpr std::size_t SmallestValueBytes() {
  if constexpr (std::is_same_v<T, Bytes>) {
    return 2;  // bin 8 of length 0
  } else if constexpr (std::is_same_v<T, Guid>) {
    return 2 + 16;
  } else {
    return 1;  // a positive fixint, a flag, an empty fixstr or fixarray
  }
}

struct Smallest {
  std::size_t bytes = 0;
  std::size_t entries = 0;
};

template <class S>
constexpr Smallest SmallestFields();

template <class S, class T>
constexpr Smallest SmallestOf(const Field<S, T>& f) {
  if (f.presence != Presence::Required) return {};
  return {TextBytes(f.key.size()) + SmallestValueBytes<T>(), 1};
}
template <class S, class P>
constexpr Smallest SmallestOf(const Inline<S, P>&) {
  return SmallestFields<P>();
}

template <class S>
constexpr Smallest SmallestFields() {
  Smallest total;
  std::apply(
      [&](const auto&... f) {
        ((total.bytes += SmallestOf(f).bytes, total.entries += SmallestOf(f).entries), ...);
      },
      S::Fields());
  return total;
}

// Presence rules: a required field is no optional, every other one is.
template <class S, class T>
constexpr bool WellFormed(const Field<S, T>& f) {
  const bool optional = IsOptional<T>::value;
  if ((f.presence == Presence::Required) == optional) return false;
  if ((f.presence == Presence::WhenFlag) != (f.flag != nullptr)) return false;
  return !f.key.empty() && f.key != kOpKey && f.key != kResultKey;
}
template <class S, class P>
constexpr bool WellFormed(const Inline<S, P>&) {
  return std::apply([](const auto&... f) { return (WellFormed(f) && ...); }, P::Fields());
}
template <class S>
constexpr bool FieldsWellFormed() {
  return std::apply([](const auto&... f) { return (WellFormed(f) && ...); }, S::Fields());
}

}  // namespace detail

// The shortest encoding of a valid request of call C: the map header, the op
// and every required field at its smallest value.
template <class C>
constexpr std::size_t MinLength() {
  const detail::Smallest fields = detail::SmallestFields<typename C::Request>();
  return detail::MapHeaderBytes(fields.entries + 1) + detail::TextBytes(kOpKey.size()) + 1 +
         fields.bytes;
}

struct OpInfo {
  Op op;
  const char* name;       // the call name in the trace and in fault rules
  std::size_t minLength;  // the shortest encoding of a valid request
  std::size_t maxReply;   // the largest reply the client accepts
};

namespace detail {

template <std::size_t... I>
constexpr std::array<OpInfo, sizeof...(I)> MakeOps(std::index_sequence<I...>) {
  return {{OpInfo{std::tuple_element_t<I, Calls>::kOp, std::tuple_element_t<I, Calls>::kName,
                  MinLength<std::tuple_element_t<I, Calls>>(),
                  std::tuple_element_t<I, Calls>::kMaxReply}...}};
}

template <std::size_t... I>
constexpr bool CallsWellFormed(std::index_sequence<I...>) {
  return ((static_cast<std::size_t>(std::tuple_element_t<I, Calls>::kOp) == I &&
           FieldsWellFormed<typename std::tuple_element_t<I, Calls>::Request>() &&
           FieldsWellFormed<typename std::tuple_element_t<I, Calls>::Reply>()) &&
          ...);
}

}  // namespace detail

static_assert(detail::CallsWellFormed(std::make_index_sequence<kCallCount>{}),
              "Calls lists every Op once, in order, and every field keeps its presence rules");
static_assert(detail::FieldsWellFormed<Notification>() && detail::FieldsWellFormed<LostNotice>());

inline constexpr std::array<OpInfo, kCallCount> kOps =
    detail::MakeOps(std::make_index_sequence<kCallCount>{});

constexpr bool OpsWithinCaps() {
  for (const OpInfo& info : kOps) {
    if (info.maxReply > kMaxReply || info.minLength > kMaxRequest) return false;
  }
  return true;
}
static_assert(OpsWithinCaps(), "every call within the size caps");

constexpr const OpInfo& Info(Op op) { return kOps[static_cast<std::size_t>(op)]; }
// The call name as the trace and the fault rules write it.
constexpr const char* CallName(Op op) { return Info(op).name; }

}  // namespace qel::sim::protocol
