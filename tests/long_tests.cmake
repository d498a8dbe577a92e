# Read by ctest after the discovered cases are added. The cases that wait out
# a server's or a kernel's timer start first, so that none begun last holds
# up the whole run.
set_tests_properties(
  ConnectionTest.ConnectionsStalledInTheirHandshakeAreClosed
  ConnectionTest.LiveClientsSilentForLongAreNotCut
  ConnectionTest.CallsOfAVanishedClientEnd
  StartupTest.SlowHandshakeOfABusyMachineIsWaitedFor
  PROPERTIES COST 1000)
