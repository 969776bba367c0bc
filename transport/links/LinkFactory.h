#pragma once

#include "transport/base/TransportBuild.h"
#include "transport/base/TransportState.h"

namespace tapdrv {

// The link each library makes on ICE_CONNECT; null for a library whose link this build
// does not have.
LinkFactory linkFactoryFor(BuildKind kind);

} // namespace tapdrv
