/*
 * Registers no peers, so PrintRatios finds no OpenCV times and skips those ratios.
 */
#include "Peers.h"

namespace Quivara::Bench {

void RegisterPeers(std::int32_t, std::int32_t, int) {}

}  // namespace Quivara::Bench
