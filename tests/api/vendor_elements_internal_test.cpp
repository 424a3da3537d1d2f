// Vendor elements: the exact "p2p_vndr_ie" value, validation in order, the
// request limit, the read-back with its 17-byte request, and the simulated
// driver's list after adds and deletes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "DiscoveryTestSupport.h"
#include "InternalTestSupport.h"
#include "UpdateVndrIes.h"
#include "sim/vendor_elements.h"

namespace {

using namespace qel::wlanapi::test;
using qel::sim::DriverRequest;
using qel::sim::FaultAction;
using qel::sim::VendorElement;

const std::uint8_t kData4[] = {0xA1, 0xA2, 0xA3, 0xA4};
// Only the first byte is 0x5A, the rest are zero. The case that claims a length of 253 must
// therefore be refused before the data is read.
const std::uint8_t kData252[252] = {0x5A};

// The data pointer is stored, not copied, so the bytes must outlive the entry. An OUI given as {}
// stays zero, which suits cases that are refused anyway.
QELWLAN_VNDR_IE Ie(uint32_t frameClass, uint32_t flags, std::initializer_list<std::uint8_t> oui,
                   const std::uint8_t* data, uint32_t length) {
  QELWLAN_VNDR_IE ie{};
  ie.FrameClass = frameClass;
  ie.FrameFlags = flags;
  std::fill(std::begin(ie.Reserved), std::end(ie.Reserved), std::uint8_t{0xEE});  // never read
  std::copy(oui.begin(), oui.end(), ie.Oui);
  ie.Data = data;
  ie.Length = length;
  return ie;
}

// The status value is the index into the table, so the names must stand in the order of the enum;
// a value from QELWLANERR_COUNT on gives "?".
const char* Name(QELWLAN_STATUS s) {
  static const char* const kNames[] = {
      "QELWLANERR_OK",         "QELWLANERR_WL",          "QELWLANERR_PRIVILEGE", "QELWLANERR_DEVICE",
      "QELWLANERR_NULL",       "QELWLANERR_MEM",         "QELWLANERR_ARG",       "QELWLANERR_BUFTOOLONG",
      "QELWLANERR_BUFOVERFLOW", "QELWLANERR_NORESOURCE", "QELWLANERR_INIT",      "QELWLANERR_UNSUPPORTED",
      "QELWLANERR_BADSTATE",   "QELWLANERR_TIMEOUT",     "QELWLANERR_ABORT",     "QELWLANERR_FC",
      "QELWLANERR_FT",         "QELWLANERR_DATA",        "QELWLANERR_INTERFACE_IN_USE"};
  return s < QELWLANERR_COUNT ? kNames[s] : "?";
}

class VendorElementsTest : public OpenHandleTest {
 protected:
  void SetUp() override {
    OpenHandleTest::SetUp();
    // Counted after the base class has opened its handle, so those blocks belong to the baseline.
    blocks_ = qel::platform::heap::LiveBlocks();
  }
  void TearDown() override {
    // Allocation failures are switched off first, in case a test ended while they were still
    // armed. The count is compared before the base class tears down, since blocks freed there
    // would distort it.
    qel::platform::heap::FailAfter(-1);
    EXPECT_EQ(qel::platform::heap::LiveBlocks(), blocks_) << "heap blocks were lost";
    OpenHandleTest::TearDown();
  }

  // The values of the "p2p_vndr_ie" sets sent since the trace was cleared.
  static std::vector<Bytes> SentValues() {
    std::vector<Bytes> out;
    for (const auto& r : DecodedRequests()) {
      // Reads of the same variable and the qel_ndp2p query are left out, so an empty result means
      // that no change was sent, not that there was no traffic.
      if (r.framing == qel::sim::Framing::Set && r.name == "p2p_vndr_ie") out.push_back(r.payload);
    }
    return out;
  }

  std::vector<VendorElement> DriverList() { return Adapter().VendorElements().Elements(0); }

  std::uint64_t blocks_ = 0;
};

TEST_F(VendorElementsTest, ValueBytes) {
  const std::uint8_t one[] = {0x77};
  struct Case {
    const char* what;
    std::vector<QELWLAN_VNDR_IE> deletes;
    std::vector<QELWLAN_VNDR_IE> adds;
    Bytes value;
  };
  // A block is "add" or "del" with a NUL and a 4-byte count. Each element follows with 4 flag
  // bytes, a zero byte, a length covering OUI and data, then both of these. Four data bytes give
  // length 7 and 8 + 9 + 4 = 21 bytes. Class 2 flags are masked with 0x1FF and then shifted: 0x201
  // becomes 1 and then 0x1000. An empty list adds no block at all.
  const Case cases[] = {
      {"both lists empty", {}, {}, {}},
      {"one add of 4 data bytes", {}, {Ie(1, 0x03, {0x00, 0x11, 0x22}, kData4, 4)},
       {'a', 'd', 'd', 0, 1, 0, 0, 0, 0x03, 0, 0, 0, 0, 7, 0x00, 0x11, 0x22, 0xA1, 0xA2, 0xA3, 0xA4}},
      {"class 2 flags shifted by 12", {}, {Ie(2, 0x201, {1, 2, 3}, nullptr, 0)},
       {'a', 'd', 'd', 0, 1, 0, 0, 0, 0x00, 0x10, 0, 0, 0, 3, 1, 2, 3}},
      {"class 1 flags outside 0x37 dropped", {}, {Ie(1, 0x0F, {1, 2, 3}, nullptr, 0)},
       {'a', 'd', 'd', 0, 1, 0, 0, 0, 0x07, 0, 0, 0, 0, 3, 1, 2, 3}},
      {"delete block before add block", {Ie(1, 0x01, {9, 9, 9}, one, 1)},
       {Ie(1, 0x02, {8, 8, 8}, nullptr, 0), Ie(2, 0x1FF, {7, 7, 7}, one, 1)},
       {'d', 'e', 'l', 0, 1, 0, 0, 0, 0x01, 0, 0, 0, 0, 4, 9, 9, 9, 0x77,
        'a', 'd', 'd', 0, 2, 0, 0, 0, 0x02, 0, 0, 0, 0, 3, 8, 8, 8,
        0x00, 0xF0, 0x1F, 0, 0, 4, 7, 7, 7, 0x77}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The handler accepts any value in place of the simulated list, which would refuse the delete
    // case because that element was never added.
    Adapter().SetVariableHandler("p2p_vndr_ie", [](const DriverRequest&) {
      return qel::sim::DriverAnswer::Ok();
    });
    qel::sim::World::Instance().GetTrace().Clear();
    EXPECT_EQ(QelWlanUpdateVndrIes(handle_, c.deletes.empty() ? nullptr : c.deletes.data(),
                                   static_cast<uint32_t>(c.deletes.size()),
                                   c.adds.empty() ? nullptr : c.adds.data(),
                                   static_cast<uint32_t>(c.adds.size())),
              QELWLANERR_OK);
    EXPECT_EQ(RequestNames(), (std::vector<std::string>{"get:qel_ndp2p", "set:p2p_vndr_ie"}));
    EXPECT_EQ(SentValues(), std::vector<Bytes>{c.value});
    // The name, its NUL and the value, nothing more.
    const auto requests = DriverRequests();
    ASSERT_EQ(requests.size(), 2u);
    // 12 bytes of set header, then 12 for the name with its NUL; the one-element value of 21 bytes
    // makes 45.
    EXPECT_EQ(requests[1].in.size(), 12u + 12u + c.value.size());

    std::uint64_t size = 0;
    // Without an output buffer the function just reports the size needed, which must agree with
    // the bytes that were really sent.
    EXPECT_EQ(BuildVndrIeValue(c.deletes.data(), static_cast<DWORD>(c.deletes.size()), c.adds.data(),
                               static_cast<DWORD>(c.adds.size()), nullptr, &size),
              QELWLANERR_OK);
    EXPECT_EQ(size, c.value.size());
    if (size > 0) {
      // One byte short is the tightest failing case. The 0xCC fill shows that the size is checked
      // before the first byte is written, so no partial value is left behind.
      Bytes small(size - 1, 0xCC);
      std::uint64_t capacity = small.size();
      EXPECT_EQ(BuildVndrIeValue(c.deletes.data(), static_cast<DWORD>(c.deletes.size()),
                                 c.adds.data(), static_cast<DWORD>(c.adds.size()), small.data(),
                                 &capacity),
                QELWLANERR_BUFOVERFLOW);
      EXPECT_EQ(capacity, small.size()) << "the size is stored only on success";
      EXPECT_EQ(small, Bytes(size - 1, 0xCC)) << "nothing written";
    }
  }
  Adapter().SetVariableHandler("p2p_vndr_ie", {});
}

TEST_F(VendorElementsTest, ValidationFailuresInOrderSendNothing) {
  const QELWLAN_VNDR_IE good = Ie(1, 0x01, {0, 0x11, 0x22}, kData4, 4);
  struct Case {
    const char* what;
    std::vector<QELWLAN_VNDR_IE> deletes;
    std::vector<QELWLAN_VNDR_IE> adds;
    QELWLAN_STATUS status;
    // Passes a null pointer while the count stays that of the list, a mismatch that a vector alone
    // cannot express.
    bool nullDeletes = false;
  };
  // Checks run per entry in the order class, flags, length, data, and several rows break more than
  // one rule to pin that order: class 3 with length 999 must report the class. The last row passes
  // validation, but its 8 + 2 * 261 = 530 bytes plus 12 for the name exceed the 512 a set can
  // carry, so the transport refuses it.
  const Case cases[] = {
      {"class 0", {}, {Ie(0, 0x01, {}, nullptr, 0)}, QELWLANERR_FC},
      {"class 3", {}, {Ie(3, 0x01, {}, nullptr, 0)}, QELWLANERR_FC},
      {"class before flags, length and data", {}, {Ie(3, 0, {}, nullptr, 999)}, QELWLANERR_FC},
      {"class 1 flag 0x08 only", {}, {Ie(1, 0x08, {}, nullptr, 0)}, QELWLANERR_FT},
      {"class 2 flags beyond 0x1FF only", {}, {Ie(2, 0x200, {}, nullptr, 0)}, QELWLANERR_FT},
      {"flags before length", {}, {Ie(1, 0x40, {}, nullptr, 253)}, QELWLANERR_FT},
      {"length 253", {}, {Ie(1, 0x01, {}, kData252, 253)}, QELWLANERR_BUFTOOLONG},
      {"length before data", {}, {Ie(1, 0x01, {}, nullptr, 253)}, QELWLANERR_BUFTOOLONG},
      {"data null with a length", {}, {Ie(1, 0x01, {}, nullptr, 4)}, QELWLANERR_ARG},
      {"data without a length", {}, {Ie(1, 0x01, {}, kData4, 0)}, QELWLANERR_ARG},
      {"null delete list with a count", {good}, {}, QELWLANERR_ARG, true},
      {"bad add entry behind a good one", {good}, {good, Ie(1, 0x01, {}, kData4, 0)}, QELWLANERR_ARG},
      {"delete list checked first", {good, Ie(2, 0, {}, nullptr, 0)}, {Ie(0, 0, {}, nullptr, 0)},
       QELWLANERR_FT},
      {"two adds of 252 bytes: 530-byte value", {},
       {Ie(1, 0x01, {}, kData252, 252), Ie(1, 0x01, {}, kData252, 252)}, QELWLANERR_WL},
  };
  LogCapture log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qel::sim::World::Instance().GetTrace().Clear();
    // Drops lines left from the previous row, so the exact comparison below sees this call alone.
    log.Take();
    const QELWLAN_STATUS status = QelWlanUpdateVndrIes(
        handle_, c.nullDeletes ? nullptr : c.deletes.data(), static_cast<uint32_t>(c.deletes.size()),
        c.adds.data(), static_cast<uint32_t>(c.adds.size()));
    EXPECT_EQ(status, c.status) << Name(status);
    EXPECT_TRUE(SentValues().empty()) << "nothing sent";
    std::vector<std::string> expected = {"QelWlanUpdateVndrIes"};
    // The transport failure is logged by the decoder before the API function reports its own,
    // hence the extra line in the middle.
    if (c.status == QELWLANERR_WL) expected.push_back("undecoded wlerr -1 @ UpdateVndrIes 313");
    expected.push_back(std::string("QelWlanUpdateVndrIes failed, error=") + Name(c.status));
    EXPECT_EQ(log.Messages(), expected);
  }
  EXPECT_TRUE(DriverList().empty());

  // Length 252 is accepted; one 252-byte add makes a 269-byte value.
  const QELWLAN_VNDR_IE longest = Ie(1, 0x01, {1, 2, 3}, kData252, 252);
  qel::sim::World::Instance().GetTrace().Clear();
  // With the 12 name bytes this makes 281, well within the limit for a set, so this update really
  // goes out.
  ASSERT_EQ(QelWlanUpdateVndrIes(handle_, nullptr, 0, &longest, 1), QELWLANERR_OK);
  ASSERT_EQ(SentValues().size(), 1u);
  EXPECT_EQ(SentValues()[0].size(), 8u + 9u + 252u);

  // A total of Length fields is summed without wrapping.
  std::uint64_t total = 0;
  const std::vector<QELWLAN_VNDR_IE> many(1000, longest);
  // Validation has no limit on the sum: 1000 * 252 = 252000 passes here, and the size of the
  // request is judged later by the transport.
  EXPECT_EQ(ValidateVndrIeList(many.data(), 1000, &total), QELWLANERR_OK);
  EXPECT_EQ(total, 252000u);
  // A null list is fine as long as the count is 0, and the total may be null when the caller does
  // not need it.
  EXPECT_EQ(ValidateVndrIeList(nullptr, 0, nullptr), QELWLANERR_OK);
  EXPECT_EQ(ValidateVndrIeList(nullptr, 1, &total), QELWLANERR_ARG);
}

TEST_F(VendorElementsTest, UpdateFailuresBeyondValidation) {
  const QELWLAN_VNDR_IE ie = Ie(1, 0x01, {1, 2, 3}, kData4, 4);
  LogCapture log;
  EXPECT_EQ(QelWlanUpdateVndrIes(nullptr, nullptr, 0, &ie, 1), QELWLANERR_NULL);
  // A value of 1 marks the interface as in use and blocks the update; it must go back to 0 or the
  // cases below would stop at this check.
  Adapter().SetU32Variable("qel_ndp2p", 1);
  EXPECT_EQ(QelWlanUpdateVndrIes(handle_, nullptr, 0, &ie, 1), QELWLANERR_INTERFACE_IN_USE);
  Adapter().SetU32Variable("qel_ndp2p", 0);
  // Makes the very next heap allocation fail, and is switched off right after the call so that
  // later steps can allocate again.
  qel::platform::heap::FailAfter(0);
  EXPECT_EQ(QelWlanUpdateVndrIes(handle_, nullptr, 0, &ie, 1), QELWLANERR_MEM);
  qel::platform::heap::FailAfter(-1);
  EXPECT_TRUE(SentValues().empty());
  // The fault names the variable, so the qel_ndp2p query still succeeds and the failure comes from
  // the set itself; ERROR_GEN_FAILURE is the 31 in the expected line.
  Adapter().AddFault(DriverFault("p2p_vndr_ie", {}, FaultAction::Refuse, ERROR_GEN_FAILURE));
  EXPECT_EQ(QelWlanUpdateVndrIes(handle_, nullptr, 0, &ie, 1), QELWLANERR_WL);
  Adapter().ClearFaults();
  const auto lines = log.Messages();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "undecoded wlerr with winerr 31 @ UpdateVndrIes 313"),
            lines.end());
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "QelWlanUpdateVndrIes failed, error=QELWLANERR_MEM"), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "QelWlanUpdateVndrIes failed, error=QELWLANERR_INTERFACE_IN_USE"),
            1);
  EXPECT_TRUE(DriverList().empty());
}

// Through the library into the simulated driver: adds append, deletes take
// the matching element out, a delete of an absent element refuses the whole
// request.
TEST_F(VendorElementsTest, DriverListAfterAddsAndDeletes) {
  const std::uint8_t data[] = {0x10, 0x20};
  const QELWLAN_VNDR_IE a = Ie(1, 0x03, {0x00, 0x11, 0x22}, data, 2);
  const QELWLAN_VNDR_IE b = Ie(2, 0x005, {0x00, 0x50, 0xF2}, nullptr, 0);
  const QELWLAN_VNDR_IE c = Ie(1, 0x10, {0xAA, 0xBB, 0xCC}, data, 1);
  // The simulated driver keeps the flags as sent and OUI and data as one run of bytes. Class 1
  // flags stay 0x03, while the class 2 flags 0x005 below become 0x5000.
  const VendorElement va{0x03, {0x00, 0x11, 0x22, 0x10, 0x20}};
  const VendorElement vb{0x5000, {0x00, 0x50, 0xF2}};
  const VendorElement vc{0x10, {0xAA, 0xBB, 0xCC, 0x10}};

  const QELWLAN_VNDR_IE ab[] = {a, b};
  ASSERT_EQ(QelWlanUpdateVndrIes(handle_, nullptr, 0, ab, 2), QELWLANERR_OK);
  EXPECT_EQ(DriverList(), (std::vector<VendorElement>{va, vb}));
  // One call deletes and adds. The new element goes to the end, so b moves to the front and c
  // follows.
  ASSERT_EQ(QelWlanUpdateVndrIes(handle_, &a, 1, &c, 1), QELWLANERR_OK);
  EXPECT_EQ(DriverList(), (std::vector<VendorElement>{vb, vc}));

  LogCapture log;
  const QELWLAN_VNDR_IE absentThenB[] = {a, b};
  // a was deleted above. Although b is present and would match, it must stay too, because the
  // missing element makes the driver refuse the whole list.
  EXPECT_EQ(QelWlanUpdateVndrIes(handle_, absentThenB, 2, nullptr, 0), QELWLANERR_WL);
  EXPECT_EQ(log.Messages(), (std::vector<std::string>{
                                "QelWlanUpdateVndrIes",
                                "undecoded wlerr with winerr 1168 @ UpdateVndrIes 313",
                                "QelWlanUpdateVndrIes failed, error=QELWLANERR_WL"}));
  EXPECT_EQ(DriverList(), (std::vector<VendorElement>{vb, vc})) << "nothing changed";
  // Flags are part of the element: b sent under class 1 is another element.
  const QELWLAN_VNDR_IE bAsClass1 = Ie(1, 0x05, {0x00, 0x50, 0xF2}, nullptr, 0);
  EXPECT_EQ(QelWlanUpdateVndrIes(handle_, &bAsClass1, 1, nullptr, 0), QELWLANERR_WL);
  const QELWLAN_VNDR_IE bc[] = {b, c};
  ASSERT_EQ(QelWlanUpdateVndrIes(handle_, bc, 2, nullptr, 0), QELWLANERR_OK);
  EXPECT_TRUE(DriverList().empty());
}

TEST_F(VendorElementsTest, ReadBack) {
  const std::uint8_t data[] = {0x10, 0x20};
  const QELWLAN_VNDR_IE ab[] = {Ie(1, 0x03, {0x00, 0x11, 0x22}, data, 2), Ie(2, 0x001, {1, 2, 3}, nullptr, 0)};
  ASSERT_EQ(QelWlanUpdateVndrIes(handle_, nullptr, 0, ab, 2), QELWLANERR_OK);
  qel::sim::World::Instance().GetTrace().Clear();
  LogCapture log;

  // Filled with 0xCC so that the bytes compared below must have been written by the call.
  Bytes buffer(64, 0xCC);
  ASSERT_EQ(QelWlanGetVndrIEs(handle_, buffer.data(), 64), QELWLANERR_OK);
  // The request: name and NUL, every frame flag, the vendor element ID, zeros.
  const auto requests = DecodedRequests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].name, "p2p_vndr_ie");
  Bytes params = {0xFF, 0xFF, 0xFF, 0xFF, 221};
  // The request uses the caller's whole buffer: 64 bytes less 12 for the name and its NUL leave
  // 52, of which 5 are set and 47 are zero.
  params.resize(64 - 12, 0);
  EXPECT_EQ(requests[1].payload, params);
  // The answer: count 2, then each element's flags and the element itself.
  Bytes answer = {2, 0, 0, 0, 0x03, 0, 0, 0, 221, 5, 0x00, 0x11, 0x22, 0x10, 0x20,
                  0x00, 0x10, 0, 0, 221, 3, 1, 2, 3};
  // The answer takes 4 bytes for the count, 11 for the first element and 9 for the second, 24 in
  // all. The length byte leaves out the ID and itself: 3 OUI bytes and 2 data bytes give 5.
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(answer.size())), answer);
  EXPECT_EQ(log.Messages(), (std::vector<std::string>{"QelWlanGetVndrIEs", "Total IEs 2"}));

  struct Case {
    const char* what;
    std::uint8_t* buffer;
    uint32_t length;
    QELWLAN_STATUS status;
    const char* decoderLine;
  };
  Bytes small(20, 0xCC);  // the list's answer takes 24 bytes
  Bytes tiny(16, 0xCC);
  // The request needs 12 + 4 + 1 = 17 bytes. With 16 it cannot be built and nothing is sent,
  // result -1; with 20 it goes out, but the 24-byte answer has no room, result -2.
  const Case cases[] = {
      {"null buffer", nullptr, 64, QELWLANERR_NULL, nullptr},
      {"length 0", buffer.data(), 0, QELWLANERR_NULL, nullptr},
      {"16-byte buffer", tiny.data(), 16, QELWLANERR_WL, "undecoded wlerr -1 @ UpdateVndrIes 372"},
      {"buffer too small for the list", small.data(), 20, QELWLANERR_WL,
       "undecoded wlerr -2 @ UpdateVndrIes 372"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qel::sim::World::Instance().GetTrace().Clear();
    EXPECT_EQ(QelWlanGetVndrIEs(handle_, c.buffer, c.length), c.status);
    std::vector<std::string> expected = {"QelWlanGetVndrIEs"};
    if (c.decoderLine != nullptr) expected.push_back(c.decoderLine);
    expected.push_back(std::string("QelWlanGetVndrIEs failed, error=") + Name(c.status));
    EXPECT_EQ(log.Messages(), expected);
  }
  EXPECT_EQ(tiny, Bytes(16, 0)) << "zeroed, nothing sent";
  // The first 17 bytes are left unchecked, since the request was built there in the caller's own
  // buffer.
  EXPECT_EQ(Bytes(small.begin() + 17, small.end()), Bytes(3, 0)) << "zeroed behind the request";
  EXPECT_EQ(buffer[0], 2) << "a length of 0 leaves the buffer alone";

  EXPECT_EQ(QelWlanGetVndrIEs(nullptr, buffer.data(), 64), QELWLANERR_NULL);
  Adapter().SetU32Variable("qel_ndp2p", 1);
  EXPECT_EQ(QelWlanGetVndrIEs(handle_, buffer.data(), 64), QELWLANERR_INTERFACE_IN_USE);
  Adapter().SetU32Variable("qel_ndp2p", 0);
  // Limited to this variable, so the in-use query passes first and the refusal hits the read; its
  // error has a status of its own and is not folded into the general one.
  Adapter().AddFault(DriverFault("p2p_vndr_ie", {}, FaultAction::Refuse, ERROR_NOT_SUPPORTED));
  EXPECT_EQ(QelWlanGetVndrIEs(handle_, buffer.data(), 64), QELWLANERR_UNSUPPORTED);
  Adapter().ClearFaults();
}

}  // namespace
