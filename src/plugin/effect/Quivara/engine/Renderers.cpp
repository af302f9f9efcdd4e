/*
 * Dispatches a render by quality, then output depth, and returns the chosen path's outcome
 * unchanged.
 */
#include "Renderers.h"

namespace Quivara {

RenderOutcome RenderWarp(const RenderRequest& request, const HostPort& port) {
    if (request.Supersampled) {
        return request.Output16Bit ? RenderSupersampled16(request, port) : RenderSupersampled8(request, port);
    }
    // SamplesPerAxis has no effect here: the direct path prepares its warp with 1.
    return request.Output16Bit ? RenderDirect16(request, port) : RenderDirect8(request, port);
}

}  // namespace Quivara
