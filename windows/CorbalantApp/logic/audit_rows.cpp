#include "audit_rows.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>
#include <nlohmann/json.hpp>

#include "app_model.h"
#include "kx.h"
#include "texts.h"

namespace CorbalantApp {

namespace {

using Json = nlohmann::json;

std::string StringMember(const Json& object, const char* key, const char* fallback) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string(fallback);
}

double NumberMember(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_number() ? it->get<double>() : 0.0;
}

// The first n characters (code points, not bytes) of UTF-8 text.
std::string Prefix(const std::string& text, size_t n) {
  size_t end = 0;
  for (size_t count = 0; end < text.size() && count < n; ++count) {
    ++end;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
  }
  return text.substr(0, end);
}

// A failed operation is logged under the same event as a successful one (a password change with a
// wrong old password is still "password_changed"): the detail says that it failed, and with what.
std::string AuditDetailText(double result, const std::string& detail) {
  if (result == 0 || std::isnan(result)) return detail;
  const int status = static_cast<int>(std::clamp(result, -1e9, 1e9));
  std::string text = texts::kAuditFailedPrefix + std::string(kx_status_name(status)) + " (" + std::to_string(status) + ")";
  return detail.empty() ? text : text + texts::kAuditFailedDetailSeparator + detail;
}

}  // namespace

std::string AuditTimeText(double unixSeconds) {
  // Out of the range of the count (or not a number): the nearest end, as a saturating cast would.
  constexpr double kLimit = 9.2e18;
  const double clamped = std::isnan(unixSeconds) ? 0.0 : std::clamp(std::trunc(unixSeconds), -kLimit, kLimit);
  const std::time_t seconds = static_cast<std::time_t>(static_cast<int64_t>(clamped));
  std::tm local{};
  if (localtime_r(&seconds, &local) == nullptr) return {};
  char text[32];
  const size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return std::string(text, n);
}

std::vector<AuditRow> AuditRowsFromJson(const std::string& json) {
  std::vector<AuditRow> rows;
  const Json list = Json::parse(json, nullptr, false);
  if (!list.is_array()) return rows;
  rows.reserve(list.size());
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    if (!it->is_object()) continue;
    rows.push_back({AuditTimeText(NumberMember(*it, "ts")), StringMember(*it, "event", "?"),
                    Prefix(StringMember(*it, "container", ""), 8),
                    AuditDetailText(NumberMember(*it, "result"), StringMember(*it, "detail", ""))});
  }
  return rows;
}

std::vector<AuditRow> LoadAuditRows(AppModel& model) {
  if (model.audit == nullptr) return {};
  char* json = nullptr;
  bool chainOk = true;
  if (kx_audit_export_json(model.audit, kAuditRowsMax, &json, &chainOk) != 0 || json == nullptr) return {};
  const std::string text(json);
  kx_free(json);
  if (!chainOk) model.auditChainOk = false;
  return AuditRowsFromJson(text);
}

}  // namespace CorbalantApp
