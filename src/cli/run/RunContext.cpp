/*
 * Sets up one run's shared state, with its console on descriptor 2.
 */
#include "RunContext.h"

namespace Quivara::Cli {

RunContext::RunContext() : console_(2) {}

}  // namespace Quivara::Cli
