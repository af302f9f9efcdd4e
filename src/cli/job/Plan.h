// The planning step render and sheet share: from what the options say to a render job
// (source, sink, frames, settings), with every check that needs no rendering done first,
// so that a usage error costs nothing and a failure leaves nothing behind.
#pragma once

#include "cli/job/Job.h"
#include "cli/options/JobSettings.h"

namespace Quivara::Cli {

// Plans the job `settings` ask for. Throws UsageError for what cannot work as asked,
// std::runtime_error for a file that is missing or unreadable.
RenderJob PlanJob(const JobSettings& settings, RunContext& run);

// The places of tiles of `width` x `height` with `labels` on a contact sheet, in rows of
// `columns`. Throws UsageError when the sheet would be larger than the host reaches.
Files::ContactSheet LayOutSheet(std::int32_t width, std::int32_t height, const std::vector<std::string>& labels,
                                int columns);

}  // namespace Quivara::Cli
