// The application's surroundings for a test: a private data and config home, a fake host and
// clock, light-KDF containers, and readers for the audit log and for files inside a vault.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kx.h"
#include "logic/app_model.h"
#include "support/fake_host.h"
#include "support/fakes.h"

namespace CorbalantApp::testing {

inline constexpr char kPassword[] = "correct horse battery staple";

// Argon2id 8 MiB, one pass, one lane; 1 MiB of 4096-byte blocks.
kx_create_params LightParams();
// Creates the container (sizeBytes of data) and closes it again.
void MakeContainer(const std::string& path, const std::string& password = kPassword, uint64_t sizeBytes = 1u << 20);
// Opens it with the application's options; null (and a test failure) when that fails.
kx_vault* OpenContainer(const std::string& path, const VaultEntry& entry, const std::string& password = kPassword);

struct AuditRecord {
  std::string event;  // the event's name, such as "custom"
  std::string detail;
  bool operator==(const AuditRecord&) const = default;
};
std::vector<AuditRecord> AuditRecords(kx_audit* audit);
void PrintTo(const AuditRecord& r, std::ostream* os);
// The details of the application's own events ("locked reason=..."), in order.
std::vector<std::string> LockDetails(kx_audit* audit);

// A whole file inside a vault's file system.
void WriteVaultFile(kx_fs* fs, const std::string& path, const std::string& content);
std::string ReadVaultFile(kx_fs* fs, const std::string& path);

// Flips a bit in the last record of an audit log file, in place, so a log that has it open reads
// the change; a second call puts it back.
void FlipLastAuditRecord(const std::string& logPath);

class AppEnv : public ::testing::Test {
 protected:
  AppEnv();
  ~AppEnv() override;

  std::string Temp(const std::string& name) const { return root_ + "/" + name; }
  std::string DataFile(const std::string& name) const { return dataDir_ + "/" + name; }
  std::unique_ptr<AppModel> NewModel() { return std::make_unique<AppModel>(host_, clock_); }
  // A container at Temp(fileName) in the model's list; returns its entry id.
  std::string AddContainer(AppModel& model, const std::string& fileName);
  // Opens the listed container with the password and starts its session.
  void Unlock(AppModel& model, const std::string& id);

  FakeHost host_;
  FakeClock clock_;
  std::string root_;
  std::string dataDir_;

 private:
  std::string oldData_, oldConfig_;
  bool hadData_ = false, hadConfig_ = false;
};

}  // namespace CorbalantApp::testing
