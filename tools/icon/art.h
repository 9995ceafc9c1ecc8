// DrawMark: paints the service's mark: a gauge with its needle over three
// dots (the members of a quorum), white on a round badge in the landing
// page's blue gradient, with smooth, transparent edges.
#pragma once

#include "tools/icon/pixels.h"

namespace icon {

Pixels DrawMark();

}  // namespace icon
