// The user's idle time against an Xvfb that the test starts on a free display number.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "kxwin.h"
#include "spawned_process.h"

namespace {

using kxwin::testing::ScopedEnv;
using kxwin::testing::SpawnedProcess;

// An Xvfb of this test alone; stopped when the object goes.
class Xvfb {
 public:
  static std::unique_ptr<Xvfb> start(std::string& why) {
    // Display numbers from a range of this process's own, skipping any a server holds.
    for (int attempt = 0; attempt < 20; ++attempt) {
      const int number = 200 + static_cast<int>((getpid() * 7 + attempt) % 700);
      const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
      if (std::filesystem::exists(socket) || std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock")) {
        continue;
      }
      const std::string display = ":" + std::to_string(number);
      auto process = SpawnedProcess::start({"Xvfb", display, "-noreset", "-nolisten", "tcp"});
      if (!process) {
        why = "Xvfb cannot be run (is the xvfb package installed?)";
        return nullptr;
      }
      SpawnedProcess* p = process.get();
      kxwin::testing::wait_until([&] { return !p->running() || std::filesystem::exists(socket); },
                                 std::chrono::seconds(10));
      // The socket appears before the server accepts clients: wait for a client to get in.
      ScopedEnv env("DISPLAY", display.c_str());
      kxwin::testing::wait_until([&] { return !p->running() || kxwin::testing::run_program({"xdpyinfo"}) == 0; },
                                 std::chrono::seconds(10));
      if (p->running()) return std::unique_ptr<Xvfb>(new Xvfb(display, std::move(process)));
    }
    why = "Xvfb did not start on a free display number";
    return nullptr;
  }

  const std::string& display() const { return display_; }

 private:
  Xvfb(std::string display, std::unique_ptr<SpawnedProcess> process)
      : display_(std::move(display)), process_(std::move(process)) {}
  std::string display_;
  std::unique_ptr<SpawnedProcess> process_;
};

TEST(IdleTime, CountsFromTheLastInputOnTheDisplay) {
  std::string why;
  auto xvfb = Xvfb::start(why);
  if (!xvfb) GTEST_SKIP() << why;
  ScopedEnv display("DISPLAY", xvfb->display().c_str());

  ASSERT_EQ(kxwin::testing::run_program({"xdotool", "mousemove", "17", "23"}), 0);
  EXPECT_LE(kxwin_idle_seconds(), 1u);
  std::this_thread::sleep_for(std::chrono::milliseconds(2200));
  EXPECT_GE(kxwin_idle_seconds(), 2u) << "no input meanwhile";
  ASSERT_EQ(kxwin::testing::run_program({"xdotool", "mousemove", "40", "41"}), 0);
  EXPECT_LE(kxwin_idle_seconds(), 1u);
}

TEST(IdleTime, IsZeroWithoutADisplay) {
  {
    ScopedEnv no_display("DISPLAY", nullptr);
    EXPECT_EQ(kxwin_idle_seconds(), 0u);
  }
  ScopedEnv no_server("DISPLAY", ":999");
  EXPECT_EQ(kxwin_idle_seconds(), 0u);
}

}  // namespace
