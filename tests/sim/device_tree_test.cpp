// SetupAPI over the simulated device tree: sets of present nodes, the end of
// an enumeration, exact-size property reads, and the argument errors.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/win32.h"
#include "sim/guid_text.h"
#include "sim/world.h"

namespace qel::sim {
namespace {

// The class flag is needed wherever no class GUID is passed: ArgumentErrors shows that
// DIGCF_PRESENT alone is then refused.
constexpr DWORD kPresentDevices = DIGCF_PRESENT | DIGCF_ALLCLASSES;

// Four nodes: a complete Wi-Fi Direct node of class C, one that is not
// present, one whose device address is 8 bytes, one without properties.
constexpr const char* kDeviceTreeScenario = R"({
  "adapters": [],
  "device_nodes": [
    { "instance_id": "SWD\\WiFiDirect\\one", "class_guid": "{0000000C-0000-0000-0000-00000000000C}",
      "device_address": "02:00:00:00:00:01", "interface_address": "02:00:00:00:80:01",
      "interface_guid": "{11111111-2222-3333-4444-555555555555}" },
    { "instance_id": "SWD\\WiFiDirect\\gone", "present": false, "device_address": "02:00:00:00:00:02" },
    { "instance_id": "SWD\\WiFiDirect\\long", "device_address": "02 00 00 00 00 03 ff ff",
      "properties": [ { "fmtid": "{1506935D-E3E7-450F-8637-82233EBE5F6E}", "pid": 3, "type": 13,
                        "value": "00" } ] },
    { "instance_id": "PCI\\VEN_1234&DEV_5678\\0" }
  ]
})";

// Loads the four-node scenario before each test and resets the process-wide world afterwards, so
// that nodes and faults added by one test do not reach another.
class DeviceTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    // A fatal failure in SetUp keeps the test body from running, so no test works on a scenario
    // that did not load.
    ASSERT_TRUE(World::Instance().LoadScenarioText(kDeviceTreeScenario, &error)) << error;
  }
  void TearDown() override { World::Instance().Reset(); }

  // Gives a zeroed record with cbSize filled in. The enumeration checks that field and refuses a
  // wrong size, so each record has to start from here.
  static SP_DEVINFO_DATA Record() {
    SP_DEVINFO_DATA d;
    std::memset(&d, 0, sizeof(d));
    d.cbSize = sizeof(d);
    return d;
  }
  // Reads a property into a buffer of `size` bytes (filled with 0xEE first).
  struct Read {
    BOOL ok;
    DWORD error;
    // Stays at 0xFFFF if the call never writes it, which keeps an unwritten size apart from a real
    // 0; type is prepared the same way.
    DWORD required;
    DEVPROPTYPE type;
    std::vector<BYTE> buffer;
  };
  // Makes one read with recognisable values in each output, so a test can tell what the call wrote
  // from what it left alone. The last error is cleared first and read straight after, so it cannot
  // stem from an earlier call.
  static Read ReadProperty(HDEVINFO set, SP_DEVINFO_DATA* d, const DEVPROPKEY& key, DWORD size) {
    Read r{FALSE, 0, 0xFFFF, 0xFFFF, std::vector<BYTE>(size, 0xEE)};
    SetLastError(0);
    r.ok = SetupDiGetDevicePropertyW(set, d, &key, &r.type, r.buffer.data(), size, &r.required, 0);
    r.error = GetLastError();
    return r;
  }
};

TEST_F(DeviceTreeTest, PresentNodesEnumerationEndAndExactSizeReads) {
  HDEVINFO set = SetupDiGetClassDevsW(nullptr, nullptr, nullptr, kPresentDevices);
  ASSERT_NE(set, INVALID_HANDLE_VALUE);
  EXPECT_EQ(World::Instance().Devices().OpenSetCount(), 1u);

  // Three of the four scenario nodes are present. In scenario order, index 0 is "one", 1 is "long"
  // and 2 is the PCI node; the reads below depend on these positions.
  SP_DEVINFO_DATA nodes[3];
  for (DWORD i = 0; i < 3; ++i) {
    nodes[i] = Record();
    ASSERT_TRUE(SetupDiEnumDeviceInfo(set, i, &nodes[i])) << i;
  }
  EXPECT_EQ(nodes[0].ClassGuid, *ParseGuidText("{0000000C-0000-0000-0000-00000000000C}"));
  EXPECT_NE(nodes[0].DevInst, nodes[1].DevInst);
  SP_DEVINFO_DATA end = Record();
  SetLastError(0);
  // Index 3 is one past the last member. Callers recognise the end by this error code, not by the
  // FALSE alone.
  EXPECT_FALSE(SetupDiEnumDeviceInfo(set, 3, &end)) << "the node that is not present is left out";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));

  Read r = ReadProperty(set, &nodes[0], DEVPKEY_WiFiDirect_DeviceAddress, 6);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.required, 6u);
  EXPECT_EQ(r.type, static_cast<DEVPROPTYPE>(DEVPROP_TYPE_BINARY));
  EXPECT_EQ(r.buffer, (std::vector<BYTE>{2, 0, 0, 0, 0, 1}));
  r = ReadProperty(set, &nodes[0], DEVPKEY_WiFiDirect_InterfaceGuid, 16);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.type, static_cast<DEVPROPTYPE>(DEVPROP_TYPE_GUID));
  // Each of the GUID's first three groups repeats a single byte, so the expected bytes read the
  // same in either byte order.
  EXPECT_EQ(r.buffer, (std::vector<BYTE>{0x11, 0x11, 0x11, 0x11, 0x22, 0x22, 0x33, 0x33, 0x44,
                                         0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}));
  r = ReadProperty(set, &nodes[0], DEVPKEY_WiFiDirect_InterfaceAddress, 8);
  EXPECT_TRUE(r.ok) << "a shorter value fits a larger buffer";
  EXPECT_EQ(r.required, 6u);
  // Only six bytes were written; the seventh still holds the filler from ReadProperty.
  EXPECT_EQ(r.buffer[6], 0xEE);

  // Longer than the buffer: refused with the needed size, nothing copied.
  r = ReadProperty(set, &nodes[1], DEVPKEY_WiFiDirect_DeviceAddress, 6);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(r.required, 8u);
  EXPECT_EQ(r.buffer, std::vector<BYTE>(6, 0xEE));
  // The scenario gives this property as the single byte 00. The read succeeds although a GUID
  // needs 16 bytes, so a reader has to check the returned size as well as the result.
  r = ReadProperty(set, &nodes[1], DEVPKEY_WiFiDirect_InterfaceGuid, 16);
  EXPECT_TRUE(r.ok) << "a raw property of one byte";
  EXPECT_EQ(r.required, 1u);
  // The PCI node has no properties: a missing one is reported as not found, not as a value of
  // length 0.
  r = ReadProperty(set, &nodes[2], DEVPKEY_WiFiDirect_DeviceAddress, 6);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_NOT_FOUND));

  // A set is a snapshot: a node added later is not in it.
  World::Instance().Devices().AddNode(WiFiDirectNode({2, 0, 0, 0, 0, 9}, GUID{}, {2, 0, 0, 0, 0, 9}));
  end = Record();
  // Index 3 is still past the end for the set opened before the node was added; the new node shows
  // up in the counts of the table below.
  EXPECT_FALSE(SetupDiEnumDeviceInfo(set, 3, &end));

  EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
  EXPECT_EQ(World::Instance().Devices().OpenSetCount(), 0u);
  SetLastError(0);
  // Once destroyed, the handle is refused by the enumeration and by a second destroy.
  EXPECT_FALSE(SetupDiEnumDeviceInfo(set, 0, &end));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(SetupDiDestroyDeviceInfoList(set));

  // Without DIGCF_PRESENT the absent node is a member too; a class or an
  // enumerator narrows the set.
  struct Case {
    const GUID* cls;
    const WCHAR* enumerator;
    DWORD flags;
    // The number of nodes that enumerating the set has to yield.
    DWORD members;
  };
  const GUID classC = *ParseGuidText("{0000000C-0000-0000-0000-00000000000C}");
  // The node added above counts here: the scenario's four and that one make 5 without the present
  // filter, and "one", "long" and the added node make 3 under "swd". That row also shows that the
  // enumerator is matched without regard to case. An enumerator that matches nothing gives a
  // valid, empty set and not an error.
  for (const Case& c : {Case{nullptr, nullptr, DIGCF_ALLCLASSES, 5}, Case{&classC, nullptr, DIGCF_PRESENT, 1},
                        Case{nullptr, TEXT("swd"), kPresentDevices, 3}, Case{nullptr, TEXT("PCI"), kPresentDevices, 1},
                        Case{nullptr, TEXT("USB"), kPresentDevices, 0}}) {
    HDEVINFO s = SetupDiGetClassDevsW(c.cls, c.enumerator, nullptr, c.flags);
    ASSERT_NE(s, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    // n is both the next index and the count so far. The record is made anew for each step, so
    // cbSize is right whatever the call before wrote.
    for (SP_DEVINFO_DATA d = Record(); SetupDiEnumDeviceInfo(s, n, &d); d = Record()) ++n;
    EXPECT_EQ(n, c.members) << c.flags;
    SetupDiDestroyDeviceInfoList(s);
  }
}

TEST_F(DeviceTreeTest, ArgumentErrors) {
  SetLastError(0);
  // Neither a class nor DIGCF_ALLCLASSES is given, so the call does not say which classes it
  // wants.
  EXPECT_EQ(SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_PRESENT), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // An unknown bit is an invalid flag, while the known DIGCF_DEVICEINTERFACE below is reported as
  // not supported.
  EXPECT_EQ(SetupDiGetClassDevsW(nullptr, nullptr, nullptr, kPresentDevices | 0x100), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FLAGS));
  EXPECT_EQ(SetupDiGetClassDevsW(nullptr, nullptr, nullptr, kPresentDevices | DIGCF_DEVICEINTERFACE),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));

  HDEVINFO set = SetupDiGetClassDevsW(nullptr, nullptr, nullptr, kPresentDevices);
  // A second open set supplies a record that is valid in itself but does not belong to `set`.
  HDEVINFO other = SetupDiGetClassDevsW(nullptr, TEXT("PCI"), nullptr, kPresentDevices);
  ASSERT_NE(set, INVALID_HANDLE_VALUE);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  SP_DEVINFO_DATA first = Record();
  ASSERT_TRUE(SetupDiEnumDeviceInfo(set, 0, &first));
  SP_DEVINFO_DATA pci = Record();
  ASSERT_TRUE(SetupDiEnumDeviceInfo(other, 0, &pci));

  SP_DEVINFO_DATA wrongSize = Record();
  // This value has to differ from sizeof(SP_DEVINFO_DATA), or the record would be accepted.
  wrongSize.cbSize = 28;
  EXPECT_FALSE(SetupDiEnumDeviceInfo(set, 0, &wrongSize));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_USER_BUFFER));
  EXPECT_FALSE(SetupDiEnumDeviceInfo(set, 0, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  struct Case {
    const char* what;
    SP_DEVINFO_DATA* node;
    const DEVPROPKEY* key;
    // Tells whether the call gets a pointer for the property's type; false passes null.
    bool type;
    DWORD size;
    DWORD flags;
    DWORD error;
  };
  BYTE buffer[16];
  DEVPROPTYPE type = 0;
  const DEVPROPKEY* key = &DEVPKEY_WiFiDirect_DeviceAddress;
  // Each row departs from a working call in one argument. The call after the loop makes that
  // working call, which ties each error to its row's change.
  for (const Case& c : {Case{"no record", nullptr, key, true, 6, 0, ERROR_INVALID_PARAMETER},
                        Case{"record of another set", &pci, key, true, 6, 0, ERROR_INVALID_PARAMETER},
                        Case{"wrong size", &wrongSize, key, true, 6, 0, ERROR_INVALID_USER_BUFFER},
                        Case{"no key", &first, nullptr, true, 6, 0, ERROR_INVALID_PARAMETER},
                        Case{"no type", &first, key, false, 6, 0, ERROR_INVALID_USER_BUFFER},
                        Case{"flags", &first, key, true, 6, 1, ERROR_INVALID_FLAGS}}) {
    SCOPED_TRACE(c.what);
    SetLastError(0);
    EXPECT_FALSE(SetupDiGetDevicePropertyW(set, c.node, c.key, c.type ? &type : nullptr, buffer,
                                           c.size, nullptr, c.flags));
    EXPECT_EQ(GetLastError(), c.error);
  }
  // The required-size pointer is optional: null is accepted here, so it is not what failed the
  // rows above.
  EXPECT_TRUE(SetupDiGetDevicePropertyW(set, &first, key, &type, buffer, 6, nullptr, 0));
  EXPECT_TRUE(SetupDiDestroyDeviceInfoList(other));
  EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
}

TEST_F(DeviceTreeTest, ServiceFaultsAndScenarioErrors) {
  std::string error;
  // This scenario replaces the fixture's. Each fault fires once, so the first call of each
  // function fails with the given code and the second one works.
  ASSERT_TRUE(World::Instance().LoadScenarioText(
      R"({"adapters": [], "device_nodes": [{"device_address": "020000000001"}],
          "service_faults": [{"call": "SetupDiGetClassDevsW", "error": 5, "times": 1},
                             {"call": "SetupDiGetDevicePropertyW", "error": 31, "times": 1}]})",
      &error))
      << error;
  SetLastError(0);
  EXPECT_EQ(SetupDiGetClassDevsW(nullptr, nullptr, nullptr, kPresentDevices), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  HDEVINFO set = SetupDiGetClassDevsW(nullptr, nullptr, nullptr, kPresentDevices);
  ASSERT_NE(set, INVALID_HANDLE_VALUE);
  SP_DEVINFO_DATA node = Record();
  ASSERT_TRUE(SetupDiEnumDeviceInfo(set, 0, &node));
  EXPECT_EQ(ReadProperty(set, &node, DEVPKEY_WiFiDirect_DeviceAddress, 6).error,
            static_cast<DWORD>(ERROR_GEN_FAILURE));
  // The same read now succeeds: the injected failure left the set and the node usable.
  EXPECT_TRUE(ReadProperty(set, &node, DEVPKEY_WiFiDirect_DeviceAddress, 6).ok);
  SetupDiDestroyDeviceInfoList(set);

  // Each row pairs a faulty scenario with the start of its message, which names the place as a
  // path such as $.device_nodes[0].present.
  const std::pair<const char*, const char*> invalid[] = {
      {R"({"adapters": [], "device_nodes": {}})", "$.device_nodes: expected an array"},
      {R"({"adapters": [], "device_nodes": [{"interface_guid": "1234"}]})",
       "$.device_nodes[0].interface_guid: expected {"},
      {R"({"adapters": [], "device_nodes": [{"present": 1}]})",
       "$.device_nodes[0].present: expected true or false"},
      {R"({"adapters": [], "device_nodes": [{"instance_id": ""}]})",
       "$.device_nodes[0].instance_id: an instance id is not empty"},
      {R"({"adapters": [], "device_nodes": [{"properties": [{"fmtid": "{11111111-2222-3333-4444-555555555555}", "pid": 1, "type": 3}]}]})",
       "$.device_nodes[0].properties[0]: missing \"value\""},
      {R"({"adapters": [], "device_nodes": [{"address": "00"}]})",
       "$.device_nodes[0]: unknown key \"address\""},
  };
  for (const auto& [text, expected] : invalid) {
    // Cleared so that a message left from the previous row cannot pass for this one.
    error.clear();
    EXPECT_FALSE(World::Instance().LoadScenarioText(text, &error)) << text;
    // Finding the text at position 0 is a prefix test, so the rest of the message may vary.
    EXPECT_EQ(error.rfind(expected, 0), 0u) << error;
  }
}

}  // namespace
}  // namespace qel::sim
