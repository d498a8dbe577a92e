// The readiness waits of both daemon clients.
#include "controlplane/nv_readiness.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "controlplane/nv_backupd_proxy.h"
#include "controlplane/nv_storaged_proxy.h"
#include "platform/bl_function.h"
#include "platform/log/bl_log.h"

namespace nv_readiness {

namespace {
std::atomic<void (*)(int)> g_sleep{nullptr};
}

int PauseBeforeTry(int n) { return std::min(n, 30) * 2000; }

void SetSleep(void (*sleep_ms)(int ms)) { g_sleep = sleep_ms; }

void Sleep(int ms) {
  void (*s)(int) = g_sleep.load();
  if (s != nullptr)
    s(ms);
  else
    bl::BlFunction::BlMSleep(ms);
}

}  // namespace nv_readiness

bool NvStoragedProxy::CheckStoragedIsReady() {
  if (!_storaged_installed) {
    BL_TRACE("storaged not installed");
    return true;
  }
  for (int n = 1;; ++n) {
    nv_readiness::Sleep(nv_readiness::PauseBeforeTry(n));
    std::vector<std::string> pools;
    if (PoolGetLocallAll(&pools)) {
      BL_TRACE("PoolGetLocalAll: pool_count = %d", static_cast<int>(pools.size()));
      BL_TRACE("Check Storaged is Running ....");
      return true;
    }
    BL_TRACE("try_time %d Check Storage server PoolGetLocalAll failed", n);
    if (n >= 60) {
      BL_TRACE("Failed: give up getting PoolGetLocalAll!!!!!");
      return false;
    }
  }
}

bool NvBackupdProxy::CheckBackupdIsReady() {
  for (int n = 1;; ++n) {
    nv_readiness::Sleep(nv_readiness::PauseBeforeTry(n));
    if (!PoolGetAllInfos().empty()) {
      BL_TRACE("Check Backupd is Running ....");
      return true;
    }
    BL_TRACE("try_time %d Check Control server PoolGetAllInfos failed", n);
  }
}

bool NvBackupdProxy::CheckNorvaneIsReady() {
  NvBackupdProxy backupd("");
  backupd.CheckBackupdIsReady();
  NvStoragedProxy storaged("");
  return storaged.CheckStoragedIsReady();
}
