// The exported handle of an audit log. An empty handle holds no log; every export checks for one.
#pragma once

#include <memory>

#include "audit/audit_log.h"
#include "kx.h"

struct kx_audit {
  std::unique_ptr<kx::AuditLog> log;
};
