// frames: the management frames that the driver reports, shown as they
// arrive (a line each, or a JSON object per line), optionally written to a
// capture file, until a count, a time or Ctrl-C ends the wait.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <iostream>
#include <mutex>

#include <optional>

#include "capture_file.h"
#include "small_file.h"
#include "commands.h"
#include "frame_kinds.h"
#include "numbers.h"
#include "timestamps.h"
#include "interrupt.h"
#include "simulated_world.h"
#include "status.h"

namespace qelwlan {
namespace {

using Clock = std::chrono::steady_clock;

struct ReceivedFrame {
  WallClock::time_point arrived;
  Mac address{};
  std::uint32_t frameClass = 0;
  std::uint32_t frameFlags = 0;
  std::vector<std::uint8_t> frame;
};

// Filled by the frame callback on the library's notification thread;
// bounded, so that a flood faster than the terminal costs no more memory
// (the frames beyond it are counted and said at the end).
struct FrameQueue {
  static constexpr std::size_t kMaxWaiting = 4096;
  std::mutex mu;
  std::condition_variable cv;
  std::deque<ReceivedFrame> frames;
  std::uint64_t dropped = 0;
};

void QELWLAN_CALL OnFrame(void* context, QELWLAN_FRAME_RX_INFO* info) {
  auto* queue = static_cast<FrameQueue*>(context);
  ReceivedFrame frame;
  frame.arrived = WallClock::now();
  if (info->Address != nullptr) std::copy_n(info->Address, 6, frame.address.begin());
  frame.frameClass = info->FrameClass;
  frame.frameFlags = info->FrameFlags;
  // The record and the bytes live only during this call.
  if (info->Frame != nullptr) frame.frame.assign(info->Frame, info->Frame + info->FrameLength);
  {
    std::lock_guard lock(queue->mu);
    if (queue->frames.size() >= FrameQueue::kMaxWaiting) {
      ++queue->dropped;
      return;
    }
    queue->frames.push_back(std::move(frame));
  }
  queue->cv.notify_all();
}

// What the frame is, from its 802.11 header: management subtype, and for a
// Wi-Fi Direct public action frame its P2P subtype.
std::string Describe(const std::vector<std::uint8_t>& f) {
  if (f.empty()) return "no frame bytes";
  if (f.size() < 24) return "frame shorter than an 802.11 header";
  const unsigned type = (f[0] >> 2) & 0x3u;
  const unsigned subtype = f[0] >> 4;
  if (type != 0) return "not a management frame";
  static constexpr const char* kManagement[16] = {
      "association request", "association response", "reassociation request",
      "reassociation response", "probe request", "probe response", "timing advertisement",
      "reserved", "beacon", "ATIM", "disassociation", "authentication", "deauthentication",
      "action", "action no ack", "reserved"};
  std::string text = kManagement[subtype];
  static constexpr const char* kP2pPublicAction[] = {
      "GO negotiation request", "GO negotiation response", "GO negotiation confirmation",
      "invitation request", "invitation response", "device discoverability request",
      "device discoverability response", "provision discovery request",
      "provision discovery response"};
  const bool p2pPublicAction = subtype == 13 && f.size() >= 31 && f[24] == 4 && f[25] == 9 &&
                               f[26] == 0x50 && f[27] == 0x6F && f[28] == 0x9A && f[29] == 0x09;
  if (p2pPublicAction) {
    text += ": P2P ";
    text += f[30] < std::size(kP2pPublicAction) ? kP2pPublicAction[f[30]] : "public action";
  }
  return text;
}

std::string FlagsText(std::uint32_t flags) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%02x", flags);
  return buf;
}

struct FramesArgs {
  std::uint32_t count = 0;
  std::uint32_t seconds = 10;
  std::string pcap;
};

int RunFrames(const GlobalOptions& options, const FramesArgs& args) {
  // With --pcap -, standard output carries the capture and the lines go to
  // standard error.
  const bool captureToOutput = args.pcap == CaptureFile::kStandardOutput;
  if (captureToOutput && options.json) {
    FailUsage("--pcap - writes the capture on standard output, where --json would write too; "
              "give --pcap a file, or leave --json out");
  }
  // A path that cannot be used is refused before anything reaches the
  // adapter.
  if (!args.pcap.empty() && !captureToOutput) CheckWritablePath(args.pcap, "--pcap");
  std::ostream& lines = captureToOutput ? std::cerr : std::cout;
  // Declared before the session: closing it waits for a callback still
  // running, so the queue outlives every callback.
  FrameQueue queue;
  Session session(options);
  WatchForInterrupt();
  Check("frames", RegisterForFrameRxNotifications(session.Handle(), OnFrame, &queue));
  // The capture is created (an existing file emptied) only once the run is
  // sure to go ahead: a run that failed before this left the file as it was.
  // Frames that arrive meanwhile wait in the queue.
  std::optional<CaptureFile> capture;
  if (!args.pcap.empty()) capture.emplace(args.pcap, "--pcap");
  if (!options.json) {
    std::cerr << "Waiting for frames" << (args.seconds > 0 ? " for " + std::to_string(args.seconds) + " s" : "")
              << " (Ctrl-C ends)...\n";
  }

  std::uint32_t received = 0;
  const auto end = Clock::now() + std::chrono::seconds(args.seconds);
  // The time limit holds under any load: it is checked before every frame.
  const auto running = [&] {
    return (args.count == 0 || received < args.count) && !Interrupted() &&
           (args.seconds == 0 || Clock::now() < end);
  };
  std::unique_lock lock(queue.mu);
  while (running()) {
    queue.cv.wait_for(lock, std::chrono::milliseconds(100));
    if (queue.frames.empty()) {
      // No frame will come from a service that has ended.
      lock.unlock();
      if (const std::string lost = LostServiceText(); !lost.empty()) FailRuntime("frames: " + lost);
      lock.lock();
    }
    while (!queue.frames.empty() && running()) {
      const ReceivedFrame f = std::move(queue.frames.front());
      queue.frames.pop_front();
      ++received;
      // Shown without the lock: a slow reader must not hold up the callback.
      lock.unlock();
      // A report without frame bytes has nothing to capture.
      if (capture && !f.frame.empty()) capture->Write(f.arrived, f.frame);
      if (options.json) {
        PrintJsonLine({{"time", UtcTimeText(f.arrived)},
                       {"interface", session.InterfaceGuid()},
                       {"address", FormatMac(f.address)},
                       {"frame_class", f.frameClass},
                       {"frame_flags", f.frameFlags},
                       {"frames", FrameFlagList(f.frameClass, f.frameFlags)},
                       {"length", f.frame.size()},
                       {"kind", Describe(f.frame)},
                       {"hex", Hex(f.frame)}});
      } else {
        lines << LocalTimeText(f.arrived) << "  " << FormatMac(f.address) << "  class "
              << f.frameClass << " flags " << FlagsText(f.frameFlags) << "  " << f.frame.size()
              << " bytes  " << Describe(f.frame) << "\n";
        if (!captureToOutput) FlushOutput();
      }
      lock.lock();
    }
  }
  const std::uint64_t dropped = queue.dropped;
  lock.unlock();
  if (const std::string lost = LostServiceText(); !lost.empty()) FailRuntime("frames: " + lost);
  if (dropped > 0)
    std::cerr << "qelwlan: " << dropped << " frames not shown: they came faster than they could be shown\n";
  // Frames stop reaching the callback from here on.
  Check("frames: removing the registration",
        RegisterForFrameRxNotifications(session.Handle(), nullptr, nullptr));
  if (!options.json && received == 0) lines << "No frames received.\n";
  return kExitOk;
}

}  // namespace

void AddFrameCommands(CLI::App& app, GlobalOptions& options, Action& action) {
  static FramesArgs args;
  CLI::App* frames = app.add_subcommand(
      "frames", "Show the management frames that the driver reports, as they arrive");
  frames->add_option("--count", args.count, "Stop after this many frames (0: no limit)")
      ->type_name("N")
      ->transform(DecimalRange(0, 0xFFFFFFFF))
      ->capture_default_str();
  frames->add_option("--seconds", args.seconds, "Stop after this many seconds (0: only Ctrl-C or --count)")
      ->type_name("S")
      ->transform(DecimalRange(0, 86400))
      ->capture_default_str();
  frames->add_option("--pcap", args.pcap,
                     "Also write the frames to this capture file (pcap, 802.11), for Wireshark or "
                     "tshark; - writes it on standard output (the lines then go to standard error)")
      ->type_name("FILE");
  frames->callback([&] { action = [&] { return RunFrames(options, args); }; });
}

}  // namespace qelwlan
