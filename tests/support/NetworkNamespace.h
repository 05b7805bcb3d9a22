#pragma once

namespace halvorn::test {

// End-to-end tests that need port 23 or other fixed loopback ports run in a network
// namespace of their own (only loopback, nothing reaches any other host):
//
//   TEST(Suite, Case) {
//       if (!insideOwnNetworkNamespace()) {
//           runCurrentTestInOwnNetworkNamespace(limitMs);
//           return;
//       }
//       ... the test proper ...
//   }
//
// The outer run starts this test binary again under `unshare -rn` with only the current test
// selected and passes its verdict on; it skips, with the reason, where unprivileged
// namespaces are unavailable. The inner run brings loopback up itself (`ip link set lo up`).
bool insideOwnNetworkNamespace();
void runCurrentTestInOwnNetworkNamespace(int limitMs);
// Inside the namespace: brings the loopback interface up; false if that failed.
bool bringLoopbackUp();

} // namespace halvorn::test
