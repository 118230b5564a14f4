// The intelligent-I/O family through the real agent: halvorn loads Vantrel, kelmsim serves the
// simulated Palindrex driver, and a TCP client reads what the console's controller, array, disk and
// enclosure pages will read.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "components/iop/tests/module_rows.h"
#include "message/message.h"
#include "tests/system/agent/agent_process.h"

namespace kelm::systest {
namespace {

using iop::testing::ModuleRow;

class IopThroughAgent : public ::testing::Test {
 protected:
  IopThroughAgent() : root_({AgentRoot::lib("libvantrel.so")}) {
    EXPECT_TRUE(sims_.started());
    EXPECT_EQ(AgentRoot::Run({AgentRoot::bin("halvorn").string(), "-i", "admin", "secret", "-s"}), 0);
  }
  // The agent started, a client logged on over TCP and in the folder at `path`; null when any failed.
  std::unique_ptr<AgentClient> LoggedOnAt(const std::string& path) {
    agent_ = std::make_unique<AgentProcess>(root_, std::vector<std::string>{"-win98"});
    if (!agent_->ready()) return nullptr;
    auto c = agent_->Tcp();
    if (!c || c->LogonWithin(60000, "admin", "secret") != 800 || !c->Cd(path)) return nullptr;
    return c;
  }
  AgentRoot root_;
  SteppedSimulators sims_;
  std::unique_ptr<AgentProcess> agent_;
};

// The disk page's mode and configuration texts.
std::string ModeText(const std::string& timing) {
  const auto v = static_cast<std::uint32_t>(std::strtol(timing.c_str(), nullptr, 10));
  return std::string(v & 0x80000000u ? "UDMA" : "DMA") + "-" + std::to_string(v & 0xFF);
}
std::string ConfigurationText(const std::string& status) {
  switch (static_cast<std::uint32_t>(std::strtol(status.c_str(), nullptr, 10)) & 0xFF00) {
    case 0x100:
    case 0x300: return "Free";
    case 0x200: return "Assigned to an array";
    default: return "-----------";
  }
}

TEST_F(IopThroughAgent, WhatThePagesReadFromTheSimulatedCards) {
  auto c = LoggedOnAt("VANTREL_RAID/IOP1");
  ASSERT_TRUE(c);

  // The controller page's module list.
  auto modules = c->Value("ModuleList");
  auto engine = c->Value("Quorlin");
  ASSERT_TRUE(modules && engine);
  auto rows = iop::testing::PageRows(*modules, *engine);
  ASSERT_TRUE(rows) << *modules;
  EXPECT_EQ(*rows, (std::vector<ModuleRow>{{"Palindrex I2O Firmware", "0102", "15/06/2002", "524288"},
                                           {"Palindrex BIOS", "0011", "01/03/2002", "65536"},
                                           {"Quorlin RAID Engine", "0300", "", "131072"}}));

  // The array page reads a healthy array's status at once, without a refresh.
  ASSERT_TRUE(c->Cd("Array1"));
  EXPECT_EQ(c->Value("Status"), "0");
  EXPECT_EQ(c->Value("ThrottleStatus"), "0");

  // A member disk: functional, assigned to an array, Ultra DMA mode 5.
  ASSERT_TRUE(c->Cd("master00"));
  auto status = c->Value("Status");
  auto timing = c->Value("Timing_Mode");
  ASSERT_TRUE(status && timing);
  EXPECT_EQ(std::strtol(status->c_str(), nullptr, 10) & 0x800000FF, 0) << "Functional";
  EXPECT_EQ(ConfigurationText(*status), "Assigned to an array");
  EXPECT_EQ(ModeText(*timing), "UDMA-5");
  // A free disk.
  ASSERT_TRUE(c->Cd("../../ch4/master"));
  status = c->Value("Status");
  ASSERT_TRUE(status);
  EXPECT_EQ(ConfigurationText(*status), "Free");

  // The enclosure page shows the supplies in volts from millivolts.
  ASSERT_TRUE(c->Cd("../../Enclosure1/brindle1"));
  auto volts = [&](const char* property) {
    auto v = c->Value(property);
    if (!v) return std::string("<none>");
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", std::atoi(v->c_str()) * 0.001);
    return std::string(text);
  };
  EXPECT_EQ(volts("Power5VStatus"), "5.00");
  EXPECT_EQ(volts("Power12VStatus"), "12.00");
  ASSERT_TRUE(c->Cd("../corvane4"));
  EXPECT_EQ(volts("Power5VStatus"), "4.98");
  EXPECT_EQ(volts("Power12VStatus"), "12.05");
}

// A free disk fails and is replaced: once the card and then the disk's place are read again, the
// agent's node of that place is the new disk, free and working.
TEST_F(IopThroughAgent, AReplacedDiskShowsInItsPlace) {
  auto c = LoggedOnAt("VANTREL_RAID/IOP2/ch1/master");
  ASSERT_TRUE(c);
  const auto before = c->Value("DiskHandle");
  ASSERT_TRUE(before);
  const auto readAgain = [&] {
    ASSERT_TRUE(c->Cd("../.."));
    ASSERT_EQ(c->Result(kReqRefresh, ""), 800);
    ASSERT_TRUE(c->Cd("ch1/master"));
    ASSERT_EQ(c->Result(kReqRefresh, ""), 800);
  };
  // Failed, it is never shown free.
  ASSERT_EQ(AgentRoot::Kelmsim("fault iop:disk-fail 1 0 0"), 0);
  readAgain();
  EXPECT_NE(ConfigurationText(c->Value("Status").value_or("")), "Free");
  EXPECT_EQ(std::strtoul(c->Value("Status").value_or("0").c_str(), nullptr, 10) & 0x800000FF, 0x80000002u) << "Error";
  ASSERT_EQ(AgentRoot::Kelmsim("fault iop:disk-insert 1 0 0"), 0);
  readAgain();
  EXPECT_NE(c->Value("DiskHandle"), before);
  EXPECT_EQ(c->Value("model"), "PX NEW");
  EXPECT_EQ(ConfigurationText(c->Value("Status").value_or("")), "Free");
  EXPECT_EQ(std::strtol(c->Value("Status").value_or("-1").c_str(), nullptr, 10) & 0x800000FF, 0) << "working";
}

TEST_F(IopThroughAgent, TheDriverFileLiesBesideTheIdeDriversWhereTheSetupProbes) {
  const auto drivers = root_.dir() / "windows/system32/drivers";
  EXPECT_TRUE(std::filesystem::exists(drivers / "marovelt.sys"));
  EXPECT_TRUE(std::filesystem::exists(drivers / "quorvan.sys"));
}

}  // namespace
}  // namespace kelm::systest
