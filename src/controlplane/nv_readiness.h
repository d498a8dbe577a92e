// The readiness waits of the daemon clients sleep between tries through one
// process-wide sleep call, which tests replace so no test waits minutes.
//
// Thread-safety: set the call before the waits run; any thread may sleep.
#ifndef TREMLOW_CONTROLPLANE_NV_READINESS_H_
#define TREMLOW_CONTROLPLANE_NV_READINESS_H_

namespace nv_readiness {

// The pause before try n (1-based): min(n, 30) x 2 seconds, in ms.
int PauseBeforeTry(int n);

// null goes back to bl::BlFunction::BlMSleep.
void SetSleep(void (*sleep_ms)(int ms));
void Sleep(int ms);

}  // namespace nv_readiness

#endif  // TREMLOW_CONTROLPLANE_NV_READINESS_H_
